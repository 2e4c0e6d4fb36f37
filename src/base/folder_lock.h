// One run at a time per local folder.
//
// The lock is taken on the local folder the run opened, the very one it
// walks and removes files in, not on a name for it: two settings files,
// or two spellings of one path (a link, "..", another letter case on
// Windows), reach the same lock, and a folder renamed or replaced after
// the opening cannot leave the lock on one folder and the run in another.
// Nothing is created inside the folder or beside it, so there is nothing
// to upload, remove or leave behind, and the system drops the lock
// whenever the process ends, killed or cut off by a power failure
// included.
//
// POSIX: flock() on the open folder's descriptor. Windows: a named mutex,
// in the Global\ namespace so that the scheduled task (SYSTEM) and a
// person's run meet, named after the volume serial number and file index
// of the open folder's handle; it exists exactly as long as a run holds it.
#pragma once

#include <memory>

#include "base/local_folder.h"

namespace subir {

class folder_lock {
public:
    enum class state {
        held,  // this process holds the folder while the lock lives
        busy,  // another process holds it
    };

    // Tries once, without waiting, on `folder`, which must outlive the
    // lock. Throws failure with the system's reason when the folder cannot
    // be locked (a file system without locks, say): a run must not go on
    // unguarded.
    explicit folder_lock(const local_folder& folder);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    state status() const { return state_; }

private:
    struct handle;
    state state_ = state::busy;
    std::unique_ptr<handle> handle_;
};

}  // namespace subir
