// The log file: the console's lines, stamped, between a start and an end
// record; never the password; a file that cannot be opened stops the run
// before it starts; the rollover keeps whole lines under the cap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/version.h"
#include "local_tree.h"
#include "report/run_identity.h"
#include "report/run_log.h"
#include "report/status_printer.h"
#include "report/verdict.h"
#include "run/run_driver.h"
#include "settings/settings_file.h"
#include "test_session.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The lines of a log file without their stamps; a test failure for a line
// that does not begin with one.
strings unstamped_lines(const fs::path& path)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
    const std::string text = read_file(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is whole";
    strings lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const bool stamped = line.size() >= 26 && std::regex_match(line.substr(0, 26), stamp);
        EXPECT_TRUE(stamped) << line;
        lines.push_back(stamped ? line.substr(26) : line);
    }
    return lines;
}

class RunLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        interrupt::clear();
        fs::create_directories(local_folder);
        config.LOCAL_FOLDER = local_folder.string();
    }

    // The names of the local files in the order of the upload.
    strings write_two_files()
    {
        tree.write("Actual/a.txt", "a");
        tree.write("Actual/b.txt", "bb");
        strings names;
        const subir::local_folder folder(local_folder);
        for (const auto& relative : list_files(folder, [](native_view, const std::string&) {}))
            names.push_back(fs::path(relative).filename().string());
        return names;
    }

    // Public: the table's steps below reach them through a reference.
public:
    local_tree tree;
    const fs::path local_folder = tree.root() / "Actual";
    const fs::path log_path = tree.root() / "registro.log";
    fake_ftps_server server;
    captured_console console;
    ftp_config config = config_for(server);
};

TEST_F(RunLog, HoldsTheConsoleLinesBetweenStartAndEndButNeverThePassword)
{
    struct run_case {
        const char* name;
        std::function<void(RunLog&, const strings& names)> prepare;
        std::string end_counts;
        std::string masked;  // a text the log holds with the password masked in it
    };
    // Servers that quote what they were sent: the password comes back in
    // their replies, and reaches the log masked.
    const std::vector<run_case> cases = {
        {"normal run", [](RunLog&, const strings&) {},
         "2 subidos, 0 fallidos, 2 eliminados, 0 conservados"},
        {"a store refused, the reply quoting the password",
         [](RunLog& t, const strings& names) {
             t.server.script("STOR " + names[1],
                             {.reply = "550 Permiso denegado a ftpbrax:secreto.", .times = 1});
         },
         "1 subidos, 1 fallidos, 1 eliminados, 0 conservados",
         "\u2717 550 Permiso denegado a ftpbrax:********."},
        {"login refused, the reply quoting the password",
         [](RunLog& t, const strings&) {
             t.config.FTP_PASS = "clave-equivocada";
             t.server.script("PASS clave-equivocada",
                             {.reply = "530 La clave clave-equivocada no vale.", .times = 1});
         },
         "0 subidos, 0 fallidos, 0 eliminados, 0 conservados",
         "[ERROR] 530 La clave ******** no vale."},
        // The progress line left open by Ctrl+C is ended by the handler's
        // line break, in the log as on the console.
        {"Ctrl+C during the second store",
         [](RunLog& t, const strings& names) {
             t.server.script("STOR " + names[1],
                             {.final_reply_delay = std::chrono::milliseconds(100),
                              .before_reply = [] { interrupt::request(); },
                              .times = 1});
         },
         "1 subidos, 0 fallidos, 0 eliminados, 1 conservados"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log_path);
        console.reset();
        config.FTP_PASS = "secreto";
        c.prepare(*this, write_two_files());

        {
            status_printer status;
            run_log log(log_path);
            log.begin(start_record(config));
            subir::main(config, status, test_timeout);
            log.end(status.end_record(exit_status::success));
        }

        const strings logged = unstamped_lines(log_path);
        ASSERT_GE(logged.size(), 3u);
        EXPECT_EQ(strings(logged.begin() + 1, logged.end() - 1), console.lines());
        EXPECT_EQ(logged.front(), "--- Inicio: subir-respaldo " + std::string(program_version) +
                                      "; ejecuci\u00f3n " + this_run_identity() + "; servidor " + server.host() + ":" +
                                      std::to_string(server.port()) + "; usuario ftpbrax; local " +
                                      config.LOCAL_FOLDER + "; remoto /ftpbrax");
        EXPECT_TRUE(logged.back().starts_with("--- Fin, estado de salida 0: " + c.end_counts +
                                              "; duración 0:00:0"))
            << logged.back();
        EXPECT_NE(logged.back().find("; ejecuci\u00f3n " + this_run_identity() + "; resultado: "),
                  std::string::npos)
            << logged.back();
        const std::string log_text = read_file(log_path);
        EXPECT_EQ(log_text.find(config.FTP_PASS), std::string::npos) << log_text;
        EXPECT_EQ(console.text().find(config.FTP_PASS), std::string::npos);
        EXPECT_NE(log_text.find(c.masked), std::string::npos) << log_text;
        // Lines written after the run do not reach the log.
        out().line("después");
        EXPECT_EQ(read_file(log_path).find("después"), std::string::npos);
        for (const auto& entry : fs::directory_iterator(local_folder))
            fs::remove(entry.path());
    }
}

