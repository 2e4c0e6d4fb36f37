#include "ftps/interrupt.h"

#include <atomic>
#include <csignal>
#include <memory>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "ftps/failure.h"

namespace subir {

asio::io_context& io_context()
{
    // Never destroyed: its destruction joins Asio's resolver thread, which
    // may still be inside a system resolution that a time-out or Ctrl+C
    // abandoned, and the program would then wait for it after all.
    static asio::io_context& context = *new asio::io_context;
    return context;
}

namespace interrupt {
namespace {

std::atomic<bool> flag{false};
std::unique_ptr<asio::signal_set> signals;

void arm()
{
    signals->async_wait([](const std::error_code& ec, int) {
        if (ec)
            return;
        flag = true;
        arm();
    });
}

}  // namespace

void watch()
{
    if (signals)
        return;
    signals = std::make_unique<asio::signal_set>(io_context(), SIGINT);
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
