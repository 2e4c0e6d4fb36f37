#include "upload/list_files.h"

namespace subir {

local_file_list list_files(const local_folder& folder, const unreadable_handler& unreadable)
{
    local_file_list files;
    folder.walk({
        .file = [&](native_view relative) { files.emplace_back(relative); },
        .unreadable = unreadable,
    });
    // The walk's blocks hold nothing spare beyond the last one.
    files.shrink_to_fit();
    return files;
}

}  // namespace subir
