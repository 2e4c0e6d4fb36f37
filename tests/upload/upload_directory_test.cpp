// The folder upload through the scripted server: wire order, console lines,
// and what the walk does with each kind of failure. Names only a POSIX file
// system holds, and a folder closed to the user, are tried in
// upload_directory_posix_test.cpp; a file another program holds open and
// paths past 260 characters in upload_directory_windows_test.cpp.
#include "upload/upload_directory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "cleanup/delete_local_files.h"
#include "upload_directory_fixture.h"

namespace subir {
namespace {

using namespace subir::testing;

TEST_F(UploadDirectory, NestedTreeWireOrderLinesAndEntries)
{
    tree.write("a.txt", "uno");
    tree.write("x/b.txt", "dos!");
    tree.write("x/y/c.txt", std::string(131072, 'c'));

    const auto uploaded = upload();

    strings expected_wire = probe_and_enter;
    strings expected_lines = {"Archivos a subir: 3", "", dash_line};
    const std::map<std::string, strings> folders = {
        {"a.txt", {}}, {"x/b.txt", {"MKD x"}}, {"x/y/c.txt", {"MKD x", "MKD x/y"}}};
    const std::map<std::string, std::string> sizes = {
        {"a.txt", "0.00"}, {"x/b.txt", "0.00"}, {"x/y/c.txt", "0.12"}};
    int idx = 0;
    for (const auto& relative : snapshot_relative()) {
        for (const auto& mkd : folders.at(relative))
            expected_wire.push_back(mkd);
        expected_wire.insert(expected_wire.end(), {"TYPE I", "PASV", "STOR " + relative});
        expected_lines.push_back("[" + std::to_string(++idx) + "/3] " +
                                 fs::path(relative).filename().string() + " (" +
                                 sizes.at(relative) + " MB)... \u2713");
    }
    expected_wire.push_back("CWD /");
    expected_lines.push_back(dash_line);

    EXPECT_EQ(server.transcript_after_login(), expected_wire);
    EXPECT_EQ(console.lines(), expected_lines);
    EXPECT_EQ(server.files().at("/ftpbrax/a.txt"), "uno");
    EXPECT_EQ(server.files().at("/ftpbrax/x/b.txt"), "dos!");
    EXPECT_EQ(server.files().at("/ftpbrax/x/y/c.txt"), std::string(131072, 'c'));

    ASSERT_EQ(uploaded.size(), 3u);
    const auto snapshot = snapshot_of(tree.root());
    for (std::size_t i = 0; i < uploaded.size(); ++i) {
        EXPECT_EQ(uploaded[i].relative_path, relative_of(snapshot[i], tree.root()));
        EXPECT_FALSE(uploaded[i].message);
        EXPECT_EQ(uploaded[i].identity_at_upload,
                  tree.open(snapshot[i].lexically_relative(tree.root()).string()).identity());
    }
}

TEST_F(UploadDirectory, EmptyFolderUploadsNothing)
{
    fs::create_directories(tree.root() / "vacia");

    EXPECT_TRUE(
        walked(*ftp, local_folder(tree.root() / "vacia"), "/ftpbrax", status).empty());

    EXPECT_EQ(console.lines(), (strings{"Archivos a subir: 0", "", dash_line, dash_line}));
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"PWD", "CWD ftpbrax", "CWD /", "PWD", "CWD ftpbrax", "CWD /"}));
}

