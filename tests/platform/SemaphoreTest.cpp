/*
 * Checks how waits on a counting semaphore end: by an earlier signal, by a job's signal, or by the
 * timeout. The fixture tests measure virtual time: a wait on the test's thread lets jobs of other
 * queues run and moves the clock, so elapsed times are compared with no real delay. The last test
 * switches to live mode, where the signal comes from another thread, and must switch back
 * afterwards.
 */
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::dispatch;

class SemaphoreTest : public quorvel::test::PlatformTest {};

TEST_F(SemaphoreTest, EachSignalBeforeTheWaitLetsOneWaitThroughAtOnce) {
    Semaphore semaphore;
    semaphore.signal();
    semaphore.signal();
    const double start = Clock::uptime();
    EXPECT_EQ(semaphore.wait(2.0), TimeoutResult::success);
    semaphore.wait();
    EXPECT_EQ(Clock::uptime(), start);
    // Two signals make the count 2, and the two waits above take it to 0, so this third wait has
    // nothing to take and times out.
    EXPECT_EQ(semaphore.wait(0.5), TimeoutResult::timedOut);

    Semaphore open(1);
    EXPECT_EQ(open.wait(0), TimeoutResult::success);
}

TEST_F(SemaphoreTest, ATimedWaitNobodySignalsMovesTheClockByItsTimeout) {
    Semaphore semaphore;
    auto serial = Queue::makeSerial("ru.quorvel.test.semaphore");
    std::vector<std::string> ran;
    serial->asyncAfter(1.0, [&] { ran.push_back("serial 1.0"); });
    // Due at 3.0, a second after the deadline of the wait below, while the job at 1.0 falls inside
    // it.
    serial->asyncAfter(3.0, [&] { semaphore.signal(); });
    // The waiting main thread runs none of its own queue's jobs.
    Queue::main().asyncAfter(0.5, [&] { ran.push_back("main 0.5"); });

    const double start = Clock::uptime();
    EXPECT_EQ(semaphore.wait(2.0), TimeoutResult::timedOut);
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 2.0);
    EXPECT_EQ(ran, std::vector<std::string>{"serial 1.0"});

    // The main queue's job was due at 0.5 and is overdue by now; it runs once the scheduler is
    // given the thread.
    Scheduler::advance(0.1);
    EXPECT_EQ(ran.back(), "main 0.5");
}

TEST_F(SemaphoreTest, AJobOnAnotherQueueEndsTheWaitWhenItSignals) {
    Semaphore semaphore;
    auto serial = Queue::makeSerial("ru.quorvel.test.semaphore");
    serial->asyncAfter(0.75, [semaphore]() mutable { semaphore.signal(); });
    const double start = Clock::uptime();
    EXPECT_EQ(semaphore.wait(2.0), TimeoutResult::success);
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 0.75);

    // An untimed wait, from a job of another queue; a stop meant for the main loop does not hold it.
    Queue::global().asyncAfter(5.0, [semaphore]() mutable { semaphore.signal(); });
    RunLoop::stop();
    semaphore.wait();
    // The first wait ended at 0.75 and the global queue's signal is due 5.0 later, which gives
    // 5.75.
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 5.75);
}

TEST_F(SemaphoreTest, AHungJobAheadOnTheQueueLeavesTheWaitToTimeOut) {
    Semaphore semaphore;
    auto serial = Queue::makeSerial("ru.quorvel.test.semaphore");
    serial->async([] { sleepFor(10.0); });
    // Queued behind the sleeper on a serial queue, so the signal can't come before 10.0.
    serial->async([semaphore]() mutable { semaphore.signal(); });
    EXPECT_EQ(semaphore.wait(2.0), TimeoutResult::timedOut);
    // The late signal stays in the count.
    EXPECT_EQ(semaphore.wait(0), TimeoutResult::success);
}

TEST_F(SemaphoreTest, AnUntimedWaitNothingCanSignalStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The only signal is a job of the main queue, whose thread is the one that waits, so it can
    // never run. The pattern is matched against what the dying process writes to its error output.
    EXPECT_DEATH(
        {
            Semaphore semaphore;
            Queue::main().async([semaphore]() mutable { semaphore.signal(); });
            semaphore.wait();
        },
        "nothing left can signal");
}

TEST(SemaphoreLiveTest, SignalsFromOtherThreadsWakeTheWaiter) {
    setMode(Mode::live);
    {
        Semaphore semaphore;
        EXPECT_EQ(semaphore.wait(0.01), TimeoutResult::timedOut);
        auto serial = Queue::makeSerial("ru.quorvel.test.semaphore.live");
        serial->async([semaphore]() mutable { semaphore.signal(); });
        // The 60 seconds are only a bound; the wait returns as soon as the signal arrives.
        EXPECT_EQ(semaphore.wait(60), TimeoutResult::success);
        Queue::global().async([semaphore]() mutable { semaphore.signal(); });
        semaphore.wait();
    }
    setMode(Mode::virtualTime);
}

} // namespace
