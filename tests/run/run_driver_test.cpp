// Whole runs of the run driver against the scripted server, compared line
// by line with what the user must see.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/console.h"
#include "base/failure.h"
#include "base/folder_lock.h"
#include "base/local_folder.h"
#include "base/password_mask.h"
#include "ftps/channel.h"
#include "local_tree.h"
#include "log/run_identity.h"
#include "log/run_log.h"
#include "log/verdict.h"
#include "report/status_printer.h"
#include "run/run_driver.h"
#include "run_driver_fixture.h"
#include "test_session.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

class RunDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        interrupt::clear();
        config.LOCAL_FOLDER = tree.root().string();
    }

    strings run()
    {
        status = std::make_unique<status_printer>();
        subir::main(config, *status, test_timeout);
        return console.lines();
    }

    strings opening_and_connection() const
    {
        return {"",
                equals_line,
                "SUBIDA DE ARCHIVOS A FTP",
                equals_line,
                "Local:  " + config.LOCAL_FOLDER,
                "Remoto: /ftpbrax",
                equals_line,
                "",
                "Conectando a " + server.host() + ":" + std::to_string(server.port()) + "...",
                "[OK] Conectado",
                ""};
    }

    std::vector<std::string> snapshot_names() const
    {
        strings names;
        const local_folder folder(tree.root());
        for (const auto& relative : list_files(folder, [](native_view, const std::string&) {}))
            names.push_back(fs::path(relative).filename().string());
        return names;
    }

    static strings joined(strings head, const strings& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    const strings closing = {equals_line, "COMPLETADO", equals_line};
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    ftp_config config = config_for(server);
    std::unique_ptr<status_printer> status;  // the last run's
};

TEST_F(RunDriver, NormalRunWritesTheTwentySixLinesAndRemovesTheFiles)
{
    const auto first = tree.write("uno.txt", "1");
    const auto second = tree.write("sub/dos.txt", "22");
    const auto names = snapshot_names();

    const strings lines = run();

    EXPECT_EQ(lines, joined(opening_and_connection(),
                            {"Archivos a subir: 2", "", dash_line,
                             "[1/2] " + names[0] + " (0.00 MB)... \u2713",
                             "[2/2] " + names[1] + " (0.00 MB)... \u2713", dash_line, "",
                             "[OK] Archivos subidos: 2", "", "Borrando archivos locales...",
                             "[OK] 2 archivos eliminados", "", equals_line, "COMPLETADO",
                             equals_line}));
    EXPECT_EQ(lines.size(), 26u);
    EXPECT_EQ(server.transcript().back(), "QUIT");
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.files().at("/ftpbrax/sub/dos.txt"), "22");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(tree.root() / "sub"));
    EXPECT_EQ(console.text().find("secreto"), std::string::npos);
}

TEST_F(RunDriver, RefusedLoginIsOneErrorLineAndNoQuit)
{
    tree.write("uno.txt");
    config.FTP_PASS = "clave-equivocada";

    const strings lines = run();

    strings expected = opening_and_connection();
    expected.resize(9);  // no "[OK] Conectado"
    EXPECT_EQ(lines, joined(expected, joined({"", "[ERROR] 530 Login incorrect.",
                                              "[INFO] Qu\u00e9 hacer: revise FTP_USER y la "
                                              "contrase\u00f1a (el servidor rechaz\u00f3 el "
                                              "usuario o la contrase\u00f1a)"},
                                             closing)));
    EXPECT_EQ(server.transcript().back(), "PASS clave-equivocada");
    EXPECT_EQ(console.text().find("clave-equivocada"), std::string::npos);
    EXPECT_TRUE(fs::exists(tree.root() / "uno.txt"));
}

