/*
 * Opens the log for appending and throws when the name leads to something other than a regular
 * file on disk. The constructor first opens the name itself; if that is a reparse point, its owner
 * decides whether it is opened again with the link followed. After that, append(), size() and
 * ends_a_line() share the one open handle and answer a Windows error through their return value.
 * Small owning structs hold the handle and the memory that Windows allocates, so a refusal halfway
 * releases both.
 */
#include "log/log_file.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/local_path.h"

namespace subir {

struct log_file::handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    // Runs even when log_file's constructor throws, since handle_ is already built by then.
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null.
    ~handle()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason); }

// Call it straight after the failing call: another Windows call in between may replace the value
// of GetLastError().
[[noreturn]] void refuse_last_error()
{
    refuse(system_message(std::error_code(static_cast<int>(GetLastError()),
                                          std::system_category())));
}

struct local_memory {
    void* memory = nullptr;
    ~local_memory()
    {
        if (memory != nullptr)
            LocalFree(memory);
    }
};

// The account the program runs as, from its process token.
std::vector<unsigned char> running_account()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // Without a buffer the call fails but leaves the needed byte count in size, which the second
    // call then uses.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // The SID points into user, which is gone after the return, so its bytes are copied. An empty
    // result means the account is unknown.
    std::vector<unsigned char> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// A new log: full control for the account, SYSTEM and the administrators,
// nothing inherited from a folder that others may read.
std::wstring private_descriptor(const std::vector<unsigned char>& account)
{
    std::wstring text = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    local_memory sid_text;
    // Without an account, or if the conversion fails, only the SYSTEM and administrators entries
    // remain.
    if (!account.empty() &&
        ConvertSidToStringSidW(const_cast<unsigned char*>(account.data()),
                               reinterpret_cast<LPWSTR*>(&sid_text.memory)))
        text += L"(A;;FA;;;" + std::wstring(static_cast<LPWSTR>(sid_text.memory)) + L")";
    return text;
}

bool owned_by_us_or_administrators(HANDLE link, const std::vector<unsigned char>& account)
{
    PSID owner = nullptr;
    local_memory descriptor;
    // Reading the owner needs the READ_CONTROL right that open_file asks for. The owner pointer
    // leads into descriptor's memory, which must outlive the comparisons. An owner that cannot be
    // read counts as a foreign one.
    if (GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr,
                        reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory)) !=
            ERROR_SUCCESS ||
        owner == nullptr)
        return false;
    if (!account.empty() && EqualSid(owner, const_cast<unsigned char*>(account.data())))
        return true;
    return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(owner, WinLocalSystemSid);
}

HANDLE open_file(const std::filesystem::path& path, SECURITY_ATTRIBUTES* security, DWORD flags)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the
    // end, whoever else appends. Shared, so that the log can be read (and
    // rolled over by another run) while this one writes.
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | READ_CONTROL |
                                         SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

}  // namespace

log_file::log_file(const std::filesystem::path& path) : handle_(std::make_unique<handle>())
{
    const std::vector<unsigned char> account = running_account();
    local_memory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            private_descriptor(account).c_str(), SDDL_REVISION_1,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory), nullptr))
        refuse_last_error();
    // Takes effect only if the open creates the file; an existing log keeps its own permissions.
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.memory, FALSE};

    // The name itself first, not what a reparse point there leads to.
    handle_->file = open_file(path, &security, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle_->file == INVALID_HANDLE_VALUE)
        refuse_last_error();
    // CON, NUL, a pipe or a serial port would take the writes, or hold them
    // (and have no file information to ask for).
    if (GetFileType(handle_->file) != FILE_TYPE_DISK)
        refuse("no es un archivo normal (es un dispositivo o una tuber\u00eda)");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_->file, &information))
        refuse_last_error();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!owned_by_us_or_administrators(handle_->file, account))
            refuse("es un enlace (punto de repar\u00e1lisis) creado por otra cuenta, que no se "
                   "sigue");
        // The field is overwritten at once, with INVALID_HANDLE_VALUE if the open fails, so the
        // destructor cannot close the old handle again.
        CloseHandle(handle_->file);
        handle_->file = open_file(path, &security, 0);
        if (handle_->file == INVALID_HANDLE_VALUE)
            refuse_last_error();
    }
    // After a followed link the handle is for another object, so its type and attributes are asked
    // for afresh.
    if (GetFileType(handle_->file) != FILE_TYPE_DISK)
        refuse("no es un archivo normal (es un dispositivo o una tuber\u00eda)");
    if (!GetFileInformationByHandle(handle_->file, &information))
        refuse_last_error();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        refuse("no es un archivo normal (es una carpeta)");
}

log_file::~log_file() = default;

std::string log_file::append(std::string_view bytes)
{
    // WriteFile takes a 32-bit count and may write less than asked, so the loop sends at most 256
    // MiB at a time and drops what was written: 600 MiB goes as 256, 256 and 88. On failure,
    // earlier parts may already be in the file.
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr))
            return system_message(std::error_code(static_cast<int>(GetLastError()),
                                                  std::system_category()));
        // A success that wrote nothing would repeat for ever, so it is reported as a full disk.
        if (written == 0)
            return system_message(std::error_code(ERROR_DISK_FULL, std::system_category()));
        bytes.remove_prefix(written);
    }
    return {};
}

std::uintmax_t log_file::size() const
{
    LARGE_INTEGER bytes{};
    return GetFileSizeEx(handle_->file, &bytes) ? static_cast<std::uintmax_t>(bytes.QuadPart) : 0;
}

bool log_file::ends_a_line() const
{
    const std::uintmax_t bytes = size();
    if (bytes == 0)
        return true;
    // The last byte's offset is split into two 32-bit halves: for a size of 4294967297 it is
    // 4294967296, so Offset is 0 and OffsetHigh is 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((bytes - 1) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((bytes - 1) >> 32);
    char last = '\n';
    DWORD read = 0;
    // A failed read counts as an ended line, as does an empty file.
    return !ReadFile(handle_->file, &last, 1, &read, &at) || read != 1 || last == '\n';
}

}  // namespace subir
