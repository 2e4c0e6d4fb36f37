// The folder lock on Windows: the mutex of a run of another account, and a
// folder on a share, held by either name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>

#include "base/folder_lock.h"
#include "local_tree.h"

#include <windows.h>
#include <sddl.h>

namespace subir {
namespace {

namespace fs = std::filesystem;
using state = folder_lock::state;

// Whether a run could take the lock on the folder at `path` now.
state lock_of(const fs::path& path)
{
    const local_folder opened(path);
    return folder_lock(opened).status();
}

// The folder's mutex as a run of another account leaves it: the scheduled
// task's SYSTEM while a person starts the program by hand. Made here as
// SYSTEM's, open to SYSTEM alone (or, where this account may not name
// another owner, with every access denied to everyone): this account may
// not open it, it is there all the same, so the folder is held, never free.
TEST(FolderLockWindows, AMutexThisAccountMayNotOpenIsBusy)
{
    testing::local_tree tree;
    const fs::path folder = tree.root() / "Actual";
    fs::create_directories(folder);
    const HANDLE opened = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(opened, &info));
    CloseHandle(opened);
    // The name the README gives for the folder's mutex.
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\subir-respaldo-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    HANDLE other = nullptr;
    for (const wchar_t* descriptor_text : {L"O:SYD:(A;;GA;;;SY)", L"D:(D;;GA;;;WD)"}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            descriptor_text, SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        other = CreateMutexW(&attributes, FALSE, name);
        LocalFree(descriptor);
        if (other != nullptr)
            break;
    }
    ASSERT_NE(other, nullptr) << GetLastError();
    // The descriptor itself, as a check that this account really is shut out.
    SetLastError(ERROR_SUCCESS);
    const HANDLE again = CreateMutexExW(nullptr, name, 0, SYNCHRONIZE);
    const DWORD refused = GetLastError();
    if (again != nullptr)
        CloseHandle(again);
    ASSERT_EQ(again, nullptr);
    ASSERT_EQ(refused, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_EQ(lock_of(folder), state::busy);
    CloseHandle(other);
    EXPECT_EQ(lock_of(folder), state::held);
}

// A folder on a share is held as the folder it is: by its share's path and
// by any other name of it alike. Wine reaches \\server\share through its
// prefix's dosdevices\unc\server\share, which stands in for a share here and
// is also reached by its own Z: path.
TEST(FolderLock, AFolderOnAShareIsHeldByEitherName)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr)
        GTEST_SKIP() << "needs Wine's stand-in for a share";
    testing::local_tree tree;
    const std::wstring server = tree.root().filename().wstring();
    const fs::path share = fs::path("Z:" + std::string(prefix)).make_preferred() / "dosdevices" /
                           "unc" / server / "respaldos";
    fs::create_directories(share / "noche");
    const fs::path by_share(L"\\\\" + server + L"\\respaldos\\noche");
    {
        const local_folder opened(by_share);
        std::optional<folder_lock> first(std::in_place, opened);
        ASSERT_EQ(first->status(), state::held);
        EXPECT_EQ(lock_of(share / "noche"), state::busy);
        EXPECT_EQ(lock_of(by_share), state::busy);
        first.reset();
        EXPECT_EQ(lock_of(share / "noche"), state::held);
    }
    std::error_code ignored;
    fs::remove_all(share.parent_path(), ignored);
}

}  // namespace
}  // namespace subir
