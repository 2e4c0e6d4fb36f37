// Removal of the uploaded local files, on real temporary files.
#include "cleanup/delete_local_files.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/failure.h"
#include "local_tree.h"
#include "log/verdict.h"
#include "test_session.h"

// After Asio's headers (through test_session.h), which must see
// winsock2.h before windows.h.
#ifdef _WIN32
#include <windows.h>
#endif

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

const std::string not_confirmed =
    "el servidor no confirm\u00f3 que tenga la copia entera; se subir\u00e1 de nuevo la "
    "pr\u00f3xima noche";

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

    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Se conserva " + fs::path(assumed).make_preferred().string() +
                           ": " + not_confirmed,
                       "[OK] 2 archivos eliminados", ""}));
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(verified));
    EXPECT_TRUE(fs::exists(assumed));
    EXPECT_TRUE(fs::is_directory(tree.root() / "x"));
}

// A copy the server did not confirm counts as a file kept: the night is
// not correct.
TEST_F(DeleteLocalFiles, EveryEntryAssumedIsKeptWithItsLineAndZero)
{
    const auto file = tree.write("a.txt");
    delete_local_files(folder, {tree.uploaded("a.txt", "assumed")}, status);
    EXPECT_EQ(console.lines(),
              (strings{"", "Borrando archivos locales...",
                       "[\u2717] Se conserva " + file.string() + ": " + not_confirmed,
                       "[OK] 0 archivos eliminados", ""}));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(status.counts().not_removed, 1u);
    EXPECT_EQ(status.decide(), verdict::no_session) << "no connection in this test";
}

// A file another program may still be writing stays, whatever its
// identity says: a writer between two writes leaves it unchanged, and
// what was read may be only its first part. The check is made on the very
// file at the moment it would go.
TEST_F(DeleteLocalFiles, FileAnotherProgramMayStillBeWritingIsKept)
{
    using namespace std::chrono_literals;
    const std::string open_elsewhere =
        "otro programa lo tiene abierto y puede que a\u00fan lo est\u00e9 escribiendo; se "
        "subir\u00e1 entero otra noche";
    const std::string written_just_before =
        "se modific\u00f3 menos de 2 minutos antes de subirlo y puede que a\u00fan se "
        "est\u00e9 escribiendo; se subir\u00e1 entero otra noche";
    struct writer_case {
        const char* name;
        // Run once the entry is made, before the clean-up; what it returns
        // is held until the clean-up is over (an open file, say).
        std::function<std::shared_ptr<void>(const fs::path&, UploadedFile&)> meanwhile;
        std::string why;  // empty: the file goes
    };
    const writer_case cases[] = {
        {"nobody holds it", [](const fs::path&, UploadedFile&) { return nullptr; }, ""},
        {"a writer holds it open between two writes",
         [](const fs::path& file, UploadedFile&) {
             auto writer = std::make_shared<std::ofstream>(file, std::ios::binary | std::ios::app);
             return std::static_pointer_cast<void>(writer);
         },
         open_elsewhere},
#ifdef _WIN32
        // .NET's FileShare.Delete, and many loggers: the writer lets others
        // read, write and delete the file.
        {"a writer that shares read, write and delete access",
         [](const fs::path& file, UploadedFile&) {
             HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
             EXPECT_NE(h, INVALID_HANDLE_VALUE);
             return std::shared_ptr<void>(h, [](HANDLE held) { CloseHandle(held); });
         },
         open_elsewhere},
#endif
        // A writer that closes the file between its bursts holds it at no
        // moment the clean-up can see: a last write just before the upload
        // keeps it.
        {"written less than the quiet period before its upload",
         [](const fs::path&, UploadedFile& entry) {
             entry.unchanged_before_upload = quiet_period - 1s;
             return nullptr;
         },
         written_just_before},
        {"written just over the quiet period before its upload",
         [](const fs::path&, UploadedFile& entry) {
             entry.unchanged_before_upload = quiet_period + 1s;
             return nullptr;
         },
         ""},
        {"dated in the future", [](const fs::path&, UploadedFile& entry) {
             entry.unchanged_before_upload = -1h;
             return nullptr;
         },
         written_just_before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        const auto file = tree.write("diario en curso.log", "primera parte");
        const auto next = tree.write("fijo.bak", "fijo");
        uploaded_file_list entries{tree.uploaded("diario en curso.log"), tree.uploaded("fijo.bak")};
        {
            const std::shared_ptr<void> held = c.meanwhile(file, entries[0]);
            delete_local_files(folder, entries, status);
        }

        strings expected{"", "Borrando archivos locales..."};
        if (!c.why.empty())
            expected.push_back("[\u2717] Se conserva " + file.string() + ": " + c.why);
        expected.push_back(c.why.empty() ? "[OK] 2 archivos eliminados"
                                         : "[OK] 1 archivos eliminados");
        expected.push_back("");
        EXPECT_EQ(console.lines(), expected);
        EXPECT_EQ(fs::exists(file), !c.why.empty());
        EXPECT_FALSE(fs::exists(next));
    }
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
