#include "base/console_events.h"

namespace subir::console_events {

// A stop request here is SIGTERM, which the event loop takes as it takes
// Ctrl+C; the process's end is its own to make, and nothing waits for it.
void watch() {}

void run_ended() {}

}  // namespace subir::console_events
