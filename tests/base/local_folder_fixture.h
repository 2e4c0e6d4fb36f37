// What the local folder's tests share (local_folder_test.cpp and
// local_folder_posix_test.cpp): the walk's outcome gathered and sorted.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/local_folder.h"

namespace subir::testing {

using strings = std::vector<std::string>;

// The walk's files, sorted, and what it could not read, as "path: reason".
struct walk_result {
    strings files;
    strings unreadable;
};

inline walk_result walk(const local_folder& folder)
{
    walk_result result;
    folder.walk({
        .file = [&](native_view relative) {
            result.files.push_back(std::filesystem::path(relative).generic_string());
        },
        .unreadable = [&](native_view relative, const std::string& reason) {
            result.unreadable.push_back(std::filesystem::path(relative).generic_string() + ": " + reason);
        },
    });
    std::sort(result.files.begin(), result.files.end());
    return result;
}

inline native_string native(const std::string& relative)
{
    return std::filesystem::path(relative).make_preferred().native();
}

}  // namespace subir::testing
