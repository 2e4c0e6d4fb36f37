/*
 * Opens a file without blocking, checks through the descriptor that it is a regular one, and reads
 * it to the end within a limit. The descriptor lives in handle_, where -1 means there is nothing
 * to close.
 */
#include "base/regular_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failure.h"
#include "base/local_path.h"

namespace subir {
namespace {

std::string errno_text(int reason)
{
    // errno holds POSIX codes, which are the values of generic_category.
    return system_message(std::error_code(reason, std::generic_category()));
}

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "no es un archivo regular (es una carpeta)";
    if (S_ISFIFO(mode))
        return "no es un archivo regular (es una tubería con nombre, FIFO)";
    if (S_ISSOCK(mode))
        return "no es un archivo regular (es un socket)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "no es un archivo regular (es un dispositivo)";
    return "no es un archivo regular";
}

}  // namespace

regular_file::regular_file(const std::filesystem::path& path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, for ever. It changes nothing for a regular file's reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw failure(errno_text(errno));
    handle_ = fd;
    struct stat status {};
    // Asking the descriptor, not the path, ensures that the file checked is the file read, even if
    // the name is replaced in between.
    if (::fstat(fd, &status) != 0) {
        // close may overwrite errno, so the reason is saved first. The destructor does not run
        // when a constructor throws, so each refusal closes the descriptor itself.
        const int reason = errno;
        ::close(fd);
        throw failure(errno_text(reason));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw failure(kind_of(status.st_mode));
    }
}

// The source is left with -1, so only one object closes the descriptor.
regular_file::regular_file(regular_file&& other) noexcept
    : handle_(std::exchange(other.handle_, -1))
{
}

regular_file::~regular_file()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

std::string regular_file::read_all(std::size_t most_bytes)
{
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, sizeof buffer);
        // A signal arrived before any data was read; nothing is lost by trying again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(errno_text(errno));
        if (got == 0)
            return bytes;
        // Checked before appending, so `bytes` never grows past the limit; a file of exactly
        // most_bytes is accepted.
        if (bytes.size() + static_cast<std::size_t>(got) > most_bytes)
            throw failure("el archivo es demasiado grande (más de " +
                          std::to_string(most_bytes / 1024) + " KiB)");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace subir
