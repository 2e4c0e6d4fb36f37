// Where a folder really is, and the folders of the system that a backup
// folder must never be: its files are uploaded and then removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace subir {

struct folder_place {
    // The path the system resolves it to: links, "." and "..", and on
    // Windows letter case and short names, all gone.
    std::filesystem::path path;
    // The entry's identity (POSIX device and inode; Windows volume serial
    // number and file index): one entry has one, however it is named.
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;

    bool same_entry(const folder_place& other) const
    {
        return device == other.device && file_id == other.file_id;
    }
};

// Where the entry at `path` (absolute) is; nothing when it does not exist
// or cannot be reached.
std::optional<folder_place> place_of(const std::filesystem::path& path);

// Why the existing folder `folder` cannot be the backup folder, as a
// Spanish phrase ("es la raíz de una unidad"); empty when it may be. Refused:
// a drive or file-system root; the Windows folder and everything in it;
// exactly one of the folders that hold everything else (Program Files,
// ProgramData, Users, a user's profile; on POSIX /etc, /usr, /var, /home,
// /tmp and their like, a home folder), whose sub-folders stay allowed.
std::string system_folder_reason(const folder_place& folder);

// Why the share that `path` names (on Windows "\\server\share\...")
// cannot hold the backup folder, as a Spanish phrase; empty when it may,
// and for any other path. Refused: the share's root itself, as a drive's
// root is, and, with all below them, the shares Windows makes for itself
// (a drive's "C$" and the like, "ADMIN$", "IPC$"): through them a whole
// disk or the Windows folder of that computer shows as any folder, and
// its system folders cannot be told from here.
std::string share_reason(const std::filesystem::path& path);

}  // namespace subir
