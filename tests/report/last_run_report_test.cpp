// --estado on logs as real machines leave them (runs killed, runs at
// once, earlier versions, damage): each case is a log file, the clock, and
// the exact report and exit status.
#include "report/last_run_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <utility>

#include "local_tree.h"
#include "log/run_log.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

// Logs as the program writes them, at moments around a fixed clock.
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

TEST(LastRunReport, EstadoReportsWhatTheLogTells)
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
        const int exit_status = exit_code(report_last_run(out(), log, row.hours, now));
        std::string expected = row.expected;
        if (const auto at = expected.find("{log}"); at != std::string::npos)
            expected.replace(at, 5, log.string());
        EXPECT_EQ(console.text(), expected);
        EXPECT_EQ(exit_status, row.status);
    }
}

// The bounds: a line past the longest kept is skipped as damaged, and the
// look back for a run stops after so many bytes.
TEST(LastRunReport, EstadoReadsInBoundedMemory)
{
    using namespace report;
    local_tree tree;
    const fs::path log = tree.root() / "registro.log";
    const log_bounds bounds{.longest_line = 4096, .read_back = 2 * 1024 * 1024};
    const std::string garbage(5000, 'x');
    const auto estado = [&](const std::string& text) {
        std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
        captured_console console;
        const int exit_status = exit_code(report_last_run(out(), log, 26, now, bounds));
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

// The bounds --estado runs with: lines of up to 1 MiB are read, a longer
// one is damage; a run is looked for in the last 64 MiB of the log. Each
// row puts the night just inside a bound or just past it.
TEST(LastRunReport, EstadoWithItsOwnBounds)
{
    using namespace report;
    local_tree tree;
    const fs::path log = tree.root() / "registro.log";
    const std::size_t mebibyte = 1024 * 1024;
    const std::string ok = "[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente\n";
    // Filler lines of the run's own kind, `bytes` of them in all, give or take a line.
    const auto filler = [](std::size_t bytes) {
        const std::string one = line(ago(5), "[OK] relleno " + std::string(1000, '.'));
        std::string text;
        text.reserve(bytes + one.size());
        while (text.size() < bytes)
            text += one;
        return text;
    };
    const std::string the_night = night(ago(6), "100-1", "correcto");
    const struct {
        const char* name;
        std::string after_the_night;
        int status;
        std::string last_line;
    } rows[] = {
        {"a line of 1 MiB", std::string(mebibyte, 'x') + "\n", 0, ok},
        {"a line one byte longer", std::string(mebibyte + 1, 'x') + "\n", 1,
         "[ERROR] El registro tiene 1 l\u00ednea(s) da\u00f1ada(s) de m\u00e1s de 1 MiB "
         "despu\u00e9s de ese inicio, que podr\u00edan ocultar una ejecuci\u00f3n posterior\n"},
        {"63 MiB of lines", filler(63 * mebibyte), 0, ok},
        {"64 MiB of lines", filler(64 * mebibyte), 1,
         "[ERROR] El registro " + log.string() +
             " no tiene ninguna ejecuci\u00f3n en sus \u00faltimos 64 MiB\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(log, std::ios::binary | std::ios::trunc) << the_night + row.after_the_night;
        captured_console console;
        const int exit_status = exit_code(report_last_run(out(), log, 26, now));
        EXPECT_EQ(exit_status, row.status);
        EXPECT_TRUE(console.text().ends_with(row.last_line)) << console.text().substr(0, 2000);
    }
}

}  // namespace
}  // namespace subir
