// The one table of explanations, as the person who reads about a night
// meets it: each fault run as a night over the scripted server, its line
// exactly as before and what to do on the line after it, the same words in
// the end record and in --estado's answer, and the same explanation from
// --comprobar. The rows that no night on loopback can reach are checked on
// the failure's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include "base/local_folder.h"
#include "base/local_path.h"
#include "ftps/certificate_failure.h"
#include "ftps/channel.h"
#include "local_tree.h"
#include "log/run_log.h"
#include "log/run_records.h"
#include "report/check_lines.h"
#include "report/failure_explanation.h"
#include "report/last_run_report.h"
#include "report/status_printer.h"
#include "run/run_driver.h"
#include "run/setup_check.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

// These texts are constants because the night's line, the check's line and some of the text-only
// rows further down must carry exactly the same words.
const std::string login_refused =
    "revise FTP_USER y la contrase\u00f1a (el servidor rechaz\u00f3 el usuario o la "
    "contrase\u00f1a)";
const std::string remote_folder =
    "cree la carpeta en el servidor o corrija REMOTE_FOLDER (no existe o el usuario no puede "
    "entrar en ella; la subida no la crea)";
const std::string data_connection =
    "compruebe que el servidor admita el modo pasivo y que ning\u00fan cortafuegos bloquee sus "
    "puertos pasivos (no se pudo abrir la conexi\u00f3n de datos)";
const std::string resumption =
    "consulte al administrador del servidor (exige que la conexi\u00f3n de datos reanude la "
    "sesi\u00f3n TLS y no acept\u00f3 la que este equipo ofreci\u00f3)";
// The names in the "selfsigned" certificate, in the order the explanation lists them after "es
// para".
const std::string loopback_names = "localhost, 127.0.0.1, 127.0.0.2, ::1";

