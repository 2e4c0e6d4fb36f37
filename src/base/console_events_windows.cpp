#include "base/console_events.h"

#include <condition_variable>
#include <mutex>

// After Asio's headers, which must see winsock2.h before windows.h.
#include "base/event_loop.h"

#include <windows.h>

namespace subir::console_events {
namespace {

std::mutex ended_mutex;
std::condition_variable ended_changed;
bool ended = false;

// Runs on a thread the system makes for the event. The process ends as
// soon as this returns from a close or a shutdown, so it returns only once
// the run has ended itself, or at the hold's limit.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    case CTRL_LOGOFF_EVENT:
        // Sent to every console process of the machine, the scheduled
        // task's included, whoever logs off: handled, so that the default
        // handler does not end the run, and otherwise let be.
        return TRUE;
    default:
        // Ctrl+C and Ctrl+Break: the C runtime's handler, which the event
        // loop's signal set stands on, turns them into signals.
        return FALSE;
    }
    interrupt::request_stop();
    std::unique_lock lock(ended_mutex);
    ended_changed.wait_for(lock, hold_limit, [] { return ended; });
    return TRUE;
}

}  // namespace

bool handle_event(unsigned long event) { return on_console_event(event) != FALSE; }

void watch()
{
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
}

void run_ended()
{
    {
        std::lock_guard lock(ended_mutex);
        ended = true;
    }
    ended_changed.notify_all();
}

}  // namespace subir::console_events
