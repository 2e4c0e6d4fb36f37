// What local_folder does the same way on every platform; the rest is in
// local_folder_posix.cpp and local_folder_windows.cpp.
#include "base/local_folder.h"

#include <exception>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/failure.h"
#include "base/local_folder_common.h"
#include "base/local_path.h"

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

std::string local_folder::path_text(native_view relative) const
{
    const fs::path path = relative.empty() ? path_ : fs::path(full_path(relative));
    try {
        return utf8_from_path(path);
    } catch (const std::exception&) {
        return utf8_from_path(path_);
    }
}

local_folder_opening open_local_folder(const std::string& setting)
{
    // The listing's paths are in the platform's normal form, so on Windows
    // the whole path text, the folder's part included, uses "\".
    fs::path path = path_from_utf8(setting);
    path.make_preferred();
    local_folder_opening opening;
    std::error_code error;
    if (!fs::exists(path, error) && !error) {
        opening.missing = true;
        return opening;
    }
    // A path that is not a folder, or one that cannot be listed, must not
    // read as a night with nothing to upload.
    try {
        opening.folder = std::make_unique<const local_folder>(path);
    } catch (const folder_access_refused& refused) {
        opening.unreadable = refused.what();
        opening.access_refused = true;
    } catch (const failure& unreadable) {
        opening.unreadable = unreadable.what();
    }
    return opening;
}

bool is_not_a_folder(std::string_view reason)
{
    return reason == local_folder_detail::not_a_folder;
}

bool is_access_refusal(std::string_view reason)
{
    if (reason == system_message(std::make_error_code(std::errc::permission_denied)) ||
        reason == system_message(std::make_error_code(std::errc::operation_not_permitted)))
        return true;
#ifdef _WIN32
    return reason == system_message(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
#else
    return false;
#endif
}

}  // namespace subir
