/*
 * Tells where a folder really is and whether it is one that must not hold the backups. place_of
 * opens an entry and reads its volume serial number and file index, and system_folder_reason
 * compares those identities, not spellings, with the volume's root, the Windows folder, the other
 * known folders and the users' profiles. share_reason works from the path's text alone and opens
 * nothing. In both, the first rule that matches gives the phrase, and an empty string means that
 * none did.
 */
#include "base/system_folders.h"

#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/local_path.h"

namespace subir {
namespace {

namespace fs = std::filesystem;

// Closes the handle on every way out of place_of. It is built only once the handle is known to be
// valid, and must not be copied, or the handle would be closed twice.
struct closed_handle {
    HANDLE h;
    ~closed_handle() { CloseHandle(h); }
};

// "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
fs::path without_extended_prefix(std::wstring text)
{
    // The longer prefix is tested first because it also begins with "\\?\". Its 8 characters give
    // way to the two backslashes of a share.
    if (text.starts_with(L"\\\\?\\UNC\\"))
        return fs::path(L"\\\\" + text.substr(8));
    if (text.starts_with(L"\\\\?\\"))
        return fs::path(text.substr(4));
    return fs::path(text);
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id)
{
    PWSTR text = nullptr;
    std::optional<fs::path> found;
    // KF_FLAG_DONT_VERIFY returns the path without checking that the folder exists; place_of finds
    // that out later.
    if (SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text) == S_OK && text != nullptr)
        found = fs::path(text);
    // The text must be released even when the call failed; CoTaskMemFree accepts null.
    CoTaskMemFree(text);
    return found;
}

bool is_one_of(const folder_place& folder, const std::vector<std::optional<fs::path>>& candidates)
{
    // A known folder that the system does not name, or that cannot be opened, is passed over and
    // counts as no match.
    for (const auto& candidate : candidates)
        if (candidate)
            if (const auto place = place_of(*candidate); place && place->same_entry(folder))
                return true;
    return false;
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Links are followed, so the
// identity is that of their target.
std::optional<folder_place> place_of(const fs::path& path)
{
    // Only to learn where the entry is; no access to its contents.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const closed_handle opened{h};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return std::nullopt;
    folder_place place;
    place.device = info.dwVolumeSerialNumber;
    place.file_id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    std::wstring final_path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(
        h, final_path.data(), static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so only a length below the
    // buffer's size is a result.
    if (length > 0 && length < final_path.size()) {
        final_path.resize(length);
        place.path = without_extended_prefix(final_path);
    } else {
        // The identity read above still holds; only the path's text then comes from the name
        // given.
        place.path = complete_path(path);
    }
    return place;
}

// GetVolumePathNameW also finds a volume mounted in a folder, so that folder counts as a root. For
// the Windows folder the loop climbs with folder_above, comparing at each level, until that
// returns nothing.
std::string system_folder_reason(const folder_place& folder)
{
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumePathNameW(folder.path.c_str(), volume, MAX_PATH))
        if (const auto root = place_of(fs::path(volume)); root && root->same_entry(folder))
            return "es la raíz de una unidad";

    // The Windows folder is refused with everything in it.
    if (const auto windows = known_folder(FOLDERID_Windows))
        if (const auto windows_place = place_of(*windows))
            for (std::optional<fs::path> at = folder.path; at; at = folder_above(*at))
                if (const auto place = place_of(*at); place && place->same_entry(*windows_place))
                    return "es la carpeta de Windows o está dentro de ella";

    // Used twice: the profiles' folder is refused itself, and so is a folder whose parent it is.
    // One two levels below it passes that parent test.
    const auto profiles = known_folder(FOLDERID_UserProfiles);
    if (is_one_of(folder, {known_folder(FOLDERID_ProgramFiles),
                           known_folder(FOLDERID_ProgramFilesX86), known_folder(FOLDERID_ProgramData),
                           profiles}))
        return "es una carpeta del sistema";
    // Any account's profile: a folder right below the profiles' folder, or
    // the running account's wherever it is.
    if (is_one_of(folder, {known_folder(FOLDERID_Profile)}) ||
        (profiles && folder_above(folder.path) &&
         is_one_of(place_of(*folder_above(folder.path)).value_or(folder_place{}), {profiles})))
        return "es la carpeta personal de un usuario";
    return {};
}

std::string share_reason(const fs::path& path)
{
    const auto share = share_of(path);
    if (!share)
        return {};
    // This comes before the name is looked at, so "\\srv\C$" gets this phrase and "\\srv\C$\x" the
    // administrative one.
    if (!share->below_share)
        return "es la raíz de una carpeta compartida";
    // Compared in capitals, so "c$" is caught as "C$". Another hidden share, such as "DATA$",
    // matches none of the names.
    std::wstring name = share->share;
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    const bool drive_share =
        name.size() == 2 && name[1] == L'$' && name[0] >= L'A' && name[0] <= L'Z';
    if (drive_share || name == L"ADMIN$" || name == L"IPC$")
        return "es un recurso compartido administrativo (C$, ADMIN$...), que muestra un disco "
               "entero o la carpeta de Windows de otro equipo; comparta la carpeta de los "
               "respaldos con un nombre propio";
    return {};
}

}  // namespace subir