// The mask, both sides. The password is hidden where it can really come
// back: a server's reply, a system's error text, the TLS library's text.
// The program's own words, the paths it names (the local folder in the
// banner, CA_FILE in a message) and its counts show as they are, even
// when they hold the password's text: stars there would tell the
// password by the letters around them. The log holds the same lines.
TEST_F(RunDriver, ThePasswordIsMaskedWhereItCanComeBackAndNowhereElse)
{
    // A word of the system's own text for a refused connection, in
    // whatever language this system words it.
    hide_password("");
    const std::string refused_text = describe_network_error(asio::error::connection_refused);
    std::string system_word;
    for (std::size_t at = 0; at < refused_text.size();) {
        const std::size_t end = std::min(refused_text.find(' ', at), refused_text.size());
        if (end - at > system_word.size())
            system_word = refused_text.substr(at, end - at);
        at = end + 1;
    }
    fake_server_options self_signed;
    self_signed.certificate = "selfsigned";
    fake_ftps_server untrusted(self_signed);

    struct mask_case {
        const char* name;
        std::string password;
        std::function<void()> arrange;
        std::string error_line;  // as the console must show it, whole
    };
    const mask_case cases[] = {
        {"hidden in a server's echo", "respaldo",
         [this] { server.script("PASS respaldo", {.reply = "530 Clave respaldo incorrecta"}); },
         "[ERROR] 530 Clave ******** incorrecta"},
        {"hidden in an echo holding a tab, which the reply's escaping would hide from the mask",
         "se\tcreto",
         [this] { server.script("PASS se\tcreto", {.reply = "530 Incorrecta: se\tcreto"}); },
         "[ERROR] 530 Incorrecta: ********"},
        {"hidden in a system's text", system_word,
         [this] {
             asio::io_context io;
             asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
             config.FTP_PORT = probe.local_endpoint().port();
         },
         "[ERROR] " + mask_password(refused_text, system_word)},
        {"hidden in the TLS library's text", "verify",
         [&] { config = config_for(untrusted); },
         "[ERROR] SSL: certificate ******** failed (SSL routines) (self-signed certificate)"},
        {"shown in a path the program names", "respaldo",
         [this] { config.CA_FILE = tree.root() / "respaldo.pem"; },
         "[ERROR] SSL: no se pudo cargar CA_FILE " + (tree.root() / "respaldo.pem").string() +
             ": "},
        {"shown in the program's words, one letter long", "o", [] {},
         "[ERROR] 530 L********gin inc********rrect."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        config = config_for(server);
        config.FTP_PASS = c.password;
        c.arrange();
        config.FTP_PASS = c.password;
        // The local folder is named like the password, as small offices do
        // (a tab has no place in a Windows name, nor unescaped on a line).
        const std::string folder =
            printable_name(c.password) == c.password ? c.password : "otra";
        config.LOCAL_FOLDER = (tree.root() / folder).string();
        tree.write(folder + "/uno.txt");
        hide_password(c.password);
        const fs::path log_path = tree.root() / "registro.log";
        fs::remove(log_path);
        strings lines;
        {
            run_log log(log_path);
            log.begin("inicio");
            lines = run();
            log.end("fin");
        }

        ASSERT_GE(lines.size(), 9u);
        EXPECT_EQ(lines[4], "Local:  " + config.LOCAL_FOLDER);
        EXPECT_EQ(lines[8], "Conectando a " + config.FTP_HOST + ":" +
                                std::to_string(config.FTP_PORT) + "...");
        // The error line, then what to do, in the program's own words.
        ASSERT_GE(lines.size(), 14u);
        const std::size_t error_at = lines.size() - 5;
        EXPECT_EQ(lines[error_at].rfind(c.error_line, 0), 0u) << lines[error_at];
        EXPECT_EQ(lines[error_at + 1].rfind(explanation_mark, 0), 0u) << lines[error_at + 1];
        EXPECT_EQ(lines[lines.size() - 2], "COMPLETADO");
        // The mask stands only in the error line.
        for (std::size_t at = 0; at < lines.size(); ++at)
            if (at != error_at) {
                EXPECT_EQ(lines[at].find(password_mask), std::string::npos) << lines[at];
            }
        // The log holds the console's lines, no more masked and no less.
        std::ifstream stream(log_path, std::ios::binary);
        strings logged;
        for (std::string line; std::getline(stream, line);)
            logged.push_back(line.substr(line.find(' ') + 1));
        ASSERT_EQ(logged.size(), lines.size() + 2) << console.text();
        EXPECT_EQ(strings(logged.begin() + 1, logged.end() - 1), lines);
        EXPECT_TRUE(fs::exists(tree.root() / folder / "uno.txt"));
    }
    hide_password("");
}

TEST_F(RunDriver, ControlCharactersInALoginRefusalShowEscapedOnItsErrorLine)
{
    tree.write("uno.txt");
    for (const auto& hostile : hostile_replies) {
        SCOPED_TRACE(hostile.name);
        server.script("PASS secreto", {.reply = hostile.reply, .times = 1});
        console.reset();

        const strings lines = run();

        strings expected = opening_and_connection();
        expected.resize(9);  // no "[OK] Conectado"
        EXPECT_EQ(lines, joined(expected, joined({"", "[ERROR] " + hostile.shown,
                                                  "[INFO] Qu\u00e9 hacer: consulte al "
                                                  "administrador del servidor (no acept\u00f3 "
                                                  "el inicio de sesi\u00f3n)"},
                                                 closing)));
        EXPECT_FALSE(holds_control_bytes(console.text()));
    }
}

TEST_F(RunDriver, CtrlCDuringTheSecondOfThreeFilesCancelsAndRemovesNothing)
{
    tree.write("a.txt", "a");
    tree.write("b.txt", "b");
    tree.write("c.txt", "c");
    const auto names = snapshot_names();
    // Ctrl+C while the client waits for the final reply of the second store.
    server.script("STOR " + names[1], {.final_reply_delay = std::chrono::milliseconds(100),
                                       .before_reply = [] { interrupt::request(); }});

    const strings lines = run();

    EXPECT_EQ(lines, joined(opening_and_connection(),
                            joined({"Archivos a subir: 3", "", dash_line,
                                    "[1/3] " + names[0] + " (0.00 MB)... \u2713",
                                    "[2/3] " + names[1] + " (0.00 MB)... ",
                                    "[INFO] Cancelado por usuario"},
                                   closing)));
    const strings wire = server.transcript();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "CWD /");
    EXPECT_EQ(wire.back(), "QUIT");
    for (const auto& name : names)
        EXPECT_TRUE(fs::exists(tree.root() / name)) << name;
}

