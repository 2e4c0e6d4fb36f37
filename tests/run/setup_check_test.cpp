// The set-up check against the scripted server: one verdict line per step,
// the failing step named with the server's reply or the TLS/network
// reason, the exact commands (nothing that stores, creates or removes),
// the exit status, and the local files as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <asio/error.hpp>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ftps/channel.h"
#include "local_tree.h"
#include "log/run_log.h"
#include "run/setup_check.h"
#include "test_session.h"

#ifndef _WIN32
#include "as_nobody.h"
#endif

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

// The full dialogue of a check that reaches QUIT. The folder is entered, left with CWD / and
// entered again, so the LIST that follows runs inside it. Cases that stop early compare against a
// prefix: first(3) ends at PASS, first(5) at PROT P, first(7) at the first CWD and first(11)
// leaves out only QUIT. A command added or moved here shifts all those counts.
const strings session_commands = {"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0",
                                  "PROT P",   "PWD",          "CWD ftpbrax",  "CWD /",
                                  "CWD ftpbrax", "PASV",      "LIST",         "QUIT"};

// Copies the leading entries. The count must not exceed the size of the list, because the end
// iterator is computed without a bounds check.
strings first(std::size_t count, const strings& all)
{
    return strings(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, so comparing the result with known non-empty content also catches a file that has
// gone.
std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

class SetupCheck : public ::testing::Test {
protected:
    // The interrupt request lives outside the fixture. Without this, a request raised by one of
    // the Ctrl+C tests could cancel the first check of the next test in the same process.
    void SetUp() override { interrupt::clear(); }

    // The local folder of every case: two files, which must stay as they are.
    void write_local_files()
    {
        // One byte here and two below make 3 bytes in 2 files, which is what local_line() expects
        // as "2 archivos, 0.00 MB". Another file, or enough bytes to show in two decimals, would
        // change that line.
        tree.write("uno.txt", "1");
        tree.write("sub/dos.txt", "22");
    }
    void expect_local_files_untouched() const
    {
        EXPECT_EQ(read_file(tree.root() / "uno.txt"), "1");
        EXPECT_EQ(read_file(tree.root() / "sub" / "dos.txt"), "22");
    }

    int check(const ftp_config& config)
    {
        check_lines lines;
        return exit_code(
            check_setup(config, {"/etc/subir-respaldo.conf", true}, lines, test_timeout));
    }

    // The lines of every check up to the connection's.
    static std::string connection_line(const fake_ftps_server& server)
    {
        // Built at run time because the port belongs to the server object of each case. It shows
        // the server's own host, so a case that connects by another name has to spell its line
        // out.
        return "[OK] Conexi\u00f3n con " + server.host() + ":" + std::to_string(server.port());
    }

    // Holds only while the tree contains exactly what write_local_files() wrote. The path is the
    // fixture's own, so LOCAL_FOLDER must be set to the same root.
    std::string local_line() const
    {
        return "[OK] Carpeta local " + tree.root().string() + ": 2 archivos, 0.00 MB";
    }

    local_tree tree;
    captured_console console;
};

// Must carry the same path that check() hands to check_setup().
const std::string settings_line = "[OK] Configuraci\u00f3n: /etc/subir-respaldo.conf";
// Names the host as configured, so it fits only a config that connects to 127.0.0.1.
const std::string tls_line =
    "[OK] Canal cifrado (AUTH TLS): certificado de 127.0.0.1 verificado";
const std::string login_line = "[OK] Inicio de sesi\u00f3n como ftpbrax";
const std::string protection_line =
    "[OK] Protecci\u00f3n de las conexiones de datos (PBSZ 0, PROT P)";
const std::string listing_line =
    "[OK] Conexi\u00f3n de datos protegida: listado de ftpbrax, sesi\u00f3n TLS reanudada";
const std::string quit_line = "[OK] Sesi\u00f3n terminada (QUIT)";
const std::string works_line = "[OK] La subida nocturna funcionar\u00eda con esta configuraci\u00f3n";
const std::string fails_line =
    "[ERROR] La subida nocturna no funcionar\u00eda: vea los pasos marcados con [\u2717]";

TEST_F(SetupCheck, EveryStepPassesAndNothingIsStoredCreatedOrRemoved)
{
    fake_ftps_server server;
    // Gives the listing something to carry, so that the data connection has bytes to count, and
    // gives the check a file it could have damaged.
    server.put_file("/ftpbrax/anterior.bak", "viejo");
    write_local_files();
    ftp_config config = config_for(server);
    config.LOCAL_FOLDER = tree.root().string();

    EXPECT_EQ(check(config), 0);

    // The order matters as much as the text: the local folder is reported after the remote steps
    // but before QUIT, and an empty line separates the steps from the verdict.
    EXPECT_EQ(console.lines(),
              (strings{settings_line, connection_line(server), tls_line, login_line,
                       protection_line, "[OK] Carpeta remota ftpbrax", listing_line, local_line(),
                       quit_line, "", works_line}));
    EXPECT_EQ(server.transcript(), session_commands);
    // The listing's data connection resumed the control connection's
    // session, was read to its end and closed with a TLS close.
    const auto data = server.data_connections();
    // An ASSERT rather than an EXPECT, because the lines below index data[0] and must not run on
    // an empty list.
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(data[0].session_reused);
    EXPECT_EQ(data[0].offered_session_id, server.control_session_id());
    // "anterior.bak" is 12 characters and the line ending 2, so 14 bytes mean the one-line listing
    // went through whole.
    EXPECT_EQ(data[0].bytes, std::string("anterior.bak\r\n").size());
    EXPECT_TRUE(data[0].client_close_notify);
    // Comparing the whole map, names and contents, shows in one go that no file was added,
    // replaced or removed; the set of directories below does the same for folders.
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"/ftpbrax/anterior.bak", "viejo"}}));
    EXPECT_EQ(server.directories(), (std::set<std::string>{"/", "/ftpbrax"}));
    EXPECT_TRUE(server.wait_control_closed());
    expect_local_files_untouched();
}

