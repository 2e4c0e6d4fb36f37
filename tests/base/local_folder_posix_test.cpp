// The local folder where only POSIX can set the case up: symbolic links to
// folders and files, a file renamed over while it is open, and paths past
// the system's limit, made a step at a time from a descriptor.
#include "base/local_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local_folder_fixture.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

TEST(LocalFolder, LinkToAFolderIsNeitherFollowedNorCounted)
{
    local_tree tree;
    local_tree elsewhere;
    elsewhere.write("fuera.txt");
    tree.write("dentro.txt");
    fs::create_directory_symlink(elsewhere.root(), tree.root() / "enlace");
    // A link back up would loop forever if followed.
    fs::create_directory_symlink(tree.root(), tree.root() / "bucle");

    EXPECT_EQ(walk(local_folder(tree.root())).files, strings{"dentro.txt"});
}

// The identity is the open file's, taken before its first byte: a file
// renamed over its name meanwhile is another file, and the removal that
// expects the one that was read leaves it.
TEST(LocalFolder, OpenFileKeepsItsIdentityAndOnlyThatFileIsRemoved)
{
    local_tree tree;
    const fs::path path = tree.write("respaldo.bak", "version 1");
    const local_folder folder(tree.root());
    local_file opened = folder.open_file(native("respaldo.bak"));
    const file_identity read = opened.identity();
    EXPECT_EQ(read.size, 9u);

    // Same size, same time of last change: only the identity tells.
    const fs::path copy = tree.write("respaldo.tmp", "version 2");
    fs::last_write_time(copy, fs::last_write_time(path));
    fs::rename(copy, path);

    char content[16] = {};
    EXPECT_EQ(opened.read(content, sizeof content), 9u);
    EXPECT_EQ(std::string(content), "version 1");
    EXPECT_EQ(folder.open_file(native("respaldo.bak")).identity().size, read.size);
    EXPECT_NE(folder.open_file(native("respaldo.bak")).identity(), read);
    EXPECT_EQ(folder.remove_file(native("respaldo.bak"), read),
              local_folder::removal::not_the_file_read);
    EXPECT_TRUE(fs::exists(path));

    const file_identity now = folder.open_file(native("respaldo.bak")).identity();
    EXPECT_EQ(folder.remove_file(native("respaldo.bak"), now), local_folder::removal::removed);
    EXPECT_FALSE(fs::exists(path));
}

// A link to a file counts as what it leads to, and its removal removes the
// link, never the file outside the folder.
TEST(LocalFolder, RemovingALinkToAFileRemovesTheLinkItself)
{
    local_tree tree;
    local_tree elsewhere;
    const fs::path target = elsewhere.write("fuera.txt", "de otro");
    fs::create_symlink(target, tree.root() / "enlace.txt");
    const local_folder folder(tree.root());

    const file_identity identity = folder.open_file(native("enlace.txt")).identity();

    EXPECT_EQ(folder.remove_file(native("enlace.txt"), identity), local_folder::removal::removed);
    EXPECT_FALSE(fs::is_symlink(tree.root() / "enlace.txt"));
    std::ifstream left(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "de otro");
}

TEST(LocalFolder, PathsPastTheSystemsLimitAreWalked)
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

    const walk_result found = walk(folder);
    ASSERT_EQ(found.files.size(), 2u);
    EXPECT_TRUE(found.files[0] == deep + "hondo.txt") << "the deep file is missing";
    EXPECT_EQ(found.files[1], "corto.txt");
    EXPECT_TRUE(found.unreadable.empty());
    local_file deepest = folder.open_file(deep + "hondo.txt");
    char content[8] = {};
    EXPECT_EQ(deepest.read(content, sizeof content), 5u);
    EXPECT_EQ(std::string(content), "abajo");
    EXPECT_EQ(folder.remove_file(deep + "hondo.txt", deepest.identity()),
              local_folder::removal::removed);
    EXPECT_EQ(walk(folder).files, strings{"corto.txt"});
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
