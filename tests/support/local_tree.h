// A temporary local folder for tests that use the real file system.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "base/local_folder.h"
#include "base/local_path.h"
#include "upload/transfer_result.h"

namespace subir::testing {

// The system's message for a file that is not there.
inline std::string missing_file_message()
{
#ifdef _WIN32
    return system_message(std::error_code(2, std::system_category()));  // ERROR_FILE_NOT_FOUND
#else
    return "No such file or directory";
#endif
}

class local_tree {
public:
    local_tree()
    {
        std::random_device seed;
        root_ = std::filesystem::temp_directory_path() /
                ("subir-test-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(root_);
    }
    ~local_tree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    local_tree(const local_tree&) = delete;
    local_tree& operator=(const local_tree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `content` to `relative` below the root, creating its folders,
    // and dates its last write an hour back: a file of a backup finished
    // long before the night, as the clean-up removes it.
    std::filesystem::path write(const std::string& relative, const std::string& content = "x")
    {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        return path;
    }

    // Dates the last write of `relative` now, as a writer's last burst.
    void written_now(const std::string& relative) const
    {
        std::filesystem::last_write_time(root_ / relative,
                                         std::filesystem::file_time_type::clock::now());
    }

    // The file at `relative` opened as the upload opens it.
    local_file open(const std::string& relative) const
    {
        return local_folder(root_).open_file(std::filesystem::path(relative).make_preferred().native());
    }

    // The entry the upload makes for the file at `relative`, as it is now.
    UploadedFile uploaded(const std::string& relative, std::optional<std::string> tag = {}) const
    {
        const local_file file = open(relative);
        return UploadedFile{std::filesystem::path(relative).make_preferred().native(),
                            std::move(tag), file.identity(), file.unchanged_for()};
    }

private:
    std::filesystem::path root_;
};

}  // namespace subir::testing