TEST_F(RunDriver, NothingToRemoveLeavesOutTheCleanUpLines)
{
    struct quiet_case {
        const char* name;
        bool local_missing;
        std::optional<bool> auto_delete;
        strings upload_lines;
        bool files_stay;
    };
    const quiet_case cases[] = {
        {"missing local folder", true, true,
         {"[ERROR] Carpeta local no existe: " + tree.root().string() + "/falta",
          "[INFO] Qu\u00e9 hacer: corrija LOCAL_FOLDER (esa carpeta no existe en este equipo)"},
         true},
        {"AUTO_DELETE off", false, false,
         {"Archivos a subir: 1", "", dash_line, "[1/1] a.txt (0.00 MB)... \u2713", dash_line},
         true},
    };
    tree.write("a.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        config.LOCAL_FOLDER = tree.root().string() + (c.local_missing ? "/falta" : "");
        config.AUTO_DELETE = c.auto_delete;

        const strings lines = run();

        EXPECT_EQ(lines, joined(opening_and_connection(),
                                joined(joined(c.upload_lines,
                                              {"", std::string("[OK] Archivos subidos: ") +
                                                       (c.local_missing ? "0" : "1")}),
                                       closing)));
        EXPECT_TRUE(fs::exists(tree.root() / "a.txt"));
    }
}

// A local folder that is missing, or is no folder, must not read as a night
// with nothing to upload. It is opened once the session stands, and nothing
// is sent for the upload then: no probe of the remote folder, only QUIT.
TEST_F(RunDriver, LocalFolderThatCannotBeListedIsAnErrorBeforeAnythingIsSent)
{
    const std::string missing = (tree.root() / "no-existe").string();
    const std::string file = tree.write("archivo.txt").string();
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {missing, "[ERROR] Carpeta local no existe: " + missing,
         "corrija LOCAL_FOLDER (esa carpeta no existe en este equipo)"},
        {file, "[ERROR] Carpeta local no se puede leer: " + file + ": no es una carpeta",
         "corrija LOCAL_FOLDER (es un archivo, no una carpeta)"},
    };
    for (const auto& [local, line, explanation] : cases) {
        SCOPED_TRACE(local);
        console.reset();
        config.LOCAL_FOLDER = local;

        const strings lines = run();

        EXPECT_EQ(lines, joined(opening_and_connection(),
                                joined({line, std::string(explanation_mark) + explanation, "",
                                        "[OK] Archivos subidos: 0"},
                                       closing)));
        // One session a case on the fixture's server: this one's end.
        const strings wire = server.transcript();
        ASSERT_GE(wire.size(), 2u);
        EXPECT_EQ(strings(wire.end() - 2, wire.end()), (strings{"PROT P", "QUIT"}));
    }
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(RunDriver, FailedSessionEndStillReachesTheCleanUp)
{
    const auto file = tree.write("a.txt");
    server.script("QUIT", {.reply = "500 No."});

    const strings lines = run();

    EXPECT_EQ(strings(lines.end() - 7, lines.end()),
              joined({"", "Borrando archivos locales...", "[OK] 1 archivos eliminados", ""},
                     closing));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(server.wait_control_closed());
}

