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
#include "test_session.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

// The first three stamps name one moment in different zones: 02:00:03 less one hour, 22:00:03 of
// the day before plus three, and 06:30:03 less five and a half all give 01:00:03 UTC.
TEST(LastRun, TimeStampsReadBackToTheMomentTheyWereWrittenAt)
{
    const std::time_t moment = 1'797'296'403;  // 2026-12-15T01:00:03Z
    EXPECT_EQ(parse_timestamp("2026-12-15T02:00:03+01:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-14T22:00:03-03:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-15T06:30:03+05:30"), moment);
    // This round trip holds in whatever zone the machine running the test is set to.
    EXPECT_EQ(parse_timestamp(local_timestamp(moment)), moment);
    // Each is refused for one reason: a space where the T belongs, a month 13, an offset without
    // its colon, and a word with no stamp in it. The result tests as false, so callers must check
    // it before dereferencing.
    for (const char* bad : {"2026-12-15 02:00:03+01:00", "2026-13-15T02:00:03+01:00",
                            "2026-12-15T02:00:03+0100", "anterior"})
        EXPECT_FALSE(parse_timestamp(bad)) << bad;
}

#ifndef _WIN32
std::string read_file(const fs::path& path)
{
    // A missing file reads as an empty string, which lets estado() compare the log before and
    // after even when there is none yet.
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

class Program : public ::testing::Test {
protected:
    // A status of -1 stays when the command neither exited nor was ended by a signal.
    struct result {
        int status = -1;
        std::string output;
    };

    // The program with the settings below plus `extra` lines.
    result run(const std::string& arguments = "", const std::string& extra = "")
    {
        // The settings are rewritten on every run, so a test changes the next run just by changing
        // `password`. LOG_FILE is relative, yet `log` expects it under tree.root(): the program
        // must resolve it against the folder of the settings file, not the working directory.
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
        // `wait $!` makes the shell exit with the program's own status, and a shell reports a
        // child killed by a signal as 128 plus its number, so SIGKILL gives 137 through the first
        // branch. The last branch covers the shell itself being killed.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        r.output = read_file(output);
        return r;
    }

    result night(const std::string& extra = "")
    {
        // Written anew each night because a file that was uploaded is then deleted locally;
        // without this a second night would find nothing to send.
        tree.write("Actual/a.bak", "uno");
        tree.write("Actual/b.bak", "dos");
        return run("", extra);
    }

    result estado(const std::string& hours = "")
    {
        // Commands pile up in the transcript across runs, so an unchanged count shows that this
        // run sent none.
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
        // The final newline goes first, so that rfind stops at the one before the last line; with
        // a single line, npos + 1 wraps to 0. The 26 are the 25 characters of the stamp and a
        // space. The log must not be empty, as pop_back needs a character.
        std::string text = read_file(log);
        text.pop_back();
        return text.substr(text.rfind('\n') + 1 + 26);
    }

    // Every stamp of the log moved `seconds` back.
    void age_log(std::time_t seconds)
    {
        std::string aged;
        // The log is read whole before it is truncated below. Each line must begin with a valid
        // 25-character stamp, since the parsed result is dereferenced unchecked.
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
    // These paths are built from tree.root(), so `tree` must stay declared above them.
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
    // The refused store is scripted twice because each case runs two nights; with one refusal the
    // second night would succeed and return 0, not 3.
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
        // Undoes the wrong password a previous case may have left, whatever the order of the
        // table.
        password = "secreto";
        n.arrange(*this);
        for (const bool asked : {false, true}) {
            const result r = night(asked ? "EXIT_STATUS_BY_VERDICT = s\u00ed\n" : "");
            const int expected = asked ? n.by_verdict : 0;
            EXPECT_EQ(r.status, expected) << r.output;
            // The record must carry the status the process really returned, while its verdict
            // words stay the same whether or not the status follows them.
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
    // Creates the file with nothing in it.
    std::ofstream(log, std::ios::binary).flush();
    r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "[ERROR] El registro " + log.string() + " no tiene ninguna ejecuci\u00f3n\n");

    // A correct night.
    night();
    r = estado();
    EXPECT_EQ(r.status, 0) << r.output;
    // Stepping back 26 from the record's text lands on its stamp, and 25 characters leave out the
    // space. rfind picks the latest run.
    const std::string start = read_file(log).substr(read_file(log).rfind("--- Inicio") - 26, 25);
    const std::string end = end_record();
    // Takes what lies between the first ": " and "; ejecución". Both the start and the length
    // allow for the two characters of ": ", so the text begins at "2 subidos".
    const std::string counts =
        end.substr(end.find(": ") + 2, end.find("; ejecuci\u00f3n") - end.find(": ") - 2);
    EXPECT_EQ(r.output, "\u00daltima ejecuci\u00f3n: " + start + " (hace 0 minutos)\n" +
                            "Fin: " + read_file(log).substr(read_file(log).rfind("--- Fin") - 26, 25) +
                            "\nResultado: correcto\n" + counts + "\n" +
                            "[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente\n");
    EXPECT_TRUE(counts.starts_with("2 subidos, 0 fallidos, 2 eliminados, 0 conservados; ")) << counts;

    // The same night three days ago: too old for 26 hours, and for 48.
    age_log(3 * 86400);
    // Three days are 72 hours, over both limits; an empty argument falls back to 26. With 100 the
    // same night passes.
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
    // This night is stamped now, so age no longer matters and the status of 1 comes from the
    // refused store alone.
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
    // Both handlers share one count, so the kill falls on the second store whichever file is sent
    // first.
    const auto stores = std::make_shared<int>(0);
    for (const char* store : {"STOR a.bak", "STOR b.bak"})
        server.script(store, {.before_reply = [pid, stores] {
                                  // The shell writes the pid just after launching the program,
                                  // well ahead of the second store; stoi ignores the newline echo
                                  // adds.
                                  if (++*stores == 2)
                                      ::kill(std::stoi(read_file(pid)), SIGKILL);
                              },
                              .times = 1});
    const result killed = night();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    // SIGKILL cannot be handled, so the program has no chance to write its end record.
    ASSERT_EQ(read_file(log).find("--- Fin"), std::string::npos) << read_file(log);

    const result r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nFin: no consta: se cort\u00f3 (apag\u00f3n, tarea detenida) o "
                            "sigue en curso\nResultado: cortado\n"),
              std::string::npos)
        << r.output;

    // A power cut in the middle of its last line; the next night fails.
    const std::string cut = read_file(log);
    // Dropping five bytes removes the newline and the end of the last line.
    std::ofstream(log, std::ios::binary | std::ios::trunc) << cut.substr(0, cut.size() - 5);
    server.script("STOR b.bak", {.reply = "550 No.", .times = 1});
    night();
    const std::string text = read_file(log);
    // Position 0 means the old text is intact and the next run put a newline after it before its
    // own record.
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
    // The cut falls just after the "Conectando" line, leaving the start record in the older file
    // and the counts in the current one; the report needs both.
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
    // Written by hand because run() always sets LOG_FILE. The host is never contacted, so any name
    // will do.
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
