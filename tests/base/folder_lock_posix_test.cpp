// The folder lock where POSIX permissions get in its way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "as_nobody.h"
#include "base/failure.h"
#include "base/folder_lock.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;

// A folder that is there but cannot be opened is no missing folder: the
// run must not go on unguarded beside another that holds it, so the lock
// fails with the system's reason.
TEST(FolderLockPosix, AFolderThatCannotBeOpenedIsNoMissingFolder)
{
    testing::local_tree tree;
    const fs::path folder = tree.root() / "Actual";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec);
    const std::string expected = "Permission denied: " + folder.string();
    // As root the folder opens: the check runs as someone it is closed to.
    testing::expect_as_nobody([&] {
        try {
            const folder_lock lock(folder);
            return false;
        } catch (const failure& refused) {
            return std::string(refused.what()) == expected;
        }
    });
}

}  // namespace
}  // namespace subir