// One case per step that can fail: the step's line says in Spanish what
// the failure means and what to do, the server's or the library's own text
// after it in brackets; the steps that need it do not run, the local
// folder is still counted, and the verdict says the run would not work.
TEST_F(SetupCheck, EachFailingStepIsNamedWithItsReason)
{
    struct failing_step {
        const char* name;
        fake_server_options options;
        std::function<void(fake_ftps_server&, ftp_config&)> arrange;
        // The lines between the configuration's line and the local folder's.
        std::function<strings(const fake_ftps_server&)> lines;
        strings commands;
        int status = 1;
    };
    const auto defaults = fake_server_options{};
    // The test CA as DER: the PEM's certificate, re-encoded.
    local_tree anchors;
    const auto der_copy = [&](const fs::path& pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem.string().c_str(), "r"),
                                                     &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        const std::string bytes(reinterpret_cast<const char*>(der),
                                static_cast<std::size_t>(length > 0 ? length : 0));
        OPENSSL_free(der);
        return anchors.write("ca.der", bytes);
    };
    const auto no_change = [](fake_ftps_server&, ftp_config&) {};
    const auto remote_steps_ok = [](const fake_ftps_server& server) {
        return strings{connection_line(server), tls_line, login_line, protection_line};
    };
    const std::vector<failing_step> cases = {
        {"connection refused", defaults,
         [](fake_ftps_server&, ftp_config& config) {
             // A port nobody listens on: taken, then given back.
             asio::io_context io;
             asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
             config.FTP_PORT = probe.local_endpoint().port();
         },
         nullptr, {}},
        {"connection closed with 421 in the greeting",
         [] {
             fake_server_options options;
             options.greeting = "421 Demasiadas conexiones";
             return options;
         }(),
         no_change,
         [](const fake_ftps_server& server) {
             return strings{"[\u2717] Conexi\u00f3n con " + server.host() + ":" +
                            std::to_string(server.port()) +
                            ": vuelva a probar m\u00e1s tarde o consulte al administrador del "
                            "servidor (el servidor respondi\u00f3, pero no acepta la conexi\u00f3n "
                            "ahora) [421 Demasiadas conexiones]"};
         },
         {}},
        {"certificate not trusted",
         [] {
             fake_server_options options;
             options.certificate = "selfsigned";
             return options;
         }(),
         no_change,
         [](const fake_ftps_server& server) {
             return strings{connection_line(server),
                            "[\u2717] Canal cifrado (AUTH TLS): pida al administrador del "
                            "servidor el certificado de su autoridad (en PEM) e ind\u00edquelo "
                            "en CA_FILE (ninguna autoridad en la que este equipo conf\u00eda "
                            "firm\u00f3 el certificado; es para localhost, 127.0.0.1, "
                            "127.0.0.2, ::1) [SSL: certificate verify failed (SSL routines) "
                            "(self-signed certificate)]"};
         },
         {"AUTH TLS"}},
        {"certificate for another name",
         [] {
             fake_server_options options;
             options.certificate = "wrongname";
             return options;
         }(),
         [](fake_ftps_server& server, ftp_config& config) {
             config = config_for(server, "localhost");
         },
         [](const fake_ftps_server& server) {
             return strings{"[OK] Conexi\u00f3n con localhost:" + std::to_string(server.port()),
                            "[\u2717] Canal cifrado (AUTH TLS): escriba en FTP_HOST uno de los "
                            "nombres del certificado del servidor: otherhost.invalid (no es "
                            "para localhost) [SSL: certificate verify failed (SSL routines) "
                            "(hostname mismatch)]"};
         },
         {"AUTH TLS"}},
        // The server's CA certificate as Windows exports it by default.
        {"CA_FILE in DER form", defaults,
         [&](fake_ftps_server&, ftp_config& config) {
             config.CA_FILE = der_copy(*config.CA_FILE);
         },
         [&](const fake_ftps_server& server) {
             return strings{"[\u2717] Conexi\u00f3n con " + server.host() + ":" +
                            std::to_string(server.port()) +
                            ": exporte de nuevo el certificado de CA_FILE como \"X.509 "
                            "codificado base 64 (.CER)\" (el archivo no est\u00e1 en formato "
                            "PEM, el texto que empieza por -----BEGIN CERTIFICATE-----) [SSL: "
                            "no se pudo cargar CA_FILE " +
                            (anchors.root() / "ca.der").string() +
                            ": no contiene ning\u00fan certificado en formato PEM "
                            "(\"-----BEGIN CERTIFICATE-----\")]"};
         },
         {}},
        // The server echoes the password: the line shows the mask.
        {"login refused", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("PASS secreto", {.reply = "530 Clave secreto incorrecta"});
         },
         [](const fake_ftps_server& server) {
             return strings{connection_line(server), tls_line,
                            "[\u2717] Inicio de sesi\u00f3n como ftpbrax: revise FTP_USER y "
                            "la contrase\u00f1a (el servidor rechaz\u00f3 el usuario o la "
                            "contrase\u00f1a) [530 Clave ******** incorrecta]"};
         },
         first(3, session_commands)},
        {"protection refused", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("PROT P", {.reply = "536 PROT P no admitido"});
         },
         [](const fake_ftps_server& server) {
             return strings{connection_line(server), tls_line, login_line,
                            "[\u2717] Protecci\u00f3n de las conexiones de datos (PBSZ 0, PROT P): "
                            "active en el servidor la protecci\u00f3n de las conexiones de datos "
                            "(no acepta PROT P) [536 PROT P no admitido]"};
         },
         first(5, session_commands)},
        // The run does not create the remote folder; the data connection is
        // still tried, on the folder the session is in.
        {"remote folder missing", defaults,
         [](fake_ftps_server&, ftp_config& config) { config.REMOTE_FOLDER = "/otra"; },
         [&](const fake_ftps_server& server) {
             return strings{
                 connection_line(server), tls_line, login_line, protection_line,
                 "[\u2717] Carpeta remota otra: cree la carpeta en el servidor o corrija "
                 "REMOTE_FOLDER (no existe o el usuario no puede entrar en ella; la subida no la "
                 "crea) [550 Failed to change directory.]",
                 "[OK] Conexi\u00f3n de datos protegida: listado de la carpeta actual, "
                 "sesi\u00f3n TLS reanudada",
                 quit_line};
         },
         {"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0", "PROT P", "PWD", "CWD otra",
          "PASV", "LIST", "QUIT"}},
        {"probe cut by the server", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("CWD ftpbrax", {.close_control = true});
         },
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[\u2717] Carpeta remota ftpbrax: el servidor cerr\u00f3 la "
                             "conexi\u00f3n sin responder");
             lines.push_back("[INFO] Sesi\u00f3n terminada sin respuesta a QUIT: "
                             "conexi\u00f3n perdida: el servidor cerr\u00f3 la conexi\u00f3n "
                             "de control");
             return lines;
         },
         first(7, session_commands)},
        // As vsftpd with require_ssl_reuse=YES answers a data connection
        // whose handshake did not resume the control connection's session.
        {"data connection without resumption",
         [] {
             fake_server_options options;
             options.cache_sessions = false;
             return options;
         }(),
         no_change,
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back("[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): "
                             "consulte al administrador del servidor (exige que la conexi\u00f3n "
                             "de datos reanude la sesi\u00f3n TLS y no acept\u00f3 la que este "
                             "equipo ofreci\u00f3) [522 SSL connection failed: session reuse "
                             "required]");
             lines.push_back(quit_line);
             return lines;
         },
         session_commands},
        // The run works with a server that does not insist; the line says so.
        {"data connection without resumption, not required",
         [] {
             fake_server_options options;
             options.cache_sessions = false;
             options.require_reuse = false;
             return options;
         }(),
         no_change,
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back("[OK] Conexi\u00f3n de datos protegida: listado de ftpbrax, "
                             "sin reanudar la sesi\u00f3n TLS (el servidor no lo exige)");
             lines.push_back(quit_line);
             return lines;
         },
         session_commands, 0},
        {"listing refused", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("LIST", {.reply = "550 Permiso denegado."});
         },
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back(
                 "[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): compruebe que "
                 "el usuario pueda leer REMOTE_FOLDER (el servidor rechaz\u00f3 el listado de la "
                 "carpeta) [550 Permiso denegado.]");
             lines.push_back(quit_line);
             return lines;
         },
         session_commands},
        // Every exchange of the check has an end: the listing's data in
        // bytes and in time, the preliminary replies after it in number.
        // Past a bound the data connection is closed, the step fails with
        // the server's verdict beside the reason, and the session goes on.
        {"listing without end", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("LIST", {.endless_listing = true});
         },
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back("[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): "
                             "listado cortado: pasa de 64 MiB sin terminar (426 Failure "
                             "writing network stream.)");
             lines.push_back(quit_line);
             return lines;
         },
         session_commands},
        // Each byte well within the time-out: the whole listing's bound
        // (four time-outs) ends it.
        {"listing without end, a byte at a time", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("LIST", {.endless_listing = true,
                                    .listing_byte_interval = std::chrono::milliseconds(200)});
         },
         [&](const fake_ftps_server& server) {
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back("[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): "
                             "listado cortado: no termin\u00f3 en 8 s (426 Failure writing "
                             "network stream.)");
             lines.push_back(quit_line);
             return lines;
         },
         session_commands},
        // A preliminary reply is never the final one; past the bound on
        // them, replies cannot be told apart any more: the session is lost.
        {"preliminary replies without end after the listing", defaults,
         [](fake_ftps_server& server, ftp_config&) {
             server.script("LIST", {.endless_preliminary = "110 Marca de reinicio"});
         },
         [&](const fake_ftps_server& server) {
             const std::string lost = "sin respuesta final del servidor tras 9 respuestas "
                                      "preliminares seguidas (110 Marca de reinicio)";
             strings lines = remote_steps_ok(server);
             lines.push_back("[OK] Carpeta remota ftpbrax");
             lines.push_back(
                 "[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): " + lost);
             lines.push_back("[INFO] Sesi\u00f3n terminada sin respuesta a QUIT: "
                             "conexi\u00f3n perdida: " + lost);
             return lines;
         },
         first(11, session_commands)},
    };
    write_local_files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        fake_ftps_server server(c.options);
        ftp_config config = config_for(server);
        c.arrange(server, config);
        config.LOCAL_FOLDER = tree.root().string();

        EXPECT_EQ(check(config), c.status);

        strings expected = {settings_line};
        if (c.lines) {
            const strings step_lines = c.lines(server);
            expected.insert(expected.end(), step_lines.begin(), step_lines.end());
        } else {
            expected.push_back(
                "[\u2717] Conexi\u00f3n con 127.0.0.1:" + std::to_string(config.FTP_PORT) +
                ": revise FTP_PORT y que el servidor FTP est\u00e9 en marcha (el servidor "
                "rechaz\u00f3 la conexi\u00f3n en ese puerto) [" +
                describe_network_error(asio::error::connection_refused) + "]");
        }
        // The local folder is counted whatever the server said, before QUIT.
        const auto quit = std::find_if(expected.begin(), expected.end(), [](const auto& line) {
            return line.find("(QUIT)") != std::string::npos ||
                   line.find("a QUIT") != std::string::npos;
        });
        expected.insert(quit, local_line());
        expected.push_back("");
        expected.push_back(c.status == 0 ? works_line : fails_line);
        EXPECT_EQ(console.lines(), expected);
        EXPECT_EQ(server.transcript(), c.commands);
        EXPECT_EQ(console.text().find("secreto"), std::string::npos);
        EXPECT_EQ(server.files().size(), 0u);
        EXPECT_EQ(server.directories(), (std::set<std::string>{"/", "/ftpbrax"}));
        expect_local_files_untouched();
    }
}

