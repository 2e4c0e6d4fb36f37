// One file's store and the outcome rule, through the scripted server.
#include "upload/upload_file.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "local_tree.h"
#include "test_session.h"

namespace subir {
namespace {

using namespace subir::testing;
using strings = std::vector<std::string>;

TEST(FailureMarker, PlainSubstringInAnyLetterCase)
{
    EXPECT_TRUE(has_failure_marker("SSL: unexpected eof while reading"));
    EXPECT_TRUE(has_failure_marker("Eof"));
    EXPECT_TRUE(has_failure_marker("sslv3 alert"));
    EXPECT_TRUE(has_failure_marker("UNEXPECTED reply"));
    EXPECT_TRUE(has_failure_marker("geoffrey"));  // no word boundaries
    EXPECT_FALSE(has_failure_marker("550 Failed to open file."));
    EXPECT_FALSE(has_failure_marker("Connection timed out"));
    EXPECT_FALSE(has_failure_marker(""));
}

class UploadFile : public ::testing::Test {
protected:
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    std::unique_ptr<FTP_TLS_Fixed> ftp = logged_in(server, console);
};

TEST_F(UploadFile, CompletedStoreIsASuccessWithoutTagAndNothingMoreIsSent)
{
    std::string content;
    // Several blocks and several pieces of the read-ahead, every byte
    // value, and no piece like another: one out of place would show.
    for (int i = 0; i < 3 * 65536 + 17; ++i)
        content.push_back(static_cast<char>(i % 251));
    tree.write("datos.bin", content);
    auto file = tree.open("datos.bin");
    ftp->cwd("ftpbrax");

    const transfer_result result = upload_file(*ftp, file, "datos.bin");

    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.message);
    EXPECT_EQ(server.files().at("/ftpbrax/datos.bin"), content);
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"CWD ftpbrax", "TYPE I", "PASV", "STOR datos.bin"}));
    EXPECT_EQ(console.text(), "");  // the caller prints the outcome
}

TEST_F(UploadFile, ErrorReplyWithoutMarkerFailsAtOnceWithItsLine)
{
    tree.write("a.txt", "hola");
    auto file = tree.open("a.txt");
    server.script("STOR a.txt", {.reply = "550 Permission denied."});

    const transfer_result result = upload_file(*ftp, file, "a.txt");

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "550 Permission denied.");
    // No pause, no size query.
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt"}));
}

// For a table of cases that each need a server of their own (its own files,
// its own script, its own transcript): the fixture starts none.
class UploadFileServerPerCase : public ::testing::Test {
protected:
    captured_console console;
    local_tree tree;
};

TEST_F(UploadFileServerPerCase, RefusalWhoseTextHoldsAMarkerNeverCountsAnOlderCopy)
{
    // Yesterday's copy of a fixed-size file is on the server, same size.
    struct refusal {
        const char* name;
        scripted store;
        const char* text;
    };
    const refusal cases[] = {
        {"refused at once", {.reply = "550 Geoffrey.db: Permission denied"},
         "550 Geoffrey.db: Permission denied"},
        // The data connection ends without the server's TLS close, and
        // the server says it threw the upload away.
        {"discarded after the transfer",
         {.final_reply = "451 Error local: transferencia descartada",
          .drop_close_notify = true, .discard_upload = true},
         "451 Error local: transferencia descartada"},
        {"discarded, the verdict holding control characters",
         {.final_reply = "451-Error \x1b[2J local\n451 descartada",
          .drop_close_notify = true, .discard_upload = true},
         "451-Error \\x1B[2J local\\x0A451 descartada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ftps_server own;
        own.put_file("/Geoffrey.db", "ayer");
        own.script("STOR Geoffrey.db", c.store);
        auto session = logged_in(own, console);
        tree.write("Geoffrey.db", "hoy!");
        auto file = tree.open("Geoffrey.db");

        const transfer_result result = upload_file(*session, file, "Geoffrey.db");

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.text);
        EXPECT_EQ(own.files().at("/Geoffrey.db"), "ayer");
        EXPECT_EQ(own.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR Geoffrey.db"}));
    }
}

// The server drops its TLS close on the data connection, so the store fails
// with a text that names SSL and EOF; then SIZE decides.
struct marker_case {
    const char* name;
    std::string content;
    std::optional<scripted> size_answer;  // empty: the server's true size
    bool success;
    std::optional<std::string> message;   // "(store error)": the store's text
};

// What CTest lists for each case instead of its raw bytes.
void PrintTo(const marker_case& c, std::ostream* os) { *os << c.name; }

class UploadFileMarker : public UploadFile, public ::testing::WithParamInterface<marker_case> {};

TEST_P(UploadFileMarker, SizeAnswerDecides)
{
    const marker_case& c = GetParam();
    tree.write("f.txt", c.content);
    auto file = tree.open("f.txt");
    server.script("STOR f.txt", {.drop_close_notify = true});
    if (c.size_answer)
        server.script("SIZE f.txt", *c.size_answer);

    const transfer_result result = upload_file(*ftp, file, "f.txt");

    EXPECT_EQ(result.success, c.success);
    if (c.message == "(store error)") {
        ASSERT_TRUE(result.message);
        // Letter case as the failure gave it.
        EXPECT_NE(result.message->find("SSL"), std::string::npos) << *result.message;
        EXPECT_NE(result.message->find("EOF"), std::string::npos) << *result.message;
    } else {
        EXPECT_EQ(result.message, c.message);
    }
    // The late final reply of the store was set aside: SIZE got its own.
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR f.txt", "SIZE f.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadFileMarker,
    ::testing::Values(
        marker_case{"same_size", "contenido", std::nullopt, true, "verified"},
        marker_case{"other_size", "contenido", scripted{.reply = "213 3"}, true, "assumed"},
        marker_case{"no_size", "contenido", scripted{.reply = "550 Could not get file size."},
                    true, "assumed"},
        marker_case{"accepted_without_size", "contenido", scripted{.reply = "200 Ya veremos."},
                    true, "assumed"},
        marker_case{"connection_lost", "contenido", scripted{.close_control = true}, true,
                    "assumed"},
        marker_case{"empty_file_size_zero", "", std::nullopt, true, "verified"},
        marker_case{"empty_file_no_size", "", scripted{.reply = "550 Could not get file size."},
                    false, "(store error)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadFile, CtrlCDuringTheSizeQueryIsAbsorbed)
{
    tree.write("f.txt", "contenido");
    auto file = tree.open("f.txt");
    server.script("STOR f.txt", {.drop_close_notify = true});
    // The client waits for a reply that never comes; only Ctrl+C ends it.
    server.script("SIZE f.txt", {.silent = true, .before_reply = [] { interrupt::request(); }});

    const transfer_result result = upload_file(*ftp, file, "f.txt");

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "assumed");
    EXPECT_FALSE(interrupt::pending());
}

TEST_F(UploadFile, CtrlCAfterAFailedStoreLeavesWithoutASizeQuery)
{
    tree.write("f.txt", "contenido");
    auto file = tree.open("f.txt");
    // Ctrl+C once the data connection has ended without its TLS close:
    // whether the store or the pause sees it, it leaves upload_file.
    server.script("STOR f.txt", {.drop_close_notify = true,
                                 .before_reply = [] { interrupt::request(); }});

    EXPECT_THROW(upload_file(*ftp, file, "f.txt"), user_interrupt);

    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR f.txt"}));
}

}  // namespace
}  // namespace subir
