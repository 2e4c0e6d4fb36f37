#include "base/local_folder.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace subir {
namespace {

// Entries between two looks for Ctrl+C while the folder is walked; a look
// runs the io_context, which is not free.
constexpr std::size_t entries_per_interrupt_check = 64;

constexpr auto preferred_separator = fs::path::preferred_separator;

const char* const not_a_regular_file = "no es un archivo regular";
const char* const not_a_folder = "no es una carpeta";
// A folder below the local folder that became a link (or a junction)
// after the walk: what lies behind it is not the local folder.
const char* const folder_became_link = "una carpeta del camino es ahora un enlace";

// The parts of `relative`, split at the native separator.
std::vector<native_string> parts_of(native_view relative)
{
    std::vector<native_string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find(preferred_separator, start);
        parts.emplace_back(relative.substr(start, end - start));
        if (end == native_view::npos)
            return parts;
        start = end + 1;
    }
}

}  // namespace

#ifdef _WIN32

// ---------------------------------------------------------------- Windows

namespace {

[[noreturn]] void throw_last_error()
{
    throw failure(system_message(
        std::error_code(static_cast<int>(GetLastError()), std::system_category())));
}

struct handle_closer {
    void operator()(HANDLE h) const
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

unique_handle open_handle(const std::wstring& path, DWORD access, DWORD share, DWORD flags)
{
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw_last_error();
    return unique_handle(h);
}

BY_HANDLE_FILE_INFORMATION information_of(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        throw_last_error();
    return info;
}

// NTFS sets the change time on every write and every change of the
// other times, as POSIX does its status-change time.
file_identity identity_of(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info)
{
    file_identity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.file_id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    identity.modified = static_cast<std::int64_t>(
        (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        identity.changed = basic.ChangeTime.QuadPart;
    return identity;
}

// Symbolic links and junctions; other reparse points (deduplicated or
// cloud files, say) are what they seem to be.
bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

bool is_link(HANDLE h, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return true;  // cannot tell: take it for a link, the safe side
    return is_link_tag(tag.ReparseTag);
}

// The path in the form that lifts the 260-character limit: absolute,
// normalised, behind "\\?\" (or "\\?\UNC\" for a share).
std::wstring extended_path(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    std::wstring text = absolute.lexically_normal().native();
    while (text.size() > 1 && text.back() == L'\\')
        text.pop_back();
    if (text.starts_with(LR"(\\?\)"))
        return text;
    if (text.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + text.substr(2);
    return LR"(\\?\)" + text;
}

// A drive's root named with its separator: "\\?\C:" alone names the
// volume, not its root folder.
std::wstring as_folder(const std::wstring& path)
{
    return path.ends_with(L':') ? path + L"\\" : path;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held with this, a folder can be neither renamed nor removed, so no link
// can take its place while it is held.
constexpr DWORD share_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

struct local_folder::state {
    std::wstring root;  // extended_path of the folder
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    native_string base;  // the path as given, with a separator at its end

    std::wstring full(native_view relative) const
    {
        std::wstring path = root;
        if (!relative.empty()) {
            path += L'\\';
            path += relative;
        }
        return path;
    }

    // Holds the local folder and every folder on the way to `relative`'s
    // last part: the local folder must be the one that was opened, and
    // none of the others may be a link.
    std::vector<unique_handle> hold_parents(native_view relative) const
    {
        std::vector<unique_handle> held;
        held.push_back(open_handle(as_folder(root), FILE_READ_ATTRIBUTES, share_but_delete,
                                   FILE_FLAG_BACKUP_SEMANTICS));
        const BY_HANDLE_FILE_INFORMATION top = information_of(held.back().get());
        if (top.dwVolumeSerialNumber != volume ||
            ((std::uint64_t{top.nFileIndexHigh} << 32) | top.nFileIndexLow) != index)
            throw failure("la carpeta local ya no es la que se recorrió");
        std::wstring path = root;
        const std::vector<native_string> parts = parts_of(relative);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            path += L'\\';
            path += parts[i];
            held.push_back(open_handle(as_folder(path), FILE_READ_ATTRIBUTES, share_but_delete,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
            const DWORD attributes = information_of(held.back().get()).dwFileAttributes;
            if (is_link(held.back().get(), attributes))
                throw failure(folder_became_link);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                throw failure(not_a_folder);
        }
        return held;
    }
};

local_file::local_file(local_file&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<handle>(INVALID_HANDLE_VALUE))),
      identity_(other.identity_)
{
}

local_file& local_file::operator=(local_file&& other) noexcept
{
    std::swap(handle_, other.handle_);
    identity_ = other.identity_;
    return *this;
}

local_file::~local_file()
{
    if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t local_file::read(char* data, std::size_t size)
{
    DWORD count = 0;
    const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, wanted, &count, nullptr))
        throw_last_error();
    return count;
}

local_folder::local_folder(const fs::path& path) : path_(path), state_(std::make_unique<state>())
{
    state_->root = extended_path(path);
    const unique_handle folder = open_handle(as_folder(state_->root), FILE_READ_ATTRIBUTES,
                                             share_all, FILE_FLAG_BACKUP_SEMANTICS);
    const BY_HANDLE_FILE_INFORMATION info = information_of(folder.get());
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw failure(not_a_folder);
    state_->volume = info.dwVolumeSerialNumber;
    state_->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // A folder that cannot be listed says so now, not as an empty night.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((state_->root + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            throw_last_error();
    } else {
        FindClose(find);
    }
    state_->base = path.native();
    if (!state_->base.empty() && state_->base.back() != L'\\' && state_->base.back() != L'/')
        state_->base += L'\\';
}

namespace {

void walk_below(const std::wstring& folder, const std::wstring& prefix,
                const local_folder::walk_visitor& visitor, std::size_t& seen)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    const auto own_name = [&] {
        return native_view(prefix).substr(0, prefix.empty() ? 0 : prefix.size() - 1);
    };
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No entry at all (a drive's root), or a folder gone meanwhile.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            visitor.unreadable(own_name(), system_message(std::error_code(
                                               static_cast<int>(error), std::system_category())));
        return;
    }
    const std::unique_ptr<void, decltype(&FindClose)> closer(find, &FindClose);
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (++seen % entries_per_interrupt_check == 0)
            interrupt::throw_if_pending();
        const std::wstring relative = prefix + std::wstring(name);
        const std::wstring full = folder + L"\\" + std::wstring(name);
        const DWORD attributes = data.dwFileAttributes;
        const bool reparse = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (reparse && is_link_tag(data.dwReserved0)) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;  // a link to a folder is neither followed nor counted
            // A link to a file counts when what it leads to is a regular file.
            HANDLE target = CreateFileW(full.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (target == INVALID_HANDLE_VALUE)
                continue;  // a dangling link is no file
            const unique_handle held(target);
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileInformationByHandle(target, &info) &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                visitor.file(relative);
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk_below(full, relative + L"\\", visitor, seen);
        } else {
            visitor.file(relative);
        }
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        visitor.unreadable(own_name(), system_message(std::error_code(static_cast<int>(error),
                                                                      std::system_category())));
}

}  // namespace

