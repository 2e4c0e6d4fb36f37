// Local paths as the program's text sees them. Settings, console lines and
// FTP commands are UTF-8; the file system API takes the platform's native
// path, which on Windows is UTF-16, so the narrow (ANSI code page) forms of
// std::filesystem::path must never be used there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace subir {

// On Windows through the one UTF-16 conversion (base/utf16.h); text with no
// form in the other encoding throws std::filesystem::filesystem_error, as
// std::filesystem's own conversion does. On Linux a path is its bytes.
std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_from_path(const std::filesystem::path& path);

// Whether `path` names one place whatever folder the program starts in: on
// POSIX an absolute path; on Windows a drive's ("C:\x") or a share's
// ("\\server\share\x"). This runtime's std::filesystem knows no share: it
// takes "\\server\share" for a folder "\server\share" of the current
// drive, so a share's path goes through these helpers, never through
// std::filesystem::absolute or lexically_normal.
bool is_complete_path(const std::filesystem::path& path);

// `path` made complete against the current folder with "." and ".."
// resolved, as the system itself resolves it (GetFullPathNameW on Windows,
// which keeps a share a share).
std::filesystem::path complete_path(const std::filesystem::path& path);

// The folder that holds the complete `path`; nothing when `path` is a root:
// a file system's or a drive's, or a share's ("\\server\share"), above
// which nothing on this computer can be reached.
std::optional<std::filesystem::path> folder_above(const std::filesystem::path& path);

#ifdef _WIN32
// The parts of a share's path "\\server\share\rest" ("/" as well as "\");
// nothing for any other path, a device path ("\\?\", "\\.\") included.
struct share_path {
    std::wstring server;
    std::wstring share;
    bool below_share = false;  // a folder below the share's root is named
};
std::optional<share_path> share_of(const std::filesystem::path& path);
#endif

// The operating system's own message for `error`, as UTF-8, without the
// trailing line end some platforms add.
std::string system_message(const std::error_code& error);

// The failure for a local file-system step: the system's message and the
// path it was about, e.g. "No such file or directory: /respaldo/a.txt".
[[noreturn]] void throw_file_error(const std::error_code& error,
                                   const std::filesystem::path& path);

}  // namespace subir
