// What the folder upload's tests share (upload_directory_test.cpp and
// upload_directory_posix_test.cpp): a logged-in session against the
// scripted server, a local tree, and the walk's files as the upload sees
// them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_tree.h"
#include "test_session.h"
#include "upload/list_files.h"
#include "upload/upload_directory.h"

namespace subir::testing {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

// Every file of the walk below `root`, whole paths in listing order.
inline std::vector<fs::path> snapshot_of(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto& relative : list_files(local_folder(root), [](native_view, const std::string&) {}))
        files.push_back(root / relative);
    return files;
}

// `file` below `root`, in the native form the walk gives it.
inline native_string relative_of(const fs::path& file, const fs::path& root)
{
    return file.lexically_relative(root).native();
}

// The remote path the walk builds for `file`: relative, "\\" as "/".
inline std::string remote_path_of(const fs::path& file, const fs::path& root)
{
    std::string path = file.lexically_relative(root).string();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The upload, and then the way back's reply, which a run reads behind its
// next command (QUIT): read here at once, so that the server has seen the
// whole walk when the test looks.
inline uploaded_file_list walked(ftp_client& ftp, const local_folder& folder, const std::string& remote,
                          run_status& status)
{
    uploaded_file_list uploaded = upload_directory(ftp, folder, remote, status);
    ftp.settle_owed_replies();
    return uploaded;
}

class UploadDirectory : public ::testing::Test {
protected:
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    std::unique_ptr<FTP_TLS_Fixed> ftp = logged_in(server, console);
    status_printer status;

    uploaded_file_list upload(const std::string& remote = "/ftpbrax")
    {
        return walked(*ftp, local_folder(tree.root()), remote, status);
    }

    // The snapshot's order is the listing's; tests follow it.
    std::vector<std::string> snapshot_relative() const
    {
        strings names;
        for (const fs::path& file : snapshot_of(tree.root()))
            names.push_back(file.lexically_relative(tree.root()).generic_string());
        return names;
    }
};

// For tables of cases that each need a server of their own (its own
// script, files and transcript): the fixture starts none.
class UploadDirectoryServerPerCase : public ::testing::Test {
protected:
    captured_console console;
    local_tree tree;
    status_printer status;
};

inline const strings probe_and_enter = {"PWD", "CWD ftpbrax", "CWD /", "PWD", "CWD ftpbrax"};

}  // namespace subir::testing
