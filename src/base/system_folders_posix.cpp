#include "base/system_folders.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace subir {
namespace {

namespace fs = std::filesystem;

// The folders at the top of the tree that hold the system or everyone's
// files; /lib, /lib32, /lib64, /libx32 are added as found.
constexpr std::string_view top_folders[] = {
    "/etc", "/usr",  "/var", "/home", "/proc", "/sys", "/dev",  "/boot", "/bin",
    "/sbin", "/opt", "/srv", "/tmp",  "/root", "/run", "/mnt",  "/media",
};

std::vector<fs::path> library_folders()
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry("/", error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().filename().string().starts_with("lib"))
            found.push_back(entry->path());
    return found;
}

std::optional<std::string> home_of(uid_t user)
{
    // getpwuid_r would need a buffer size guess; this runs once, before
    // anything else, on the one thread.
    if (const passwd* entry = ::getpwuid(user); entry != nullptr && entry->pw_dir != nullptr)
        return std::string(entry->pw_dir);
    return std::nullopt;
}

bool is_one_of(const folder_place& folder, const std::vector<fs::path>& candidates)
{
    for (const fs::path& candidate : candidates)
        if (const auto place = place_of(candidate); place && place->same_entry(folder))
            return true;
    return false;
}

}  // namespace

std::optional<folder_place> place_of(const fs::path& path)
{
    std::error_code error;
    const fs::path final_path = fs::canonical(path, error);
    struct stat status {};
    if (error || ::stat(final_path.c_str(), &status) != 0)
        return std::nullopt;
    return folder_place{final_path, static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

std::string system_folder_reason(const folder_place& folder)
{
    // A file-system root: "/", or a folder on another device than the one
    // that holds it (a mounted disk, whole).
    const fs::path parent = folder.path.parent_path();
    const auto above = place_of(parent);
    if (folder.path == parent || (above && above->device != folder.device))
        return "es la raíz de un sistema de archivos";

    std::vector<fs::path> system(std::begin(top_folders), std::end(top_folders));
    for (fs::path& library : library_folders())
        system.push_back(std::move(library));
    if (is_one_of(folder, system))
        return "es una carpeta del sistema";

    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        homes.emplace_back(home);
    if (const auto home = home_of(::geteuid()))
        homes.emplace_back(*home);
    struct stat status {};
    if (::stat(folder.path.c_str(), &status) == 0)
        if (const auto home = home_of(status.st_uid))
            homes.emplace_back(*home);
    if (is_one_of(folder, homes))
        return "es la carpeta personal de un usuario";
    return {};
}

// A share is named through a mount point on POSIX: a folder like any other.
std::string share_reason(const std::filesystem::path&) { return {}; }

}  // namespace subir
