// The program's one event loop: Ctrl+C as an event of its single thread,
// and the one blocking primitive that every waiting step runs on.
//
// The signal is caught by an asio::signal_set on the program's one
// io_context, so it is seen by whichever step is waiting in run_until()
// and by the disk steps, which call interrupt::throw_if_pending() between files.
// Delivering the interrupt consumes it: a step that absorbs it leaves
// nothing pending. A stop request of the system (SIGTERM; on Windows the
// console's close, logoff and shutdown) is an interrupt too, but nobody
// is there to repeat it: a step that absorbs it renews it
// (renew_stop_request), so that it still ends the run.
#pragma once

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>

namespace subir {

// The program's one io_context; every socket and timer lives on it.
asio::io_context& io_context();

namespace interrupt {

// Starts catching SIGINT (Ctrl+C) and SIGTERM (a stop request). Until
// this is called, both have their default effect. Calling it again does
// nothing.
void watch();

// True when an interrupt arrived and has not been delivered yet.
// Runs the io_context's ready handlers first, so a signal that arrived
// while no step was waiting is seen too.
bool pending();

// The same, without running any handler: for run_until's own loop.
bool raised();

// Delivers a pending interrupt: clears it and throws user_interrupt.
void throw_if_pending();

// Delivers the interrupt that cut a step short (see run_until).
[[noreturn]] void deliver();

// Marks an interrupt as pending as if the user had pressed Ctrl+C
// (for tests, and for platform handlers that do not go through signals).
void request();

// The same for a stop request of the system: safe from any thread (a
// Windows console handler runs on one of its own).
void request_stop();

// For a step that has absorbed an interrupt and lets the run go on: a
// stop request is made pending again; a Ctrl+C stays absorbed.
void renew_stop_request();

// Takes a pending interrupt without delivering it. A stop request is
// still remembered (stop_was_requested) and can be renewed.
void absorb();

// Whether a stop request of the system has come since the last clear(),
// delivered or not: the process is being ended from outside and must be
// gone within seconds.
bool stop_was_requested();

// Forgets a pending interrupt and a stop request without delivering them.
void clear();

}  // namespace interrupt

// Whether a pending Ctrl+C cuts a waiting step short, or the step runs to
// its end (or its deadline) and the interrupt is taken by the next one.
enum class on_interrupt { cut, wait };

// How a step waited for by run_until() ended.
enum class step_end { done, timed_out, interrupted };

// Runs the io_context until `done` turns true (set by the step's handler),
// `deadline` passes, or, with on_interrupt::cut, an interrupt is pending.
// A step cut short is ended by `cut` (cancel or close what it waits on),
// and its handler is then run to completion, so nothing of it is left
// behind in the io_context. The interrupt that cut a step stays pending:
// the caller delivers it.
step_end run_until(const bool& done, std::chrono::steady_clock::time_point deadline,
                   on_interrupt interrupts, const std::function<void(step_end)>& cut);

// A deadline that may move while its step waits: `current` tells where it
// stands now. It is asked when the step begins, whenever the deadline it
// gave last has passed, and at least every `recheck` in between.
struct moving_deadline {
    std::function<std::chrono::steady_clock::time_point()> current;
    std::chrono::milliseconds recheck;
};

// run_until for a step whose deadline moves (its time-out measured from
// the last sign of progress, say); the step times out once the deadline
// has passed and asking again does not move it past now.
step_end run_until(const bool& done, const moving_deadline& deadline, on_interrupt interrupts,
                   const std::function<void(step_end)>& cut);

// Waits `length` on the event loop; Ctrl+C ends the wait with user_interrupt.
void pause_for(std::chrono::milliseconds length);

}  // namespace subir
