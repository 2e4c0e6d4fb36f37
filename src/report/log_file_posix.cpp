#include "report/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/local_path.h"

namespace subir {

struct log_file::handle {
    int fd = -1;
    ~handle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason); }

[[noreturn]] void refuse_errno(int error)
{
    refuse(system_message(std::error_code(error, std::generic_category())));
}

bool owned_by_us_or_root(const struct stat& entry)
{
    return entry.st_uid == ::geteuid() || entry.st_uid == 0;
}

}  // namespace

log_file::log_file(const std::filesystem::path& path) : handle_(std::make_unique<handle>())
{
    // Read and write: the last byte tells whether a line was left open.
    // Non-blocking: a FIFO with no reader must not hold the run before its
    // first line (it is refused below).
    constexpr int flags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    constexpr mode_t private_mode = S_IRUSR | S_IWUSR;
    const char* name = path.c_str();
    handle_->fd = ::open(name, flags | O_NOFOLLOW, private_mode);
    bool through_link = false;
    if (handle_->fd < 0 && errno == ELOOP) {
        struct stat link {};
        if (::lstat(name, &link) != 0 || !S_ISLNK(link.st_mode))
            refuse_errno(ELOOP);
        if (!owned_by_us_or_root(link))
            refuse("es un enlace simb\u00f3lico de otro usuario (uid " +
                   std::to_string(link.st_uid) + "), que no se sigue");
        handle_->fd = ::open(name, flags, private_mode);
        through_link = true;
    }
    if (handle_->fd < 0)
        refuse_errno(errno);

    struct stat opened {};
    if (::fstat(handle_->fd, &opened) != 0)
        refuse_errno(errno);
    if (!S_ISREG(opened.st_mode))
        refuse("no es un archivo normal (es una FIFO, un dispositivo o una carpeta)");
    if (through_link) {
        // The link checked may have been swapped before the open: the name
        // must still be a link of ours that leads to the file opened.
        struct stat link {}, target {};
        if (::lstat(name, &link) != 0 || !S_ISLNK(link.st_mode) || !owned_by_us_or_root(link) ||
            ::stat(name, &target) != 0 || target.st_dev != opened.st_dev ||
            target.st_ino != opened.st_ino)
            refuse("el enlace simb\u00f3lico cambi\u00f3 mientras se abr\u00eda");
    }
    // Appends to a regular file then wait for the disk as usual.
    ::fcntl(handle_->fd, F_SETFL, O_RDWR | O_APPEND);
}

log_file::~log_file() = default;

std::string log_file::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_message(std::error_code(errno, std::generic_category()));
        }
        if (written == 0)
            return system_message(std::make_error_code(std::errc::no_space_on_device));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::uintmax_t log_file::size() const
{
    struct stat opened {};
    return ::fstat(handle_->fd, &opened) == 0 ? static_cast<std::uintmax_t>(opened.st_size) : 0;
}

bool log_file::ends_a_line() const
{
    const std::uintmax_t bytes = size();
    if (bytes == 0)
        return true;
    char last = '\n';
    return ::pread(handle_->fd, &last, 1, static_cast<off_t>(bytes - 1)) != 1 || last == '\n';
}

}  // namespace subir