void local_folder::walk(const walk_visitor& visitor) const
{
    std::size_t seen = 0;
    walk_below(state_->root, std::wstring(), visitor, seen);
}

local_file local_folder::open_file(native_view relative) const
{
    const auto held = state_->hold_parents(relative);
    unique_handle file = open_handle(state_->full(relative), GENERIC_READ, share_but_delete,
                                     FILE_FLAG_SEQUENTIAL_SCAN);
    const BY_HANDLE_FILE_INFORMATION info = information_of(file.get());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileType(file.get()) != FILE_TYPE_DISK)
        throw failure(not_a_regular_file);
    const file_identity identity = identity_of(file.get(), info);
    return local_file(reinterpret_cast<local_file::handle>(file.release()), identity);
}

bool local_folder::remove_file(native_view relative, const file_identity& expected) const
{
    const auto held = state_->hold_parents(relative);
    const std::wstring path = state_->full(relative);
    // The link itself when it is one, so that what it leads to is never
    // the file removed.
    const unique_handle file = open_handle(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           share_all, FILE_FLAG_OPEN_REPARSE_POINT);
    const BY_HANDLE_FILE_INFORMATION info = information_of(file.get());
    file_identity identity = identity_of(file.get(), info);
    if (is_link(file.get(), info.dwFileAttributes)) {
        const unique_handle target = open_handle(path, FILE_READ_ATTRIBUTES, share_all,
                                                 FILE_FLAG_BACKUP_SEMANTICS);
        identity = identity_of(target.get(), information_of(target.get()));
    }
    if (identity != expected)
        return false;
    // Removed as the handle closes; a read-only file is refused here, and
    // is not made writable to get rid of it.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
        throw_last_error();
    return true;
}

#else

// ------------------------------------------------------------------ POSIX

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
    native_string base;  // the path as given, with a separator at its end
};

local_file::local_file(local_file&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), identity_(other.identity_)
{
}

local_file& local_file::operator=(local_file&& other) noexcept
{
    std::swap(handle_, other.handle_);
    identity_ = other.identity_;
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

local_folder::local_folder(const fs::path& path) : path_(path), state_(std::make_unique<state>())
{
    // Links on the way to the folder itself are followed: that is the path
    // the user chose.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw failure(errno == ENOTDIR ? std::string(not_a_folder)
                                       : system_message(std::error_code(errno, std::generic_category())));
    state_->root = unique_fd(fd);
    state_->base = path.native();
    if (!state_->base.empty() && state_->base.back() != '/')
        state_->base += '/';
}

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
    return local_file(file.release(), identity_of(status));
}

bool local_folder::remove_file(native_view relative, const file_identity& expected) const
{
    const parent_folder parent = open_parent(state_->root.get(), relative);
    // What a link leads to is compared, and the link itself is removed.
    struct stat status;
    if (::fstatat(parent.fd, parent.name.c_str(), &status, 0) != 0)
        throw_errno(errno);
    if (identity_of(status) != expected)
        return false;
    if (::unlinkat(parent.fd, parent.name.c_str(), 0) != 0)
        throw_errno(errno);
    return true;
}

#endif

local_folder::~local_folder() = default;

native_string local_folder::full_path(native_view relative) const
{
    native_string path = state_->base;
    path += relative;
    return path;
}

}  // namespace subir
