// The snapshot of the local folder, on a real temporary tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "as_nobody.h"
#include "local_tree.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::expect_as_nobody;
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

    const listing found = list(tree.root());
    EXPECT_EQ(found.files, (strings{".carpeta/d.txt", ".oculto", "a.txt", "enlace.txt", "x/b.txt",
                                    "x/y/c.txt"}));
    EXPECT_TRUE(found.unreadable.empty());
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

    EXPECT_EQ(list(tree.root()).files, strings{"dentro.txt"});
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

TEST(ListFiles, PathsPastTheSystemsLimitAreWalked)
{
    // 20 folders of 250 bytes: a whole path of over 5000 bytes, which no
    // call that takes a whole path can reach on Linux.
    local_tree tree;
    std::string deep;
    for (int level = 0; level < 20; ++level)
        deep += std::string(250, static_cast<char>('a' + level)) + "/";
    tree.write("corto.txt");
    const local_folder folder(tree.root());
    // Made a step at a time from a descriptor: the whole path is too long.
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 20; ++level) {
        const std::string name(250, static_cast<char>('a' + level));
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = ::openat(fd, "hondo.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::write(file, "abajo", 5), 5);
    ::close(file);
    ::close(fd);

    const listing found = list(tree.root());
    ASSERT_EQ(found.files.size(), 2u);
    EXPECT_TRUE(found.files[0] == deep + "hondo.txt") << "the deep file is missing";
    EXPECT_EQ(found.files[1], "corto.txt");
    EXPECT_TRUE(found.unreadable.empty());
    local_file deepest = folder.open_file(deep + "hondo.txt");
    char content[8] = {};
    EXPECT_EQ(deepest.read(content, sizeof content), 5u);
    EXPECT_EQ(std::string(content), "abajo");
    EXPECT_TRUE(folder.remove_file(deep + "hondo.txt", deepest.identity()));
    EXPECT_EQ(list(tree.root()).files, strings{"corto.txt"});
    // local_tree cannot remove what it cannot name: take the folders down
    // from the bottom, a step at a time.
    std::vector<int> fds{::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY)};
    for (int level = 0; level < 19; ++level)
        fds.push_back(::openat(fds.back(), std::string(250, static_cast<char>('a' + level)).c_str(),
                               O_RDONLY | O_DIRECTORY));
    for (int level = 19; level >= 0; --level) {
        ::unlinkat(fds[static_cast<std::size_t>(level)],
                   std::string(250, static_cast<char>('a' + level)).c_str(), AT_REMOVEDIR);
        ::close(fds[static_cast<std::size_t>(level)]);
    }
}

}  // namespace
}  // namespace subir
