// The log file (LOG_FILE): every console line, appended with the local time
// it was written, between a start record and an end record.
//
// A scheduled run has no one watching its console; the log is what is left
// of it the next morning. Each line is one append, flushed at once, so a
// run that is killed leaves every line it completed. A progress line is
// written whole when its end ("✓" or "✗ ...") arrives: the part before the
// transfer is not written on its own, so a killed run's log stops at the
// last complete line and has no end record. Nothing that goes wrong with
// the log after it is opened disturbs the run; the console goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/console.h"
#include "run/settings.h"

namespace subir {

class run_log final : public console_copy {
public:
    // What the records announce: a night's run, or a set-up check
    // (--comprobar), which a reader of the log must not take for a run.
    enum class session_kind { run, check };

    // Past this size the file becomes LOG_FILE + ".1" (replacing an older
    // one) and a new file is begun, so the two never hold more than twice it.
    static constexpr std::uintmax_t default_size_cap = 10 * 1024 * 1024;

    // Opens `path` for appending, creating it when absent. Throws
    // settings_error when it cannot: a run whose log cannot be kept does
    // not start.
    explicit run_log(std::filesystem::path path, std::uintmax_t size_cap = default_size_cap);
    ~run_log();
    run_log(const run_log&) = delete;
    run_log& operator=(const run_log&) = delete;

    // The start record (never the password); from here on the console's
    // lines come here too.
    void begin(const ftp_config& config, session_kind kind = session_kind::run);
    void take(std::string_view console_text) override;
    // The end record: the counts of the run (none for a check) and how
    // long it took. The console's lines stop coming here.
    void end(int exit_status);

private:
    void append(std::string_view text);
    void roll_over();

    std::filesystem::path path_;
    std::uintmax_t size_cap_;
    std::ofstream file_;
    std::uintmax_t size_ = 0;
    std::string pending_;  // console text not yet ended by a line break
    std::chrono::steady_clock::time_point started_;
    session_kind kind_ = session_kind::run;
};

// The version the start record names.
extern const char* const program_version;

// Local ISO 8601 time with the offset from UTC: 2026-12-15T02:00:03+01:00.
std::string local_timestamp(std::time_t when);

}  // namespace subir
