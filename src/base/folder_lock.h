// One run at a time per local folder.
//
// The lock belongs to the folder itself, not to a name for it: two
// settings files, or two spellings of one path (a link, "..", another
// letter case on Windows), reach the same lock. Nothing is created inside
// the folder or beside it, so there is nothing to upload, remove or leave
// behind, and the system drops the lock whenever the process ends, killed
// or cut off by a power failure included.
//
// POSIX: flock() on the folder itself (its own inode). Windows: a named
// mutex, in the Global\ namespace so that the scheduled task (SYSTEM) and a
// person's run meet, named after the folder's volume serial number and file
// index; it exists exactly as long as a run holds it.
#pragma once

#include <filesystem>
#include <memory>

namespace subir {

class folder_lock {
public:
    enum class state {
        held,       // this process holds the folder until it ends
        busy,       // another process holds it
        no_folder,  // there is no folder at the path: nothing to hold
    };

    // Tries once, without waiting. Throws failure with the system's reason
    // when the folder cannot be opened or locked (a file system without
    // locks, say): a run must not go on unguarded.
    explicit folder_lock(const std::filesystem::path& folder);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    state status() const { return state_; }

private:
    struct handle;
    state state_ = state::no_folder;
    std::unique_ptr<handle> handle_;
};

}  // namespace subir