std::string read_file_text(const fs::path& path)
{
    // Binary mode keeps the log's bytes as written, without line-end translation. A file that does
    // not open gives an empty string.
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// A loopback port nobody listens on: taken, then given back.
std::uint16_t closed_port()
{
    // Port 0 lets the system choose a free port. The acceptor closes when the function returns, so
    // a later connection to that port is refused.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// A PASV reply gives the address and then the port as two numbers, the high byte first. Port 50000
// is written 195,80, since 195 * 256 + 80 = 50000.
std::string pasv_reply_for(std::uint16_t port)
{
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ")";
}

// One fault and the words expected of it in each place. The rows fill these members by position,
// so a new member goes at the end with a default, or every row must change.
struct night_case {
    const char* name;
    fake_server_options options;
    // Runs once the server is up and the config points to it, but before the night starts, so it
    // can script replies, move the port or replace the local folder.
    std::function<void(fake_ftps_server&, ftp_config&, local_tree&)> arrange;
    // The failure's line as the night has always printed it.
    std::function<std::string(const ftp_config&)> failure_line;
    // The bare words: the test puts the console's or the record's mark before them itself.
    std::string explanation;
    // A file failed: the night goes on, and the end record has no reason
    // of its own but the explanation.
    bool file_failure = false;
    // The check's line for the same fault; none when the check makes no
    // such step (it stores nothing).
    std::function<std::string(const ftp_config&)> check_line;
};

// The tree and the console are shared by the cases of one test, so the loop below has to clean
// both between one case and the next.
class FailureExplanationNight : public interrupt_cleared {
protected:
    local_tree tree;
    captured_console console;
};

// Each row goes through four readings of the same fault: the night's console, its end record, the
// report made from the log, and the setup check. A change of wording in just one of them fails
// here.
TEST_F(FailureExplanationNight, EachFaultIsExplainedOnTheConsoleTheLogEstadoAndTheCheck)
{
    // Two of the certificate explanations quote the computer's date, so their expected text is
    // built on the day of the run.
    const std::string today = today_text();
    // For rows whose fault lies wholly in the server's options: a greeting, a TLS version or a
    // certificate.
    const auto no_change = [](fake_ftps_server&, ftp_config&, local_tree&) {};
    // A function and not a string, because the host and port are known only after the row's
    // arrange has run, and some rows change the port there.
    const auto connection_step = [](const ftp_config& config) {
        return "[\u2717] Conexi\u00f3n con " + config.FTP_HOST + ":" +
               std::to_string(config.FTP_PORT) + ": ";
    };
    const std::string tls_step = "[\u2717] Canal cifrado (AUTH TLS): ";
    // "{step}{explanation} [{text}]" for the steps that quote the failure.
    const auto quoted = [](std::function<std::string(const ftp_config&)> step,
                           std::string explanation, std::string text) {
        // Captures by copy: the returned function is kept in the table and called long after these
        // parameters are gone.
        return [=](const ftp_config& config) {
            return step(config) + explanation + " [" + text + "]";
        };
    };
    // Wraps a line that does not depend on the config, so that it fits the same member as the
    // lines that do.
    const auto fixed = [](std::string line) { return [=](const ftp_config&) { return line; }; };
    // The server of the implicit-TLS case: it takes the connection and
    // waits for a TLS hello that never comes, as port 990 does.
    asio::io_context silent_io;
    // Nothing ever calls accept. The system completes the TCP connection from the listen queue, so
    // the client connects and then waits for a greeting until its time-out. The acceptor must
    // outlive the loop, or the connection would be refused and another explanation would apply.
    asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t silent_port = silent.local_endpoint().port();
    // Closed before the cases run: the scripted PASV reply sends the client here for its data
    // connection, which is then refused.
    const std::uint16_t no_data_port = closed_port();
    const auto certificate = [](const char* name) {
        fake_server_options options;
        options.certificate = name;
        return options;
    };

    // The system words this error, and differently from one machine to another, so the expected
    // text comes from the function that describes network errors and not from a literal.
    const std::string refused_text = describe_network_error(asio::error::connection_refused);
    const std::string untrusted =
        "pida al administrador del servidor el certificado de su autoridad (en PEM) e "
        "ind\u00edquelo en CA_FILE (ninguna autoridad en la que este equipo conf\u00eda "
        "firm\u00f3 el certificado; es para " + loopback_names + ")";
    // Two names meet here: the one the certificate carries, which is offered as the remedy, and
    // the one the client asked for. The second is why the row below connects as localhost.
    const std::string other_name = "escriba en FTP_HOST uno de los nombres del certificado del "
                                   "servidor: otherhost.invalid (no es para localhost)";
    // An expired certificate and a clock set ahead look the same from this side, so the text gives
    // both dates, the computer's and the certificate's, and lets the reader judge.
    const std::string expired = "pida que renueven el certificado del servidor, o corrija la "
                                "fecha de este equipo si no es hoy el " + today +
                                " (caduc\u00f3 el 01/01/2021)";
    // Here the remedy turns round: a certificate valid only from a later date is put down to this
    // computer's clock, so the clock is what the reader is told to correct.
    const std::string not_yet_valid = "corrija la fecha y la hora de este equipo, que marca el " +
                                      today + " (el certificado del servidor vale desde el "
                                      "01/01/2090)";
    // Common start of the certificate failures. It ends in a space because each row adds the
    // particular cause in parentheses.
    const std::string verify_failed = "SSL: certificate verify failed (SSL routines) ";

    // The columns are the name, the server's options, the change made before the night, the
    // failure's line, the explanation, whether a file failed, and the check's line. The rows that
    // capture by reference use the ports above, which therefore have to live as long as the table.
    const std::vector<night_case> cases = {
        {"wrong password", {},
         [](fake_ftps_server& server, ftp_config&, local_tree&) {
             // The refusal is scripted on the PASS command itself, so the session gets through the
             // greeting and TLS before it fails at the login.
             server.script("PASS secreto", {.reply = "530 Login incorrect."});
         },
         fixed("[ERROR] 530 Login incorrect."), login_refused, false,
         quoted(fixed("[\u2717] Inicio de sesi\u00f3n como ftpbrax: "), login_refused,
                "530 Login incorrect.")},
        {"nothing listens on the port", {},
         [](fake_ftps_server&, ftp_config& config, local_tree&) {
             config.FTP_PORT = closed_port();
         },
         fixed("[ERROR] " + refused_text),
         "revise FTP_PORT y que el servidor FTP est\u00e9 en marcha (el servidor rechaz\u00f3 la "
         "conexi\u00f3n en ese puerto)",
         false,
         quoted(connection_step,
                "revise FTP_PORT y que el servidor FTP est\u00e9 en marcha (el servidor "
                "rechaz\u00f3 la conexi\u00f3n en ese puerto)",
                refused_text)},
        {"implicit-TLS port", {},
         [&](fake_ftps_server&, ftp_config& config, local_tree&) {
             // The night waits out the whole time-out here, which is why a short test_timeout
             // matters to this row's cost.
             config.FTP_PORT = silent_port;
         },
         fixed("[ERROR] tiempo de espera agotado al leer la respuesta del servidor"),
         "revise FTP_PORT: debe ser el puerto de FTPS expl\u00edcito, normalmente el 21, no el "
         "990 de TLS impl\u00edcito (el servidor no salud\u00f3 a tiempo)",
         false,
         quoted(connection_step,
                "revise FTP_PORT: debe ser el puerto de FTPS expl\u00edcito, normalmente el 21, "
                "no el 990 de TLS impl\u00edcito (el servidor no salud\u00f3 a tiempo)",
                "tiempo de espera agotado al leer la respuesta del servidor")},
        {"server busy in its greeting", {.greeting = "421 Demasiadas conexiones"}, no_change,
         fixed("[ERROR] 421 Demasiadas conexiones"),
         "vuelva a probar m\u00e1s tarde o consulte al administrador del servidor (el servidor "
         "respondi\u00f3, pero no acepta la conexi\u00f3n ahora)",
         false,
         quoted(connection_step,
                "vuelva a probar m\u00e1s tarde o consulte al administrador del servidor (el "
                "servidor respondi\u00f3, pero no acepta la conexi\u00f3n ahora)",
                "421 Demasiadas conexiones")},
        {"no explicit TLS", {},
         [](fake_ftps_server& server, ftp_config&, local_tree&) {
             server.script("AUTH TLS", {.reply = "500 AUTH no disponible"});
         },
         fixed("[ERROR] 500 AUTH no disponible"),
         "active FTPS expl\u00edcito (AUTH TLS) en el servidor (no lo admite)", false,
         quoted(fixed(tls_step), "active FTPS expl\u00edcito (AUTH TLS) en el servidor (no lo admite)",
                "500 AUTH no disponible")},
        {"server that left TLS 1.2 behind", {.versions = tls_versions::tls13_only}, no_change,
         fixed("[ERROR] SSL: tlsv1 alert protocol version (SSL routines)"),
         "active TLS 1.2 en el servidor (no acepta la versi\u00f3n de TLS que usa este programa)",
         false,
         quoted(fixed(tls_step),
                "active TLS 1.2 en el servidor (no acepta la versi\u00f3n de TLS que usa este "
                "programa)",
                "SSL: tlsv1 alert protocol version (SSL routines)")},
        {"certificate not trusted", certificate("selfsigned"), no_change,
         fixed("[ERROR] " + verify_failed + "(self-signed certificate)"), untrusted, false,
         quoted(fixed(tls_step), untrusted, verify_failed + "(self-signed certificate)")},
        {"certificate for another name", certificate("wrongname"),
         [](fake_ftps_server& server, ftp_config& config, local_tree&) {
             // Assigns a whole new config, so the LOCAL_FOLDER set by the loop goes with the old
             // one. The row expects the failure in the handshake, where the name asked for is
             // compared with the certificate.
             config = config_for(server, "localhost");
         },
         fixed("[ERROR] " + verify_failed + "(hostname mismatch)"), other_name, false,
         quoted(fixed(tls_step), other_name, verify_failed + "(hostname mismatch)")},
        {"certificate expired", certificate("expired"), no_change,
         fixed("[ERROR] " + verify_failed + "(certificate has expired)"), expired, false,
         quoted(fixed(tls_step), expired, verify_failed + "(certificate has expired)")},
        {"this computer's clock in the past", certificate("notyetvalid"), no_change,
         fixed("[ERROR] " + verify_failed + "(certificate is not yet valid)"), not_yet_valid,
         false,
         quoted(fixed(tls_step), not_yet_valid, verify_failed + "(certificate is not yet valid)")},
        {"PROT P refused", {},
         [](fake_ftps_server& server, ftp_config&, local_tree&) {
             server.script("PROT P", {.reply = "534 No disponible"});
         },
         fixed("[ERROR] 534 No disponible"),
         "active en el servidor la protecci\u00f3n de las conexiones de datos (no acepta PROT P)",
         false,
         quoted(fixed("[\u2717] Protecci\u00f3n de las conexiones de datos (PBSZ 0, PROT P): "),
                "active en el servidor la protecci\u00f3n de las conexiones de datos (no acepta "
                "PROT P)",
                "534 No disponible")},
        {"remote folder missing", {},
         [](fake_ftps_server&, ftp_config& config, local_tree&) {
             // The messages name the folder without its leading slash. The night puts the failure
             // in the program's own sentence, while the check quotes the server's 550 reply, so
             // the two texts differ and only the explanation is shared.
             config.REMOTE_FOLDER = "/respaldos";
         },
         fixed("[ERROR] Directorio remoto no existe: respaldos"), remote_folder, false,
         quoted(fixed("[\u2717] Carpeta remota respaldos: "), remote_folder,
                "550 Failed to change directory.")},
        {"local folder missing", {},
         [](fake_ftps_server&, ftp_config& config, local_tree& tree) {
             // The loop creates only "Actual", so this sibling path does not exist.
             config.LOCAL_FOLDER = (tree.root() / "Respaldo").string();
         },
         [](const ftp_config& config) {
             return "[ERROR] Carpeta local no existe: " + config.LOCAL_FOLDER;
         },
         "corrija LOCAL_FOLDER (esa carpeta no existe en este equipo)", false,
         [](const ftp_config& config) {
             // For a local folder the check adds the explanation after a semicolon instead of
             // quoting the failure in brackets, so this row and the next build their line without
             // quoted().
             return "[\u2717] Carpeta local no existe: " + config.LOCAL_FOLDER +
                    "; corrija LOCAL_FOLDER (esa carpeta no existe en este equipo)";
         }},
        {"local folder is a file", {},
         [](fake_ftps_server&, ftp_config& config, local_tree& tree) {
             // Points the setting at an existing file: the path is there, but it is no folder,
             // which has an explanation of its own.
             config.LOCAL_FOLDER = tree.write("respaldo.zip", "z").string();
         },
         [](const ftp_config& config) {
             return "[ERROR] Carpeta local no se puede leer: " + config.LOCAL_FOLDER +
                    ": no es una carpeta";
         },
         "corrija LOCAL_FOLDER (es un archivo, no una carpeta)", false,
         [](const ftp_config& config) {
             return "[\u2717] Carpeta local no se puede leer: " + config.LOCAL_FOLDER +
                    ": no es una carpeta; corrija LOCAL_FOLDER (es un archivo, no una carpeta)";
         }},
        {"server disk full", {},
         [](fake_ftps_server& server, ftp_config&, local_tree&) {
             // The refusal is the store's final reply, so it falls on one file and not on the
             // session: the failure stands on the file's progress line, without "[ERROR]". The
             // last member is null because the check stores nothing.
             server.script("STOR a.txt", {.final_reply = "552 Cuota de disco superada."});
         },
         fixed("[1/1] a.txt (0.00 MB)... \u2717 552 Cuota de disco superada."),
         "libere espacio en el servidor o pida m\u00e1s cuota a su administrador (no le queda "
         "sitio para el archivo)",
         true, nullptr},
        {"data connection refused", {},
         [&](fake_ftps_server& server, ftp_config&, local_tree&) {
             // The night meets the refused connection when it stores the file, the check when it
             // lists the remote folder. Both must give the same advice.
             server.script("PASV", {.reply = pasv_reply_for(no_data_port)});
         },
         fixed("[1/1] a.txt (0.00 MB)... \u2717 " + refused_text), data_connection, true,
         quoted(fixed("[\u2717] Conexi\u00f3n de datos protegida (listado de ftpbrax): "),
                data_connection, refused_text)},
    };

    for (const night_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the last case's log, along with whatever its arrange wrote, such as
        // respaldo.zip. Otherwise an older night could be found in the log.
        fs::remove_all(tree.root());
        fs::create_directories(tree.root() / "Actual");
        tree.write("Actual/a.txt", "1");
        // A new server for each case, so that no scripted reply passes to the next one.
        fake_ftps_server server(c.options);
        ftp_config config = config_for(server);
        config.LOCAL_FOLDER = (tree.root() / "Actual").string();
        // Comes after the defaults are set, since a row may override the port or either folder.
        c.arrange(server, config, tree);
        // The log stands beside "Actual" and not in it, so the night does not take its own log for
        // a file to upload.
        const fs::path log_path = tree.root() / "registro.log";

        // The night, logged as main.cpp logs it.
        console.reset();
        // Declared outside the block because it is compared after the log is closed. The block's
        // end destroys run_log before the report reads the file.
        std::string end_record;
        {
            run_log log(log_path);
            log.begin(start_record(config));
            status_printer status;
            subir::main(config, status, test_timeout);
            // The run returns normally even when the night fails, so the process's own status is
            // success. What went wrong is held by the status printer, which puts it in the record.
            end_record = status.end_record(exit_status::success);
            log.end(end_record);
        }
        const strings lines = console.lines();
        // Asked for only now, when arrange has settled the config that some of these lines quote.
        const std::string failure = c.failure_line(config);
        const std::string explained = std::string(explanation_mark) + c.explanation;
        // Looks for the whole line, not a part of it, so any change to the failure's own wording
        // shows. The two assertions keep the next line from being read past the end of the list.
        const auto at = std::find(lines.begin(), lines.end(), failure);
        ASSERT_NE(at, lines.end()) << console.text();
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), explained) << console.text();
        // The explanation must not be repeated, for instance once at the failure and again at the
        // end of the night.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), explained), 1);

        // A failure of the session puts its text, without "[ERROR] ", before the explanation: "530
        // Login incorrect.; " for the wrong password. A failed file leaves just the explanation
        // between the parentheses.
        const std::string reason =
            c.file_failure ? std::string() : failure.substr(std::string("[ERROR] ").size()) + "; ";
        EXPECT_TRUE(end_record.ends_with(" (" + reason + std::string(explanation_in_record) +
                                         c.explanation + ")"))
            << end_record;

        // --estado: the failure, and what to do about it under it.
        console.reset();
        // Reads the night back from the log file alone, so this also proves that the failure and
        // its explanation were written there. The report indents both lines by two spaces.
        report_last_run(out(), log_path, 24, std::time(nullptr));
        const strings estado = console.lines();
        const auto told = std::find(estado.begin(), estado.end(), "  " + failure);
        ASSERT_NE(told, estado.end()) << console.text();
        ASSERT_NE(told + 1, estado.end());
        EXPECT_EQ(*(told + 1), "  " + explained) << console.text();

        // --comprobar: the same words, the failure's own text in brackets.
        if (c.check_line) {
            console.reset();
            check_lines check;
            // Uses the same server and config as the night, so the check meets the same fault. Its
            // output is searched for the one expected line, because the steps that passed before
            // it print theirs too.
            check_setup(config, {"/etc/subir-respaldo.conf", true}, check, test_timeout);
            const strings checked = console.lines();
            const std::string expected = c.check_line(config);
            EXPECT_NE(std::find(checked.begin(), checked.end(), expected), checked.end())
                << expected << "\n" << console.text();
        }
        // The log holds the start record, the night's lines and the end record, and the password
        // may stand in none of them.
        EXPECT_EQ(read_file_text(log_path).find("secreto"), std::string::npos);
    }
}

