// A stop request of the system, as the event loop and the console's
// handler take it: an interrupt like Ctrl+C, which a step that absorbs it
// renews, as nobody will repeat it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "base/console_events.h"
#include "base/event_loop.h"
#include "base/failure.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace subir {
namespace {

using namespace std::chrono_literals;

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    void TearDown() override { interrupt::clear(); }
};

#ifndef _WIN32
TEST_F(StopRequest, SigtermIsAnInterruptThatAnAbsorbingStepRenews)
{
    interrupt::watch();
    std::raise(SIGTERM);

    EXPECT_THROW(interrupt::throw_if_pending(), user_interrupt);
    EXPECT_FALSE(interrupt::raised());
    interrupt::renew_stop_request();
    EXPECT_TRUE(interrupt::pending());
    interrupt::clear();
    interrupt::renew_stop_request();
    EXPECT_FALSE(interrupt::pending());

    // Ctrl+C, absorbed, stays absorbed: the user may press again.
    std::raise(SIGINT);
    EXPECT_THROW(interrupt::throw_if_pending(), user_interrupt);
    interrupt::renew_stop_request();
    EXPECT_FALSE(interrupt::pending());
}
#else
// Windows ends the process as soon as the handler returns from a close, so
// the handler holds it until the run has ended; a logoff is no stop, and
// Ctrl+C is left to the C runtime's handler, which raises SIGINT.
TEST_F(StopRequest, ConsoleCloseIsAStopRequestHeldUntilTheRunHasEnded)
{
    EXPECT_FALSE(console_events::handle_event(CTRL_C_EVENT));
    EXPECT_TRUE(console_events::handle_event(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(interrupt::raised());

    std::atomic<bool> returned{false};
    std::thread system_thread([&] {
        EXPECT_TRUE(console_events::handle_event(CTRL_CLOSE_EVENT));
        returned = true;
    });
    for (int i = 0; i < 500 && !interrupt::raised(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(interrupt::raised());
    EXPECT_THROW(interrupt::throw_if_pending(), user_interrupt);
    interrupt::renew_stop_request();
    EXPECT_TRUE(interrupt::raised());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned);

    console_events::run_ended();
    system_thread.join();
    EXPECT_TRUE(returned);
}
#endif

}  // namespace
}  // namespace subir