TEST_F(UploadDirectoryServerPerCase, ProbeThatSaysNoEndsTheUploadBeforeTheListing)
{
    tree.write("a.txt");
    struct probe_case {
        const char* remote;
        std::optional<std::pair<std::string, scripted>> fault;
        strings wire;
        const char* line;
    };
    const probe_case cases[] = {
        {"/falta/", std::nullopt, {"PWD", "CWD falta"},
         "[ERROR] Directorio remoto no existe: falta"},
        // The folder exists but the way back is refused.
        {"/ftpbrax", std::pair{std::string("CWD /"), scripted{.reply = "550 No.", .times = 1}},
         {"PWD", "CWD ftpbrax", "CWD /"}, "[ERROR] Directorio remoto no existe: ftpbrax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        fake_ftps_server own;
        if (c.fault)
            own.script(c.fault->first, c.fault->second);
        console.reset();
        auto session = logged_in(own, console);

        EXPECT_TRUE(
            walked(*session, local_folder(tree.root()), c.remote, status).empty());

        EXPECT_EQ(without_explanations(console.lines()), strings{c.line});
        EXPECT_EQ(own.transcript_after_login(), c.wire);
        EXPECT_EQ(own.directories(), (std::set<std::string>{"/", "/ftpbrax"}));
    }
}

TEST_F(UploadDirectory, RefusedStoreMarksItsLineAndTheLoopGoesOn)
{
    tree.write("a.txt", "uno");
    tree.write("b.txt", "dos");
    const auto order = snapshot_relative();
    server.script("STOR " + order[0], {.reply = "550 Permission denied."});

    const auto uploaded = upload();

    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0].relative_path, fs::path(order[1]).make_preferred().native());
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "[1/2] " + order[0] + " (0.00 MB)... \u2717 550 Permission denied.");
    EXPECT_EQ(lines[4], "[INFO] Qu\u00e9 hacer: compruebe que el usuario pueda escribir en "
                        "REMOTE_FOLDER (el servidor rechaz\u00f3 el archivo)");
    EXPECT_EQ(lines[5], "[2/2] " + order[1] + " (0.00 MB)... \u2713");
    for (const auto& command : server.transcript_after_login())
        EXPECT_NE(command.rfind("SIZE", 0), 0u) << "no size query without a marker";
}

// A store answered with two replies fails its own file only: the second
// reply is dropped before the next command, and the files after it go
// through.
TEST_F(UploadDirectory, StoreAnsweredTwiceFailsOnlyItsOwnFile)
{
    tree.write("a.txt", "uno");
    tree.write("b.txt", "dos");
    tree.write("c.txt", "tres");
    const auto order = snapshot_relative();
    server.script("STOR " + order[0], {.reply = "500 Command too long.\n500 Command too long."});

    const auto uploaded = upload();

    EXPECT_EQ(uploaded.size(), 2u);
    EXPECT_EQ(console.lines(),
              (strings{"Archivos a subir: 3", "", dash_line,
                       "[1/3] " + order[0] + " (0.00 MB)... \u2717 500 Command too long.",
                       "[2/3] " + order[1] + " (0.00 MB)... \u2713",
                       "[3/3] " + order[2] + " (0.00 MB)... \u2713", dash_line}));
    strings wire = probe_and_enter;
    for (const auto& name : order)
        wire.insert(wire.end(), {"TYPE I", "PASV", "STOR " + name});
    wire.push_back("CWD /");
    EXPECT_EQ(server.transcript_after_login(), wire);
}

TEST_F(UploadDirectory, LostControlConnectionMidLoopRunsTheLoopToItsEnd)
{
    tree.write("a.txt", "uno");
    tree.write("b.txt", "dos");
    tree.write("c.txt", "tres");
    server.script("TYPE I", {.times = 1});
    server.script("TYPE I", {.close_control = true});

    const auto uploaded = upload();

    const auto order = snapshot_relative();
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0].relative_path, fs::path(order[0]).make_preferred().native());
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u) << console.text();
    EXPECT_EQ(lines[3], "[1/3] " + order[0] + " (0.00 MB)... \u2713");
    // The server closed the connection while a reply was awaited: no reply
    // to quote, and the line still says why.
    EXPECT_EQ(lines[4], "[2/3] " + order[1] +
                            " (0.00 MB)... \u2717 el servidor cerr\u00f3 la conexi\u00f3n de "
                            "control");
    // The files after it say what was lost.
    EXPECT_EQ(lines[5], "[3/3] " + order[2] +
                            " (0.00 MB)... \u2717 conexi\u00f3n perdida: el servidor cerr\u00f3 la "
                            "conexi\u00f3n de control");
    EXPECT_EQ(lines[6], dash_line);
}

