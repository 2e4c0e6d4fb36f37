// The local folder as the walk, the upload and the clean-up reach it.
//
// The folder is opened once, by the path the settings give (links on the
// way to it are the user's own choice). Everything below it is reached
// step by step from there without following a link to a folder: a
// sub-folder replaced by a link or a junction while the run is under way
// leads nowhere, so no step reads a file through it or removes one behind
// it. Paths below the folder are relative, in the platform's native form
// ("/" on POSIX, "\" on Windows); their length is not bounded by the
// system's limit on a whole path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace subir {

using native_string = std::filesystem::path::string_type;
using native_view = std::basic_string_view<std::filesystem::path::value_type>;

// What makes a file the very one that was read: the same file on the
// same device, with the same size and times. A file renamed over it, or
// rewritten in place, differs in one of them even when its size and its
// time of last change were set back (cp -p, rsync -t, tar x).
struct file_identity {
    std::uint64_t device = 0;   // POSIX st_dev; Windows the volume serial number
    std::uint64_t file_id = 0;  // POSIX st_ino; Windows the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, in the system's own units
    std::int64_t changed = 0;   // POSIX status change; Windows change time

    bool operator==(const file_identity&) const = default;
};

// A regular file open for reading. It stays the file that was opened
// whatever happens to its name meanwhile.
class local_file {
public:
    local_file(local_file&& other) noexcept;
    local_file& operator=(local_file&& other) noexcept;
    ~local_file();

    // Taken when the file was opened, before its first byte was read.
    const file_identity& identity() const { return identity_; }
    // How long the file had gone unwritten when it was opened: the time
    // from its last write to the opening, by the system's clock (below
    // zero for a last write dated in the future).
    std::chrono::nanoseconds unchanged_for() const { return unchanged_for_; }

    // Up to `size` bytes; 0 at the end of the file. Throws failure.
    std::size_t read(char* data, std::size_t size);

private:
    friend class local_folder;
    using handle = std::intptr_t;  // a file descriptor, or a Windows HANDLE
    local_file(handle h, const file_identity& identity, std::chrono::nanoseconds unchanged_for)
        : handle_(h), identity_(identity), unchanged_for_(unchanged_for)
    {
    }

    handle handle_;
    file_identity identity_;
    std::chrono::nanoseconds unchanged_for_;
};

// The system refuses the account the program runs as access to the folder.
class folder_access_refused : public failure {
public:
    using failure::failure;
};

class local_folder {
public:
    // Opens the folder at `path`. Throws failure naming why it cannot be
    // listed: missing, not a folder, access refused (folder_access_refused).
    explicit local_folder(const std::filesystem::path& path);
    ~local_folder();
    local_folder(const local_folder&) = delete;
    local_folder& operator=(const local_folder&) = delete;

    // The path it was opened by, as given.
    const std::filesystem::path& path() const { return path_; }
    // `relative` below the folder: the folder's path, the separator, the
    // relative path.
    native_string full_path(native_view relative) const;
    // `relative` below the folder (the folder itself when it is empty) as
    // every line names it: its whole path, as UTF-8. A name with no UTF-8
    // form (Windows) is named by the folder's path instead.
    std::string path_text(native_view relative) const;

    struct walk_visitor {
        // A regular file, or a link to one.
        std::function<void(native_view relative)> file;
        // A folder that cannot be listed, or an entry whose kind cannot
        // be told, with the system's reason: its files are left out.
        std::function<void(native_view relative, const std::string& reason)> unreadable;
    };
    // Every entry at every depth, in listing order, each folder's entries
    // before those of the next: regular files and links to them are
    // files; links to folders are neither followed nor counted. Ctrl+C is
    // looked for every few entries.
    void walk(const walk_visitor& visitor) const;

    // Opens a regular file (or a link to one) for reading. Throws failure
    // with the system's reason, or with "no es un archivo regular".
    local_file open_file(native_view relative) const;

    enum class removal {
        removed,
        not_the_file_read,  // another file by now, or the same one changed
        // Another program holds it open (for writing, on POSIX): it may
        // still be writing it, and what was read may be the first part.
        open_elsewhere,
    };
    // Removes the file at `relative` when it is still `expected` and no
    // other program holds it open: the check is taken on the very file
    // that goes (POSIX: a read lease, which the system grants only while
    // no other process has the file open for writing; Windows: an open for
    // deletion that shares nothing). A link is removed itself, never what
    // it leads to, and is checked by what it leads to. Throws failure with
    // the system's reason it stays, and when the system cannot make the
    // check (a file system without leases, a file of another account).
    removal remove_file(native_view relative, const file_identity& expected) const;

    // The open folder itself, as the system holds it: a descriptor on
    // POSIX, a HANDLE on Windows. For the lock against a second run
    // (folder_lock.h), which is taken on it.
    std::intptr_t native_handle() const;

private:
    // What the platform holds of the open folder (local_folder_posix.cpp,
    // local_folder_windows.cpp).
    struct state;

    std::filesystem::path path_;
    std::unique_ptr<state> state_;
    native_string base_;  // the path as given, with a separator at its end
};

// The local folder the settings name (LOCAL_FOLDER, as UTF-8), opened, or
// why it could not be: nothing at that path, or a reason it cannot be
// listed (not a folder, access refused). The run and the set-up check open
// it this one way and each word the two refusals its own way.
struct local_folder_opening {
    std::unique_ptr<const local_folder> folder;  // empty when it could not be opened
    bool missing = false;
    std::string unreadable;  // the reason, when something is there
    // The reason is the system's refusal of access to the account the
    // program runs as (its permissions are what the user must mend).
    bool access_refused = false;
};
local_folder_opening open_local_folder(const std::string& setting);

// What an opening's `unreadable` reason is: the path is no folder, or the
// system refused access to it (in the system's own words on this machine).
bool is_not_a_folder(std::string_view reason);
bool is_access_refusal(std::string_view reason);

}  // namespace subir
