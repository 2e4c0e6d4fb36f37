// The folder lock where POSIX permissions get in its way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "as_nobody.h"
#include "base/failure.h"
#include "base/local_folder.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;

// A folder that is there but cannot be opened is no missing folder: there
// is no open folder to take the lock on, and the run must not go on
// unguarded beside another that holds it, so the opening says that the
// system refused this account, with the system's reason, and the night
// reads, removes and sends nothing.
TEST(FolderLockPosix, AFolderThatCannotBeOpenedIsNoMissingFolder)
{
    testing::local_tree tree;
    const fs::path folder = tree.root() / "Actual";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec);
    // As root the folder opens: the check runs as someone it is closed to.
    testing::expect_as_nobody([&] {
        const local_folder_opening opening = open_local_folder(folder.string());
        try {
            const local_folder opened(folder);
            return false;
        } catch (const folder_access_refused& refused) {
            return std::string(refused.what()) == "Permission denied" && !opening.folder &&
                   !opening.missing && opening.access_refused &&
                   opening.unreadable == "Permission denied";
        }
    });
}

}  // namespace
}  // namespace subir
