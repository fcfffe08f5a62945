/*
 * Checks when IdleMonitor reports an idle user, with time moved by Scheduler::advance and input
 * simulated by noteUserInput. Each wait uses a threshold of 300 seconds and a tick of 20, and its
 * callback appends the idle time it reads to calls. One idle stretch gives one call, until input
 * begins a new stretch.
 */
#include "settings/IdleMonitor.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;

class IdleMonitorTest : public quorvel::test::SettingsTest {
  protected:
    std::shared_ptr<IdleMonitor> monitor = IdleMonitor::make();
    std::vector<double> calls;
    void start() {
        monitor->waitForIdle(300, 20, [this] { calls.push_back(IdleMonitor::secondsSinceInput()); });
    }
};

TEST_F(IdleMonitorTest, TenIdleMinutesGiveOneCallAtTheFirstTickPastTheThreshold) {
    Desktop::current().noteUserInput();
    start();
    Scheduler::advance(600);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0], 300); // ticks at 20, 40, ... 300
    monitor->stop();
}

TEST_F(IdleMonitorTest, InputRearmsForTheNextIdlePeriod) {
    Desktop::current().noteUserInput();
    start();
    Scheduler::advance(310);
    EXPECT_EQ(calls.size(), 1u);
    Desktop::current().noteUserInput();
    Scheduler::advance(20);  // the tick sees the user active again
    Scheduler::advance(280); // up to 290 s idle: not yet
    EXPECT_EQ(calls.size(), 1u);
    // Counted from start(), the input came at 310, so the tick at 600 sees 290 s idle and the tick
    // at 620 sees 310.
    Scheduler::advance(30);
    EXPECT_EQ(calls.size(), 2u);
    monitor->stop();
}

TEST_F(IdleMonitorTest, AlreadyIdleUserIsCalledAtTheFirstTick) {
    Scheduler::advance(1000);
    start();
    Scheduler::advance(20);
    EXPECT_EQ(calls.size(), 1u);
    monitor->stop();
}

TEST_F(IdleMonitorTest, StopAndRestartLeaveOneTimer) {
    monitor->stop(); // nothing running: harmless
    Scheduler::advance(1000);
    start();
    start();
    Scheduler::advance(20);
    EXPECT_EQ(calls.size(), 1u); // one timer, one call
    monitor->stop();
    EXPECT_FALSE(monitor->isWaiting());
    // Fresh input and 1000 idle seconds would bring a second call if a timer still ran.
    Desktop::current().noteUserInput();
    Scheduler::advance(1000);
    EXPECT_EQ(calls.size(), 1u);
}

} // namespace
