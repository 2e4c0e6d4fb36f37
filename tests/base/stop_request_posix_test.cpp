// A stop request of the system, as the event loop takes it on POSIX
// (SIGTERM): an interrupt like Ctrl+C, which a step that absorbs it renews,
// as nobody will repeat it. The console's close on Windows is in
// stop_request_windows_test.cpp.
#include <csignal>

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/failure.h"

namespace subir {
namespace {

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    void TearDown() override { interrupt::clear(); }
};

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

}  // namespace
}  // namespace subir
