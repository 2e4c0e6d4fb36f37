// The last night's run as its log tells it, for --estado: read off the
// LOG_FILE (and LOG_FILE.1 when the run began before the rollover), never
// from the server.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/verdict.h"

namespace subir {

struct last_run {
    std::string started;                 // the start record's time stamp, as written
    std::optional<std::time_t> started_at;
    std::optional<std::string> ended;    // the end record's time stamp; none: cut short
    std::string end_record;              // "--- Fin, ...", without its stamp
    // Read off the end record; none for an end record of an older version
    // that names no verdict.
    std::optional<verdict> outcome;
    std::string counts;                  // "7 subidos, ..., 0 conservados; duración 0:14:38"
    // The run's lines that tell of a failure ("[ERROR] ...", "... ✗ ...",
    // "[✗] ..."), without their stamps.
    std::vector<std::string> failures;
};

// Whether a start record is that of a check run (--comprobar), which is no
// night's run and is passed over.
bool is_check_run(std::string_view start_record);

// The last run that the log lines (oldest first, stamps included) hold;
// none when they hold no start record.
std::optional<last_run> find_last_run(const std::vector<std::string>& log_lines);

// The lines of LOG_FILE.1 (when it exists) and then of LOG_FILE; none when
// LOG_FILE itself is missing.
std::optional<std::vector<std::string>> read_log_lines(const std::filesystem::path& log_file);

// "2026-12-15T02:00:03+01:00" as a moment; none for a text of another form.
std::optional<std::time_t> parse_timestamp(std::string_view stamp);

}  // namespace subir
