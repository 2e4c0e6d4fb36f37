// One run at a time per local folder: the lock follows the folder, not the
// name it is given, and leaves nothing behind.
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

TEST(FolderLock, HeldOnceWhateverTheFolderIsCalled)
{
    testing::local_tree tree;
    const fs::path folder = tree.root() / "Actual";
    fs::create_directories(folder / "sub");
    fs::create_directories(tree.root() / "Otra");

    std::optional<folder_lock> first(std::in_place, folder);
    ASSERT_EQ(first->status(), state::held);
    // Another spelling of the same folder is the same lock.
    fs::path spellings[] = {folder, folder / "sub" / "..", folder / "." };
#ifdef _WIN32
    spellings[2] = fs::path(tree.root().wstring() + L"\\ACTUAL");
#endif
    for (const fs::path& spelling : spellings)
        EXPECT_EQ(folder_lock(spelling).status(), state::busy) << spelling;
    // Another folder, and a folder inside this one, are not held by it.
    EXPECT_EQ(folder_lock(tree.root() / "Otra").status(), state::held);
    EXPECT_EQ(folder_lock(folder / "sub").status(), state::held);
    EXPECT_EQ(folder_lock(tree.root() / "falta").status(), state::no_folder);

    // Nothing was made inside the folder or beside it.
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
        entries += entry.path().filename() != "sub" ? 1 : 0;
    EXPECT_EQ(entries, 2u) << "only Actual and Otra";

    // Released with its holder; the next run takes it.
    first.reset();
    EXPECT_EQ(folder_lock(folder).status(), state::held);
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
        std::optional<folder_lock> first(std::in_place, by_share);
        ASSERT_EQ(first->status(), state::held);
        EXPECT_EQ(folder_lock(share / "noche").status(), state::busy);
        EXPECT_EQ(folder_lock(by_share).status(), state::busy);
        first.reset();
        EXPECT_EQ(folder_lock(share / "noche").status(), state::held);
    }
    std::error_code ignored;
    fs::remove_all(share.parent_path(), ignored);
}
#endif

}  // namespace
}  // namespace subir
