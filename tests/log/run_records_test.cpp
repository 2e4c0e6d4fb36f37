// The log's records as they are written, and as --estado reads them back:
// the writer and the reader share their marks, so what one run wrote is
// what the next morning's report finds.
#include "log/run_records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "local_tree.h"
#include "log/last_run.h"
#include "log/run_identity.h"
#include "log/run_log.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace subir::testing;

night_summary night_of(verdict outcome, int exit_status, run_counts counts,
                       std::chrono::seconds duration, std::string reason = {})
{
    night_summary night;
    night.outcome = outcome;
    night.exit_status = static_cast<subir::exit_status>(exit_status);
    night.counts = counts;
    night.duration = duration;
    night.reason = std::move(reason);
    return night;
}

TEST(RunRecords, EndRecordsAreWordForWordOnOneLine)
{
    const std::string identity = "; ejecuci\u00f3n " + this_run_identity();
    const struct {
        const char* name;
        night_summary night;
        std::optional<notice_outcome> notice;
        std::string expected;
    } rows[] = {
        {"a correct night", night_of(verdict::correct, 0, {2, 0, 2, 0}, 14min + 38s), {},
         "--- Fin, estado de salida 0: 2 subidos, 0 fallidos, 2 eliminados, 0 conservados; "
         "duraci\u00f3n 0:14:38" + identity + "; resultado: correcto"},
        // Kept: stored and not removed, whether AUTO_DELETE was off or a
        // removal was refused.
        {"stored files kept", night_of(verdict::with_failures, 3, {3, 1, 1, 1}, 3723s),
         {},
         "--- Fin, estado de salida 3: 3 subidos, 1 fallidos, 1 eliminados, 2 conservados; "
         "duraci\u00f3n 1:02:03" + identity + "; resultado: con fallos"},
        // A multi-line reply stays on the record's one line.
        {"a reason with a line break",
         night_of(verdict::no_session, 4, {}, 100h, "530 Uno.\r\n530 Dos."), {},
         "--- Fin, estado de salida 4: 0 subidos, 0 fallidos, 0 eliminados, 0 conservados; "
         "duraci\u00f3n 100:00:00" + identity +
             "; resultado: sin sesi\u00f3n (530 Uno.\\x0D\\x0A530 Dos.)"},
        {"a notice sent", night_of(verdict::correct, 0, {}, 0s),
         notice_outcome{"hc-ping.com", std::nullopt},
         "--- Fin, estado de salida 0: 0 subidos, 0 fallidos, 0 eliminados, 0 conservados; "
         "duraci\u00f3n 0:00:00" + identity +
             "; resultado: correcto; aviso enviado a hc-ping.com"},
        {"a notice not sent after a reason",
         night_of(verdict::busy, 5, {}, 0s, "Ya hay otra"),
         notice_outcome{"h\x1b", "el servidor respondi\u00f3 500 (2 intentos)"},
         "--- Fin, estado de salida 5: 0 subidos, 0 fallidos, 0 eliminados, 0 conservados; "
         "duraci\u00f3n 0:00:00" + identity +
             "; resultado: ocupado (Ya hay otra); aviso no enviado a h\\x1B (el servidor "
             "respondi\u00f3 500 (2 intentos))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(end_record(row.night, row.notice), row.expected);
    }
    // A part of a second does not count.
    EXPECT_EQ(check_end_record(exit_status::failure, 61s + 999ms),
              "--- Fin de comprobaci\u00f3n, estado de salida 1; duraci\u00f3n 0:01:01" + identity);
}

// Each kind of night, written as a run writes it, read back by --estado's
// reader: its verdict, its counts, and a check or a refused run passed
// over. A server's text that imitates a record's parts supplies none.
TEST(RunRecords, WhatARunWritesIsWhatTheReaderFinds)
{
    ftp_config config;
    config.FTP_HOST = "ftp.example";
    config.LOCAL_FOLDER = "/l";
    const run_counts counts{2, 1, 1, 0};
    const std::string counts_words =
        "2 subidos, 1 fallidos, 1 eliminados, 1 conservados; duraci\u00f3n 0:00:07";
    local_tree tree;
    const fs::path log = tree.root() / "registro.log";
    const auto stamped = [](const std::string& record) {
        return local_timestamp(std::time(nullptr)) + " " + record + "\n";
    };
    const struct {
        const char* name;
        night_summary night;
        std::optional<notice_outcome> notice;
    } rows[] = {
        {"correct", night_of(verdict::correct, 0, counts, 7s), {}},
        {"with failures, a reason that imitates the record",
         night_of(verdict::with_failures, 3, counts, 7s,
                  "550 x; ejecuci\u00f3n 1-1; resultado: correcto"),
         {}},
        {"without a session, a notice not sent", night_of(verdict::no_session, 4, counts, 7s),
         notice_outcome{"h", "x; resultado: correcto"}},
        {"cancelled, a notice sent", night_of(verdict::cancelled, 130, counts, 7s),
         notice_outcome{"h", std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(log, std::ios::binary | std::ios::trunc)
            << stamped(start_record(config)) << stamped("[1/2] a.bak (0.00 MB)... \u2713")
            << stamped(end_record(row.night, row.notice))
            << stamped(check_start_record(config)) << stamped(check_end_record(exit_status::success, 1s));
        const auto reading = read_last_run(log);
        ASSERT_TRUE(reading && reading->run);
        EXPECT_TRUE(reading->run->ended.has_value());
        EXPECT_EQ(reading->run->outcome, row.night.outcome);
        EXPECT_EQ(reading->run->counts, counts_words);
    }
    EXPECT_TRUE(is_check_run(check_start_record(config)));
    EXPECT_FALSE(is_check_run(start_record(config)));

    // A run refused for a busy folder is no night's answer.
    std::ofstream(log, std::ios::binary | std::ios::trunc)
        << stamped(start_record(config))
        << stamped(end_record(night_of(verdict::busy, 5, {}, 0s), std::nullopt));
    const auto reading = read_last_run(log);
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->run.has_value());
    EXPECT_EQ(reading->refused_runs, 1u);
}

}  // namespace
}  // namespace subir
