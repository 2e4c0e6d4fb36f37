// The log file (LOG_FILE): every console line, appended with the local time
// it was written, between a start record and an end record.
//
// A scheduled run has no one watching its console; the log is what is left
// of it the next morning. Each line is one append, flushed at once, so a
// run that is killed leaves every line it completed. A progress line is
// written whole when its end ("✓" or "✗ ...") arrives: the part before the
// transfer is not written on its own, so a killed run's log stops at the
// last complete line and has no end record. Every line begins a line of
// the file: after a line left without its end (a run killed mid-write, a
// full disk) a line break comes first, so the next record is found where
// it belongs. Nothing that goes wrong with the log after it is opened
// disturbs the run or its verdict: the console says so once, the Event Log
// too, and the run goes on.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/console.h"
#include "log/log_file.h"

namespace subir {

class run_log final : public console_copy {
public:
    // Past this size the file becomes LOG_FILE + ".1" (replacing an older
    // one) and a new file is begun, so the two never hold more than twice it.
    static constexpr std::uintmax_t default_size_cap = 10 * 1024 * 1024;

    // Opens `path` for appending, creating it when absent, as log_file
    // allows. Throws a failure, naming the path, when it cannot: a run
    // whose log cannot be kept does not start.
    explicit run_log(std::filesystem::path path, std::uintmax_t size_cap = default_size_cap);
    ~run_log();
    run_log(const run_log&) = delete;
    run_log& operator=(const run_log&) = delete;

    // The start record (run_records.h, never the password); from here on
    // the console's lines come here too.
    void begin(std::string_view start_record);
    void take(std::string_view console_text) override;
    // The end record (run_records.h); the console's lines stop coming
    // here.
    void end(std::string_view end_record);

private:
    void append(std::string_view text);
    void roll_over();
    void write(const std::string& line);
    void report_trouble(const std::string& reason);

    std::filesystem::path path_;
    std::uintmax_t size_cap_;
    std::unique_ptr<log_file> file_;
    std::uintmax_t size_ = 0;
    // The file's last byte is not a line break (or may not be).
    bool line_open_ = false;
    bool trouble_reported_ = false;
    std::string pending_;  // console text not yet ended by a line break
};

// Local ISO 8601 time with the offset from UTC: 2026-12-15T02:00:03+01:00.
std::string local_timestamp(std::time_t when);

}  // namespace subir