// A file gone since the walk costs its own line only: nothing is sent for
// it, not even the folders on its way, and the next file follows.
TEST_F(UploadDirectory, FileGoneBeforeItsTurnFailsOnItsOwnLine)
{
    tree.write("a.txt", "uno");
    tree.write("sub/b.txt", "dos");
    tree.write("c.txt", "tres");
    const auto order = snapshot_relative();
    const fs::path gone = tree.root() / "sub" / "b.txt";
    // The second PWD comes right after the walk.
    server.script("PWD", {.times = 1});
    server.script("PWD", {.before_reply = [gone] { fs::remove(gone); }, .times = 1});

    const auto uploaded = upload();

    EXPECT_EQ(uploaded.size(), 2u);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u) << console.text();
    const auto at = std::find(order.begin(), order.end(), "sub/b.txt") - order.begin();
    EXPECT_EQ(lines[3 + static_cast<std::size_t>(at)],
              "[" + std::to_string(at + 1) + "/3] b.txt... \u2717 " + missing_file_message());
    for (const auto& command : server.transcript_after_login())
        EXPECT_EQ(command.find("b.txt"), std::string::npos) << command;
    EXPECT_EQ(server.transcript_after_login().back(), "CWD /");
    EXPECT_EQ(server.files().size(), 2u);
}

// A server's refusal ends the progress line escaped as a name is: it can
// neither split the line, nor clear, colour or retitle the console.
TEST_F(UploadDirectory, ControlCharactersInARefusalShowEscaped)
{
    tree.write("a.txt", "uno");
    for (const auto& hostile : hostile_replies) {
        SCOPED_TRACE(hostile.name);
        server.script("STOR a.txt", {.reply = hostile.reply, .times = 1});
        console.reset();

        EXPECT_TRUE(upload().empty());

        EXPECT_EQ(without_explanations(console.lines()),
                  (strings{"Archivos a subir: 1", "", dash_line,
                           "[1/1] a.txt (0.00 MB)... \u2717 " + hostile.shown, dash_line}));
        EXPECT_FALSE(holds_control_bytes(console.text()));
    }
}

TEST_F(UploadDirectory, CtrlCDuringAnMkdIsIgnoredAndTheFileIsSent)
{
    tree.write("x/b.txt", "dos");
    // Ctrl+C while the client waits for the reply, which comes a little later.
    server.script("MKD x", {.before_reply = [] {
                                interrupt::request();
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            }});

    const auto uploaded = upload();

    EXPECT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(server.files().at("/ftpbrax/x/b.txt"), "dos");
}

// Nobody repeats a stop request (SIGTERM, a console closed): the MKD that
// absorbed it passes it on, and the upload ends before the store.
TEST_F(UploadDirectory, StopRequestDuringAnMkdEndsTheUploadBeforeTheStore)
{
    tree.write("x/b.txt", "dos");
    server.script("MKD x", {.before_reply = [] {
                                interrupt::request_stop();
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            }});

    EXPECT_THROW(upload(), user_interrupt);

    interrupt::clear();
    ftp->settle_owed_replies();  // the way back's reply, read behind QUIT in a run
    EXPECT_TRUE(server.files().empty());
    const strings wire = server.transcript_after_login();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "STOR x/b.txt"), 0) << ::testing::PrintToString(wire);
    EXPECT_EQ(wire.back(), "CWD /");
}

TEST_F(UploadDirectory, CtrlCDuringATransferGoesBackAndLeavesWithTheLineOpen)
{
    tree.write("a.txt", "uno");
    // Ctrl+C while the client waits for the final reply, which comes later.
    server.script("STOR a.txt", {.final_reply_delay = std::chrono::milliseconds(100),
                                 .before_reply = [] { interrupt::request(); }});

    EXPECT_THROW(upload(), user_interrupt);

    EXPECT_EQ(console.lines().back(), "[1/1] a.txt (0.00 MB)... ");
    EXPECT_FALSE(console.text().ends_with("\n"));
    interrupt::clear();
    ftp->settle_owed_replies();  // the way back's reply, read behind QUIT in a run
    EXPECT_EQ(server.transcript_after_login().back(), "CWD /");
}

}  // namespace
}  // namespace subir
