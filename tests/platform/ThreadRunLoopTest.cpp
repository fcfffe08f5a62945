/*
 * Exercises run loops that live on their own threads: blocks handed over from outside, timers,
 * stopping, and a condition with a deadline. A thread fetches its loop with current(), adds a port
 * to keep it going and then stays in run() until something stops it. Most of the tests move a
 * virtual clock by hand, so times can be compared almost exactly; the last one uses real threads
 * and real waits.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/dispatch/ThreadRunLoop.hpp"
#include "platform/dispatch/TimedCondition.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::dispatch;

class ThreadRunLoopTest : public quorvel::test::PlatformTest {
  protected:
    // Starts a thread whose body keeps its loop with a port and runs it; `ended` when it returns.
    std::shared_ptr<ThreadRunLoop> startLoop() {
        std::shared_ptr<ThreadRunLoop> loop;
        ThreadRunLoop::startThread("ru.quorvel.test.loop", QoS::defaultQoS, [&, this] {
            loop = ThreadRunLoop::current();
            loop->addPort();
            // Captures only the fixture, because this runs when the loop ends, long after the
            // locals of startLoop are gone.
            loop->run([this] { events.push_back("ended"); });
        });
        // Lets the new thread run up to its wait, so that the loop is set before it is returned.
        Scheduler::advance(0);
        return loop;
    }
    std::vector<std::string> events;
};

TEST_F(ThreadRunLoopTest, BlocksRunInOrderOnTheLoopUntilItStops) {
    auto loop = startLoop();
    ASSERT_TRUE(loop);
    EXPECT_EQ(ThreadRunLoop::current(), nullptr); // the test's thread has none
    loop->perform([&] {
        events.push_back(loop->isCurrent() ? "first on loop" : "first elsewhere");
        // The running block still finishes, but the block queued behind it is dropped: "second"
        // must not appear.
        loop->stop();
        events.push_back("after stop");
    });
    loop->perform([&] { events.push_back("second"); });
    loop->wakeUp();
    Scheduler::runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"first on loop", "after stop", "ended"}));
}

TEST_F(ThreadRunLoopTest, TimersFireOnTheLoopUntilInvalidatedOrTheLoopEnds) {
    auto loop = startLoop();
    std::vector<double> oneShot, repeating;
    const double start = Clock::uptime();
    auto once = LoopTimer::scheduled(loop, 0.5, false, [&] { oneShot.push_back(Clock::uptime() - start); });
    // Declared before it is assigned because the callback uses it to cancel its own timer.
    std::shared_ptr<LoopTimer> every;
    every = LoopTimer::scheduled(loop, 1.0, true, [&] {
        repeating.push_back(Clock::uptime() - start);
        // Without this the ten seconds below would go on adding firings after 3.0.
        if (repeating.size() == 3) every->invalidate();
    });
    auto never = LoopTimer::scheduled(loop, 0.2, false, [&] { oneShot.push_back(-1); });
    never->invalidate();
    Scheduler::advance(10);
    EXPECT_EQ(oneShot, std::vector<double>{0.5});
    EXPECT_EQ(repeating, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_FALSE(once->isValid());
    EXPECT_FALSE(every->isValid());

    int afterEnd = 0;
    auto late = LoopTimer::scheduled(loop, 1.0, true, [&] { ++afterEnd; });
    // The loop ends before the timer's first second is up, so the timer never fires.
    loop->perform([&] { loop->stop(); });
    Scheduler::advance(5);
    EXPECT_EQ(afterEnd, 0);
    EXPECT_EQ(events, std::vector<std::string>{"ended"});
}

TEST_F(ThreadRunLoopTest, AStopAskedBeforeTheLoopRunsEndsItAtOnce) {
    std::shared_ptr<ThreadRunLoop> loop;
    ThreadRunLoop::startThread("ru.quorvel.test.early", QoS::defaultQoS, [&] {
        loop = ThreadRunLoop::current();
        // The stop must be remembered: if run() cleared it, the port would keep the loop waiting.
        loop->stop();
        loop->addPort();
        loop->run([&] { events.push_back("ended"); });
    });
    Scheduler::runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"ended"});
}

TEST_F(ThreadRunLoopTest, ATimedConditionWaitsUntilThePredicateOrTheDeadline) {
    TimedCondition condition;
    bool ready = false;
    Queue::global().asyncAfter(0.4, [&] {
        std::lock_guard lock(condition);
        ready = true;
        condition.broadcast();
    });
    const double start = Clock::uptime();
    std::unique_lock lock(condition);
    // The deadline at 0.25 comes before the broadcast at 0.4, so the first wait fails. The second
    // returns at 0.4, well short of its own deadline.
    EXPECT_FALSE(condition.waitUntil(start + 0.25, [&] { return ready; }));
    EXPECT_NEAR(Clock::uptime() - start, 0.25, 1e-9);
    EXPECT_TRUE(condition.waitUntil(start + 5.0, [&] { return ready; }));
    EXPECT_NEAR(Clock::uptime() - start, 0.4, 1e-9);
}

TEST_F(ThreadRunLoopTest, LiveALoopOnItsOwnThreadServesBlocksFromOtherThreads) {
    setMode(Mode::live);
    // Restores virtual time even when a failed ASSERT leaves the test early. Declared first, it is
    // destroyed after the semaphores and the loop.
    struct Restore {
        ~Restore() { setMode(Mode::virtualTime); }
    } restore;
    Semaphore published, ended;
    std::shared_ptr<ThreadRunLoop> loop;
    std::atomic<bool> onLoop{false};
    ThreadRunLoop::startThread("ru.quorvel.test.live", QoS::defaultQoS, [&] {
        loop = ThreadRunLoop::current();
        loop->addPort();
        // Signalled once the loop is stored and has its port, so the test thread can use it after
        // the wait.
        published.signal();
        loop->run([&] { ended.signal(); });
    });
    ASSERT_EQ(published.wait(5.0), TimeoutResult::success);
    Semaphore fired;
    auto timer = LoopTimer::scheduled(loop, 0.01, false, [&] { fired.signal(); });
    EXPECT_EQ(fired.wait(5.0), TimeoutResult::success);
    loop->perform([&] {
        onLoop = loop->isCurrent();
        loop->stop();
    });
    loop->wakeUp();
    ASSERT_EQ(ended.wait(5.0), TimeoutResult::success);
    EXPECT_TRUE(onLoop);
}

} // namespace
