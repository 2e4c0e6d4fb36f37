// The settings reader on Windows: the environment through its wide form
// (the narrow one is in the ANSI code page), and the password protected
// with DPAPI for this machine, FTP_PASS_DPAPI.
#include <cstdlib>

#include "base/utf16.h"
#include "settings/protected_password.h"
#include "settings/settings_file_platform.h"

namespace subir::settings_platform {

const bool on_windows = true;
const std::string_view other_password_sources =
    ", o protéjalo con subir-respaldo.exe --proteger-contrasena (clave FTP_PASS_DPAPI)";

std::optional<std::string> environment(const char* name)
{
    // A password or a path with "ñ" must arrive as UTF-8.
    const wchar_t* value = _wgetenv(wide_from_utf8(name).value().c_str());
    if (value == nullptr || *value == L'\0')
        return std::nullopt;
    std::optional<std::string> text = utf8_from_wide(value);
    // A half of a surrogate pair on its own has no UTF-8 form: the
    // settings are unusable, and the value (a password, perhaps) unshown.
    if (!text)
        throw settings_error(std::string("La variable de entorno ") + name +
                             " tiene caracteres que no son texto Unicode v\u00e1lido; vuelva a "
                             "escribirla");
    return text;
}

const char* take_password_file(password_keys&, int, std::string_view)
{
    return "esta clave solo sirve en Linux; en Windows proteja la contraseña con "
           "subir-respaldo.exe --proteger-contrasena (clave FTP_PASS_DPAPI)";
}

const char* take_password_dpapi(password_keys& keys, int line_number, std::string_view value)
{
    keys.FTP_PASS_DPAPI = value;
    keys.FTP_PASS_DPAPI_line = value.empty() ? 0 : line_number;
    return nullptr;
}

std::vector<password_source> password_sources(const password_keys& keys,
                                              const std::string& file_name)
{
    std::vector<password_source> sources;
    if (keys.FTP_PASS_DPAPI_line != 0) {
        const std::string where = place(file_name, keys.FTP_PASS_DPAPI_line);
        sources.push_back({"la clave FTP_PASS_DPAPI del " + where,
                           [value = keys.FTP_PASS_DPAPI, where](ftp_config& config) {
                               try {
                                   config.FTP_PASS = unprotect_password(value);
                               } catch (const password_refused& refused) {
                                   fail("En el " + where + ", clave FTP_PASS_DPAPI: " +
                                        refused.what() +
                                        "; vuelva a generarlo en este equipo con "
                                        "subir-respaldo.exe --proteger-contrasena");
                               }
                           }});
    }
    return sources;
}

}  // namespace subir::settings_platform
