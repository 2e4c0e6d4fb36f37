// One entry per run in the Windows Event Log (Application), under the
// program's own event source "subir-respaldo", so that a failed night
// shows where administrators look, with or without LOG_FILE. Nothing on
// other platforms.
#pragma once

#include <string_view>

#include "log/verdict.h"

namespace subir {

// The source's name, as instalar.cmd registers it.
inline constexpr const wchar_t* event_source_name = L"subir-respaldo";

// Information for a correct run, a warning for one with failures or
// cancelled, an error for one without a session; `text` is the end
// record. Whatever goes wrong here is ignored: the run is over.
void report_to_event_log(verdict of, std::string_view text);

// A warning entry: the log file could not be written (said once a run).
void report_log_trouble_to_event_log(std::string_view text);

}  // namespace subir
