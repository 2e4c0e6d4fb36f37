// The last night's run as its log tells it, for --estado: read off the
// LOG_FILE (and LOG_FILE.1 when the run began before the rollover), never
// from the server, from the end backwards and in bounded memory.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_lines.h"
#include "log/verdict.h"

namespace subir {

struct last_run {
    std::string started;                 // the start record's time stamp, as written
    std::optional<std::time_t> started_at;
    std::optional<std::string> ended;    // its own end record's time stamp; none: cut short
    // Read off the end record; none for an end record of an older version
    // that names no verdict.
    std::optional<verdict> outcome;
    std::string counts;                  // "7 subidos, ..., 0 conservados; duración 0:14:38"
    // The run's lines that tell of a failure ("[ERROR] ...", "... ✗ ...",
    // "[✗] ..."), without their stamps: the first `failures_kept`, and how
    // many more there were, each with the line of what to do about it that
    // followed it, when there was one. Lines written while another run was under way
    // in the same log are not taken: nothing tells whose they are.
    std::vector<std::string> failures;
    std::size_t more_failures = 0;
};

// What --estado learns from the log.
struct log_reading {
    // The last run that started, not counting checks (--comprobar) and runs
    // refused because another held the local folder ("ocupado").
    std::optional<last_run> run;
    // Refused runs passed over: after `run`'s start, or all of them when
    // there is no `run`.
    std::size_t refused_runs = 0;
    // Lines longer than the bound, skipped, after `run`'s start: one of
    // them may hide a later start record.
    std::size_t damaged_lines = 0;
    // No run was found in the part of the log that the bound lets be read.
    bool read_back_exhausted = false;
};

constexpr std::size_t failures_kept = 20;

// Whether a start record is that of a check run (--comprobar), which is no
// night's run and is passed over.
bool is_check_run(std::string_view start_record);

// Reads LOG_FILE.1 (when it exists) and then LOG_FILE; none when LOG_FILE
// itself is not there (or is no regular file). A record is read wherever it
// starts, also after a line that a killed run left without its end; a
// start record is answered by the end record with its run identity (by the
// next end record, for records of an earlier version without one).
std::optional<log_reading> read_last_run(const std::filesystem::path& log_file,
                                         const log_bounds& bounds = {});

// "2026-12-15T02:00:03+01:00" as a moment; none for a text of another form.
std::optional<std::time_t> parse_timestamp(std::string_view stamp);

}  // namespace subir
