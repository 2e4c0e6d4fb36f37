// The night's verdict seen from outside the process: the exit status of
// the real program, and --estado reading the logs that real runs wrote
// (a kill included), never connecting.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "local_tree.h"
#include "report/last_run.h"
#include "report/run_log.h"
#include "report/status_printer.h"
#include "test_session.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

TEST(LastRun, TimeStampsReadBackToTheMomentTheyWereWrittenAt)
{
    const std::time_t moment = 1'797'296'403;  // 2026-12-15T01:00:03Z
    EXPECT_EQ(parse_timestamp("2026-12-15T02:00:03+01:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-14T22:00:03-03:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-15T06:30:03+05:30"), moment);
    EXPECT_EQ(parse_timestamp(local_timestamp(moment)), moment);
    for (const char* bad : {"2026-12-15 02:00:03+01:00", "2026-13-15T02:00:03+01:00",
                            "2026-12-15T02:00:03+0100", "anterior"})
        EXPECT_FALSE(parse_timestamp(bad)) << bad;
}

// --estado on logs as real machines leave them: each row is a log file,
// the clock, and the exact report and exit status.
namespace report {

const std::time_t now = 1'797'318'000;  // 2026-12-15T08:00:00+01:00

std::string at(std::time_t when) { return local_timestamp(when); }
// A moment `hours` (and `seconds`) before now.
std::time_t ago(long long hours, long long seconds = 0) { return now - hours * 3600 - seconds; }

// Records as a run writes them; `id` empty: as an earlier version did.
std::string start(std::time_t when, const std::string& id)
{
    return at(when) + " --- Inicio: subir-respaldo 1.0.0" +
           (id.empty() ? "" : "; ejecuci\u00f3n " + id) +
           "; servidor s:21; usuario ftpbrax; local /l; remoto /r\n";
}
const std::string counts = "2 subidos, 0 fallidos, 2 eliminados, 0 conservados; duraci\u00f3n 0:00:02";
std::string end(std::time_t when, const std::string& id, const std::string& words,
                const std::string& what = counts)
{
    return at(when) + " --- Fin, estado de salida 0: " + what +
           (id.empty() ? "" : "; ejecuci\u00f3n " + id) +
           (words.empty() ? "" : "; resultado: " + words) + "\n";
}
std::string line(std::time_t when, const std::string& text) { return at(when) + " " + text + "\n"; }
std::string night(std::time_t when, const std::string& id, const std::string& words)
{
    return start(when, id) + line(when + 1, "[1/2] a.bak (0.00 MB)... \u2713") +
           end(when + 2, id, words);
}

// The report's first lines for a run started at `when`, ended 2 s later.
std::string heading(std::time_t when, const std::string& age, const std::string& words,
                    const std::string& what = counts)
{
    return "\u00daltima ejecuci\u00f3n: " + at(when) + " (" + age + ")\nFin: " + at(when + 2) +
           "\nResultado: " + words + "\n" + what + "\n";
}
const std::string ok = "[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente\n";
const std::string not_correct = "[ERROR] La \u00faltima ejecuci\u00f3n no termin\u00f3 correctamente\n";
const std::string refused_line = "[ERROR] Otra ejecuci\u00f3n tiene la carpeta local";

std::string crlf(std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.insert(at, "\r");
    return text;
}

}  // namespace report