std::string content_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The backup software writes a file in bursts with pauses. Whether it
// holds the file open between them or closes and reopens it, the night
// that catches it between two bursts stores its first part, keeps the
// file with its line and loses nothing of it; a night after its last write
// stores it whole and removes it.
TEST_F(RunDriver, FileStillBeingWrittenIsKeptAndGoesUpWholeAnotherNight)
{
    const std::string open_elsewhere =
        "otro programa lo tiene abierto y puede que a\u00fan lo est\u00e9 escribiendo; se "
        "subir\u00e1 entero otra noche";
    struct writer_case {
        const char* name;
        // The writer between two bursts: what it holds of the file until
        // its next one (nothing: it closed the file, just after writing).
        std::function<std::shared_ptr<void>(const fs::path&)> between_bursts;
        std::string why;
    };
    const writer_case cases[] = {
        {"holds it open between its bursts",
         [](const fs::path& file) {
             return std::static_pointer_cast<void>(
                 std::make_shared<std::ofstream>(file, std::ios::binary | std::ios::app));
         },
         open_elsewhere},
#ifdef _WIN32
        // .NET's FileShare.Delete, and many loggers: others may read,
        // write and delete the file while the writer holds it.
        {"holds it open sharing read, write and delete access",
         [](const fs::path& file) {
             HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
             EXPECT_NE(h, INVALID_HANDLE_VALUE);
             return std::shared_ptr<void>(h, [](HANDLE held) { CloseHandle(held); });
         },
         open_elsewhere},
#endif
        {"closes it and opens it again between its bursts",
         [this](const fs::path& file) {
             tree.written_now(file.filename().string());
             return std::shared_ptr<void>();
         },
         "se modific\u00f3 menos de 2 minutos antes de subirlo y puede que a\u00fan se "
         "est\u00e9 escribiendo; se subir\u00e1 entero otra noche"},
    };
    const std::string name = "diario en curso.log";
    const std::string first_burst(65536, 'a');
    const std::string second_burst(655360, 'b');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        const fs::path file = tree.write(name, first_burst);
        std::shared_ptr<void> writer = c.between_bursts(file);

        const strings lines = run();

        EXPECT_EQ(strings(lines.end() - 9, lines.end()),
                  joined({"[OK] Archivos subidos: 1", "", "Borrando archivos locales...",
                          "[\u2717] Se conserva " + file.string() + ": " + c.why,
                          "[OK] 0 archivos eliminados", ""},
                         closing))
            << console.text();
        EXPECT_EQ(server.files().at("/ftpbrax/" + name), first_burst);
        EXPECT_EQ(status->decide(), verdict::with_failures);

        // The writer's next burst, and its end: nothing of it is lost.
        writer.reset();
        std::ofstream(file, std::ios::binary | std::ios::app) << second_burst;
        EXPECT_EQ(fs::file_size(file), first_burst.size() + second_burst.size());

        // A night well after the last write.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
        console.reset();
        run();
        EXPECT_EQ(server.files().at("/ftpbrax/" + name), first_burst + second_burst);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(status->decide(), verdict::correct) << console.text();
    }
}

// A stop request of the system (SIGTERM; on Windows the console's close)
// while QUIT is awaited ends the night cancelled: nothing is removed, not
// even what the server confirmed, and the closing banner still follows.
TEST_F(RunDriver, StopRequestWhileQuitIsAwaitedCancelsTheNight)
{
    const auto file = tree.write("uno.txt", "1");
    server.script("QUIT", {.before_reply = [] {
                               interrupt::request_stop();
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                           }});

    const strings lines = run();

    EXPECT_EQ(strings(lines.end() - 7, lines.end()),
              joined({"", "[OK] Archivos subidos: 1", "", "[INFO] Cancelado por usuario"},
                     closing))
        << console.text();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(server.files().at("/ftpbrax/uno.txt"), "1");
    EXPECT_EQ(status->decide(), verdict::cancelled);
    EXPECT_TRUE(interrupt::stop_was_requested());
    interrupt::clear();
}

// The folder is opened once, before the connection: the run locks, walks
// and cleans up that folder. Renamed and replaced by another while the
// session is being made, the run stays in the one it opened (POSIX) or
// stops (Windows, whose walk goes by path); nothing of the other folder
// is read or touched.
TEST_F(RunDriver, LocalFolderRenamedAndReplacedAfterItsOpening)
{
    const fs::path actual = tree.root() / "Actual";
    const fs::path earlier = tree.root() / "Anterior";
    const fs::path tonight = tree.write("Actual/respaldo.bak", "de esta noche");
    config.LOCAL_FOLDER = actual.string();
    const local_folder_opening local = open_local_folder(config.LOCAL_FOLDER);
    ASSERT_TRUE(local.folder);
    const folder_lock lock(*local.folder);
    ASSERT_EQ(lock.status(), folder_lock::state::held);
    server.script("USER ftpbrax", {.before_reply = [&] {
                                       fs::rename(actual, earlier);
                                       tree.write("Actual/ajeno.bak", "de otra carpeta");
                                   }});

    status = std::make_unique<status_printer>();
    subir::main(config, *status, local, test_timeout);

    EXPECT_EQ(content_of(actual / "ajeno.bak"), "de otra carpeta");
    EXPECT_EQ(server.files().count("/ftpbrax/ajeno.bak"), 0u);
#ifdef _WIN32
    EXPECT_NE(console.text().find(
                  "\n[ERROR] la carpeta local ya no es la que se abri\u00f3 al empezar\n"),
              std::string::npos)
        << console.text();
    EXPECT_TRUE(fs::exists(earlier / "respaldo.bak"));
#else
    EXPECT_NE(console.text().find("[1/1] respaldo.bak (0.00 MB)... \u2713\n"), std::string::npos)
        << console.text();
    EXPECT_NE(console.text().find("[OK] 1 archivos eliminados\n"), std::string::npos)
        << console.text();
    EXPECT_EQ(server.files().at("/ftpbrax/respaldo.bak"), "de esta noche");
    EXPECT_FALSE(fs::exists(earlier / "respaldo.bak"));
#endif
    EXPECT_FALSE(fs::exists(tonight));
}

