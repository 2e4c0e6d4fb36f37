// One run at a time per local folder: the lock follows the folder that was
// opened, not the name it is given, and leaves nothing behind. A mutex
// another account left and a folder on a share are in
// folder_lock_windows_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "base/folder_lock.h"
#include "local_tree.h"

#ifdef _WIN32
#include <windows.h>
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

}  // namespace
}  // namespace subir
