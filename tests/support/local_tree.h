// A temporary local folder for tests that use the real file system.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace subir::testing {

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

    // Writes `content` to `relative` below the root, creating its folders.
    std::filesystem::path write(const std::string& relative, const std::string& content = "x")
    {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::filesystem::path root_;
};

}  // namespace subir::testing
