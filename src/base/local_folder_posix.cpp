// local_folder on POSIX: descriptors, openat() from the folder down.
#include "base/local_folder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder_common.h"
#include "base/local_path.h"

namespace fs = std::filesystem;

namespace subir {

using namespace local_folder_detail;

namespace {

[[noreturn]] void throw_errno(int error)
{
    throw failure(system_message(std::error_code(error, std::generic_category())));
}

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~unique_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

file_identity identity_of(const struct stat& status)
{
    file_identity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file_id = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified = nanoseconds(status.st_mtim);
    identity.changed = nanoseconds(status.st_ctim);
    return identity;
}

// How long the file behind `status` had gone unwritten at this moment.
std::chrono::nanoseconds unchanged_since_now(const struct stat& status)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::nanoseconds(nanoseconds(now) - nanoseconds(status.st_mtim));
}

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the sub-folder `name` of `parent`, never through a link.
unique_fd open_sub_folder(int parent, const char* name)
{
    const int fd = ::openat(parent, name, folder_flags);
    if (fd >= 0)
        return unique_fd(fd);
    const int error = errno;
    struct stat status;
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        throw failure(folder_became_link);
    throw_errno(error);
}

// The folder that holds `relative`'s last part, reached from `root`.
struct parent_folder {
    unique_fd owned;  // empty when the parent is the local folder itself
    int fd;
    std::string name;
};

parent_folder open_parent(int root, native_view relative)
{
    std::vector<native_string> parts = parts_of(relative);
    parent_folder parent{unique_fd(), root, std::move(parts.back())};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent.owned = open_sub_folder(parent.fd, parts[i].c_str());
        parent.fd = parent.owned.get();
    }
    return parent;
}

}  // namespace

struct local_folder::state {
    unique_fd root;
};

local_file::local_file(local_file&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      identity_(other.identity_),
      unchanged_for_(other.unchanged_for_)
{
}

local_file& local_file::operator=(local_file&& other) noexcept
{
    std::swap(handle_, other.handle_);
    identity_ = other.identity_;
    unchanged_for_ = other.unchanged_for_;
    return *this;
}

local_file::~local_file()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

std::size_t local_file::read(char* data, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(handle_), data, size);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw_errno(errno);
    }
}

local_folder::local_folder(const fs::path& path)
    : path_(path), state_(std::make_unique<state>()), base_(with_separator_at_end(path.native()))
{
    // Links on the way to the folder itself are followed: that is the path
    // the user chose.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOTDIR)
            throw failure(not_a_folder);
        const std::string reason = system_message(std::error_code(error, std::generic_category()));
        if (error == EACCES || error == EPERM)
            throw folder_access_refused(reason);
        throw failure(reason);
    }
    state_->root = unique_fd(fd);
}

std::intptr_t local_folder::native_handle() const { return state_->root.get(); }

local_folder::~local_folder() = default;

namespace {

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the folder open as `fd` (taken over), whose relative path with a
// separator at its end is `prefix`.
void walk_below(unique_fd fd, const std::string& prefix, const local_folder::walk_visitor& visitor,
                std::size_t& seen)
{
    const auto own_name = [&] {
        return native_view(prefix).substr(0, prefix.empty() ? 0 : prefix.size() - 1);
    };
    const auto reason = [](int error) {
        return system_message(std::error_code(error, std::generic_category()));
    };
    DIR* opened = ::fdopendir(fd.get());
    if (!opened) {
        visitor.unreadable(own_name(), reason(errno));
        return;
    }
    fd.release();
    const std::unique_ptr<DIR, dir_closer> listing(opened);
    const int folder = ::dirfd(opened);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(opened);
        if (!entry) {
            if (errno != 0)
                visitor.unreadable(own_name(), reason(errno));
            return;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (++seen % entries_per_interrupt_check == 0)
            interrupt::throw_if_pending();
        const std::string relative = prefix + std::string(name);
        unsigned char type = entry->d_type;
        struct stat status;
        if (type == DT_UNKNOWN) {
            if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)  // gone meanwhile: nothing is left out
                    visitor.unreadable(relative, reason(errno));
                continue;
            }
            type = static_cast<unsigned char>(IFTODT(status.st_mode));
        }
        if (type == DT_REG) {
            visitor.file(relative);
        } else if (type == DT_LNK) {
            // A link counts when it leads to a regular file; a link to a
            // folder is neither followed nor counted, nor is a dangling one.
            if (::fstatat(folder, entry->d_name, &status, 0) == 0) {
                if (S_ISREG(status.st_mode))
                    visitor.file(relative);
            } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
                visitor.unreadable(relative, reason(errno));
            }
        } else if (type == DT_DIR) {
            const int sub = ::openat(folder, entry->d_name, folder_flags);
            if (sub >= 0)
                walk_below(unique_fd(sub), relative + "/", visitor, seen);
            else if (errno != ENOENT)
                visitor.unreadable(relative, reason(errno));
        }
    }
}

}  // namespace