TEST(LastRun, EstadoReportsWhatTheLogTells)
{
    using namespace report;
    const std::time_t night_before = ago(30), last_night = ago(6);
    const std::string six = "hace 6 horas";
    const struct {
        const char* name;
        std::string log;
        std::string expected;
        int status;
        int hours = 26;
    } rows[] = {
        {"a correct night", night(last_night, "100-1", "correcto"),
         heading(last_night, six, "correcto") + ok, 0},
        // Saved once with a Windows editor.
        {"CR LF line ends", crlf(night(night_before, "90-1", "correcto") +
                                 night(last_night, "100-1", "correcto")),
         heading(last_night, six, "correcto") + ok, 0},
        // An earlier version appended the next night's start record to the
        // line a killed run had left open.
        {"the next night on a cut line",
         start(night_before, "90-1") + at(night_before + 1) + " [1/2] a.bak (0.00 MB)... " +
             start(last_night, "100-1") +
             line(last_night + 1, "[1/2] a.bak (0.00 MB)... \u2717 550 No.") +
             end(last_night + 2, "100-1", "con fallos"),
         heading(last_night, six, "con fallos") +
             "Fallos:\n  [1/2] a.bak (0.00 MB)... \u2717 550 No.\n" + not_correct,
         1},
        // Two runs at once: the second one to start is the answer, with its
        // own end record; lines written while both ran belong to neither.
        {"two runs at once",
         start(last_night - 60, "90-1") + start(last_night, "100-1") +
             line(last_night + 1, "[1/2] a.bak (0.00 MB)... \u2717 550 A o B.") +
             end(last_night + 1, "90-1", "correcto") +
             line(last_night + 1, "[2/2] b.bak (0.00 MB)... \u2717 550 B.") +
             end(last_night + 2, "100-1", "con fallos"),
         heading(last_night, six, "con fallos") +
             "Fallos:\n  [2/2] b.bak (0.00 MB)... \u2717 550 B.\n" + not_correct,
         1},
        // Refused because the night held the folder: not the answer.
        {"a run refused while the night ran",
         start(last_night, "100-1") + start(last_night + 1, "101-2") +
             line(last_night + 1, refused_line) +
             end(last_night + 1, "101-2", "ocupado",
                 "0 subidos, 0 fallidos, 0 eliminados, 0 conservados; duraci\u00f3n 0:00:00") +
             end(last_night + 2, "100-1", "correcto"),
         heading(last_night, six, "correcto") +
             "Rechazadas despu\u00e9s porque la carpeta local estaba ocupada: 1\n" + ok,
         0},
        {"only refused runs",
         start(last_night, "101-2") + line(last_night, refused_line) +
             end(last_night, "101-2", "ocupado"),
         "[ERROR] El registro {log} solo tiene ejecuciones rechazadas porque otra ocupaba la "
         "carpeta local (1, resultado: ocupado)\n",
         1},
        // A check (--comprobar) after the night is no night's run.
        {"a check after the night",
         night(last_night, "100-1", "con fallos") +
             line(last_night + 60, "--- Inicio de comprobaci\u00f3n (no sube ni borra nada): "
                                   "subir-respaldo 1.0.0; ejecuci\u00f3n 102-3") +
             line(last_night + 61, "--- Fin de comprobaci\u00f3n, estado de salida 0; "
                                   "duraci\u00f3n 0:00:01; ejecuci\u00f3n 102-3"),
         heading(last_night, six, "con fallos") + not_correct, 1},
        // Killed while writing its end record, after the identity.
        {"an end record cut short",
         start(last_night, "100-1") +
             at(last_night + 2) + " --- Fin, estado de salida 0: " + counts +
             "; ejecuci\u00f3n 100-1; resul",
         heading(last_night, six, "cortado") + not_correct, 1},
        {"no end record", start(last_night, "100-1"),
         "\u00daltima ejecuci\u00f3n: " + at(last_night) + " (" + six +
             ")\nFin: no consta: se cort\u00f3 (apag\u00f3n, tarea detenida) o sigue en curso\n"
             "Resultado: cortado\n" + not_correct,
         1},
        {"ended, but cancelled", night(last_night, "100-1", "cancelado"),
         heading(last_night, six, "cancelado") + not_correct, 1},
        {"ended, without a session", night(last_night, "100-1", "sin sesi\u00f3n (530 No.)"),
         heading(last_night, six, "sin sesi\u00f3n") + not_correct, 1},
        // The notice's part follows the verdict and its reason.
        {"a notice sent", night(last_night, "100-1", "correcto; aviso enviado a hc-ping.com"),
         heading(last_night, six, "correcto") + ok, 0},
        {"a notice not sent",
         night(last_night, "100-1",
               "con fallos; aviso no enviado a hc-ping.com (el servidor respondi\u00f3 500 "
               "(2 intentos))"),
         heading(last_night, six, "con fallos") + not_correct, 1},
        {"a notice not sent after a reason",
         night(last_night, "100-1", "sin sesi\u00f3n (530 No.); aviso no enviado a h (x; y)"),
         heading(last_night, six, "sin sesi\u00f3n") + not_correct, 1},
        // A refused run tells its notice too, and is still passed over.
        {"a refused run's notice",
         start(last_night, "100-1") + start(last_night + 1, "101-2") +
             line(last_night + 1, refused_line) +
             end(last_night + 1, "101-2", "ocupado; aviso enviado a hc-ping.com",
                 "0 subidos, 0 fallidos, 0 eliminados, 0 conservados; duraci\u00f3n 0:00:00") +
             end(last_night + 2, "100-1", "correcto"),
         heading(last_night, six, "correcto") +
             "Rechazadas despu\u00e9s porque la carpeta local estaba ocupada: 1\n" + ok,
         0},
        // Records of an earlier version: paired by order.
        {"an earlier version's correct night",
         night(night_before, "", "con fallos") + night(last_night, "", "correcto"),
         heading(last_night, six, "correcto") + ok, 0},
        {"an earlier version's end record without a verdict", night(last_night, "", ""),
         heading(last_night, six, "desconocido (registro de una versi\u00f3n anterior)") +
             not_correct,
         1},
        // A clock set back after the run, or a log from another machine.
        {"a start in the future", night(now + 3600, "100-1", "correcto"),
         "\u00daltima ejecuci\u00f3n: " + at(now + 3600) +
             " (en el futuro: el reloj de este equipo marca " + at(now) + ")\nFin: " +
             at(now + 3602) + "\nResultado: correcto\n" + counts +
             "\n[ERROR] La \u00faltima ejecuci\u00f3n tiene fecha futura: revise el reloj del "
             "equipo o el registro\n",
         1},
        {"a start a little ahead of the clock", night(now + 240, "100-1", "correcto"),
         "\u00daltima ejecuci\u00f3n: " + at(now + 240) + " (hace 0 minutos)\nFin: " +
             at(now + 242) + "\nResultado: correcto\n" + counts + "\n" + ok,
         0},
        // The age bound: less than HORAS hours ago, to the second.
        {"one second short of the bound", night(ago(26, -1), "100-1", "correcto"),
         heading(ago(26, -1), "hace 25 horas", "correcto") + ok, 0},
        {"exactly the bound", night(ago(26), "100-1", "correcto"),
         heading(ago(26), "hace 26 horas", "correcto") +
             "[ERROR] La \u00faltima ejecuci\u00f3n fue hace 26 horas: hace m\u00e1s de 26 "
             "horas\n",
         1},
        {"exactly the bound asked for", night(ago(48), "100-1", "correcto"),
         heading(ago(48), "hace 2 d\u00edas", "correcto") +
             "[ERROR] La \u00faltima ejecuci\u00f3n fue hace 2 d\u00edas: hace m\u00e1s de 48 "
             "horas\n",
         1, 48},
        // Damage in the file reaches the terminal escaped.
        {"escapes and bytes that are not UTF-8",
         start(last_night, "100-1") +
             line(last_night + 1, std::string("[1/2] a\x1b[2J\a.bak... \u2717 550 \xff") +
                                      std::string(1, '\0') + "fin") +
             end(last_night + 2, "100-1", "con fallos", "2 subidos\x1b]0;x\a"),
         heading(last_night, six, "con fallos", "2 subidos\\x1B]0;x\\x07") +
             "Fallos:\n  [1/2] a\\x1B[2J\\x07.bak... \u2717 550 \\xFF\\x00fin\n" +
             not_correct,
         1},
    };
    local_tree tree;
    const fs::path log = tree.root() / "registro.log";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(log, std::ios::binary | std::ios::trunc) << row.log;
        captured_console console;
        status_printer status;
        const int exit_status = status.report_last_run(log, row.hours, now);
        std::string expected = row.expected;
        if (const auto at = expected.find("{log}"); at != std::string::npos)
            expected.replace(at, 5, log.string());
        EXPECT_EQ(console.text(), expected);
        EXPECT_EQ(exit_status, row.status);
    }
}

