#include "ftps/interrupt.h"

#include <atomic>
#include <csignal>
#include <optional>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "ftps/failure.h"

namespace subir {

namespace {

// The signal set lives on the io_context; held together in one object, the
// set can never outlive the context it is registered with.
struct event_loop {
    asio::io_context context;
    std::optional<asio::signal_set> signals;
};

event_loop& loop()
{
    // Never destroyed: destroying the io_context joins Asio's resolver
    // thread, which may still be inside a system resolution that a time-out
    // or Ctrl+C abandoned, and the program would wait for it after all.
    static event_loop& the_loop = *new event_loop;
    return the_loop;
}

}  // namespace

asio::io_context& io_context() { return loop().context; }

namespace interrupt {
namespace {

std::atomic<bool> flag{false};

void arm()
{
    loop().signals->async_wait([](const std::error_code& ec, int) {
        if (ec)
            return;
        flag = true;
        arm();
    });
}

}  // namespace

void watch()
{
    if (loop().signals)
        return;
    loop().signals.emplace(io_context(), SIGINT);
    arm();
}

bool pending()
{
    if (!flag) {
        // A signal that arrived while nothing ran the io_context is still
        // waiting in it as a ready handler.
        io_context().restart();
        io_context().poll();
    }
    return flag;
}

bool raised() { return flag; }

void throw_if_pending()
{
    if (pending()) {
        flag = false;
        throw user_interrupt{};
    }
}

void request()
{
    flag = true;
    // Wakes a network step that is waiting in the io_context.
    asio::post(io_context(), [] {});
}

void clear() { flag = false; }

}  // namespace interrupt
}  // namespace subir
