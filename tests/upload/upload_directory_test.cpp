// The folder upload through the scripted server: wire order, console lines,
// and what the walk does with each kind of failure.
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
#include "local_tree.h"
#include "test_session.h"
#include "upload/list_files.h"

// After Asio's headers, which must see winsock2.h before windows.h.
#ifdef _WIN32
#include <windows.h>
#else
#include "as_nobody.h"
#endif

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

// Every file of the walk below `root`, whole paths in listing order.
std::vector<fs::path> snapshot_of(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto& relative : list_files(local_folder(root), [](native_view, const std::string&) {}))
        files.push_back(root / relative);
    return files;
}

// `file` below `root`, in the native form the walk gives it.
native_string relative_of(const fs::path& file, const fs::path& root)
{
    return file.lexically_relative(root).native();
}

// The remote path the walk builds for `file`: relative, "\\" as "/".
std::string remote_path_of(const fs::path& file, const fs::path& root)
{
    std::string path = file.lexically_relative(root).string();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The upload, and then the way back's reply, which a run reads behind its
// next command (QUIT): read here at once, so that the server has seen the
// whole walk when the test looks.
uploaded_file_list walked(ftp_client& ftp, const local_folder& folder, const std::string& remote,
                          run_status& status)
{
    uploaded_file_list uploaded = upload_directory(ftp, folder, remote, status);
    ftp.settle_owed_replies();
    return uploaded;
}

class UploadDirectory : public ::testing::Test {
protected:
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    std::unique_ptr<FTP_TLS_Fixed> ftp = logged_in(server, console);
    status_printer status;

    uploaded_file_list upload(const std::string& remote = "/ftpbrax")
    {
        return walked(*ftp, local_folder(tree.root()), remote, status);
    }

    // The snapshot's order is the listing's; tests follow it.
    std::vector<std::string> snapshot_relative() const
    {
        strings names;
        for (const fs::path& file : snapshot_of(tree.root()))
            names.push_back(file.lexically_relative(tree.root()).generic_string());
        return names;
    }
};

// For tables of cases that each need a server of their own (its own
// script, files and transcript): the fixture starts none.
class UploadDirectoryServerPerCase : public ::testing::Test {
protected:
    captured_console console;
    local_tree tree;
    status_printer status;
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
    EXPECT_EQ(uploaded[0].relative_path, fs::path(order[1]).make_preferred().native());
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

#ifndef _WIN32
// A sub-folder the walk cannot list is named on a line of its own before
// the count, counts as failed, and the other files go on. Root lists every
// folder, so the walk runs as "nobody" in a child process, over the
// session and the server this process holds.
TEST_F(UploadDirectory, UnreadableSubFolderIsNamedAndTheRestGoesOn)
{
    tree.write("a.txt", "uno");
    tree.write("cerrada/b.txt", "dos");
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(tree.root() / "cerrada", fs::perms::none);
    const auto restore = [&] { fs::permissions(tree.root() / "cerrada", fs::perms::owner_all); };
    const strings expected = {
        "[\u2717] No se pudo leer " + (tree.root() / "cerrada").string() + ": Permission denied",
        "Archivos a subir: 1", "", dash_line, "[1/1] a.txt (0.00 MB)... \u2713", dash_line};
    const auto run_and_check = [&] {
        status_printer own;
        const auto uploaded = walked(*ftp, local_folder(tree.root()), "/ftpbrax", own);
        return uploaded.size() == 1 && console.lines() == expected && own.counts().failed == 1;
    };
    expect_as_nobody(run_and_check);
    restore();
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"/ftpbrax/a.txt", "uno"}}));
}

#else
// Another program holds a file open without sharing it (a database, a
// backup still being written): that file fails on its own line and stays,
// the others go on.
TEST_F(UploadDirectory, FileHeldOpenByAnotherProgramFailsOnItsOwnLine)
{
    tree.write("a.txt", "uno");
    const auto held = tree.write("bloqueado.txt", "dos");
    tree.write("c.txt", "tres");
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const auto uploaded = upload();

    CloseHandle(holder);
    EXPECT_EQ(uploaded.size(), 2u);
    const std::string all = console.text();
    EXPECT_NE(all.find("] bloqueado.txt... \u2717 "), std::string::npos) << all;
    EXPECT_EQ(server.files().count("/ftpbrax/bloqueado.txt"), 0u);
    EXPECT_EQ(server.files().at("/ftpbrax/a.txt"), "uno");
    EXPECT_EQ(server.files().at("/ftpbrax/c.txt"), "tres");
    EXPECT_TRUE(fs::exists(held));
}

// A path past 260 characters is walked, stored, and removed afterwards.
TEST_F(UploadDirectory, PathsPast260CharactersAreStoredAndRemoved)
{
    std::wstring deep;
    std::string deep_remote;
    for (wchar_t letter = L'a'; letter < L'e'; ++letter) {
        deep += std::wstring(80, letter) + L"\\";
        deep_remote += std::string(80, static_cast<char>(letter)) + "/";
    }
    const std::wstring extended = LR"(\\?\)" + fs::absolute(tree.root()).wstring() + L"\\";
    fs::create_directories(extended + deep);
    const fs::path file = extended + deep + L"hondo.txt";
    std::ofstream(file, std::ios::binary) << "abajo";
    // A backup finished long before the night, as the clean-up removes it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const auto uploaded = upload();

    ASSERT_EQ(uploaded.size(), 1u) << console.text();
    EXPECT_EQ(server.files().at("/ftpbrax/" + deep_remote + "hondo.txt"), "abajo");
    console.reset();
    delete_local_files(local_folder(tree.root()), uploaded, status);
    EXPECT_EQ(console.lines()[2], "[OK] 1 archivos eliminados") << console.text();
    EXPECT_FALSE(fs::exists(file));
}
#endif

