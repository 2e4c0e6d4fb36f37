// local_folder on Windows: handles, "\\?\" paths, reparse points.
#include "base/local_folder.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder_common.h"
#include "base/local_path.h"

// After Asio's headers (through event_loop.h), which must see winsock2.h
// before windows.h.
#include <windows.h>

namespace fs = std::filesystem;

namespace subir {

using namespace local_folder_detail;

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
    // The system's own resolution: std::filesystem's would take a share's
    // "\\server\share" for a folder of the current drive.
    std::wstring text = complete_path(path).native();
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

// How long the file behind `info` had gone unwritten at this moment.
std::chrono::nanoseconds unchanged_since_now(const BY_HANDLE_FILE_INFORMATION& info)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                         time.dwLowDateTime);
    };
    // FILETIME counts 100-nanosecond ticks.
    return std::chrono::nanoseconds((ticks(now) - ticks(info.ftLastWriteTime)) * 100);
}

}  // namespace

struct local_folder::state {
    std::wstring root;  // extended_path of the folder
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // The folder as it was opened, held for the run: the lock against a
    // second run is taken on it (folder_lock.h).
    unique_handle folder;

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
            throw failure("la carpeta local ya no es la que se abrió al empezar");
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

local_folder::local_folder(const fs::path& path)
    : path_(path), state_(std::make_unique<state>()), base_(with_separator_at_end(path.native()))
{
    state_->root = extended_path(path);
    HANDLE opened = CreateFileW(as_folder(state_->root).c_str(), FILE_READ_ATTRIBUTES, share_all,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const std::string reason =
            system_message(std::error_code(static_cast<int>(error), std::system_category()));
        if (error == ERROR_ACCESS_DENIED)
            throw folder_access_refused(reason);
        throw failure(reason);
    }
    state_->folder = unique_handle(opened);
    const BY_HANDLE_FILE_INFORMATION info = information_of(opened);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw failure(not_a_folder);
    state_->volume = info.dwVolumeSerialNumber;
    state_->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // A folder that cannot be listed says so now, not as an empty night.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((state_->root + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            throw folder_access_refused(system_message(
                std::error_code(static_cast<int>(error), std::system_category())));
        if (error != ERROR_FILE_NOT_FOUND)
            throw_last_error();
    } else {
        FindClose(find);
    }
}

std::intptr_t local_folder::native_handle() const
{
    return reinterpret_cast<std::intptr_t>(state_->folder.get());
}

local_folder::~local_folder() = default;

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
    // The walk goes by path: the path must still lead to the folder that
    // was opened (and locked), and is held so that it cannot be renamed or
    // replaced while the walk is under way.
    const auto held = state_->hold_parents({});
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
    const std::chrono::nanoseconds unchanged_for = unchanged_since_now(info);
    return local_file(reinterpret_cast<local_file::handle>(file.release()), identity,
                      unchanged_for);
}

local_folder::removal local_folder::remove_file(native_view relative,
                                                const file_identity& expected) const
{
    const auto held = state_->hold_parents(relative);
    const std::wstring path = state_->full(relative);
    // Shared with nobody: the open fails while any other program holds the
    // file open, even one that lets others write and delete it
    // (FILE_SHARE_DELETE), and none can open it while it is held. The link
    // itself when it is one, so that what it leads to is never the file
    // removed; what it leads to is held the same way.
    const auto open_alone = [&](DWORD access, DWORD flags, unique_handle& opened) {
        HANDLE h = CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            opened = unique_handle(h);
            return true;
        }
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            return false;
        throw_last_error();
    };
    unique_handle file;
    if (!open_alone(DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_FLAG_OPEN_REPARSE_POINT,
                    file))
        return removal::open_elsewhere;
    const BY_HANDLE_FILE_INFORMATION info = information_of(file.get());
    file_identity identity = identity_of(file.get(), info);
    unique_handle target;
    if (is_link(file.get(), info.dwFileAttributes)) {
        if (!open_alone(GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, target))
            return removal::open_elsewhere;
        identity = identity_of(target.get(), information_of(target.get()));
    }
    if (identity != expected)
        return removal::not_the_file_read;
    // Removed as the handle closes. A read-only file is refused here, and
    // is not made writable to get rid of it: the attribute is the user's
    // (or the backup program's) word that the file is to stay, so it stays,
    // and its line says why and what to do instead of a bare "Access is
    // denied" night after night.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        if (GetLastError() == ERROR_ACCESS_DENIED &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            throw failure(read_only_kept);
        throw_last_error();
    }
    return removal::removed;
}

}  // namespace subir
