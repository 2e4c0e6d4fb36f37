// The folder upload through the scripted server: wire order, console lines,
// and what the walk does with each kind of failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/failure.h"
#include "local_tree.h"
#include "test_session.h"
#include "upload/list_files.h"
#include "upload/upload_directory.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

// The remote path the walk builds for `file`: relative, "\\" as "/".
std::string remote_path_of(const fs::path& file, const fs::path& root)
{
    std::string path = file.lexically_relative(root).string();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

class UploadDirectory : public ::testing::Test {
protected:
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    std::unique_ptr<FTP_TLS_Fixed> ftp = logged_in(server, console);

    std::vector<UploadedFile> upload(const std::string& remote = "/ftpbrax")
    {
        return upload_directory(*ftp, tree.root().string(), remote);
    }

    // The snapshot's order is the listing's; tests follow it.
    std::vector<std::string> snapshot_relative() const
    {
        strings names;
        for (const fs::path file : list_files(tree.root()))
            names.push_back(file.lexically_relative(tree.root()).generic_string());
        return names;
    }
};

const strings probe_and_enter = {"PWD", "CWD ftpbrax", "CWD /", "PWD", "CWD ftpbrax"};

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
    const auto listing = list_files(tree.root());
    const std::vector<fs::path> snapshot(listing.begin(), listing.end());
    for (std::size_t i = 0; i < uploaded.size(); ++i) {
        EXPECT_EQ(uploaded[i].file_path, snapshot[i].string());
        EXPECT_FALSE(uploaded[i].message);
        EXPECT_EQ(uploaded[i].size_at_upload, fs::file_size(snapshot[i]));
        EXPECT_EQ(uploaded[i].mtime_at_upload, fs::last_write_time(snapshot[i]));
    }
}

TEST_F(UploadDirectory, EmptyFolderOrARegularFileUploadsNothing)
{
    fs::create_directories(tree.root() / "vacia");
    const auto file = tree.write("archivo.txt");
    for (const fs::path& local : {tree.root() / "vacia", file}) {
        SCOPED_TRACE(local.string());
        console.reset();
        const auto before = server.transcript_after_login().size();

        EXPECT_TRUE(upload_directory(*ftp, local.string(), "/ftpbrax").empty());

        EXPECT_EQ(console.lines(), (strings{"Archivos a subir: 0", "", dash_line, dash_line}));
        const auto wire = server.transcript_after_login();
        EXPECT_EQ(strings(wire.begin() + static_cast<long>(before), wire.end()),
                  (strings{"PWD", "CWD ftpbrax", "CWD /", "PWD", "CWD ftpbrax", "CWD /"}));
    }
}

TEST_F(UploadDirectory, MissingLocalFolderSendsNothing)
{
    const std::string missing = (tree.root() / "no-existe").string();
    EXPECT_TRUE(upload_directory(*ftp, missing, "/ftpbrax").empty());
    EXPECT_EQ(console.lines(), strings{"[ERROR] Carpeta local no existe: " + missing});
    EXPECT_TRUE(server.transcript_after_login().empty());
}

TEST_F(UploadDirectory, ProbeThatSaysNoEndsTheUploadBeforeTheListing)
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

        EXPECT_TRUE(upload_directory(*session, tree.root().string(), c.remote).empty());

        EXPECT_EQ(console.lines(), strings{c.line});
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
    EXPECT_EQ(uploaded[0].file_path, (tree.root() / fs::path(order[1]).make_preferred()).string());
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "[1/2] " + order[0] + " (0.00 MB)... \u2717 550 Permission denied.");
    EXPECT_EQ(lines[4], "[2/2] " + order[1] + " (0.00 MB)... \u2713");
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
    EXPECT_EQ(uploaded[0].file_path, (tree.root() / order[0]).string());
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u) << console.text();
    EXPECT_EQ(lines[3], "[1/3] " + order[0] + " (0.00 MB)... \u2713");
    // The server closed the connection while a reply was awaited: empty text.
    EXPECT_EQ(lines[4], "[2/3] " + order[1] + " (0.00 MB)... \u2717 ");
    EXPECT_EQ(lines[5].rfind("[3/3] " + order[2] + " (0.00 MB)... \u2717", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], dash_line);
}

TEST_F(UploadDirectory, FileGoneAfterTheSnapshotEndsTheWalkWithTheSystemsMessage)
{
    tree.write("a.txt", "uno");
    tree.write("b.txt", "dos");
    const auto order = snapshot_relative();
    const fs::path second = tree.root() / order[1];
    server.script("STOR " + order[0], {.before_reply = [second] { fs::remove(second); }});

    try {
        upload();
        FAIL() << "no failure";
    } catch (const failure& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory: " + second.string());
    }
    EXPECT_EQ(console.lines(), (strings{"Archivos a subir: 2", "", dash_line,
                                        "[1/2] " + order[0] + " (0.00 MB)... \u2713"}));
    // Back to the saved directory, and nothing sent for the vanished file.
    EXPECT_EQ(server.transcript_after_login().back(), "CWD /");
}

