// A stop request of the system, as the console's handler takes it on
// Windows (the console's close, the system's shutdown): an interrupt like
// Ctrl+C, which a step that absorbs it renews, as nobody will repeat it.
// SIGTERM on POSIX is in stop_request_posix_test.cpp.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/console_events.h"
#include "base/event_loop.h"
#include "base/failure.h"

#include <windows.h>

namespace subir {
namespace {

using namespace std::chrono_literals;

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    void TearDown() override { interrupt::clear(); }
};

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

}  // namespace
}  // namespace subir