// Names that a server would store under another name are refused on their
// own line before any command is sent for them, and the file stays: control
// characters and blanks at either end become "_" on some servers, bytes
// that are not UTF-8 become U+FFFD on others, so another file would be
// overwritten. A leading "~" goes out behind "./", never as a home folder.
TEST_F(UploadDirectory, NamesAServerWouldStoreUnderAnotherNameAreRefused)
{
    const std::string control = "ruta remota rechazada: contiene un car\u00e1cter de control";
    const std::string not_utf8 = "ruta remota rechazada: no es UTF-8 v\u00e1lido";
    const std::string blank =
        "ruta remota rechazada: un nombre empieza o termina con un espacio";
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        // local name, as the progress line shows it, reason
        {"mal\nnombre.txt", "mal\\x0Anombre.txt", control},
        {"borra\x1b[2K\r\u2713.txt", "borra\\x1B[2K\\x0D\u2713.txt", control},
        {"c1\u0085y.txt", "c1\\u0085y.txt", control},
        {"del\x7f.txt", "del\\x7F.txt", control},
        {"tab/\tx.txt", "\\x09x.txt", control},
        {"a\xff.txt", "a\\xFF.txt", not_utf8},
        {"a\xfe.txt", "a\\xFE.txt", not_utf8},
        {"sobrelargo\xc0\xaf.txt", "sobrelargo\\xC0\\xAF.txt", not_utf8},
        {" nota.txt", " nota.txt", blank},
        {"nota.txt ", "nota.txt ", blank},
        {" carpeta/x.txt", "x.txt", blank},
        {"carpeta /y.txt", "y.txt", blank},
    };
    for (const auto& [name, shown, reason] : refused)
        tree.write(name, "no");
    tree.write("bien.txt", "si");
    tree.write("~/dentro.txt", "tilde");
    tree.write("x/~/z.txt", "tilde abajo");
    server.put_file("/ftpbrax/_nota.txt", "del servidor");

    const auto uploaded = upload();

    EXPECT_EQ(uploaded.size(), 3u);
    const std::string all = console.text();
    for (const auto& [name, shown, reason] : refused) {
        EXPECT_NE(all.find("] " + shown + " (0.00 MB)... \u2717 " + reason + "\n"), std::string::npos)
            << shown << "\n" << all;
        EXPECT_TRUE(fs::exists(tree.root() / name)) << shown;
    }
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(all.find('\r'), std::string::npos);
    strings sent;
    for (const auto& command : server.transcript_after_login())
        if (command.starts_with("STOR") || command.starts_with("MKD"))
            sent.push_back(command);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (strings{"MKD ./~", "MKD x", "MKD x/~", "STOR ./~/dentro.txt", "STOR bien.txt",
                             "STOR x/~/z.txt"}));
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{
                                  {"/ftpbrax/_nota.txt", "del servidor"},
                                  {"/ftpbrax/bien.txt", "si"},
                                  {"/ftpbrax/x/~/z.txt", "tilde abajo"},
                                  {"/ftpbrax/~/dentro.txt", "tilde"}}));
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

TEST_F(UploadDirectoryServerPerCase, SecondFileForTheSameRemotePathIgnoringCaseIsNotStored)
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

        const auto uploaded =
            walked(*session, local_folder(own_tree.root()), "/ftpbrax", status);

        const auto snapshot = snapshot_of(own_tree.root());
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
        EXPECT_EQ(uploaded[0].relative_path, relative_of(snapshot[0], own_tree.root()));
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
TEST_F(UploadDirectoryServerPerCase, RefusedFirstFileLeavesItsRemotePathToTheSecond)
{
    for (const auto& [first, second] : {std::pair{"x\\y.txt", "x/y.txt"},
                                        std::pair{"Informe.TXT", "informe.txt"}}) {
        SCOPED_TRACE(std::string(first) + " / " + second);
        local_tree own_tree;
        own_tree.write(first, "primero");
        own_tree.write(second, "segundo");
        own_tree.write("otro.txt", "otro");
        const auto snapshot = snapshot_of(own_tree.root());
        const auto clashing = [&](const fs::path& file) { return file.filename() != "otro.txt"; };
        const auto first_of_pair = std::find_if(snapshot.begin(), snapshot.end(), clashing);
        const auto second_of_pair = std::find_if(first_of_pair + 1, snapshot.end(), clashing);
        ASSERT_NE(second_of_pair, snapshot.end());
        fake_ftps_server own;
        own.script("STOR " + remote_path_of(*first_of_pair, own_tree.root()),
                   {.reply = "550 Permission denied.", .times = 1});
        console.reset();
        auto session = logged_in(own, console);

        const auto uploaded =
            walked(*session, local_folder(own_tree.root()), "/ftpbrax", status);

        ASSERT_EQ(uploaded.size(), 2u) << console.text();
        EXPECT_TRUE(std::any_of(uploaded.begin(), uploaded.end(), [&](const UploadedFile& entry) {
            return entry.relative_path == relative_of(*second_of_pair, own_tree.root());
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
