// One run at a time per local folder: the lock follows the folder that was
// opened, not the name it is given, and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/folder_lock.h"
#include "local_tree.h"

#ifdef _WIN32
#include <cwchar>
#include <string>

#include <windows.h>
#include <sddl.h>
#endif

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

TEST(FolderLock, HeldOnceWhateverTheFolderIsCalled)
{
    testing::local_tree tree;
    const fs::path folder = tree.root() / "Actual";
    fs::create_directories(folder / "sub");
    fs::create_directories(tree.root() / "Otra");

    std::optional<local_folder> opened(std::in_place, folder);
    std::optional<folder_lock> first(std::in_place, *opened);
    ASSERT_EQ(first->status(), state::held);
    // Another spelling of the same folder is the same lock.
    std::vector<fs::path> spellings = {folder, folder / "sub" / "..", folder / "."};
#ifdef _WIN32
    spellings.push_back(fs::path(tree.root().wstring() + L"\\ACTUAL"));
    // Spellings no rule on the text can fold: the long-path prefix, and
    // the short (8.3) name of a folder whose own name is long.
    spellings.push_back(fs::path(L"\\\\?\\" + folder.wstring()));
    const fs::path long_name = tree.root() / "Respaldo de la noche";
    fs::create_directories(long_name);
    const local_folder long_opened(long_name);
    std::optional<folder_lock> long_held(std::in_place, long_opened);
    ASSERT_EQ(long_held->status(), state::held);
    wchar_t short_name[MAX_PATH];
    const DWORD length = GetShortPathNameW(long_name.c_str(), short_name, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    // A volume may make no short names (NTFS can be set so); Wine makes them.
    if (fs::path(short_name).filename() != long_name.filename())
        EXPECT_EQ(lock_of(fs::path(short_name)), state::busy) << fs::path(short_name);
    long_held.reset();
#endif
    for (const fs::path& spelling : spellings)
        EXPECT_EQ(lock_of(spelling), state::busy) << spelling;
    // Another folder, and a folder inside this one, are not held by it.
    EXPECT_EQ(lock_of(tree.root() / "Otra"), state::held);
    EXPECT_EQ(lock_of(folder / "sub"), state::held);

    // The lock stays with the folder that was opened: renamed, it is still
    // held, and a new folder at its old path is another one.
    fs::rename(folder, tree.root() / "Anterior");
    fs::create_directories(folder);
    EXPECT_EQ(lock_of(tree.root() / "Anterior"), state::busy);
    EXPECT_EQ(lock_of(folder), state::held);
    fs::remove(folder);
    fs::rename(tree.root() / "Anterior", folder);

    // Nothing was made inside the folder or beside it.
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
        entries += entry.path().filename() != "sub" &&
                           entry.path().filename() != "Respaldo de la noche"
                       ? 1
                       : 0;
    EXPECT_EQ(entries, 2u) << "only Actual and Otra";

    // Released with its holder; the next run takes it.
    first.reset();
    EXPECT_EQ(lock_of(folder), state::held);
}

#ifdef _WIN32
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
#endif

}  // namespace
}  // namespace subir
