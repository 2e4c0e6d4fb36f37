// The snapshot of the local folder, on a real temporary tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include "local_tree.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;

std::vector<std::string> relative_names(const local_file_list& files, const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(fs::path(file).lexically_relative(root).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListFiles, EveryRegularFileAtAnyDepthHiddenOnesAndLinksToFiles)
{
    local_tree tree;
    tree.write("a.txt");
    tree.write(".oculto");
    tree.write("x/b.txt");
    tree.write("x/y/c.txt");
    tree.write(".carpeta/d.txt");
    fs::create_directories(tree.root() / "vacia/tambien");
    fs::create_symlink(tree.root() / "a.txt", tree.root() / "enlace.txt");
    fs::create_symlink(tree.root() / "falta.txt", tree.root() / "roto.txt");  // dangling

    const auto files = list_files(tree.root());
    EXPECT_EQ(relative_names(files, tree.root()),
              (std::vector<std::string>{".carpeta/d.txt", ".oculto", "a.txt", "enlace.txt",
                                        "x/b.txt", "x/y/c.txt"}));
    // The paths are the listing's own: the folder's text, then the names.
    for (const fs::path file : files)
        EXPECT_EQ(file.string().rfind(tree.root().string(), 0), 0u) << file;
}

TEST(ListFiles, LinkToAFolderIsNeitherFollowedNorCounted)
{
    local_tree tree;
    local_tree elsewhere;
    elsewhere.write("fuera.txt");
    tree.write("dentro.txt");
    fs::create_directory_symlink(elsewhere.root(), tree.root() / "enlace");
    // A link back up would loop forever if followed.
    fs::create_directory_symlink(tree.root(), tree.root() / "bucle");

    EXPECT_EQ(relative_names(list_files(tree.root()), tree.root()),
              std::vector<std::string>{"dentro.txt"});
}

TEST(ListFiles, UnreadableSubFolderIsSkippedAndTheWalkGoesOn)
{
    local_tree tree;
    tree.write("a.txt");
    tree.write("cerrada/b.txt");
    tree.write("z/c.txt");
    fs::permissions(tree.root() / "cerrada", fs::perms::none);
    const std::vector<std::string> expected{"a.txt", "z/c.txt"};

    if (geteuid() != 0) {
        EXPECT_EQ(relative_names(list_files(tree.root()), tree.root()), expected);
    } else {
        // Root reads every folder: walk as "nobody" in a child process.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            _exit(relative_names(list_files(tree.root()), tree.root()) == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong listing, 2: could not become nobody";
    }
    fs::permissions(tree.root() / "cerrada", fs::perms::owner_all);
}

TEST(ListFiles, ARegularFileOrAMissingPathListsNothing)
{
    local_tree tree;
    const auto file = tree.write("solo.txt");
    EXPECT_TRUE(list_files(file).empty());
    EXPECT_TRUE(list_files(tree.root() / "no-existe").empty());
}

}  // namespace
}  // namespace subir
