#include "settings/usable_settings.h"

#include <optional>
#include <system_error>

#include "base/failure.h"
#include "base/local_path.h"
#include "base/system_folders.h"
#include "ftps/tls_policy.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

#ifdef _WIN32
constexpr const char* absolute_example = "C:\\Respaldo\\Actual";
#else
constexpr const char* absolute_example = "/srv/respaldo/actual";
#endif

// Where the folder that holds `path` is; for a file not yet made (a log),
// the nearest folder above it that exists, where it would be made.
std::optional<folder_place> place_of_holder(const fs::path& path)
{
    for (auto at = folder_above(complete_path(path)); at; at = folder_above(*at))
        if (auto place = place_of(*at))
            return place;
    return std::nullopt;
}

// Whether `folder` is the folder that holds `file` or one above it.
bool holds(const folder_place& folder, const fs::path& file)
{
    const auto holder = place_of_holder(file);
    if (!holder)
        return false;
    for (std::optional<fs::path> at = holder->path; at; at = folder_above(*at))
        if (const auto place = place_of(*at); place && place->same_entry(folder))
            return true;
    return false;
}

[[noreturn]] void refuse_folder(const std::string& setting, const std::string& why)
{
    throw settings_error("LOCAL_FOLDER " + setting + " no sirve como carpeta de respaldos: " +
                         why +
                         "; sus archivos se suben y luego se borran: elija la carpeta que "
                         "guarda solo los respaldos");
}

void check_local_folder(const std::string& setting, const std::vector<needed_file>& needed)
{
    const fs::path path = path_from_utf8(setting);
    if (!is_complete_path(path))
        throw settings_error("LOCAL_FOLDER " + setting +
                             " no es una ruta completa: escríbala entera (por ejemplo " +
                             absolute_example +
                             "); una ruta relativa depende de la carpeta desde la que se "
                             "inicia el programa");
    // Told by the path alone: a share out of reach now is refused all the
    // same.
    if (const std::string why = share_reason(path); !why.empty())
        refuse_folder(setting, why);
    const auto folder = place_of(path);
    if (!folder)
        return;
    if (const std::string why = system_folder_reason(*folder); !why.empty())
        refuse_folder(setting, why);
    for (const needed_file& file : needed)
        if (holds(*folder, file.path))
            refuse_folder(setting, "contiene " + file.role + " (" + utf8_from_path(file.path) + ")");
}

}  // namespace

std::vector<needed_file> needed_files(const ftp_config& config, const fs::path& settings_file,
                                      const fs::path& program)
{
    std::vector<needed_file> needed{{"el archivo de configuración", settings_file},
                                    {"el programa", program}};
    if (config.CA_FILE)
        needed.push_back({"CA_FILE", *config.CA_FILE});
    if (config.password_file)
        needed.push_back({"el archivo de la contraseña", *config.password_file});
    if (config.LOG_FILE)
        needed.push_back({"LOG_FILE", *config.LOG_FILE});
    return needed;
}

// The sample copied and not filled in would send the check and the night
// to a name that is no server of the user's.
void check_not_the_sample(const ftp_config& config)
{
    std::vector<std::string> keys;
    if (config.FTP_HOST == sample_host)
        keys.push_back("FTP_HOST");
    if (config.FTP_PASS == sample_password)
        keys.push_back("FTP_PASS");
    if (keys.empty())
        return;
    const bool host = keys[0] == "FTP_HOST";
    const bool both = keys.size() == 2;
    throw settings_error(
        std::string("Configuración sin rellenar: escriba en ") +
        (host ? "FTP_HOST el nombre de su servidor" : "FTP_PASS su contraseña") +
        (both ? " y en FTP_PASS su contraseña (aún tienen los valores del ejemplo)"
              : " (aún tiene el valor del ejemplo)"));
}

void check_usable_settings(const ftp_config& config, const std::vector<needed_file>& needed)
{
    check_not_the_sample(config);
    if (config.CA_FILE) {
        try {
            read_trust_anchors(*config.CA_FILE);
        } catch (const failure& unusable) {
            throw settings_error("CA_FILE " + utf8_from_path(*config.CA_FILE) +
                                 " no sirve: " + unusable.what());
        }
    }
    check_local_folder(config.LOCAL_FOLDER, needed);
}

}  // namespace subir
