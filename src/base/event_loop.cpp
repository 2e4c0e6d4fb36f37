#include "base/event_loop.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "base/failure.h"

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
// A stop request outlives its delivery, until clear(): see renew_stop_request.
std::atomic<bool> stop_requested{false};

}  // namespace

void deliver()
{
    flag = false;
    throw user_interrupt{};
}

namespace {

void arm()
{
    loop().signals->async_wait([](const std::error_code& ec, int number) {
        if (ec)
            return;
        if (number == SIGTERM)
            stop_requested = true;
        flag = true;
        arm();
    });
}

}  // namespace

void watch()
{
    if (loop().signals)
        return;
    // SIGTERM is what systemd, kill and a shutdown send: the run ends as
    // after Ctrl+C, with its QUIT and its end record, instead of dying.
    loop().signals.emplace(io_context(), SIGINT, SIGTERM);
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
    if (pending())
        deliver();
}

void request()
{
    flag = true;
    // Wakes a network step that is waiting in the io_context.
    asio::post(io_context(), [] {});
}

void request_stop()
{
    stop_requested = true;
    request();
}

void renew_stop_request()
{
    if (stop_requested)
        flag = true;
}

void absorb() { flag = false; }

bool stop_was_requested() { return stop_requested; }

void clear()
{
    flag = false;
    stop_requested = false;
}

}  // namespace interrupt

step_end run_until(const bool& done, std::chrono::steady_clock::time_point deadline,
                   on_interrupt interrupts, const std::function<void(step_end)>& cut)
{
    return run_until(done, moving_deadline{[deadline] { return deadline; }, std::chrono::hours(1)},
                     interrupts, cut);
}

step_end run_until(const bool& done, const moving_deadline& deadline, on_interrupt interrupts,
                   const std::function<void(step_end)>& cut)
{
    using clock = std::chrono::steady_clock;
    auto& io = io_context();
    io.restart();
    step_end end = step_end::done;
    clock::time_point current = deadline.current();
    clock::time_point next_recheck = clock::now() + deadline.recheck;
    while (!done) {
        if (interrupts == on_interrupt::cut && interrupt::raised()) {
            end = step_end::interrupted;
            break;
        }
        const auto now = clock::now();
        if (now >= current || now >= next_recheck) {
            current = deadline.current();
            next_recheck = now + deadline.recheck;
            if (now >= current) {
                end = step_end::timed_out;
                break;
            }
        }
        io.run_one_until(std::min(current, next_recheck));
    }
    if (end == step_end::done)
        return end;
    cut(end);
    while (!done)
        io.run_one();
    return end;
}

void pause_for(std::chrono::milliseconds length)
{
    asio::steady_timer timer(io_context(), length);
    bool done = false;
    timer.async_wait([&](const std::error_code&) { done = true; });
    // The timer and the deadline fall together; either way the pause is over.
    const step_end end = run_until(done, timer.expiry(), on_interrupt::cut,
                                   [&](step_end) { timer.cancel(); });
    if (end == step_end::interrupted)
        interrupt::deliver();
}
}  // namespace subir
