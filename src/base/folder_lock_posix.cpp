/*
 * Opens the folder and tries an exclusive flock() on that descriptor without waiting. The handle
 * keeps the descriptor open while the lock is held, and destroying it closes the descriptor, which
 * drops the lock. A missing folder leaves the initial no_folder state.
 */
#include "base/folder_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/console.h"
#include "base/failure.h"
#include "base/local_path.h"

namespace subir {

struct folder_lock::handle {
    explicit handle(int opened) : fd(opened) {}
    handle(const handle&) = delete;
    ~handle() { ::close(fd); }
    int fd;
};

folder_lock::folder_lock(const std::filesystem::path& folder)
{
    // Without O_CLOEXEC, a program started from this process could inherit the descriptor and keep
    // the folder locked after the run ends.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;  // the walk reports a missing folder as it always has
        throw_file_error(std::error_code(errno, std::generic_category()), folder);
    }
    handle_ = std::make_unique<handle>(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            handle_.reset();
            state_ = state::busy;
            return;
        }
        // Saved before reset(), whose close() may overwrite errno.
        const int reason = errno;
        handle_.reset();
        throw failure("No se puede bloquear la carpeta local " +
                      printable_name(utf8_from_path(folder)) + " contra otra ejecución: " +
                      system_message(std::error_code(reason, std::generic_category())));
    }
    state_ = state::held;
}

folder_lock::~folder_lock() = default;

}  // namespace subir
