/*
 * Checks delayed work items and repeating timers against the dispatch clock. Scheduler::advance
 * moves that clock and runs what falls due on the way, so firing times can be compared to within
 * 1e-9 and long waits cost nothing. Cancelling is tried before, during and after a firing, and by
 * dropping the timer.
 */
#include <memory>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::dispatch;

class WorkItemTest : public quorvel::test::PlatformTest {};

TEST_F(WorkItemTest, ACancelledItemNeverStartsAndOneThatRanStaysRun) {
    enum class Cancel { never, beforeFiring, afterFiring };
    struct Case {
        const char* name;
        Cancel cancel;
        int runs;
    };
    const Case cases[] = {
        {"not cancelled", Cancel::never, 1},
        {"cancelled before it fires", Cancel::beforeFiring, 0},
        {"cancelled after it fired", Cancel::afterFiring, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        double ranAt = 0;
        auto item = WorkItem::make([&] {
            ++runs;
            ranAt = Clock::uptime();
        });
        const double start = Clock::uptime();
        asyncAfter(Queue::main(), 2.0, item);
        Scheduler::advance(1.9);
        EXPECT_EQ(runs, 0);
        if (c.cancel == Cancel::beforeFiring) item->cancel();
        // Goes from 1.9 to 2.1, over the due time of 2.0, so the cancel above comes just before
        // the firing and the one below just after.
        Scheduler::advance(0.2);
        if (c.cancel == Cancel::afterFiring) item->cancel();
        Scheduler::advance(5.0);
        EXPECT_EQ(runs, c.runs);
        if (runs) {
            EXPECT_NEAR(ranAt - start, 2.0, 1e-9);
        }
        EXPECT_EQ(item->isCancelled(), c.cancel != Cancel::never);
        // Performing a cancelled item by hand does nothing either.
        item->perform();
        // An item that was not cancelled can be performed again, giving 2 runs. One cancelled
        // after firing stays at 1.
        EXPECT_EQ(runs, c.runs + (c.cancel == Cancel::never ? 1 : 0));
    }
}

TEST_F(WorkItemTest, ATimerFiresOnItsGridUntilCancelledEvenFromItsOwnHandler) {
    struct Case {
        const char* name;
        double delay;
        double interval;
        int cancelOnFiring; // 0: never
        std::vector<double> firings;
    };
    // The clock advances by 0.05 in each case: firings 0.012 apart end at 0.048, as the next would
    // be at 0.060.
    const Case cases[] = {
        {"first firing at once", 0.0, 0.012, 0, {0.0, 0.012, 0.024, 0.036, 0.048}},
        {"first firing after a delay", 0.02, 0.02, 0, {0.02, 0.04}},
        {"cancelled inside its third firing", 0.0, 0.012, 3, {0.0, 0.012, 0.024}},
        {"no interval fires once", 0.01, 0.0, 0, {0.01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serial = Queue::makeSerial("ru.quorvel.test.timer");
        std::vector<double> firings;
        const double start = Clock::uptime();
        // Declared before start so that the handler can hold it by reference and cancel it from
        // inside.
        std::shared_ptr<TimerSource> timer;
        timer = TimerSource::start(*serial, c.delay, c.interval, 0, [&] {
            EXPECT_TRUE(serial->isCurrent());
            firings.push_back(Clock::uptime() - start);
            // The size is at least 1 here, so a cancelOnFiring of 0 never matches.
            if (static_cast<int>(firings.size()) == c.cancelOnFiring) timer->cancel();
        });
        Scheduler::advance(0.05);
        ASSERT_EQ(firings.size(), c.firings.size());
        for (std::size_t i = 0; i < firings.size(); ++i) EXPECT_NEAR(firings[i], c.firings[i], 1e-9);
        // For the case cancelled inside its handler this is a second cancel, which must change
        // nothing.
        timer->cancel();
        EXPECT_TRUE(timer->isCancelled());
        Scheduler::advance(1.0);
        EXPECT_EQ(firings.size(), c.firings.size());
    }
}

TEST_F(WorkItemTest, DroppingATimerCancelsItAndIdleRunsDoNotWaitForOne) {
    Scheduler::runUntilIdle(); // whatever a fresh process has pending
    int firings = 0;
    auto timer = TimerSource::start(Queue::main(), 0, 0.1, 0, [&] { ++firings; });
    // Nothing but a repeating timer is pending: an idle run returns at once.
    const double start = Clock::uptime();
    Scheduler::runUntilIdle();
    EXPECT_NEAR(Clock::uptime() - start, 0.0, 1e-9);
    Scheduler::advance(0.25);
    // The firings are at 0, 0.1 and 0.2.
    EXPECT_EQ(firings, 3);
    // The test holds the owning pointer, and letting go of it has to leave nothing pending in the
    // scheduler.
    timer.reset();
    Scheduler::advance(1.0);
    EXPECT_EQ(firings, 3);
    EXPECT_EQ(Scheduler::pendingCount(), 0u);
}

} // namespace