// The rows no night on loopback reaches: a name that does not resolve, the
// waits that run out, a server that refuses resumption in words, the
// system's refusal of the local folder. The text is matched as this
// machine words it.
TEST(FailureExplanation, RowsReachedOnlyElsewhereAreFoundByTheirText)
{
    // An empty explanation means that the text must find no row in the table. The system's errors
    // are worded at run time, the program's and the server's are literals.
    const struct {
        failure_step step;
        std::string text;
        std::optional<std::string> explanation;
    } rows[] = {
        {failure_step::connection, describe_network_error(asio::error::host_not_found),
         "revise FTP_HOST y la conexi\u00f3n a Internet de este equipo (no se encontr\u00f3 "
         "ning\u00fan servidor con ese nombre)"},
        {failure_step::connection, describe_network_error(asio::error::host_not_found_try_again),
         "revise FTP_HOST y la conexi\u00f3n a Internet de este equipo (no se encontr\u00f3 "
         "ning\u00fan servidor con ese nombre)"},
        {failure_step::connection, "tiempo de espera agotado al resolver el nombre del servidor",
         "revise la conexi\u00f3n a Internet de este equipo y FTP_HOST (el nombre del servidor "
         "no se resolvi\u00f3 a tiempo)"},
        {failure_step::connection, "tiempo de espera agotado al conectar con el servidor",
         "revise FTP_HOST y FTP_PORT, y que ning\u00fan cortafuegos descarte la conexi\u00f3n "
         "(el servidor no respondi\u00f3 a tiempo)"},
        {failure_step::connection, describe_network_error(asio::error::network_unreachable),
         "revise FTP_HOST y FTP_PORT, que el servidor est\u00e9 en marcha y que ning\u00fan "
         "cortafuegos bloquee la conexi\u00f3n (no se pudo conectar con el servidor)"},
        {failure_step::secure_channel, "tiempo de espera agotado en el saludo TLS",
         "compruebe que el servidor admita FTPS expl\u00edcito con TLS 1.2 (no complet\u00f3 el "
         "saludo TLS a tiempo)"},
        {failure_step::transfer, "522 SSL connection failed: session reuse required", resumption},
        {failure_step::transfer, "tiempo de espera agotado al conectar con el servidor",
         data_connection},
        {failure_step::transfer, "425 Can't open data connection.", data_connection},
        {failure_step::transfer, "451 Espacio insuficiente.",
         "libere espacio en el servidor o pida m\u00e1s cuota a su administrador (no le queda "
         "sitio para el archivo)"},
        {failure_step::transfer, "452 Insufficient storage space.",
         "libere espacio en el servidor o pida m\u00e1s cuota a su administrador (no le queda "
         "sitio para el archivo)"},
        // What the program's own words already say, or a loss it cannot
        // tell more about, has no explanation.
        {failure_step::transfer, "conexi\u00f3n perdida: el servidor cerr\u00f3 la conexi\u00f3n "
                                 "de control", std::nullopt},
        {failure_step::transfer, "error de lectura del archivo local", std::nullopt},
        {failure_step::login, "conexi\u00f3n perdida: tiempo de espera agotado", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The step counts as much as the text. The time-out while connecting to the server points
        // to FTP_HOST and FTP_PORT at the connection step, but to passive mode and its ports
        // during a transfer.
        EXPECT_EQ(explain_failure(row.step, std::string_view(row.text)), row.explanation);
    }

    // The refusal is recognised by the text the system gives for permission_denied, so the test
    // asks the system for that text too.
    EXPECT_EQ(explain_local_folder_unreadable(
                  system_message(std::make_error_code(std::errc::permission_denied))),
              "d\u00e9 permiso de lectura sobre la carpeta al usuario con el que se ejecuta la "
              "tarea (el sistema le neg\u00f3 el acceso)");
    // A read error other than those known gets no advice rather than a wrong one.
    EXPECT_EQ(explain_local_folder_unreadable("Input/output error"), std::nullopt);
}

// A certificate refused by another engine than OpenSSL's is explained by
// its kind: a certificate without readable names or dates still gets its
// way out, and many names are cut short.
TEST(FailureExplanation, CertificateKindsWithoutNamesOrDatesAndWithManyNames)
{
    // Only the host is set: no names and no dates, so the next three calls must do without them.
    certificate_facts bare;
    bare.host = "ftp.oficina.es";
    // With no names to list, the text speaks of the name in the certificate in general, and still
    // says which host it does not cover.
    EXPECT_EQ(explain_certificate(certificate_problem::other_name, bare),
              "escriba en FTP_HOST el nombre que figura en el certificado del servidor (no es "
              "para ftp.oficina.es)");
    // Without an end date the parentheses say just that it has expired, while the computer's own
    // date is still given.
    EXPECT_EQ(explain_certificate(certificate_problem::expired, bare),
              "pida que renueven el certificado del servidor, o corrija la fecha de este equipo "
              "si no es hoy el " + today_text() + " (el certificado ha caducado)");
    EXPECT_EQ(explain_certificate(certificate_problem::other, bare),
              "pida al administrador del servidor que revise su certificado (este equipo no lo "
              "acepta)");
    certificate_facts many = bare;
    many.names = {"a.es", "b.es", "c.es", "d.es"};
    // Says that the certificate has more names than the four listed, which adds ", ..." after the
    // last one. The host comes from the copied facts.
    many.more_names = true;
    EXPECT_EQ(explain_certificate(certificate_problem::other_name, many),
              "escriba en FTP_HOST uno de los nombres del certificado del servidor: a.es, b.es, "
              "c.es, d.es, ... (no es para ftp.oficina.es)");
}

}  // namespace
}  // namespace subir
