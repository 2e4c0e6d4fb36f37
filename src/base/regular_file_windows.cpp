/*
 * Opens a file by its wide path, refuses what is not a regular disk file, and reads the rest
 * through the same handle up to a limit. INVALID_HANDLE_VALUE in handle_ marks an object that owns
 * nothing.
 */
#include "base/regular_file.h"

#include <system_error>
#include <utility>

#include <windows.h>

#include "base/failure.h"
#include "base/local_path.h"

namespace subir {
namespace {

std::string windows_text(DWORD code)
{
    // GetLastError codes go in system_category, the category for which system_message asks Windows
    // for the wide text.
    return system_message(std::error_code(static_cast<int>(code), std::system_category()));
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

regular_file::regular_file(const std::filesystem::path& path)
{
    // A folder cannot be opened as a file at all; say what it is rather
    // than "access denied".
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit included, so it must be ruled out
    // first. A missing file then falls through to CreateFileW, whose error gives the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw failure("no es un archivo regular (es una carpeta)");
    // A named pipe or a device opens without waiting (a busy pipe fails);
    // it is refused below, before any read could wait on it.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with this value, not with null.
    if (h == INVALID_HANDLE_VALUE)
        throw failure(windows_text(GetLastError()));
    handle_ = reinterpret_cast<std::intptr_t>(h);
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    // The order matters: file information is asked only of a disk handle. The folder bit is tested
    // again because the name may have changed since the first look.
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Closed by hand, since a throwing constructor skips the destructor. `type` was read
        // earlier, so the message needs no open handle.
        CloseHandle(h);
        throw failure(type == FILE_TYPE_PIPE
                          ? "no es un archivo regular (es una tubería con nombre)"
                          : "no es un archivo regular");
    }
}

// The source gives up its handle, so its destructor closes nothing.
regular_file::regular_file(regular_file&& other) noexcept
    : handle_(std::exchange(other.handle_,
                            reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)))
{
}

regular_file::~regular_file()
{
    if (native(handle_) != INVALID_HANDLE_VALUE)
        CloseHandle(native(handle_));
}

std::string regular_file::read_all(std::size_t most_bytes)
{
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(native(handle_), buffer, sizeof buffer, &got, nullptr))
            throw failure(windows_text(GetLastError()));
        // A successful read of zero bytes is the end of the file; a shorter read than asked for
        // just continues the loop.
        if (got == 0)
            return bytes;
        // With a limit of 20000, a first read of 16384 bytes is kept; a second of 16384 would make
        // 32768, so it throws, and the message says 19 KiB because the division rounds down.
        if (bytes.size() + got > most_bytes)
            throw failure("el archivo es demasiado grande (más de " +
                          std::to_string(most_bytes / 1024) + " KiB)");
        bytes.append(buffer, got);
    }
}

}  // namespace subir
