// The local folder itself, on real temporary trees: how it is opened, what
// its walk leaves alone, and that a removal takes only the very file that
// was read.
#include "base/local_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;
using strings = std::vector<std::string>;

// The walk's files, sorted, and what it could not read, as "path: reason".
struct walk_result {
    strings files;
    strings unreadable;
};

walk_result walk(const local_folder& folder)
{
    walk_result result;
    folder.walk({
        .file = [&](native_view relative) {
            result.files.push_back(fs::path(relative).generic_string());
        },
        .unreadable = [&](native_view relative, const std::string& reason) {
            result.unreadable.push_back(fs::path(relative).generic_string() + ": " + reason);
        },
    });
    std::sort(result.files.begin(), result.files.end());
    return result;
}

native_string native(const std::string& relative)
{
    return fs::path(relative).make_preferred().native();
}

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

// Symbolic links, and a file renamed over while it is open, are POSIX's here;
// the Windows half meets reparse points and sharing modes instead.
#ifndef _WIN32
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
    EXPECT_FALSE(folder.remove_file(native("respaldo.bak"), read));
    EXPECT_TRUE(fs::exists(path));

    EXPECT_TRUE(folder.remove_file(native("respaldo.bak"),
                                   folder.open_file(native("respaldo.bak")).identity()));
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

    EXPECT_TRUE(folder.remove_file(native("enlace.txt"), identity));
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
    EXPECT_TRUE(folder.remove_file(deep + "hondo.txt", deepest.identity()));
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
#endif

#ifdef _WIN32
// A share's path reaches the share, never the folder of the current drive
// that carries the same names, which is what this runtime's
// std::filesystem makes of "\\server\share\...": that folder's files
// would be uploaded and removed. Wine reaches \\server\share through its
// prefix's dosdevices\unc\server\share, which stands in for a share here.
TEST(LocalFolder, ASharesPathIsTheShareNotALookalikeOnTheCurrentDrive)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr)
        GTEST_SKIP() << "needs Wine's stand-in for a share";
    local_tree tree;
    const std::string server = tree.root().filename().string();
    const fs::path share = fs::path("Z:" + std::string(prefix)).make_preferred() / "dosdevices" /
                           "unc" / server / "respaldos";
    fs::create_directories(share / "noche");
    std::ofstream(share / "noche" / "del-servidor.bak") << "compartido";
    // The look-alike, on the drive of the current folder.
    const fs::path saved = fs::current_path();
    fs::current_path(tree.root());
    const fs::path lookalike = tree.root().root_path() / server / "respaldos" / "noche";
    fs::create_directories(lookalike);
    std::ofstream(lookalike / "parecido.bak") << "de este disco";

    {
        const local_folder folder(fs::path(L"\\\\" + fs::path(server).native() +
                                           L"\\respaldos\\noche"));
        EXPECT_EQ(walk(folder).files, strings{"del-servidor.bak"});
        const file_identity read = folder.open_file(native("del-servidor.bak")).identity();
        EXPECT_TRUE(folder.remove_file(native("del-servidor.bak"), read));
    }
    EXPECT_FALSE(fs::exists(share / "noche" / "del-servidor.bak"));
    EXPECT_TRUE(fs::exists(lookalike / "parecido.bak"));

    fs::current_path(saved);
    std::error_code ignored;
    fs::remove_all(tree.root().root_path() / server, ignored);
    fs::remove_all(share.parent_path(), ignored);
}
#endif

}  // namespace
}  // namespace subir