// The bounds: a line past the longest kept is skipped as damaged, and the
// look back for a run stops after so many bytes.
TEST(LastRun, EstadoReadsInBoundedMemory)
{
    using namespace report;
    local_tree tree;
    const fs::path log = tree.root() / "registro.log";
    const log_bounds bounds{.longest_line = 4096, .read_back = 2 * 1024 * 1024};
    const std::string garbage(5000, 'x');
    const auto estado = [&](const std::string& text) {
        std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
        captured_console console;
        status_printer status;
        const int exit_status = status.report_last_run(log, 26, now, bounds);
        return std::make_pair(exit_status, console.text());
    };

    // Before the night's start, a damaged line changes nothing.
    auto [status, text] = estado(garbage + "\n" + night(ago(6), "100-1", "correcto"));
    EXPECT_EQ(status, 0) << text;
    // After it, it may hide a later start: it gets its word, and the night
    // is not taken as the answer.
    std::tie(status, text) = estado(night(ago(6), "100-1", "correcto") + garbage + "\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, heading(ago(6), "hace 6 horas", "correcto") +
                        "[ERROR] El registro tiene 1 l\u00ednea(s) da\u00f1ada(s) de m\u00e1s de "
                        "4096 bytes despu\u00e9s de ese inicio, que podr\u00edan ocultar una "
                        "ejecuci\u00f3n posterior\n");
    // The same without a line end: a file cut in the middle of it.
    std::tie(status, text) = estado(night(ago(6), "100-1", "correcto") + garbage);
    EXPECT_EQ(status, 1) << text;

    // A night older than the bound looks back.
    std::string filler;
    while (filler.size() < bounds.read_back)
        filler += line(ago(5), "[OK] relleno " + std::string(100, '.'));
    std::tie(status, text) = estado(night(ago(6), "100-1", "correcto") + filler);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "[ERROR] El registro " + log.string() +
                        " no tiene ninguna ejecuci\u00f3n en sus \u00faltimos 2 MiB\n");

    // A run with many failures shows the first ones.
    std::string failures;
    for (int n = 1; n <= 25; ++n)
        failures += line(ago(6), "[" + std::to_string(n) + "/25] f... \u2717 550 No.");
    std::tie(status, text) =
        estado(start(ago(6), "100-1") + failures + end(ago(6) + 2, "100-1", "con fallos"));
    EXPECT_NE(text.find("  [20/25] f... \u2717 550 No.\n  ... y 5 m\u00e1s (vea el registro)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[21/25]"), std::string::npos);
}

