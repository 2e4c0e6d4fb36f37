// What the log file's tests share (run_log_test.cpp and its platform
// halves): a night's settings against the scripted server, a local folder,
// and the log read back without its stamps.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "local_tree.h"
#include "settings/settings.h"
#include "test_session.h"
#include "upload/list_files.h"

namespace subir::testing {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

inline std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The lines of a log file without their stamps; a test failure for a line
// that does not begin with one.
inline std::vector<std::string> unstamped_lines(const fs::path& path)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
    const std::string text = read_file(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is whole";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const bool stamped = line.size() >= 26 && std::regex_match(line.substr(0, 26), stamp);
        EXPECT_TRUE(stamped) << line;
        lines.push_back(stamped ? line.substr(26) : line);
    }
    return lines;
}

class RunLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        interrupt::clear();
        fs::create_directories(local_folder);
        config.LOCAL_FOLDER = local_folder.string();
    }

    // The names of the local files in the order of the upload.
    strings write_two_files()
    {
        tree.write("Actual/a.txt", "a");
        tree.write("Actual/b.txt", "bb");
        strings names;
        const subir::local_folder folder(local_folder);
        for (const auto& relative : list_files(folder, [](native_view, const std::string&) {}))
            names.push_back(fs::path(relative).filename().string());
        return names;
    }

    // Public: the table's steps below reach them through a reference.
public:
    local_tree tree;
    const fs::path local_folder = tree.root() / "Actual";
    const fs::path log_path = tree.root() / "registro.log";
    fake_ftps_server server;
    captured_console console;
    ftp_config config = config_for(server);
};

}  // namespace subir::testing
