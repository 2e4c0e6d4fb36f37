// The console's own stop requests on Windows: its window closed, the
// system shutting down. Each ends the run as Ctrl+C does (the cancel line,
// QUIT, the end record), where Windows would otherwise end the process on
// the spot. Ctrl+C and SIGTERM themselves are the event loop's (event_loop.h).
#pragma once

#include <chrono>

namespace subir::console_events {

// How long a console's close or a shutdown is held off while the run ends
// itself; Windows ends the process 5 s after a close in any case.
inline constexpr std::chrono::milliseconds hold_limit{4'900};

// Starts taking the console's close and the system's shutdown as a stop
// request (interrupt::request_stop), and a user's logoff as nothing: the
// nightly run, a process of its own account, must not end because someone
// else logs off. Nothing on other platforms.
void watch();

// The run has written its end (its end record, its exit status decided):
// a close or shutdown held off for it may now let the process go.
void run_ended();

#ifdef _WIN32
// What the handler does with one console event (CTRL_CLOSE_EVENT, ...), as
// the system's own thread runs it: whether it took the event. For tests,
// since no program can send a console the close or shutdown events.
bool handle_event(unsigned long event);
#endif

}  // namespace subir::console_events