#ifndef _WIN32
std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

class Program : public ::testing::Test {
protected:
    struct result {
        int status = -1;
        std::string output;
    };

    // The program with the settings below plus `extra` lines.
    result run(const std::string& arguments = "", const std::string& extra = "")
    {
        tree.write("respaldo.conf", "FTP_HOST = " + server.host() + "\nFTP_PORT = " +
                                        std::to_string(server.port()) + "\nFTP_PASS = " +
                                        password + "\nLOCAL_FOLDER = " + local.string() +
                                        "\nCA_FILE = " + (certs_dir() / "ca.pem").string() +
                                        "\nLOG_FILE = registro.log\n" + extra);
        const fs::path output = tree.root() / "salida.txt";
        // In the background, so that a test can kill it by its pid.
        const std::string command = "SUBIR_RESPALDO_CONF='" +
                                    (tree.root() / "respaldo.conf").string() + "' '" +
                                    SUBIR_RESPALDO_BINARY + "' " + arguments + " > '" +
                                    output.string() + "' & echo $! > '" + pid_file.string() +
                                    "'; wait $!";
        const int status = std::system(command.c_str());
        result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        r.output = read_file(output);
        return r;
    }

    result night(const std::string& extra = "")
    {
        tree.write("Actual/a.bak", "uno");
        tree.write("Actual/b.bak", "dos");
        return run("", extra);
    }