TEST_F(RunLog, AppendsToWhatIsThere)
{
    std::ofstream(log_path, std::ios::binary) << "2026-12-14T02:00:00+01:00 anterior\n";
    {
        status_printer status;
        run_log log(log_path);
        log.begin(start_record(config));
        out().line("una línea");
        log.end(status.end_record(exit_status::success));
    }
    const strings lines = unstamped_lines(log_path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "anterior");
    EXPECT_EQ(lines[2], "una línea");

}

// A log whose last line has no end (a run killed in the middle of a line,
// an earlier version): the next record starts a line of its own.
TEST_F(RunLog, EveryRecordStartsALineOfItsOwn)
{
    std::ofstream(log_path, std::ios::binary) << "2026-12-14T02:00:00+01:00 [1/2] a.txt (0.00 MB)... ";
    {
        status_printer status;
        run_log log(log_path);
        log.begin(start_record(config));
        log.end(status.end_record(exit_status::success));
    }
    const std::string text = read_file(log_path);
    const std::size_t start = text.find("--- Inicio");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.substr(0, start - 26), "2026-12-14T02:00:00+01:00 [1/2] a.txt (0.00 MB)... \n");
    const strings lines = unstamped_lines(log_path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("--- Fin")) << lines[2];
}

#ifndef _WIN32
// Where LOG_FILE points, a night run as root appends: never through a link
// another account planted, never to a FIFO (which would block) or a device,
// and a new log is private to the account.
TEST_F(RunLog, OpensOnlyARegularFileThroughNoOneElsesLink)
{
    const fs::path target = tree.write("otro.txt", "ajeno\n");
    const auto refusal = [](const fs::path& path) -> std::string {
        try {
            run_log log(path);
        } catch (const failure& error) {
            return error.what();
        }
        return "opened";
    };
    const auto prefix = [](const fs::path& path) {
        return "No se puede abrir el archivo de registro de LOG_FILE " + path.string() + ": ";
    };
    struct open_case {
        const char* name;
        std::function<fs::path(RunLog&)> arrange;
        std::string reason;  // empty: opened
        bool needs_root = false;
    };
    const open_case cases[] = {
        {"a new file",
         [](RunLog& t) { return t.tree.root() / "nuevo.log"; }, ""},
        {"a link by another user",
         [&](RunLog& t) {
             const fs::path link = t.tree.root() / "ajeno.log";
             fs::create_symlink(target, link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             return link;
         },
         "es un enlace simb\u00f3lico de otro usuario (uid 65534), que no se sigue", true},
        {"a link by the user",
         [&](RunLog& t) {
             const fs::path link = t.tree.root() / "propio.log";
             fs::create_symlink(target, link);
             return link;
         },
         ""},
        // Relative, as the link's own folder reads it, and to a log not yet made.
        {"a relative link by the user, to a new file",
         [](RunLog& t) {
             fs::create_directories(t.tree.root() / "enlaces");
             const fs::path link = t.tree.root() / "enlaces" / "relativo.log";
             fs::create_symlink("../por-enlace.log", link);
             return link;
         },
         ""},
        {"a FIFO without a reader",
         [](RunLog& t) {
             const fs::path fifo = t.tree.root() / "fifo.log";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         "no es un archivo normal (es una FIFO, un dispositivo o una carpeta)"},
        {"a link to a device",
         [](RunLog& t) {
             const fs::path link = t.tree.root() / "nulo.log";
             fs::create_symlink("/dev/null", link);
             return link;
         },
         "no es un archivo normal (es una FIFO, un dispositivo o una carpeta)"},
        {"a folder", [](RunLog& t) { return t.tree.root(); }, "Is a directory"},
        {"a missing folder", [](RunLog& t) { return t.tree.root() / "no-existe" / "registro.log"; },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0)
            continue;
        const fs::path path = c.arrange(*this);
        const std::string result = refusal(path);
        EXPECT_EQ(result, c.reason.empty() ? "opened" : prefix(path) + c.reason);
    }
    EXPECT_EQ(read_file(target), "ajeno\n") << "only the user's own link is followed";
    EXPECT_TRUE(fs::is_regular_file(tree.root() / "por-enlace.log"));

    // Opened through the user's link: the lines land in its target.
    {
        status_printer status;
        run_log log(tree.root() / "propio.log");
        log.begin(start_record(config));
        log.end(status.end_record(exit_status::success));
    }
    EXPECT_TRUE(read_file(target).starts_with("ajeno\n")) << read_file(target);
    EXPECT_NE(read_file(target).find("--- Fin"), std::string::npos);
    // Created private, whatever the umask lets through.
    EXPECT_EQ(fs::status(tree.root() / "nuevo.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A disk that fills during the night: the console says so once, the run
// goes on, its verdict is its own, and the log picks up again with a line
// of its own when there is room.
TEST_F(RunLog, AFullDiskIsSaidOnceAndTheNightGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs takes root";
    const fs::path small = tree.root() / "lleno";
    fs::create_directories(small);
    const std::string mount = "mount -t tmpfs -o size=16k tmpfs '" + small.string() + "'";
    if (std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs here";
    const fs::path path = small / "registro.log";
    const fs::path filler = small / "relleno";
    std::ofstream(filler, std::ios::binary) << std::string(12 * 1024, 'x');
    write_two_files();
    verdict night = verdict::no_session;
    {
        status_printer status;
        run_log log(path);
        log.begin(start_record(config));
        // The disk fills with the lines of the run.
        out().line(std::string(8 * 1024, '.'));
        subir::main(config, status, test_timeout);
        fs::remove(filler);  // room again, for the end record
        log.end(status.end_record(exit_status::success));
        night = status.decide();
    }
    const std::string said = "[ERROR] No se puede escribir en el archivo de registro " +
                             path.string() + ": No space left on device; la subida sigue, "
                             "sin registro completo";
    const strings lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << console.text();
    EXPECT_EQ(night, verdict::correct);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COMPLETADO"), lines.end());
    // Every line the log holds is whole and stamped, its end record last.
    const strings logged = unstamped_lines(path);
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().starts_with("--- Fin, estado de salida 0: 2 subidos")) << logged.back();
    std::system(("umount '" + small.string() + "'").c_str());
}

#else
// NUL takes every write and keeps none: a log there is no log.
TEST_F(RunLog, OpensNoDevice)
{
    try {
        run_log log("NUL");
        ADD_FAILURE() << "opened";
    } catch (const failure& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No se puede abrir el archivo de registro de LOG_FILE NUL: no es un archivo "
                  "normal (es un dispositivo o una tuber\u00eda)");
    }
}
#endif

TEST_F(RunLog, RollsOverOnceToDotOneKeepingWholeLinesUnderTheCap)
{
    constexpr std::uintmax_t cap = 1000;
    fs::path older = log_path;
    older += ".1";
    std::ofstream(older, std::ios::binary) << "de una ejecución anterior\n";
    {
        status_printer status;
        run_log log(log_path, cap);
        log.begin(start_record(config));
        for (int n = 1; n <= 60; ++n)
            out().line("línea " + std::to_string(n));
        log.end(status.end_record(exit_status::success));
    }
    EXPECT_LE(fs::file_size(log_path), cap);
    EXPECT_LE(fs::file_size(older), cap);
    EXPECT_EQ(read_file(older).find("anterior"), std::string::npos) << "the older .1 is replaced";

    // The two files together end with the last lines of the run, in order,
    // none cut in two.
    strings lines = unstamped_lines(older);
    const strings current = unstamped_lines(log_path);
    lines.insert(lines.end(), current.begin(), current.end());
    ASSERT_GE(lines.size(), 20u);
    EXPECT_TRUE(lines.back().starts_with("--- Fin"));
    const int first = std::stoi(lines[0].substr(lines[0].find(' ') + 1));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], "línea " + std::to_string(first + static_cast<int>(i)));
    EXPECT_EQ(lines[lines.size() - 2], "línea 60");
}

TEST(LocalTimestamp, IsIsoWithTheOffsetOfTheLocalZone)
{
    const std::time_t moment = 1'797'296'403;  // 2026-12-15T01:00:03Z
    EXPECT_TRUE(std::regex_match(local_timestamp(moment),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
#ifndef _WIN32
    const char* saved = std::getenv("TZ");
    const std::string saved_zone = saved ? saved : "";
    const struct {
        const char* zone;
        std::time_t when;
        const char* expected;
    } rows[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", moment, "2026-12-15T02:00:03+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", moment - 180 * 86400, "2026-06-18T03:00:03+02:00"},
        {"<-03>3", moment, "2026-12-14T22:00:03-03:00"},
        {"<+0530>-5:30", moment, "2026-12-15T06:30:03+05:30"},
        {"UTC0", moment, "2026-12-15T01:00:03+00:00"},
    };
    for (const auto& row : rows) {
        setenv("TZ", row.zone, 1);
        tzset();
        EXPECT_EQ(local_timestamp(row.when), row.expected) << row.zone;
    }
    if (saved)
        setenv("TZ", saved_zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

}  // namespace
}  // namespace subir
