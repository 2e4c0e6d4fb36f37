// The snapshot of the local folder, on a real temporary tree. What the walk
// itself leaves alone (links to folders, paths past the system's limit) is
// tried in tests/base/local_folder_posix_test.cpp; links to files and a
// folder closed to the user in list_files_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "list_files_fixture.h"
#include "local_tree.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;

using strings = std::vector<std::string>;

using testing::list;
using testing::listing;

TEST(ListFiles, EveryRegularFileAtAnyDepthAndHiddenOnes)
{
    local_tree tree;
    tree.write("a.txt");
    tree.write(".oculto");
    tree.write("x/b.txt");
    tree.write("x/y/c.txt");
    tree.write(".carpeta/d.txt");
    fs::create_directories(tree.root() / "vacia/tambien");

    const listing found = list(tree.root());
    EXPECT_EQ(found.files, (strings{".carpeta/d.txt", ".oculto", "a.txt", "x/b.txt", "x/y/c.txt"}));
    EXPECT_TRUE(found.unreadable.empty());
}

}  // namespace
}  // namespace subir
