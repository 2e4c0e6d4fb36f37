// Loading the settings record from the settings file and the environment.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/password_mask.h"
#include "run/settings.h"

namespace subir {

// Where the settings file is looked for: $SUBIR_RESPALDO_CONF, else
// "subir-respaldo.conf" beside the executable.
std::filesystem::path settings_file_path(const std::filesystem::path& executable_dir);

// Builds the record: built-in values, then the settings file (when it
// exists, or always when named by $SUBIR_RESPALDO_CONF), then FTP_HOST and
// FTP_PASS from the environment. Throws settings_error, whose text is the
// Spanish message that the line "[ERROR] {text}" shows: it names the file,
// the line and the key, never a value. Once the password is known it is
// hidden from every later text (hide_password).
class settings_error : public std::runtime_error {
public:
    explicit settings_error(const std::string& text) : std::runtime_error(mask_password(text)) {}
};

ftp_config load_settings(const std::filesystem::path& executable_dir);

// The parsing step alone, for tests: `text` is the file's bytes (UTF-8, or
// UTF-16 with a BOM), `file_name` how messages name the file.
void apply_settings_text(ftp_config& config, const std::string& text,
                         const std::string& file_name);

}  // namespace subir
