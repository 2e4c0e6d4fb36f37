#include "base/folder_lock.h"

#include <cstdio>
#include <string>
#include <system_error>

#include <windows.h>

#include "base/console.h"
#include "base/failure.h"
#include "base/local_path.h"

namespace subir {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& folder, DWORD code)
{
    throw failure("No se puede bloquear la carpeta local " +
                  printable_name(utf8_from_path(folder)) + " contra otra ejecución: " +
                  system_message(std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

struct folder_lock::handle {
    explicit handle(HANDLE made) : mutex(made) {}
    handle(const handle&) = delete;
    ~handle() { CloseHandle(mutex); }
    HANDLE mutex;
};

folder_lock::folder_lock(const local_folder& opened)
{
    const std::filesystem::path& folder = opened.path();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(opened.native_handle()), &info))
        refuse(folder, GetLastError());

    wchar_t identity[48];
    std::swprintf(identity, sizeof identity / sizeof identity[0],
                  L"subir-respaldo-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    // SYNCHRONIZE only: the mutex is never waited on; its existence is the
    // lock. A mutex made by another account (the scheduled task's SYSTEM)
    // refuses this one access: it is there, so the folder is held.
    const auto create = [&](const wchar_t* space, DWORD& outcome) {
        SetLastError(ERROR_SUCCESS);
        HANDLE made = CreateMutexExW(nullptr, (std::wstring(space) + identity).c_str(), 0,
                                     SYNCHRONIZE);
        outcome = GetLastError();
        return made;
    };
    DWORD created = ERROR_SUCCESS;
    HANDLE mutex = create(L"Global\\", created);
    if (mutex == nullptr && created != ERROR_ACCESS_DENIED)
        // A session that may not name a global object (a restricted one):
        // runs of this session still meet.
        mutex = create(L"Local\\", created);
    if (mutex == nullptr) {
        if (created == ERROR_ACCESS_DENIED) {
            state_ = state::busy;
            return;
        }
        refuse(folder, created);
    }
    if (created == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state_ = state::busy;
        return;
    }
    handle_ = std::make_unique<handle>(mutex);
    state_ = state::held;
}

folder_lock::~folder_lock() = default;

}  // namespace subir
