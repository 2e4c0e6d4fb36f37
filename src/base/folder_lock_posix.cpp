/*
 * Takes a non-blocking exclusive flock() on the descriptor the local_folder already holds, and
 * ends as held, busy or a thrown failure.
 */
#include "base/folder_lock.h"

#include <cerrno>
#include <system_error>

#include <sys/file.h>

#include "base/console.h"
#include "base/failure.h"
#include "base/local_path.h"

namespace subir {

// The folder's own descriptor is locked; the lock goes with the
// descriptor, or here, whichever comes first.
struct folder_lock::handle {
    explicit handle(int locked) : fd(locked) {}
    handle(const handle&) = delete;
    // Unlocks without closing: the descriptor still belongs to the local_folder.
    ~handle() { ::flock(fd, LOCK_UN); }
    int fd;
};

folder_lock::folder_lock(const local_folder& folder)
{
    const int fd = static_cast<int>(folder.native_handle());
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            // handle_ stays empty, so destroying a busy lock unlocks nothing.
            state_ = state::busy;
            return;
        }
        // Copies errno before the calls that build the message can change it.
        const std::error_code reason(errno, std::generic_category());
        throw failure("No se puede bloquear la carpeta local " +
                      printable_name(utf8_from_path(folder.path())) + " contra otra ejecución: " +
                      system_message(reason));
    }
    handle_ = std::make_unique<handle>(fd);
    state_ = state::held;
}

// Defaulted here because unique_ptr needs the complete handle type to delete it.
folder_lock::~folder_lock() = default;

}  // namespace subir
