// The log file: the console's lines, stamped, between a start and an end
// record; never the password; a file that cannot be opened stops the run
// before it starts; the rollover keeps whole lines under the cap. What the
// log is opened through (links, FIFOs, devices) and a disk that fills are
// in run_log_posix_test.cpp and run_log_windows_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "base/version.h"
#include "local_tree.h"
#include "log/run_identity.h"
#include "log/run_log.h"
#include "log/verdict.h"
#include "report/status_printer.h"
#include "run/run_driver.h"
#include "run_log_fixture.h"
#include "settings/settings_file.h"
#include "test_session.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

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
