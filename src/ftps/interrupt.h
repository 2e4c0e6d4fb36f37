// Ctrl+C as an event of the program's single thread.
//
// The signal is caught by an asio::signal_set on the program's one
// io_context, so it is seen by whichever network step is running (the
// blocking primitive in channel.cpp polls it) and by the disk steps, which
// call throw_if_interrupted() between files. Delivering the interrupt
// consumes it: a step that absorbs it leaves nothing pending.
#pragma once

#include <asio/io_context.hpp>

namespace subir {

// The program's one io_context; every socket lives on it.
asio::io_context& io_context();

namespace interrupt {

// Starts catching SIGINT (Ctrl+C). Until this is called, Ctrl+C has its
// default effect. Calling it again does nothing.
void watch();

// True when an interrupt arrived and has not been delivered yet.
// Runs the io_context's ready handlers first, so a signal that arrived
// while no network step was running is seen too.
bool pending();

// The same, without running any handler: for the network step's own loop.
bool raised();

// Delivers a pending interrupt: clears it and throws user_interrupt.
void throw_if_pending();

// Marks an interrupt as pending as if the user had pressed Ctrl+C
// (for tests, and for platform handlers that do not go through signals).
void request();

// Forgets a pending interrupt without delivering it.
void clear();

}  // namespace interrupt
}  // namespace subir
