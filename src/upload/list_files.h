// The walk over the local folder: a snapshot of every file to upload.
#pragma once

#include <deque>
#include <filesystem>

namespace subir {

// The snapshot holds the platform's path texts rather than paths: a
// std::filesystem::path keeps a parsed copy of each of its components,
// some 400 bytes more for every file of a deep tree. A deque, so that the
// upload hands its memory back block by block as it takes files off the
// front.
using local_file_list = std::deque<std::filesystem::path::string_type>;

// Every regular file below `local_dir` (links to files included, links to
// folders not followed, unreadable folders skipped), in listing order.
// Ctrl+C is looked for every few entries.
local_file_list list_files(const std::filesystem::path& local_dir);

}  // namespace subir
