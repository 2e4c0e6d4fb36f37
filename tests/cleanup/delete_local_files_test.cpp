// Removal of the uploaded local files, on real temporary files.
#include "cleanup/delete_local_files.h"

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/failure.h"
#include "local_tree.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

class DeleteLocalFiles : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    captured_console console;
    local_tree tree;
    const local_folder folder{tree.root()};
    status_printer status;
};

TEST_F(DeleteLocalFiles, RemovesUntaggedAndVerifiedKeepsAssumedAndEveryFolder)
{
    const auto plain = tree.write("a.txt");
    const auto verified = tree.write("x/b.txt");
    const auto assumed = tree.write("x/y/c.txt");

    delete_local_files(folder,
                       {tree.uploaded("a.txt"), tree.uploaded("x/b.txt", "verified"),
                        tree.uploaded("x/y/c.txt", "assumed")},
                       status);

    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n[OK] 2 archivos eliminados\n\n");
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(verified));
    EXPECT_TRUE(fs::exists(assumed));
    EXPECT_TRUE(fs::is_directory(tree.root() / "x"));
}

TEST_F(DeleteLocalFiles, EveryEntryAssumedStillPrintsHeaderAndZero)
{
    const auto file = tree.write("a.txt");
    delete_local_files(folder, {tree.uploaded("a.txt", "assumed")}, status);
    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n[OK] 0 archivos eliminados\n\n");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DeleteLocalFiles, FileRemovedBySomeoneElseGetsTheSystemsMessage)
{
    const auto gone = tree.write("a.txt");
    const auto next = tree.write("b.txt");
    const uploaded_file_list entries{tree.uploaded("a.txt"), tree.uploaded("b.txt")};
    fs::remove(gone);

    delete_local_files(folder, entries, status);

    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Error borrando " + gone.string() + ": " + missing_file_message(),
                       "[OK] 1 archivos eliminados", ""}));
    EXPECT_FALSE(fs::exists(next));
}

// Only the very file that was read goes: whatever changed it since, its
// identity tells, even when its size and time were set back.
TEST_F(DeleteLocalFiles, FileThatIsNoLongerTheOneUploadedIsKept)
{
    struct change_case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const change_case cases[] = {
        {"appended", [](const fs::path& file) { std::ofstream(file, std::ios::app) << " y mas"; }},
        {"same size, new time",
         [](const fs::path& file) {
             const auto time = fs::last_write_time(file);
             std::ofstream(file, std::ios::binary) << "version 2";
             fs::last_write_time(file, time + std::chrono::seconds(2));
         }},
        {"renamed over by a copy with the same size and time",
         [](const fs::path& file) {
             const fs::path copy = file.string() + ".nuevo";
             std::ofstream(copy, std::ios::binary) << "version 2";
             fs::last_write_time(copy, fs::last_write_time(file));
             fs::rename(copy, file);
         }},
        {"rewritten in place, size and time set back",
         [](const fs::path& file) {
             const auto time = fs::last_write_time(file);
             std::ofstream(file, std::ios::binary | std::ios::in) << "VERSION 1";
             fs::last_write_time(file, time);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        const auto file = tree.write("respaldo.bak", "version 1");
        const uploaded_file_list entries{tree.uploaded("respaldo.bak")};
        c.change(file);

        delete_local_files(folder, entries, status);

        EXPECT_EQ(console.lines(),
                  (strings{"", "Borrando archivos locales...",
                           "[\u2717] Error borrando " + file.string() +
                               ": el archivo cambi\u00f3 despu\u00e9s de subirlo; se conserva",
                           "[OK] 0 archivos eliminados", ""}));
        EXPECT_TRUE(fs::exists(file));
    }
}

TEST_F(DeleteLocalFiles, RemovalTheSystemRefusesLeavesTheFile)
{
    // Root may remove anything but an immutable file (ext4, xfs, btrfs...).
    const auto locked = tree.write("bloqueado.txt");
    const auto next = tree.write("libre.txt");
    const std::string lock = "chattr +i '" + locked.string() + "' 2>/dev/null";
    if (std::system(lock.c_str()) != 0)
        GTEST_SKIP() << "the file system cannot mark a file immutable";

    delete_local_files(folder, {tree.uploaded("bloqueado.txt"), tree.uploaded("libre.txt")},
                       status);

    std::system(("chattr -i '" + locked.string() + "'").c_str());
    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Error borrando " + locked.string() + ": Operation not permitted",
                       "[OK] 1 archivos eliminados", ""}));
    EXPECT_TRUE(fs::exists(locked));
    EXPECT_FALSE(fs::exists(next));
}

TEST_F(DeleteLocalFiles, CtrlCStopsTheRemovalAndLeavesTheRest)
{
    const auto file = tree.write("a.txt");
    interrupt::request();
    EXPECT_THROW(delete_local_files(folder, {tree.uploaded("a.txt")}, status),
                 user_interrupt);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n");
}

}  // namespace
}  // namespace subir
