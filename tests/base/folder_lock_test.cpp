// One run at a time per local folder: the lock follows the folder that was
// opened, not the name it is given, and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/folder_lock.h"
#include "local_tree.h"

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
    fs::path spellings[] = {folder, folder / "sub" / "..", folder / "." };
#ifdef _WIN32
    spellings[2] = fs::path(tree.root().wstring() + L"\\ACTUAL");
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
        entries += entry.path().filename() != "sub" ? 1 : 0;
    EXPECT_EQ(entries, 2u) << "only Actual and Otra";

    // Released with its holder; the next run takes it.
    first.reset();
    EXPECT_EQ(lock_of(folder), state::held);
}

#ifdef _WIN32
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