// One night of each kind against the scripted server: the verdict, the
// end record's tail that names it, and the exit status that follows it
// when EXIT_STATUS_BY_VERDICT is on (0 when it is off, whatever happened).
TEST_F(RunDriverServerPerCase, EachKindOfNightHasItsVerdictEndRecordAndExitStatus)
{
    local_tree tree;
    struct night {
        const char* name;
        // The night's fault, given its settings and its own server.
        std::function<void(ftp_config&, fake_ftps_server&)> arrange;
        std::string counts;
        std::string verdict_tail;  // after "; duración H:MM:SS"
        verdict expected;
        int status_by_verdict;
    };
    const night nights[] = {
        {"every file stored and removed", [](ftp_config&, fake_ftps_server&) {},
         "2 subidos, 0 fallidos, 2 eliminados, 0 conservados", "; resultado: correcto",
         verdict::correct, 0},
        {"empty folder",
         [](ftp_config& config, fake_ftps_server&) {
             fs::remove_all(config.LOCAL_FOLDER);
             fs::create_directories(config.LOCAL_FOLDER);
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados", "; resultado: correcto",
         verdict::correct, 0},
        {"AUTO_DELETE off: kept, as asked", [](ftp_config& config, fake_ftps_server&) { config.AUTO_DELETE = false; },
         "2 subidos, 0 fallidos, 0 eliminados, 2 conservados", "; resultado: correcto",
         verdict::correct, 0},
        {"a store refused",
         [](ftp_config&, fake_ftps_server& server) {
             server.script("STOR b.txt", {.reply = "550 Permiso denegado."});
         },
         "1 subidos, 1 fallidos, 1 eliminados, 0 conservados", "; resultado: con fallos",
         verdict::with_failures, 3},
        {"a removal refused: the file changed after its upload",
         [](ftp_config& config, fake_ftps_server& server) {
             const fs::path file = fs::path(config.LOCAL_FOLDER) / "a.txt";
             server.script("QUIT", {.before_reply = [file] {
                                        std::ofstream(file, std::ios::binary | std::ios::app)
                                            << "más";
                                    }});
         },
         "2 subidos, 0 fallidos, 1 eliminados, 1 conservados", "; resultado: con fallos",
         verdict::with_failures, 3},
        // The store ends without the server's TLS close, and the server's
        // size is off by 2^32: stored by assumption, kept, a failed night.
        {"a copy the server did not confirm",
         [](ftp_config&, fake_ftps_server& server) {
             server.script("STOR b.txt", {.drop_close_notify = true});
             server.script("SIZE b.txt", {.reply = "213 4294967298"});
         },
         "2 subidos, 0 fallidos, 1 eliminados, 1 conservados", "; resultado: con fallos",
         verdict::with_failures, 3},
        {"remote folder missing",
         [](ftp_config& config, fake_ftps_server&) { config.REMOTE_FOLDER = "/no-existe"; },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados",
         "; resultado: con fallos (Directorio remoto no existe: no-existe; qu\u00e9 hacer: cree la "
         "carpeta en el servidor o corrija REMOTE_FOLDER (no existe o el usuario no puede entrar "
         "en ella; la subida no la crea))",
         verdict::with_failures, 3},
        {"connection lost as the upload begins",
         [](ftp_config&, fake_ftps_server& server) {
             // The second PWD comes right after the walk, before any file.
             server.script("PWD", {.times = 1});
             server.script("PWD", {.close_control = true});
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados",
         "; resultado: con fallos (conexi\u00f3n perdida: el servidor cerr\u00f3 la "
         "conexi\u00f3n de control)",
         verdict::with_failures, 3},
        {"login refused", [](ftp_config& config, fake_ftps_server&) { config.FTP_PASS = "clave-equivocada"; },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados",
         "; resultado: sin sesión (530 Login incorrect.; qu\u00e9 hacer: revise FTP_USER y la "
         "contrase\u00f1a (el servidor rechaz\u00f3 el usuario o la contrase\u00f1a))",
         verdict::no_session, 4},
        {"PROT P refused",
         [](ftp_config&, fake_ftps_server& server) {
             server.script("PROT P", {.reply = "534 No disponible"});
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados",
         "; resultado: sin sesión (534 No disponible; qu\u00e9 hacer: active en el servidor la "
         "protecci\u00f3n de las conexiones de datos (no acepta PROT P))",
         verdict::no_session, 4},
        {"certificate refused: not signed by the anchor trusted",
         [](ftp_config& config, fake_ftps_server&) {
             config.CA_FILE = certs_dir() / "selfsigned.pem";
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados", "; resultado: sin sesión (",
         verdict::no_session, 4},
        {"server unreachable",
         [](ftp_config& config, fake_ftps_server&) {
             // A port that was free a moment ago: nothing listens there.
             asio::io_context io;
             asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
             config.FTP_PORT = probe.local_endpoint().port();
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados", "; resultado: sin sesión (",
         verdict::no_session, 4},
        {"Ctrl+C during the second store",
         [](ftp_config&, fake_ftps_server& server) {
             auto stores = std::make_shared<int>(0);
             for (const char* name : {"STOR a.txt", "STOR b.txt"})
                 server.script(name, {.final_reply_delay = std::chrono::milliseconds(100),
                                      .before_reply = [stores] {
                                          if (++*stores == 2)
                                              interrupt::request();
                                      }});
         },
         "1 subidos, 0 fallidos, 0 eliminados, 1 conservados", "; resultado: cancelado",
         verdict::cancelled, 130},
    };
    for (const night& n : nights) {
        SCOPED_TRACE(n.name);
        interrupt::clear();
        console.reset();
        fs::remove_all(tree.root());
        tree.write("a.txt", "1");
        tree.write("b.txt", "22");
        fake_ftps_server own;
        ftp_config config = config_for(own);
        config.LOCAL_FOLDER = tree.root().string();
        n.arrange(config, own);

        run(config);

        EXPECT_EQ(status->decide(), n.expected) << console.text();
        const std::string record = status->end_record(exit_status::success);
        const std::string head = "--- Fin, estado de salida 0: " + n.counts + "; duración 0:00:0";
        EXPECT_TRUE(record.starts_with(head)) << record;
        const std::size_t tail = record.find("; resultado: ");
        ASSERT_NE(tail, std::string::npos) << record;
        // Between the duration and the verdict, only the run's identity.
        EXPECT_EQ(record.substr(head.size() + 1, tail - head.size() - 1),
                  "; ejecuci\u00f3n " + this_run_identity())
            << record;
        EXPECT_TRUE(record.substr(tail).starts_with(n.verdict_tail)) << record;
        EXPECT_EQ(record.find('\n'), std::string::npos);
        EXPECT_EQ(exit_code(process_exit_status(exit_status::success, status->decide(), true)),
                  n.status_by_verdict);
        EXPECT_EQ(exit_code(process_exit_status(exit_status::success, status->decide(), false)),
                  0);
    }
    // Outside the run driver's handlers the status is the run's own.
    EXPECT_EQ(exit_code(process_exit_status(exit_status::failure, verdict::with_failures, true)),
              1);
    EXPECT_EQ(
        exit_code(process_exit_status(exit_status::interrupted, verdict::cancelled, true)), 130);
}

// A server that misbehaves at one file's store, one fault a row: no
// exchange lasts for ever, a preliminary reply is never the final one, a
// file without the server's final yes stays on the local disk, the files
// after a lost connection say what was lost, and a stop request ends the
// night within the short while the way out gets. The fault is at the first
// file of the listing; the second shows what became of the session.
TEST(RunDriverFault, EachFaultFailsItsFileKeepsItAndEndsInTime)
{
    using namespace std::chrono_literals;
    const std::string reset_text = describe_network_error(asio::error::connection_reset);
    const std::string endless_text =
        "sin respuesta final del servidor tras 9 respuestas preliminares seguidas (110 Marca de "
        "reinicio)";
    const std::string slow_text = "tiempo de espera agotado al leer la respuesta del servidor";
    std::string eight_preliminary;
    for (int reply = 0; reply < 8; ++reply)
        eight_preliminary += "110 Marca de reinicio\n";
    struct fault {
        const char* name;
        scripted at_first_store;
        std::string first_line_end;   // after "... "; "✗ " and the start of the text
        std::string second_line_end;  // the same, for the second file
        bool quit;                    // the session could still be ended with QUIT
        std::string verdict_tail;     // the end record's, from "; resultado: "
        std::chrono::milliseconds timeout = test_timeout;
    };
    const fault faults[] = {
        {"110 before 226: stored", {.final_reply = "110 Marca de reinicio\n226 Listo."},
         "\u2713", "\u2713", true, "; resultado: correcto"},
        // Accepting the 110 as the store's final reply would remove a file
        // that the server said it did not store.
        {"110 then 550: not stored, kept",
         {.final_reply = "110 Marca de reinicio\n550 No se pudo guardar."},
         "\u2717 550 No se pudo guardar.", "\u2713", true,
         "; resultado: con fallos (qu\u00e9 hacer: compruebe que el usuario pueda escribir en "
         "REMOTE_FOLDER (el servidor rechaz\u00f3 el archivo))"},
        // At the bound and one past it: eight are passed over, a ninth
        // leaves the replies out of step even with the 226 behind it.
        {"eight preliminary replies, then 226: stored",
         {.final_reply = eight_preliminary + "226 Listo."}, "\u2713", "\u2713", true,
         "; resultado: correcto"},
        {"nine preliminary replies, then 226: not stored, kept",
         {.final_reply = eight_preliminary + "110 Marca de reinicio\n226 Listo."},
         "\u2717 " + endless_text, "\u2717 conexi\u00f3n perdida: " + endless_text, false,
         "; resultado: con fallos (conexi\u00f3n perdida: " + endless_text + ")"},
        {"preliminary replies without end", {.endless_preliminary = "110 Marca de reinicio"},
         "\u2717 " + endless_text, "\u2717 conexi\u00f3n perdida: " + endless_text, false,
         "; resultado: con fallos (conexi\u00f3n perdida: " + endless_text + ")"},
        // Each one well within the time-out: the final reply's time-out
        // counts from the end of the data, whatever comes before it.
        {"preliminary replies without end, slowly",
         {.endless_preliminary = "110 Marca de reinicio", .preliminary_interval = 400ms},
         "\u2717 " + slow_text, "\u2717 conexi\u00f3n perdida: " + slow_text, false,
         "; resultado: con fallos (conexi\u00f3n perdida: " + slow_text + ")"},
        {"data connection's handshake refused with an alert", {.alert_data_handshake = true},
         "\u2717 SSL: ", "\u2713", true, "; resultado: con fallos"},
        {"control connection reset once the data is in", {.reset_control_after_data = true},
         "\u2717 " + reset_text, "\u2717 conexi\u00f3n perdida: " + reset_text, false,
         "; resultado: con fallos (conexi\u00f3n perdida: " + reset_text + ")"},
        // The verdict on the store never comes: with no reply to tell
        // QUIT's from, the session is closed without it.
        {"stop request while the store's reply never comes",
         {.no_final_reply = true, .before_reply = [] { interrupt::request_stop(); }}, "", "",
         false, "; resultado: cancelado", 20s},
    };
    captured_console console;
    for (const fault& f : faults) {
        SCOPED_TRACE(f.name);
        interrupt::clear();
        console.reset();
        local_tree tree;
        tree.write("a.txt", "1");
        tree.write("b.txt", "22");
        strings names;
        for (const auto& relative :
             list_files(local_folder(tree.root()), [](native_view, const std::string&) {}))
            names.push_back(fs::path(relative).filename().string());
        fake_ftps_server server;
        server.script("STOR " + names[0], f.at_first_store);
        ftp_config config = config_for(server);
        config.LOCAL_FOLDER = tree.root().string();
        status_printer status;
        const auto started = std::chrono::steady_clock::now();

        subir::main(config, status, f.timeout);

        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        const std::string text = console.text();
        const std::string first_line = "[1/2] " + names[0] + " (0.00 MB)... ";
        std::string first_line_end = f.first_line_end;
        std::string second_line_end = f.second_line_end;
        std::string verdict_tail = f.verdict_tail;
#ifdef _WIN32
        // Wine now and then delivers the server's reset as an orderly
        // close: the same lost connection, told in the close's words.
        const std::string closed_text = "el servidor cerr\u00f3 la conexi\u00f3n de control";
        if (f.at_first_store.reset_control_after_data &&
            text.find(first_line + "\u2717 " + closed_text) != std::string::npos) {
            for (std::string* part : {&first_line_end, &second_line_end, &verdict_tail})
                part->replace(part->find(reset_text), reset_text.size(), closed_text);
        }
#endif
        if (first_line_end.empty()) {
            EXPECT_NE(text.find(first_line + "\n[INFO] Cancelado por usuario\n"),
                      std::string::npos) << text;
            EXPECT_EQ(text.find("[2/2]"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(first_line + first_line_end), std::string::npos) << text;
            EXPECT_NE(text.find("[2/2] " + names[1] + " (0.00 MB)... " + second_line_end),
                      std::string::npos) << text;
        }
        // Every failure has its reason.
        EXPECT_EQ(text.find("\u2717 \n"), std::string::npos) << text;

        // A local file goes only with the server's final yes for it.
        const bool first_stored = first_line_end == "\u2713";
        const bool second_stored = second_line_end == "\u2713";
        EXPECT_EQ(fs::exists(tree.root() / names[0]), !first_stored);
        EXPECT_EQ(fs::exists(tree.root() / names[1]), !second_stored);
        if (second_stored) {
            EXPECT_EQ(server.files().at("/ftpbrax/" + names[1]),
                      names[1] == "a.txt" ? "1" : "22");
        }

        EXPECT_TRUE(server.wait_control_closed());
        const strings wire = server.transcript();
        EXPECT_EQ(std::count(wire.begin(), wire.end(), "STOR " + names[0]), 1);
        EXPECT_EQ(std::count(wire.begin(), wire.end(), "QUIT"), f.quit ? 1 : 0)
            << ::testing::PrintToString(wire);
        const std::string record = status.end_record(exit_status::success);
        EXPECT_TRUE(record.ends_with(verdict_tail)) << record;
    }
    interrupt::clear();
}

// A slow line to the server: the client's system holds seconds of it after
// the last write of a file (the server's segments are a real line's, its
// reading paced). While the server takes the bytes the night goes on; a
// server that stops taking them fails the file one time-out later.
TEST(RunDriverSlowLine, FileTakenSlowlyIsStoredAndOneNoLongerTakenIsKept)
{
    using namespace std::chrono_literals;
    struct line_case {
        const char* name;
        scripted at_store;
        bool stored;
        std::string counts;       // of the end record
        std::string verdict_tail;  // from "; resultado: "
    };
    const line_case cases[] = {
        {"taken at 512 KiB/s, seconds after the last write", {.read_rate = 512 * 1024}, true,
         "1 subidos, 0 fallidos, 1 eliminados, 0 conservados", "; resultado: correcto"},
        {"no longer taken after 1 MiB", {.stop_reading_after = 1024 * 1024}, false,
         "0 subidos, 1 fallidos, 0 eliminados, 0 conservados", "; resultado: con fallos"},
    };
    const auto timeout = slow_line_timeout();
    const std::string content(3 * 1024 * 1024, 'r');
    captured_console console;
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        interrupt::clear();
        console.reset();
        local_tree tree;
        tree.write("grande.bin", content);
        fake_ftps_server server(fake_server_options{.data_segment_size = 1460});
        server.script("STOR grande.bin", c.at_store);
        ftp_config config = config_for(server);
        config.LOCAL_FOLDER = tree.root().string();
        status_printer status;
        const auto started = std::chrono::steady_clock::now();

        subir::main(config, status, timeout);

        const std::string text = console.text();
        const std::string line = "[1/1] grande.bin (3.00 MB)... ";
        if (c.stored) {
            EXPECT_NE(text.find(line + "\u2713\n"), std::string::npos) << text;
            EXPECT_EQ(server.files().at("/ftpbrax/grande.bin"), content);
        } else {
            EXPECT_NE(text.find(line + "\u2717 tiempo de espera agotado al "), std::string::npos)
                << text;
            // One time-out of silence after the server's last progress,
            // far from the bound of a wait in all (20 time-outs); Wine's
            // later end: see the channel's case.
            if (system_reports_send_progress()) {
                EXPECT_LT(std::chrono::steady_clock::now() - started, 5 * timeout);
            }
        }
        EXPECT_EQ(fs::exists(tree.root() / "grande.bin"), !c.stored);
        const std::string record = status.end_record(exit_status::success);
        EXPECT_NE(record.find(c.counts), std::string::npos) << record;
        const std::size_t tail = record.find("; resultado: ");
        EXPECT_TRUE(tail != std::string::npos && record.substr(tail).starts_with(c.verdict_tail))
            << record;
    }
    interrupt::clear();
}

TEST_F(RunDriver, CtrlCDuringTheOpeningBannerEndsTheRunBeforeConnecting)
{
    interrupt::request();
    status_printer printer;
    EXPECT_THROW(subir::main(config, printer, test_timeout), user_interrupt);
    strings banner = opening_and_connection();
    banner.resize(8);
    EXPECT_EQ(console.lines(), banner);
    EXPECT_TRUE(server.transcript().empty());
}

TEST_F(RunDriver, CleanUpPhaseRunsOnlyWithEntriesAndAutoDeleteOn)
{
    const auto file = tree.write("a.txt");
    const local_folder folder(tree.root());
    const uploaded_file_list entries{tree.uploaded("a.txt")};
    struct phase_case {
        std::optional<bool> auto_delete;
        bool with_entries;
    };
    for (const phase_case& c : {phase_case{false, true}, phase_case{std::nullopt, true},
                                phase_case{true, false}}) {
        ftp_config off;
        off.AUTO_DELETE = c.auto_delete;
        status_printer printer;
        run_cleanup_phase(folder, c.with_entries ? entries : uploaded_file_list{}, off, printer);
    }
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(fs::exists(file));

    ftp_config on;
    status_printer printer;
    run_cleanup_phase(folder, entries, on, printer);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace subir
