// The folder lock on Windows: a folder on a share, held by either name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/folder_lock.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using state = folder_lock::state;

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

}  // namespace
}  // namespace subir
