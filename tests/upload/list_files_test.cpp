// The snapshot of the local folder, on a real temporary tree. What the walk
// itself leaves alone (links to folders, paths past the system's limit) is
// tried in tests/base/local_folder_posix_test.cpp; links to files and a
// folder closed to the user in list_files_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "local_tree.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;

using strings = std::vector<std::string>;

// The walk's files, sorted, and what it could not read, as "path: reason".
struct listing {
    strings files;
    strings unreadable;
};

listing list(const fs::path& root)
{
    listing result;
    for (const auto& file : list_files(local_folder(root), [&](native_view relative,
                                                                const std::string& reason) {
             result.unreadable.push_back(fs::path(relative).generic_string() + ": " + reason);
         }))
        result.files.push_back(fs::path(file).generic_string());
    std::sort(result.files.begin(), result.files.end());
    return result;
}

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