// Control characters of a name show escaped on the console, so a name can
// neither break the progress line nor fake its mark; the wire still gets
// the real name, and a name with CR or LF is refused there.
TEST_F(UploadDirectory, ControlCharactersInNamesShowEscaped)
{
    tree.write("bien.txt", "uno");
    tree.write("mal\nnombre.txt", "dos");
    tree.write("borra\x1b[2K\r\u2713.txt", "tres");
    tree.write("c1\u0085y\x7f.txt", "cuatro");

    const auto uploaded = upload();

    EXPECT_EQ(uploaded.size(), 2u);  // the names with LF and CR cannot be sent
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 8u) << console.text();
    const std::string all = console.text();
    EXPECT_NE(all.find("] bien.txt (0.00 MB)... \u2713\n"), std::string::npos) << all;
    EXPECT_NE(all.find("] mal\\x0Anombre.txt (0.00 MB)... \u2717 "), std::string::npos) << all;
    EXPECT_NE(all.find("] borra\\x1B[2K\\x0D\u2713.txt (0.00 MB)... "), std::string::npos) << all;
    EXPECT_NE(all.find("] c1\\u0085y\\x7F.txt (0.00 MB)... \u2713\n"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(all.find('\r'), std::string::npos);
    for (const auto& command : server.transcript_after_login())
        EXPECT_EQ(command.find("nombre"), std::string::npos) << command;
    EXPECT_EQ(server.files().at("/ftpbrax/c1\u0085y\x7f.txt"), "cuatro");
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

        EXPECT_EQ(console.lines(), (strings{"Archivos a subir: 1", "", dash_line,
                                            "[1/1] a.txt (0.00 MB)... \u2717 " + hostile.shown,
                                            dash_line}));
        EXPECT_FALSE(holds_control_bytes(console.text()));
    }
}

// A "." or ".." component, or an empty one, would put the file outside
// the remote folder: that file is refused, with no command sent for it,
// and the others go on.
TEST_F(UploadDirectory, RemotePathLeavingTheRemoteFolderIsRefused)
{
    const strings outside = {"..\\fuera.txt", ".\\punto.txt", "\\raiz.txt", "a\\..\\..\\b.txt",
                             "c\\\\d.txt", "..\\"};
    for (const auto& name : outside)
        tree.write(name, "no");
    tree.write("dentro.txt", "si");
    tree.write("x/..y.txt", "si");

    const auto uploaded = upload();

    ASSERT_EQ(uploaded.size(), 2u);
    const std::string all = console.text();
    const std::string refused =
        "\u2717 ruta remota rechazada: contiene un componente \".\", \"..\" o vacío\n";
    for (const auto& name : outside) {
        EXPECT_NE(all.find("] " + name + " (0.00 MB)... " + refused), std::string::npos)
            << name << "\n" << all;
        EXPECT_TRUE(fs::exists(tree.root() / name)) << name;
    }
    strings stores;
    for (const auto& command : server.transcript_after_login())
        if (command.starts_with("STOR") || command.starts_with("MKD"))
            stores.push_back(command);
    std::sort(stores.begin(), stores.end());
    EXPECT_EQ(stores, (strings{"MKD x", "STOR dentro.txt", "STOR x/..y.txt"}));
    EXPECT_EQ(server.files().at("/ftpbrax/x/..y.txt"), "si");
}

TEST_F(UploadDirectory, BackslashInALinuxNameBecomesARemoteFolder)
{
    tree.write("p\\q.txt", "dato");

    const auto uploaded = upload();

    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(console.lines()[3], "[1/1] p\\q.txt (0.00 MB)... \u2713");
    const auto wire = server.transcript_after_login();
    EXPECT_EQ(strings(wire.begin() + 5, wire.end()),
              (strings{"MKD p", "TYPE I", "PASV", "STOR p/q.txt", "CWD /"}));
    EXPECT_EQ(server.files().at("/ftpbrax/p/q.txt"), "dato");
}