TEST_F(SetupCheck, LocalFolderMissingOrPartlyUnreadableFailsItsStep)
{
    fake_ftps_server server;
    ftp_config config = config_for(server);
    const strings remote_lines = {settings_line,  connection_line(server),
                                  tls_line,       login_line,
                                  protection_line, "[OK] Carpeta remota ftpbrax",
                                  listing_line};

    config.LOCAL_FOLDER = (tree.root() / "no-existe").string();
    EXPECT_EQ(check(config), 1);
    strings expected = remote_lines;
    expected.insert(expected.end(), {"[\u2717] Carpeta local no existe: " + config.LOCAL_FOLDER +
                                         "; corrija LOCAL_FOLDER (esa carpeta no existe en "
                                         "este equipo)",
                                     quit_line, "", fails_line});
    EXPECT_EQ(console.lines(), expected);

#ifndef _WIN32
    // Root reads every folder: the check runs as "nobody" in a child
    // process, over the server this process holds.
    tree.write("a.txt", "uno");
    tree.write("cerrada/b.txt", "dos");
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(tree.root() / "cerrada", fs::perms::none);
    config.LOCAL_FOLDER = tree.root().string();
    // "nobody" must read the trust anchor, which a build folder below a
    // private home folder (/root) would not allow.
    local_tree anchors;
    fs::permissions(anchors.root(), fs::perms::all);
    config.CA_FILE = anchors.write("ca.pem", read_file(*config.CA_FILE));
    expected = remote_lines;
    expected.insert(expected.end(),
                    {"[\u2717] No se pudo leer " + (tree.root() / "cerrada").string() +
                         ": Permission denied",
                     "[\u2717] Carpeta local " + config.LOCAL_FOLDER +
                         ": 1 archivos, 0.00 MB; 1 sin poder leerse, la subida los dejar\u00eda "
                         "fuera",
                     quit_line, "", fails_line});
    // The event loop's resolver thread is not copied by fork: it is
    // stopped here and started again on both sides.
    io_context().notify_fork(asio::execution_context::fork_prepare);
    expect_as_nobody([&] {
        io_context().notify_fork(asio::execution_context::fork_child);
        console.reset();
        const int status = check(config);
        if (console.lines() != expected)
            ADD_FAILURE() << console.text();
        return status == 1 && console.lines() == expected;
    });
    io_context().notify_fork(asio::execution_context::fork_parent);
    fs::permissions(tree.root() / "cerrada", fs::perms::owner_all);
    EXPECT_EQ(read_file(tree.root() / "cerrada" / "b.txt"), "dos");
#endif
    EXPECT_EQ(server.files().size(), 0u);
}

