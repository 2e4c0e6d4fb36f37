// The snapshot of the local folder where POSIX alone can set it up: links to
// files, and a folder closed to the user.
#include <gtest/gtest.h>

#include <algorithm>

#include "as_nobody.h"
#include "list_files_fixture.h"
#include "local_tree.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::expect_as_nobody;
using testing::local_tree;

using strings = std::vector<std::string>;

using testing::list;
using testing::listing;

TEST(ListFiles, LinksToFilesCountAndDanglingOnesAreLeftOut)
{
    local_tree tree;
    tree.write("a.txt");
    fs::create_symlink(tree.root() / "a.txt", tree.root() / "enlace.txt");
    fs::create_symlink(tree.root() / "falta.txt", tree.root() / "roto.txt");  // dangling

    const listing found = list(tree.root());
    EXPECT_EQ(found.files, (strings{"a.txt", "enlace.txt"}));
    EXPECT_TRUE(found.unreadable.empty());
}

TEST(ListFiles, UnreadableSubFolderIsNamedAndTheWalkGoesOn)
{
    local_tree tree;
    tree.write("a.txt");
    tree.write("cerrada/b.txt");
    tree.write("z/c.txt");
    fs::permissions(tree.root() / "cerrada", fs::perms::none);
    const auto expected = [&] {
        const listing found = list(tree.root());
        return found.files == strings{"a.txt", "z/c.txt"} &&
               found.unreadable == strings{"cerrada: Permission denied"};
    };

    expect_as_nobody(expected);
    fs::permissions(tree.root() / "cerrada", fs::perms::owner_all);
}

}  // namespace
}  // namespace subir
