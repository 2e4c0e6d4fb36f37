// Uploading the whole local folder into the remote folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ftps/ftp_client.h"
#include "upload/transfer_result.h"

namespace subir {

// PWD, CWD into `remote_dir`, CWD back; false on any failure, Ctrl+C
// included. Never throws.
bool check_remote_directory_exists(ftp_client& ftp, const std::string& remote_dir);

// Stores every regular file below `local_dir` under the same relative path
// below `remote_dir`, creating the sub-folders, with one progress line per
// file; returns an entry for each file that counts as uploaded.
std::vector<UploadedFile> upload_directory(ftp_client& ftp, const std::string& local_dir,
                                           const std::string& remote_dir);

// "/ftpbrax" -> "ftpbrax": slashes stripped from both ends, then backslashes.
std::string normalise_remote_folder(const std::string& remote_dir);

// The snapshot holds the platform's path texts rather than paths: a
// std::filesystem::path keeps a parsed copy of each of its components,
// some 400 bytes more for every file of a deep tree.
using local_file_list = std::vector<std::filesystem::path::string_type>;

// Every regular file below `local_dir` (links to files included, links to
// folders not followed, unreadable folders skipped), in listing order.
local_file_list list_files(const std::filesystem::path& local_dir);

// "{bytes / 1048576}" with two decimals, ties to even: 131072 -> "0.12".
std::string format_megabytes(std::uintmax_t bytes);

}  // namespace subir
