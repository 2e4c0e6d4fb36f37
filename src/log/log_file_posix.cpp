#include "log/log_file.h"

#include <cerrno>
#include <climits>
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

// The path the link at `path` holds, relative paths taken from the link's
// folder, once the link is known to be the running account's or root's.
std::filesystem::path target_of_our_link(const std::filesystem::path& path)
{
    const int link_fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link_fd < 0)
        refuse_errno(errno);
    struct stat link {};
    char target[PATH_MAX];
    ssize_t length = -1;
    int error = ELOOP;
    if (::fstat(link_fd, &link) != 0)
        error = errno;
    else if (S_ISLNK(link.st_mode) && owned_by_us_or_root(link)) {
        length = ::readlinkat(link_fd, "", target, sizeof target);
        error = errno;
    }
    ::close(link_fd);
    if (S_ISLNK(link.st_mode) && !owned_by_us_or_root(link))
        refuse("es un enlace simb\u00f3lico de otro usuario (uid " + std::to_string(link.st_uid) +
               "), que no se sigue");
    // Not a link any more (it was replaced meanwhile), or unreadable.
    if (length < 0)
        refuse_errno(error);
    if (static_cast<std::size_t>(length) == sizeof target)
        refuse_errno(ENAMETOOLONG);
    return path.parent_path() /
           std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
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
    if (handle_->fd < 0 && errno == ELOOP) {
        // The link is held open itself, and its owner and the path it
        // holds are read off that very entry: looked up by name, a link of
        // another account swapped in between the look and the open (or
        // between two looks after it) would lend the open its target.
        const std::filesystem::path target = target_of_our_link(path);
        handle_->fd = ::open(target.c_str(), flags, private_mode);
    }
    if (handle_->fd < 0)
        refuse_errno(errno);

    struct stat opened {};
    if (::fstat(handle_->fd, &opened) != 0)
        refuse_errno(errno);
    if (!S_ISREG(opened.st_mode))
        refuse("no es un archivo normal (es una FIFO, un dispositivo o una carpeta)");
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