    result estado(const std::string& hours = "")
    {
        const std::size_t commands = server.transcript().size();
        const std::string before = read_file(log);
        result r = run("--estado " + hours);
        EXPECT_EQ(server.transcript().size(), commands) << "--estado connected";
        EXPECT_EQ(read_file(log), before) << "--estado wrote to the log";
        return r;
    }

    // The log's last line, without its stamp.
    std::string end_record() const
    {
        std::string text = read_file(log);
        text.pop_back();
        return text.substr(text.rfind('\n') + 1 + 26);
    }

    // Every stamp of the log moved `seconds` back.
    void age_log(std::time_t seconds)
    {
        std::string aged;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);)
            aged += local_timestamp(*parse_timestamp(line.substr(0, 25)) - seconds) +
                    line.substr(25) + "\n";
        std::ofstream(log, std::ios::binary | std::ios::trunc) << aged;
    }

    // Public: the table's steps below reach them through a reference.
public:
    fake_ftps_server server;
    local_tree tree;
    std::string password = "secreto";
    const fs::path local = tree.root() / "Actual";
    const fs::path log = tree.root() / "registro.log";
    const fs::path pid_file = tree.root() / "pid";
};

TEST_F(Program, ExitStatusFollowsTheVerdictOnlyWhenAskedTo)
{
    struct night_case {
        const char* name;
        std::function<void(Program&)> arrange;
        int by_verdict;
        const char* verdict_words;
    };
    const night_case nights[] = {
        {"correct", [](Program&) {}, 0, "; resultado: correcto"},
        {"a store refused",
         [](Program& t) { t.server.script("STOR b.bak", {.reply = "550 No.", .times = 2}); }, 3,
         "; resultado: con fallos"},
        {"login refused", [](Program& t) { t.password = "otra"; }, 4,
         "; resultado: sin sesi\u00f3n (530 Login incorrect.)"},
    };
    for (const auto& n : nights) {
        SCOPED_TRACE(n.name);
        password = "secreto";
        n.arrange(*this);
        for (const bool asked : {false, true}) {
            const result r = night(asked ? "EXIT_STATUS_BY_VERDICT = s\u00ed\n" : "");
            const int expected = asked ? n.by_verdict : 0;
            EXPECT_EQ(r.status, expected) << r.output;
            const std::string record = end_record();
            EXPECT_TRUE(record.starts_with("--- Fin, estado de salida " +
                                           std::to_string(expected) + ": "))
                << record;
            EXPECT_TRUE(record.ends_with(n.verdict_words)) << record;
        }
    }
}

