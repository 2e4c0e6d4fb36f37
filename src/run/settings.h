// The settings record of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/password_mask.h"

namespace subir {

// FTP_CONFIG: the seven settings of a run, keyed by their names, plus the
// optional extra trust anchors and log file. Built before the run and never changed.
struct ftp_config {
    std::string FTP_HOST;  // no built-in value: the deployment supplies it
    std::uint16_t FTP_PORT = 21;
    std::string FTP_USER = "ftpbrax";
    std::string FTP_PASS;  // no built-in value; never printed
    std::string LOCAL_FOLDER = "C:/Sistema BRAX/Respaldo/Actual";
    std::string REMOTE_FOLDER = "/ftpbrax";
    // Empty means the key is absent from the record, which counts as off.
    std::optional<bool> AUTO_DELETE = true;
    // PEM file of trust anchors added to the platform's default store.
    std::optional<std::filesystem::path> CA_FILE;
    // File that every console line is also appended to; empty: no log.
    std::optional<std::filesystem::path> LOG_FILE;
};

// Where the settings file is looked for: $SUBIR_RESPALDO_CONF, else
// "subir-respaldo.conf" beside the executable.
std::filesystem::path settings_file_path(const std::filesystem::path& executable_dir);

// Builds the record: built-in values, then the settings file (when it
// exists, or always when named by $SUBIR_RESPALDO_CONF), then FTP_HOST and
// FTP_PASS from the environment. Throws settings_error, whose text is the
// Spanish line to print: it names the file, the line and the key, never a
// value. Once the password is known it is hidden from every later text
// (hide_password).
class settings_error : public std::runtime_error {
public:
    explicit settings_error(const std::string& text) : std::runtime_error(mask_password(text)) {}
};

ftp_config load_settings(const std::filesystem::path& executable_dir);

// The parsing step alone, for tests: `text` is the file's content,
// `file_name` how messages name the file.
void apply_settings_text(ftp_config& config, const std::string& text,
                         const std::string& file_name);

}  // namespace subir
