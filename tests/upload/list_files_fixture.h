// What the snapshot's tests share (list_files_test.cpp and
// list_files_posix_test.cpp): the walk's files, sorted, and what it could
// not read.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "upload/list_files.h"

namespace subir::testing {

// The walk's files, sorted, and what it could not read, as "path: reason".
struct listing {
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
};

inline listing list(const std::filesystem::path& root)
{
    listing result;
    for (const auto& file : list_files(local_folder(root), [&](native_view relative,
                                                                const std::string& reason) {
             result.unreadable.push_back(std::filesystem::path(relative).generic_string() +
                                         ": " + reason);
         }))
        result.files.push_back(std::filesystem::path(file).generic_string());
    std::sort(result.files.begin(), result.files.end());
    return result;
}

}  // namespace subir::testing
