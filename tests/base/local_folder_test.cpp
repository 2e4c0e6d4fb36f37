// The local folder itself, on real temporary trees: how it is opened, what
// its walk leaves alone, and that a removal takes only the very file that
// was read.
#include "base/local_folder.h"

#include <gtest/gtest.h>

#include "local_folder_fixture.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

// The run and the set-up check word a missing folder and one that cannot
// be listed apart; an opened one names its entries by its path as given.
TEST(LocalFolder, OpeningTellsAMissingFolderFromOneThatCannotBeListed)
{
    local_tree tree;
    const std::string missing = (tree.root() / "no-existe").string();
    const std::string file = tree.write("archivo.txt").string();

    const local_folder_opening gone = open_local_folder(missing);
    EXPECT_TRUE(gone.missing);
    EXPECT_FALSE(gone.folder);

    const local_folder_opening not_a_folder = open_local_folder(file);
    EXPECT_FALSE(not_a_folder.missing);
    EXPECT_FALSE(not_a_folder.folder);
    EXPECT_EQ(not_a_folder.unreadable, "no es una carpeta");

    const std::string root = tree.root().string();
    const local_folder_opening opened = open_local_folder(root);
    ASSERT_TRUE(opened.folder);
    EXPECT_FALSE(opened.missing);
    EXPECT_EQ(opened.folder->path_text({}), root);
    EXPECT_EQ(opened.folder->path_text(native("x/a.txt")),
              root + static_cast<char>(fs::path::preferred_separator) +
                  fs::path("x/a.txt").make_preferred().string());
}

// Symbolic links, a file renamed over while it is open, and paths past the
// system's limit are tried in local_folder_posix_test.cpp; a share's path
// in local_folder_windows_test.cpp.

}  // namespace
}  // namespace subir