void local_folder::walk(const walk_visitor& visitor) const
{
    // A descriptor of its own: reading the listing moves its position.
    const int fd = ::openat(state_->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t seen = 0;
    if (fd < 0)
        visitor.unreadable({}, system_message(std::error_code(errno, std::generic_category())));
    else
        walk_below(unique_fd(fd), std::string(), visitor, seen);
}

local_file local_folder::open_file(native_view relative) const
{
    const parent_folder parent = open_parent(state_->root.get(), relative);
    // Not blocking: a name that became a FIFO must not hold the run until
    // a writer comes.
    unique_fd file(::openat(parent.fd, parent.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw_errno(errno);
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        throw_errno(errno);
    if (!S_ISREG(status.st_mode))
        throw failure(not_a_regular_file);
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    const std::chrono::nanoseconds unchanged_for = unchanged_since_now(status);
    return local_file(file.release(), identity_of(status), unchanged_for);
}

namespace {

const char* const writers_unchecked =
    "no se puede comprobar que ning\u00fan otro programa lo est\u00e9 escribiendo";

// A read lease on the open file `fd`: the system grants it only while no
// other process has the file open for writing, and a writer that opens it
// meanwhile waits until it is given back. Whether one could be had, and
// false when another process writes the file; throws failure when the
// system cannot tell (no leases on that file system, or a file of another
// account without the right to lease it).
bool lease_against_writers(int fd)
{
#ifdef F_SETLEASE
    // A writer that opens the file while the lease is held has the system
    // signal its holder, SIGIO by default, which would end the process:
    // the lease is given back at once anyway.
    static const bool sigio_ignored = [] {
        ::signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)sigio_ignored;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return true;
    const int error = errno;
    if (error == EAGAIN || error == EBUSY)
        return false;
    throw failure(std::string(writers_unchecked) + " (" +
                  system_message(std::error_code(error, std::generic_category())) + "); se conserva");
#else
    (void)fd;
    throw failure(std::string(writers_unchecked) + " (el sistema no lo permite); se conserva");
#endif
}

void give_lease_back(int fd)
{
#ifdef F_SETLEASE
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
#else
    (void)fd;
#endif
}

}  // namespace

local_folder::removal local_folder::remove_file(native_view relative,
                                                const file_identity& expected) const
{
    const parent_folder parent = open_parent(state_->root.get(), relative);
    // Opened, not only looked up: the identity and the check on writers
    // are the very file's that would go. What a link leads to is opened,
    // and the link itself is removed. Not blocking: a FIFO in its place
    // must not wait for a writer.
    const unique_fd file(::openat(parent.fd, parent.name.c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw_errno(errno);
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        throw_errno(errno);
    if (identity_of(status) != expected)
        return removal::not_the_file_read;
    if (!lease_against_writers(file.get()))
        return removal::open_elsewhere;
    const int removed = ::unlinkat(parent.fd, parent.name.c_str(), 0);
    const int error = errno;
    give_lease_back(file.get());
    if (removed != 0)
        throw_errno(error);
    return removal::removed;
}

}  // namespace subir