TEST_F(SetupCheck, CtrlCDuringTheProbeCancelsAndEndsTheSession)
{
    fake_ftps_server server;
    write_local_files();
    ftp_config config = config_for(server);
    config.LOCAL_FOLDER = tree.root().string();
    // Ctrl+C while the client waits for the reply, which comes a little later.
    server.script("PWD", {.before_reply = [] {
                              interrupt::request();
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                          }});

    // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(check(config), 130);

    // A cancelled check gives no verdict and does not count the local folder; the empty line is
    // followed by the cancellation alone.
    EXPECT_EQ(console.lines(), (strings{settings_line, connection_line(server), tls_line,
                                        login_line, protection_line, "",
                                        "[INFO] Cancelado por usuario"}));
    // The reply to PWD does arrive, so the session is still in step and can be closed properly
    // with QUIT, skipping the steps in between.
    EXPECT_EQ(server.transcript(), (strings{"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0",
                                            "PROT P", "PWD", "QUIT"}));
    expect_local_files_untouched();
}

// A folder of 100,000 entries is a listing well inside its bound.
TEST_F(SetupCheck, ListingOfAHundredThousandEntriesPasses)
{
    fake_ftps_server server;
    write_local_files();
    std::string listing;
    // Each line takes 104 to 108 bytes depending on the digits of i, about 10.8 million bytes in
    // total, roughly a sixth of the 64 MiB at which a listing is cut.
    for (int i = 0; i < 100'000; ++i)
        listing += "-rw-r--r--    1 ftp      ftp      1843200000 Dec 16 02:00 respaldo-" +
                   std::to_string(i) + "-con-un-nombre-largo-de-verdad.bak\r\n";
    server.script("LIST", {.listing = listing});
    ftp_config config = config_for(server);
    config.LOCAL_FOLDER = tree.root().string();

    EXPECT_EQ(check(config), 0) << console.text();

    EXPECT_NE(console.text().find(listing_line), std::string::npos) << console.text();
    EXPECT_EQ(server.transcript(), session_commands);
    ASSERT_EQ(server.data_connections().size(), 1u);
    // An equal byte count shows that the listing was taken to its end rather than abandoned part
    // way with a good line.
    EXPECT_EQ(server.data_connections()[0].bytes, listing.size());
}

// Ctrl+C while the listing trickles in, from a server that will never
// answer for it: the check ends within the short while the way out gets,
// not after a time-out.
TEST_F(SetupCheck, CtrlCDuringAStalledListingEndsTheCheckAtOnce)
{
    fake_ftps_server server;
    write_local_files();
    server.script("LIST", {.no_final_reply = true,
                           .endless_listing = true,
                           .listing_byte_interval = std::chrono::milliseconds(200),
                           .on_listing_under_way = [] { interrupt::request(); }});
    ftp_config config = config_for(server);
    config.LOCAL_FOLDER = tree.root().string();
    const auto started = std::chrono::steady_clock::now();

    check_lines lines;
    EXPECT_EQ(exit_code(check_setup(config, {"/etc/subir-respaldo.conf", true}, lines,
                                    std::chrono::seconds(20))),
              130);

    // Well inside the time-out of 20 s given here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(console.lines(), (strings{settings_line, connection_line(server), tls_line,
                                        login_line, protection_line,
                                        "[OK] Carpeta remota ftpbrax", "",
                                        "[INFO] Cancelado por usuario"}));
    // The LIST's reply never came, so QUIT could not be told from it.
    EXPECT_EQ(server.transcript(), first(11, session_commands));
    EXPECT_TRUE(server.wait_control_closed());
    expect_local_files_untouched();
}

}  // namespace
}  // namespace subir
