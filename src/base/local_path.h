// Local paths as the program's text sees them. Settings, console lines and
// FTP commands are UTF-8; the file system API takes the platform's native
// path, which on Windows is UTF-16, so the narrow (ANSI code page) forms of
// std::filesystem::path must never be used there.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace subir {

// On Windows through the one UTF-16 conversion (base/utf16.h); text with no
// form in the other encoding throws std::filesystem::filesystem_error, as
// std::filesystem's own conversion does. On Linux a path is its bytes.
std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_from_path(const std::filesystem::path& path);

// The operating system's own message for `error`, as UTF-8, without the
// trailing line end some platforms add.
std::string system_message(const std::error_code& error);

// The failure for a local file-system step: the system's message and the
// path it was about, e.g. "No such file or directory: /respaldo/a.txt".
[[noreturn]] void throw_file_error(const std::error_code& error,
                                   const std::filesystem::path& path);

}  // namespace subir
