// The part of local_folder that is the same on every platform; the rest is
// in local_folder_posix.cpp and local_folder_windows.cpp.
#include "base/local_folder.h"

#include "base/local_folder_common.h"

namespace fs = std::filesystem;

namespace subir {
namespace local_folder_detail {

std::vector<native_string> parts_of(native_view relative)
{
    std::vector<native_string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find(fs::path::preferred_separator, start);
        parts.emplace_back(relative.substr(start, end - start));
        if (end == native_view::npos)
            return parts;
        start = end + 1;
    }
}

native_string with_separator_at_end(native_string path)
{
    if (!path.empty() && path.back() != fs::path::preferred_separator && path.back() != '/')
        path += fs::path::preferred_separator;
    return path;
}

}  // namespace local_folder_detail

native_string local_folder::full_path(native_view relative) const
{
    native_string path = base_;
    path += relative;
    return path;
}

}  // namespace subir
