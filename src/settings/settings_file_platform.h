// The settings reader's platform half: how the environment is read, the
// password's key that only one platform takes, and the password's sources
// that only one platform has (the systemd credential and FTP_PASS_FILE on
// Linux, FTP_PASS_DPAPI on Windows). settings_file_posix.cpp and
// settings_file_windows.cpp implement it, the build picks one; only
// settings_file.cpp uses it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_file.h"

namespace subir::settings_platform {

[[noreturn]] inline void fail(const std::string& text) { throw settings_error(text); }

// How messages name a line of the settings file.
inline std::string place(const std::string& file_name, int line_number)
{
    return "archivo de configuración " + file_name + ", línea " + std::to_string(line_number);
}

// A variable that is set but empty counts as not set. Throws settings_error
// for a value with no UTF-8 form, which it never shows.
std::optional<std::string> environment(const char* name);

// Whether this is Windows, where FTP_PASS_DPAPI is the password's key and
// FTP_PASS_FILE is refused; the other way round elsewhere.
extern const bool on_windows;

// The password's sources besides FTP_PASS, as the message of a missing
// password offers them (", o ...").
extern const std::string_view other_password_sources;

// FTP_PASS_FILE and FTP_PASS_DPAPI on line `line_number`: taken into `keys`,
// or refused with the reason (nullptr: taken). An empty value counts as
// absent.
const char* take_password_file(password_keys& keys, int line_number, std::string_view value);
const char* take_password_dpapi(password_keys& keys, int line_number, std::string_view value);

// A source of the password that is this platform's own: how messages name
// it, and its reading into the record (a settings_error when it does not
// serve).
struct password_source {
    std::string name;
    std::function<void(ftp_config&)> read;
};

// The sources of this platform that the settings and the environment name,
// in the order the message of two sources lists them.
std::vector<password_source> password_sources(const password_keys& keys,
                                              const std::string& file_name);

}  // namespace subir::settings_platform
