// Removal of the uploaded local files, on real temporary files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cleanup/delete_local_files.h"
#include "base/failure.h"
#include "base/event_loop.h"
#include "local_tree.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

// An entry as the upload records it, the file's look at that moment included.
UploadedFile entry_for(const fs::path& file, std::optional<std::string> tag = std::nullopt)
{
    return UploadedFile{file.string(), std::move(tag), fs::file_size(file),
                        fs::last_write_time(file)};
}

class DeleteLocalFiles : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    captured_console console;
    local_tree tree;
};

TEST_F(DeleteLocalFiles, RemovesUntaggedAndVerifiedKeepsAssumedAndEveryFolder)
{
    const auto plain = tree.write("a.txt");
    const auto verified = tree.write("x/b.txt");
    const auto assumed = tree.write("x/y/c.txt");

    delete_local_files({entry_for(plain), entry_for(verified, "verified"),
                        entry_for(assumed, "assumed")});

    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n[OK] 2 archivos eliminados\n\n");
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(verified));
    EXPECT_TRUE(fs::exists(assumed));
    EXPECT_TRUE(fs::is_directory(tree.root() / "x"));
}

TEST_F(DeleteLocalFiles, EveryEntryAssumedStillPrintsHeaderAndZero)
{
    const auto file = tree.write("a.txt");
    delete_local_files({entry_for(file, "assumed")});
    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n[OK] 0 archivos eliminados\n\n");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DeleteLocalFiles, FileRemovedBySomeoneElseGetsTheSystemsMessage)
{
    const auto gone = tree.write("a.txt");
    const auto next = tree.write("b.txt");
    const auto entries = std::vector{entry_for(gone), entry_for(next)};
    fs::remove(gone);

    delete_local_files(entries);

    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Error borrando " + gone.string() + ": No such file or directory",
                       "[OK] 1 archivos eliminados", ""}));
    EXPECT_FALSE(fs::exists(next));
}

TEST_F(DeleteLocalFiles, FileChangedAfterItsUploadIsKept)
{
    const auto appended = tree.write("creciente.bak", "version 1");
    const auto rewritten = tree.write("misma-talla.bak", "version 1");
    const auto entries = std::vector{entry_for(appended), entry_for(rewritten)};
    std::ofstream(appended, std::ios::app) << " y mas";
    // Same size, new content: only the time tells.
    std::ofstream(rewritten, std::ios::binary) << "version 2";
    fs::last_write_time(rewritten, entries[1].mtime_at_upload + std::chrono::seconds(2));

    delete_local_files(entries);

    const std::string kept = ": el archivo cambi\u00f3 despu\u00e9s de subirlo; se conserva";
    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Error borrando " + appended.string() + kept,
                       "[\u2717] Error borrando " + rewritten.string() + kept,
                       "[OK] 0 archivos eliminados", ""}));
    EXPECT_TRUE(fs::exists(appended));
    EXPECT_TRUE(fs::exists(rewritten));
}

TEST_F(DeleteLocalFiles, RemovalTheSystemRefusesLeavesTheFile)
{
    // Root may remove anything but an immutable file (ext4, xfs, btrfs...).
    const auto locked = tree.write("bloqueado.txt");
    const auto next = tree.write("libre.txt");
    const std::string lock = "chattr +i '" + locked.string() + "' 2>/dev/null";
    if (std::system(lock.c_str()) != 0)
        GTEST_SKIP() << "the file system cannot mark a file immutable";

    delete_local_files({entry_for(locked), entry_for(next)});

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
    EXPECT_THROW(delete_local_files({entry_for(file)}), user_interrupt);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(console.text(), "\nBorrando archivos locales...\n");
}

}  // namespace
}  // namespace subir
