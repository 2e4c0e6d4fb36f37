// The settings reader on Linux: the environment as the process has it, and
// the password from a file only its owner may read, named by FTP_PASS_FILE
// or passed by systemd as the credential FTP_PASS.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/local_path.h"
#include "settings/protected_password.h"
#include "settings/settings_file_platform.h"

namespace fs = std::filesystem;

namespace subir::settings_platform {
namespace {

// $CREDENTIALS_DIRECTORY/FTP_PASS when systemd passed that credential
// (LoadCredential=FTP_PASS:... or LoadCredentialEncrypted=). A folder
// without it holds the unit's other credentials and is no source.
std::optional<fs::path> systemd_credential()
{
    const auto folder = environment("CREDENTIALS_DIRECTORY");
    if (!folder)
        return std::nullopt;
    const fs::path path = path_from_utf8(*folder) / "FTP_PASS";
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::not_found)
        return std::nullopt;
    return path;
}

}  // namespace

const bool on_windows = false;
const std::string_view other_password_sources =
    ", o nombre un archivo con FTP_PASS_FILE, o pase la credencial de systemd FTP_PASS";

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

const char* take_password_file(password_keys& keys, int line_number, std::string_view value)
{
    keys.FTP_PASS_FILE = path_from_utf8(std::string(value));
    keys.FTP_PASS_FILE_line = value.empty() ? 0 : line_number;
    return nullptr;
}

const char* take_password_dpapi(password_keys&, int, std::string_view)
{
    return "esta clave solo sirve en Windows; en Linux use FTP_PASS_FILE o la credencial de "
           "systemd FTP_PASS";
}

std::vector<password_source> password_sources(const password_keys& keys,
                                              const std::string& file_name)
{
    std::vector<password_source> sources;
    if (const auto credential = systemd_credential())
        sources.push_back({"la credencial de systemd FTP_PASS", [path = *credential](ftp_config& config) {
                               try {
                                   config.FTP_PASS = read_password_file(
                                       path, file_permissions::systemd_credential);
                                   config.password_file = path;
                               } catch (const password_refused& refused) {
                                   fail("La credencial de systemd FTP_PASS no sirve: " +
                                        std::string(refused.what()));
                               }
                           }});
    if (keys.FTP_PASS_FILE_line != 0) {
        const std::string where = place(file_name, keys.FTP_PASS_FILE_line);
        sources.push_back({"la clave FTP_PASS_FILE del " + where,
                           [path = keys.FTP_PASS_FILE, where](ftp_config& config) {
                               try {
                                   config.FTP_PASS =
                                       read_password_file(path, file_permissions::owner_only);
                                   config.password_file = path;
                               } catch (const password_refused& refused) {
                                   fail("En el " + where + ", clave FTP_PASS_FILE: " +
                                        refused.what());
                               }
                           }});
    }
    return sources;
}

}  // namespace subir::settings_platform
