#include "ftps/interrupt.h"

#include <atomic>
#include <csignal>
#include <optional>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "ftps/failure.h"

namespace subir {

namespace {

// The signal set lives on the io_context and must be gone before it: as
// members of one object they are destroyed in the reverse order of their
// declaration, whatever else static destruction does.
struct event_loop {
    asio::io_context context;
    std::optional<asio::signal_set> signals;
};

event_loop& loop()
{
    static event_loop the_loop;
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