TEST_F(UploadDirectory, SecondFileForTheSameRemotePathIgnoringCaseIsNotStored)
{
    struct pair_case {
        std::string first, second;
        bool clash;
    };
    const pair_case cases[] = {
        {"x\\y.txt", "x/y.txt", true},
        {"Informe.TXT", "informe.txt", true},
        {"AÑO/ÉTÉ Ÿ Ž.db", "año/été ÿ ž.db", true},
        {"Ωmega/Дом.txt", "ωmega/дом.txt", true},
        {"a.txt", "á.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        local_tree own_tree;
        own_tree.write(c.first, "primero");
        own_tree.write(c.second, "segundo");
        fake_ftps_server own;
        console.reset();
        auto session = logged_in(own, console);

        const auto uploaded = upload_directory(*session, own_tree.root().string(), "/ftpbrax");

        const auto listing = list_files(own_tree.root());
        const std::vector<fs::path> snapshot(listing.begin(), listing.end());
        ASSERT_EQ(snapshot.size(), 2u);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 6u) << console.text();
        EXPECT_EQ(lines[3].substr(lines[3].size() - 3), "\u2713");
        strings stores;
        for (const auto& command : own.transcript_after_login())
            if (command.rfind("STOR ", 0) == 0)
                stores.push_back(command);
        if (!c.clash) {
            EXPECT_EQ(uploaded.size(), 2u);
            EXPECT_EQ(stores.size(), 2u);
            continue;
        }
        // The first one stored keeps its only copy on the server; the
        // second is neither sent nor listed for removal.
        ASSERT_EQ(uploaded.size(), 1u);
        EXPECT_EQ(uploaded[0].file_path, snapshot[0].string());
        ASSERT_EQ(stores.size(), 1u);
        const std::string remote = stores[0].substr(5);
        EXPECT_EQ(lines[4], "[2/2] " + snapshot[1].filename().string() + " (0.00 MB)... \u2717 "
                                "ruta remota " +
                                remote_path_of(snapshot[1], own_tree.root()) +
                                " ya usada por " + snapshot[0].string());
        std::ifstream first_file(snapshot[0], std::ios::binary);
        const std::string first_content{std::istreambuf_iterator<char>(first_file), {}};
        EXPECT_EQ(own.files().at("/ftpbrax/" + remote), first_content);
        EXPECT_EQ(own.files().size(), 1u);
    }
}

// Only a stored file holds a remote path: when the first of two files that
// fold alike is refused, the second one is stored in its place.
TEST_F(UploadDirectory, RefusedFirstFileLeavesItsRemotePathToTheSecond)
{
    for (const auto& [first, second] : {std::pair{"x\\y.txt", "x/y.txt"},
                                        std::pair{"Informe.TXT", "informe.txt"}}) {
        SCOPED_TRACE(std::string(first) + " / " + second);
        local_tree own_tree;
        own_tree.write(first, "primero");
        own_tree.write(second, "segundo");
        own_tree.write("otro.txt", "otro");
        const auto listing = list_files(own_tree.root());
        const std::vector<fs::path> snapshot(listing.begin(), listing.end());
        const auto clashing = [&](const fs::path& file) { return file.filename() != "otro.txt"; };
        const auto first_of_pair = std::find_if(snapshot.begin(), snapshot.end(), clashing);
        const auto second_of_pair = std::find_if(first_of_pair + 1, snapshot.end(), clashing);
        ASSERT_NE(second_of_pair, snapshot.end());
        fake_ftps_server own;
        own.script("STOR " + remote_path_of(*first_of_pair, own_tree.root()),
                   {.reply = "550 Permission denied.", .times = 1});
        console.reset();
        auto session = logged_in(own, console);

        const auto uploaded = upload_directory(*session, own_tree.root().string(), "/ftpbrax");

        ASSERT_EQ(uploaded.size(), 2u) << console.text();
        EXPECT_TRUE(std::any_of(uploaded.begin(), uploaded.end(), [&](const UploadedFile& entry) {
            return entry.file_path == second_of_pair->string();
        }));
        std::ifstream second_file(*second_of_pair, std::ios::binary);
        const std::string second_content{std::istreambuf_iterator<char>(second_file), {}};
        EXPECT_EQ(own.files().at("/ftpbrax/" + remote_path_of(*second_of_pair, own_tree.root())),
                  second_content);
        EXPECT_EQ(own.files().size(), 2u);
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

TEST_F(UploadDirectory, CtrlCDuringATransferGoesBackAndLeavesWithTheLineOpen)
{
    tree.write("a.txt", "uno");
    // Ctrl+C while the client waits for the final reply, which comes later.
    server.script("STOR a.txt", {.final_reply_delay = std::chrono::milliseconds(100),
                                 .before_reply = [] { interrupt::request(); }});

    EXPECT_THROW(upload(), user_interrupt);

    EXPECT_EQ(console.lines().back(), "[1/1] a.txt (0.00 MB)... ");
    EXPECT_FALSE(console.text().ends_with("\n"));
    EXPECT_EQ(server.transcript_after_login().back(), "CWD /");
}

}  // namespace
}  // namespace subir
