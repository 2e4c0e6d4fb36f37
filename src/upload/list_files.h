// The walk over the local folder: a snapshot of every file to upload.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "base/local_folder.h"

namespace subir {

// Each file's path below the local folder, in the platform's native form.
// Relative paths rather than whole ones or std::filesystem::path: a path
// keeps a parsed copy of each of its components, some 400 bytes more for
// every file of a deep tree. A deque, so that the upload hands its memory
// back block by block as it takes files off the front.
using local_file_list = std::deque<native_string>;

// What the walk could not read: a folder it cannot list, or an entry whose
// kind it cannot tell, with the system's reason.
using unreadable_handler = std::function<void(native_view relative, const std::string& reason)>;

// Every regular file below `folder` (links to files included, links to
// folders not followed), in listing order. Whatever cannot be read is told
// to `unreadable` as the walk meets it, and the walk goes on.
local_file_list list_files(const local_folder& folder, const unreadable_handler& unreadable);

}  // namespace subir
