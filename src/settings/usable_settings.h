// What the settings name on this machine, checked before anything is sent,
// by the run and by --comprobar alike: the trust anchors of CA_FILE, and a
// LOCAL_FOLDER that cannot be the wrong folder. Every file of LOCAL_FOLDER
// is uploaded and then removed, so a folder that holds the program, its
// settings or the system would be emptied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace subir {

// A file the program needs, which the backup folder must never hold.
struct needed_file {
    std::string role;  // as a message names it: "el archivo de configuración"
    std::filesystem::path path;
};

// The files `config` names and the program needs: the settings file, the
// program itself, CA_FILE, the password's file and LOG_FILE.
std::vector<needed_file> needed_files(const ftp_config& config,
                                      const std::filesystem::path& settings_file,
                                      const std::filesystem::path& program);

// The values of the sample settings (packaging/windows/
// subir-respaldo.conf.ejemplo) that no real night can use.
inline constexpr const char* sample_host = "respaldo.example.net";
inline constexpr const char* sample_password = "cambie-esta-contrase\u00f1a";

// Throws settings_error, with one Spanish line that says why, when the
// server's name or the password is still the sample's (the line names the
// keys, never a value), when CA_FILE cannot be read or holds no
// certificate, or when LOCAL_FOLDER is
// relative, a root or a folder of the system (base/system_folders.h), or
// holds one of `needed` at any depth. A LOCAL_FOLDER that does not exist
// passes: the run says so in its own words, as it always has.
void check_usable_settings(const ftp_config& config, const std::vector<needed_file>& needed);

}  // namespace subir
