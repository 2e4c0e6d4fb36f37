// The --estado report: what the log tells of the last night's run, in a
// few lines for the person or the monitoring check that asks, and an exit
// status that a scheduler can act on. Never connects, never writes.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>

#include "base/exit_status.h"
#include "base/console.h"
#include "log/log_lines.h"

namespace subir {

// What LOG_FILE (none: not set) tells of the last night's run, printed to
// `to`. Returns the exit status: 0 only when that run ended correct,
// started less than `max_age_hours` before `now` (not more than five
// minutes after it), and no damaged line after its start could hide a
// later one.
exit_status report_last_run(console& to, const std::optional<std::filesystem::path>& log_file,
                    int max_age_hours, std::time_t now, const log_bounds& bounds = {});

}  // namespace subir
