// The folder upload where only a POSIX file system can set the case up:
// names Windows does not allow (control characters, "\\"), names that
// differ only in letter case side by side, and a sub-folder closed to the
// user.
#include "upload/upload_directory.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "as_nobody.h"
#include "upload_directory_fixture.h"

namespace subir {
namespace {

using namespace subir::testing;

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

}  // namespace
}  // namespace subir
