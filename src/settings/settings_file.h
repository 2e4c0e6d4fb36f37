// Loading the settings record from the settings file and the environment.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/password_mask.h"
#include "settings/settings.h"

namespace subir {

// Where the settings file is looked for: $SUBIR_RESPALDO_CONF, else
// "subir-respaldo.conf" beside the executable.
std::filesystem::path settings_file_path(const std::filesystem::path& executable_dir);

// Builds the record: built-in values, then the settings file (when it
// exists, or always when named by $SUBIR_RESPALDO_CONF), then FTP_HOST and
// FTP_PASS from the environment. Throws settings_error, whose text is the
// Spanish message that the line "[ERROR] {text}" shows: it names the file,
// the line and the key, never a value. Once the password is known it is
// handed to hide_password, for the texts that come from outside (a
// server's reply, a system's message) to be masked where they come in.
//
// The password comes from exactly one source: FTP_PASS (the environment's
// wins over the file's, as for FTP_HOST), the systemd credential FTP_PASS
// and FTP_PASS_FILE (not on Windows), or FTP_PASS_DPAPI (Windows only).
// Two of them at once is a settings error that names both.
class settings_error : public std::runtime_error {
public:
    explicit settings_error(const std::string& text) : std::runtime_error(text) {}
};

ftp_config load_settings(const std::filesystem::path& executable_dir);

// The keys the settings file takes on this platform, in the order its
// messages list them: the other platform's password key, known only to be
// refused, is not among them. The Windows package's checks ask for these.
std::vector<std::string_view> settings_key_names();

// The password's other keys as the file gives them, and the line of each
// (0: absent or empty). FTP_PASS itself goes into the record.
struct password_keys {
    int FTP_PASS_line = 0;
    std::filesystem::path FTP_PASS_FILE;
    int FTP_PASS_FILE_line = 0;
    std::string FTP_PASS_DPAPI;
    int FTP_PASS_DPAPI_line = 0;
    // The first password key of this platform with a value on a line
    // that a "#" made a comment: where the password went, when no source
    // is left. The sample's illustration, whose value ends in "...", is
    // not one.
    std::string commented_key;
    int commented_line = 0;
};

// The parsing step alone, for tests: `text` is the file's bytes (UTF-8, or
// UTF-16 with a BOM), `file_name` how messages name the file. The password
// keys other than FTP_PASS are returned as they stand, neither read nor
// decrypted.
password_keys apply_settings_text(ftp_config& config, const std::string& text,
                                  const std::string& file_name);

}  // namespace subir