TEST_F(Program, EstadoReadsTheLastNightOffTheLog)
{
    // No log at all, then an empty one.
    result r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "[ERROR] No hay registro: " + log.string() + " no existe\n");
    std::ofstream(log, std::ios::binary).flush();
    r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "[ERROR] El registro " + log.string() + " no tiene ninguna ejecuci\u00f3n\n");

    // A correct night.
    night();
    r = estado();
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string start = read_file(log).substr(read_file(log).rfind("--- Inicio") - 26, 25);
    const std::string end = end_record();
    const std::string counts =
        end.substr(end.find(": ") + 2, end.find("; ejecuci\u00f3n") - end.find(": ") - 2);
    EXPECT_EQ(r.output, "\u00daltima ejecuci\u00f3n: " + start + " (hace 0 minutos)\n" +
                            "Fin: " + read_file(log).substr(read_file(log).rfind("--- Fin") - 26, 25) +
                            "\nResultado: correcto\n" + counts + "\n" +
                            "[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente\n");
    EXPECT_TRUE(counts.starts_with("2 subidos, 0 fallidos, 2 eliminados, 0 conservados; ")) << counts;

    // The same night three days ago: too old for 26 hours, and for 48.
    age_log(3 * 86400);
    for (const std::string hours : {"", "48"}) {
        r = estado(hours);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("[ERROR] La \u00faltima ejecuci\u00f3n fue hace 3 d\u00edas: hace "
                                "m\u00e1s de " +
                                (hours.empty() ? "26" : hours) + " horas\n"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_EQ(estado("100").status, 0);

    // A night with a refused store: its file among the failures.
    server.script("STOR b.bak", {.reply = "550 Permiso denegado.", .times = 1});
    night();
    r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nResultado: con fallos\n1 subidos, 1 fallidos, 1 eliminados, "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nFallos:\n  ["), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("b.bak (0.00 MB)... \u2717 550 Permiso denegado.\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(r.output.ends_with(
        "[ERROR] La \u00faltima ejecuci\u00f3n no termin\u00f3 correctamente\n"))
        << r.output;
}

TEST_F(Program, EstadoOnARunCutShortByAKill)
{
    // Killed while the server holds back the second store's final reply.
    const fs::path pid = pid_file;
    const auto stores = std::make_shared<int>(0);
    for (const char* store : {"STOR a.bak", "STOR b.bak"})
        server.script(store, {.before_reply = [pid, stores] {
                                  if (++*stores == 2)
                                      ::kill(std::stoi(read_file(pid)), SIGKILL);
                              },
                              .times = 1});
    const result killed = night();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(read_file(log).find("--- Fin"), std::string::npos) << read_file(log);

    const result r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nFin: no consta: se cort\u00f3 (apag\u00f3n, tarea detenida) o "
                            "sigue en curso\nResultado: cortado\n"),
              std::string::npos)
        << r.output;

    // A power cut in the middle of its last line; the next night fails.
    const std::string cut = read_file(log);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << cut.substr(0, cut.size() - 5);
    server.script("STOR b.bak", {.reply = "550 No.", .times = 1});
    night();
    const std::string text = read_file(log);
    EXPECT_EQ(text.find(cut.substr(0, cut.size() - 5) + "\n"), 0u) << "a line of its own";
    const result next = estado();
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.output.find("\nResultado: con fallos\n"), std::string::npos) << next.output;
}

// The night began in what is now LOG_FILE.1 and ended in LOG_FILE.
TEST_F(Program, EstadoFollowsARunIntoTheRolledOverFile)
{
    night();
    const std::string text = read_file(log);
    const std::size_t cut = text.find('\n', text.find("Conectando")) + 1;
    fs::path older = log;
    older += ".1";
    std::ofstream(older, std::ios::binary) << text.substr(0, cut);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text.substr(cut);

    const result r = estado();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nResultado: correcto\n2 subidos, "), std::string::npos) << r.output;
}

TEST_F(Program, EstadoWithoutALogFileSetting)
{
    tree.write("respaldo.conf", "FTP_HOST = h\nFTP_PASS = x\n");
    const std::string command = "SUBIR_RESPALDO_CONF='" + (tree.root() / "respaldo.conf").string() +
                                "' '" + SUBIR_RESPALDO_BINARY + "' --estado > '" +
                                (tree.root() / "salida.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(tree.root() / "salida.txt"),
              "[ERROR] No hay registro que leer: LOG_FILE no est\u00e1 definido en la "
              "configuraci\u00f3n\n");
}
#endif

}  // namespace
}  // namespace subir
