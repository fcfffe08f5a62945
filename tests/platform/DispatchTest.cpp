/*
 * Checks queues, timers, nested run loops, signal sources, clocks and the thread-check macros. The
 * PlatformTest-based tests run on virtual time: queued work stays put until the body calls
 * Scheduler::advance, Scheduler::runUntilIdle or RunLoop::runFor, and the clock moves only by what
 * those calls cover. Jobs write into locals captured by reference, which the body reads once the
 * driving call has returned. The tests without that fixture switch to live mode themselves. Where
 * a check or a signal has to end the process, a death test runs the code in a child, so the
 * parent's state stays untouched.
 */
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Process.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::dispatch;

class DispatchTest : public quorvel::test::PlatformTest {};

TEST_F(DispatchTest, DueJobsRunInTimeOrderAndFifoAtTheSameTime) {
    std::vector<std::string> order;
    auto serial = Queue::makeSerial("ru.quorvel.test");
    // Queued first although it is due last, so running jobs in the order of submission would fail
    // the test.
    Queue::main().asyncAfter(0.3, [&] { order.push_back("main 0.3"); });
    serial->asyncAfter(0.1, [&] { order.push_back("serial 0.1"); });
    Queue::main().async([&] { order.push_back("main now 1"); });
    Queue::global(QoS::utility).async([&] { order.push_back("global now"); });
    Queue::main().async([&] { order.push_back("main now 2"); });

    // Only differences from this reading are checked, so the clock may start at any value.
    double start = Clock::uptime();
    // Covers the jobs due at 0 and 0.1 but not the one at 0.3. The three immediate jobs share one
    // due time and keep their submission order, even though one of them is on a global queue.
    Scheduler::advance(0.2);
    EXPECT_EQ(order, (std::vector<std::string>{"main now 1", "global now", "main now 2", "serial 0.1"}));
    EXPECT_NEAR(Clock::uptime() - start, 0.2, 1e-9);

    // Brings the total to 0.4, past the job due at 0.3, which leaves nothing pending.
    Scheduler::advance(0.2);
    EXPECT_EQ(order.back(), "main 0.3");
    EXPECT_EQ(Scheduler::pendingCount(), 0u);
}

TEST_F(DispatchTest, AJobSeesItsOwnQueueAsCurrent) {
    auto serial = Queue::makeSerial("ru.quorvel.synth", QoS::userInteractive);
    // Each flag starts at the opposite of its expected value, so a job that never runs fails the
    // test too.
    bool onSerial = false, mainFromSerial = true, onMain = false;
    serial->async([&] {
        onSerial = serial->isCurrent();
        mainFromSerial = isMainThread();
    });
    Queue::main().async([&] { onMain = isMainThread() && !serial->isCurrent(); });
    Scheduler::runUntilIdle();
    EXPECT_TRUE(onSerial);
    EXPECT_FALSE(mainFromSerial);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(isMainThread()); // the test body plays the main thread
    EXPECT_EQ(serial->label(), "ru.quorvel.synth");
}

// The outer job runs at 0 and spins to 2.0. The inner job, due at 0.5, runs inside that spin,
// between the two outer entries, while the one due at 5.0 stays queued.
TEST_F(DispatchTest, NestedSpinRunsDueJobsReentrantly) {
    std::vector<std::string> order;
    Queue::main().async([&] {
        order.push_back("outer start");
        Queue::main().asyncAfter(0.5, [&] { order.push_back("inner job"); });
        Queue::main().asyncAfter(5.0, [&] { order.push_back("late job"); });
        // With no condition to end it, the spin lasts its full two seconds and returns false.
        bool ended = RunLoop::runFor(2.0);
        EXPECT_FALSE(ended);
        order.push_back("outer end");
    });
    double start = Clock::uptime();
    // Asks for only 0.1 s, but the job it starts spins for 2 s, so the clock ends at 2.0 rather
    // than 0.1.
    Scheduler::advance(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"outer start", "inner job", "outer end"}));
    // The spin moved the clock by its whole length.
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 2.0);
    // From 2.0 this ends at 5.0, the very moment the late job is due, so the end of an advance is
    // included.
    Scheduler::advance(3.0);
    EXPECT_EQ(order.back(), "late job");
}

TEST_F(DispatchTest, SpinEndsEarlyWhenItsConditionHolds) {
    bool done = false;
    Queue::main().asyncAfter(0.25, [&] { done = true; });
    double start = Clock::uptime();
    // The job at 0.25 makes the condition true, so the spin returns true and leaves the clock at
    // 0.25, not 2.0.
    EXPECT_TRUE(RunLoop::runFor(2.0, RunLoopMode::defaultMode, [&] { return done; }));
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 0.25);
}

TEST_F(DispatchTest, DefaultModeTimersWaitWhileTheLoopTracksCommonModeOnesDoNot) {
    int defaultTicks = 0, commonTicks = 0;
    auto plain = Timer::scheduled(0.5, true, [&](Timer&) { ++defaultTicks; });
    // Same interval as the plain timer; only the modes differ, so any difference in ticks comes
    // from them.
    auto common = Timer::scheduled(
        0.5, true, [&](Timer&) { ++commonTicks; }, TimerModes::common);
    // A menu is tracked for 2 s.
    RunLoop::runFor(2.0, RunLoopMode::eventTracking);
    EXPECT_EQ(defaultTicks, 0);
    // Ticks fall at 0.5, 1.0, 1.5 and 2.0; the last is due exactly when the spin ends and still
    // counts.
    EXPECT_EQ(commonTicks, 4);
    // Back in the default mode the waiting timer fires once for its missed ticks.
    Scheduler::advance(0.1);
    EXPECT_EQ(defaultTicks, 1);
    // Repeating timers do not end by themselves, and these callbacks refer to counters that die
    // with the test.
    plain->invalidate();
    common->invalidate();
}

TEST_F(DispatchTest, RepeatingTimerKeepsItsCadenceUntilInvalidated) {
    std::vector<double> fired;
    double start = Clock::uptime();
    auto t = Timer::scheduled(0.5, true, [&](Timer& timer) {
        fired.push_back(Clock::uptime() - start);
        // Invalidates the timer from inside its own callback. Ten seconds would hold twenty ticks,
        // but none may follow the third one at 1.5.
        if (fired.size() == 3) timer.invalidate();
    });
    Scheduler::advance(10);
    EXPECT_EQ(fired, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_FALSE(t->isValid());
}

TEST_F(DispatchTest, OneShotTimerFiresOnceAndBecomesInvalid) {
    int fired = 0;
    auto t = Timer::scheduled(1.0, false, [&](Timer&) { ++fired; });
    EXPECT_TRUE(t->isValid());
    // Five times the interval, so a timer that repeated by mistake would be counted more than
    // once.
    Scheduler::advance(5);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isValid());
}

// The job at 3.5 keeps the scheduler going past the ticks at 1, 2 and 3. After it only the
// repeating timer is left, which would never run out, so the call returns before the tick at 4.
TEST_F(DispatchTest, RunUntilIdleStopsWhenOnlyRepeatingTimersAreLeft) {
    int ticks = 0;
    bool late = false;
    auto t = Timer::scheduled(1.0, true, [&](Timer&) { ++ticks; });
    Queue::main().asyncAfter(3.5, [&] { late = true; });
    Scheduler::runUntilIdle();
    EXPECT_TRUE(late);
    EXPECT_EQ(ticks, 3);
    t->invalidate();
}

TEST_F(DispatchTest, SerialQueueNeverRunsTwoJobsAtOnce) {
    auto serial = Queue::makeSerial("ru.quorvel.test.serial");
    std::vector<std::string> order;
    serial->async([&] {
        order.push_back("first start");
        // Queued from inside the first job, so it is ready to run before the spin starts. It still
        // has to wait, because the first job occupies the serial queue until it returns.
        serial->async([&] { order.push_back("second"); });
        // A nested spin inside the first job must not start the second one.
        RunLoop::runFor(1.0);
        order.push_back("first end");
    });
    Scheduler::runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first start", "first end", "second"}));
}

TEST_F(DispatchTest, SyncRunsInlineOnTheQueue) {
    auto serial = Queue::makeSerial("ru.quorvel.test.sync");
    bool current = false;
    // No scheduler call follows, so the job must have run by the time sync returns, with the
    // serial queue as the current one.
    serial->sync([&] { current = serial->isCurrent(); });
    EXPECT_TRUE(current);
}

TEST_F(DispatchTest, SignalSourceHandlerRunsOnItsQueue) {
    int got = 0;
    SignalSource source(SIGTERM, Queue::main(), [&] { ++got; });
    SignalSource::deliver(SIGTERM);
    // No source listens for SIGINT, so this delivery must leave the count alone: it ends at 1, not
    // 2.
    SignalSource::deliver(SIGINT);
    EXPECT_EQ(got, 0); // delivered as a job, not inside the signal
    Scheduler::runUntilIdle();
    EXPECT_EQ(got, 1);
    // After the cancel a further SIGTERM queues nothing for this handler, so the count stays at 1.
    source.cancel();
    SignalSource::deliver(SIGTERM);
    Scheduler::runUntilIdle();
    EXPECT_EQ(got, 1);
}

TEST_F(DispatchTest, WallClockFollowsVirtualTime) {
    Clock::setWallClock(1710408413.0); // 2024-03-14 09:26:53 UTC
    // Both readings move with the virtual clock: 1710408413.0 + 7.5 = 1710408420.5, and the count
    // from 2001 is that value less the fixed distance between the two epochs.
    Scheduler::advance(7.5);
    EXPECT_DOUBLE_EQ(Clock::secondsSince1970(), 1710408420.5);
    EXPECT_DOUBLE_EQ(Clock::secondsSince2001(), 1710408420.5 - 978307200.0);
}

#if QUORVEL_THREAD_CHECKS
// The failure message holds the name of the function that contains the macro, and the patterns
// below look for it, so a rename here must be made there too.
void mainOnlyWork() { QV_ASSERT_MAIN(); }

// One place to call a checked function from; the own-queue test uses it for ownQueueWork as well.
// Several of the run functions only queue work, so the loops call Scheduler::runUntilIdle after
// them to reach the check.
struct PlaceCase {
    const char* name;
    std::function<void()> run; // calls mainOnlyWork from somewhere, and runs what it queued
};

// There is no expectation in the loop: a check that fired would end the process, so reaching the
// end is the proof.
TEST_F(DispatchTest, MainQueueCheckStaysQuietOnMain) {
    auto serial = Queue::makeSerial("ru.quorvel.test.check");
    const std::vector<PlaceCase> quiet = {
        {"the test body", [] { mainOnlyWork(); }},
        {"a main-queue job", [] { Queue::main().async(mainOnlyWork); }},
        {"a main timer", [] { Timer::scheduled(0.1, false, [](Timer&) { mainOnlyWork(); }); }},
        {"a main job in a nested spin",
         [] {
             // The inner job is started by the spin of the outer one, in event-tracking mode, and
             // must still count as running on main.
             Queue::main().async([] {
                 Queue::main().async(mainOnlyWork);
                 RunLoop::runFor(1.0, RunLoopMode::eventTracking);
             });
         }},
        {"sync to main from a serial job",
         [serial] { serial->async([] { Queue::main().sync(mainOnlyWork); }); }},
    };
    for (const auto& c : quiet) {
        SCOPED_TRACE(c.name);
        c.run();
        Scheduler::runUntilIdle();
    }
}

// Each case dies in its own child process, so the loop can go on and no queued job leaks into the
// next case. The second alternative at the end of the pattern is there for the global queue, which
// does not carry the test label.
TEST_F(DispatchTest, MainQueueCheckStopsAJobOfAnotherQueueNamingTheFunction) {
    auto serial = Queue::makeSerial("ru.quorvel.test.check");
    const std::vector<PlaceCase> off = {
        {"inline sync on a serial queue", [serial] { serial->sync(mainOnlyWork); }},
        {"a serial job", [serial] { serial->async(mainOnlyWork); }},
        {"a global job", [] { Queue::global(QoS::utility).async(mainOnlyWork); }},
        {"a serial job run by a nested spin of a main job",
         [serial] {
             // The innermost job decides: mainOnlyWork runs beneath a main job here, yet the
             // serial job that calls it makes the check fail.
             Queue::main().async([serial] {
                 serial->async(mainOnlyWork);
                 RunLoop::runFor(1.0);
             });
         }},
        {"sync to a serial queue from a main job",
         [serial] { Queue::main().async([serial] { serial->sync(mainOnlyWork); }); }},
    };
    for (const auto& c : off) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                c.run();
                Scheduler::runUntilIdle();
            },
            "QV_ASSERT_MAIN: .*mainOnlyWork.* runs on a job of the queue .*(ru\\.quorvel\\.test\\.check|com\\.apple\\.root)");
    }
    // A plain thread runs no job of any queue, so the message names the thread instead of a queue.
    EXPECT_DEATH(std::thread(mainOnlyWork).join(),
                 "QV_ASSERT_MAIN: .*mainOnlyWork.* runs on a thread other than the main thread");
}

void ownQueueWork(Queue& own) { QV_ASSERT_ON(own); }

// The first three calls reach the check on the right queue: as its job, by sync from the test body
// and by sync from a main job. They need no expectation, since a failed check would end the test
// program.
TEST_F(DispatchTest, OwnQueueCheckPassesOnItsQueueAndStopsAnyOtherPlace) {
    auto own = Queue::makeSerial("ru.quorvel.test.own");
    auto other = Queue::makeSerial("ru.quorvel.test.other");
    own->async([own] { ownQueueWork(*own); });
    own->sync([own] { ownQueueWork(*own); });
    Queue::main().async([own] { own->sync([own] { ownQueueWork(*own); }); });
    // Runs the passing jobs to the end first, so the failing cases below start without them in the
    // queues.
    Scheduler::runUntilIdle();

    const std::vector<PlaceCase> off = {
        {"the test body", [own] { ownQueueWork(*own); }},
        {"a main-queue job", [own] { Queue::main().async([own] { ownQueueWork(*own); }); }},
        {"another serial job", [own, other] { other->async([own] { ownQueueWork(*own); }); }},
    };
    for (const auto& c : off) {
        SCOPED_TRACE(c.name);
        // The pattern leaves open where the function ran, because that differs between the cases,
        // and fixes only the queue it should have been on.
        EXPECT_DEATH(
            {
                c.run();
                Scheduler::runUntilIdle();
            },
            "QV_ASSERT_ON: .*ownQueueWork.* runs on .*not on the queue \"ru\\.quorvel\\.test\\.own\"");
    }
}
#endif

TEST(DispatchLiveTest, SerialQueueRunsJobsInOrderOnItsOwnThread) {
    setMode(Mode::live);
    {
        auto serial = Queue::makeSerial("ru.quorvel.test.live");
        std::vector<int> order;
        // Captures i by value, as the loop moves on before the job runs. The vector needs no lock:
        // only this queue's jobs write to it, one after another.
        for (int i = 0; i < 50; ++i) serial->async([&order, i] { order.push_back(i); });
        bool current = false;
        // Also acts as the barrier: sync waits its turn behind the fifty jobs, so the body may
        // read the vector once it returns.
        serial->sync([&] { current = serial->isCurrent() && !isMainThread(); });
        EXPECT_TRUE(current);
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    setMode(Mode::virtualTime);
}

// A queue's thread takes no termination signal, even one started before the process blocked them
// for its signal sources (the program's start makes one so): they reach the main thread or the
// signal reader only.
TEST(DispatchLiveTest, AQueuesThreadNeverTakesATerminationSignal) {
    setMode(Mode::live);
    {
        auto serial = Queue::makeSerial("ru.quorvel.test.masked");
        sigset_t mask;
        // The mask starts empty, so if the call on the queue's thread failed to fill it, the
        // checks below would fail rather than pass by chance.
        sigemptyset(&mask);
        // With a null new set the call changes nothing and only reads the mask of the thread it
        // runs on, which is why it has to run through the queue.
        serial->sync([&] { ::pthread_sigmask(SIG_BLOCK, nullptr, &mask); });
        for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) EXPECT_EQ(sigismember(&mask, signo), 1) << signo;
    }
    setMode(Mode::virtualTime);
}

// Each case runs in a fresh copy of the test program (the threadsafe death-test style), where no
// other thread exists yet, as in the application's main.
class DispatchSignalDeathTest : public ::testing::Test {
  protected:
    // GoogleTest restores its flags after each test, so the style is set again before every one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Ends the copy at once. It shares its parent's folders, which the parent removes: removing them
    // here would pull them from under every later test of the parent.
    [[noreturn]] static void leave(int code) { std::_Exit(code); }
};

// The exit code tells what happened: 7 when the handler ran on the main thread, 8 when it ran on
// another, 9 when no signal arrived within the minute. The signals are blocked before the kill,
// since an unblocked SIGTERM without a handler would end the child at once.
TEST_F(DispatchSignalDeathTest, ARealSignalReachesItsSourceOnTheMainQueue) {
    EXPECT_EXIT(
        {
            setMode(Mode::live);
            SignalSource::blockInProcess({SIGTERM, SIGINT});
            SignalSource source(SIGTERM, Queue::main(), [] { leave(isMainThread() ? 7 : 8); });
            ::kill(::getpid(), SIGTERM);
            RunLoop::runFor(60);
            leave(9);
        },
        ::testing::ExitedWithCode(7), "");
}

// The source is destroyed at the end of the inner block, before the signal is sent. Code 8 would
// mean that its handler still ran, and 9 that the blocked signal stayed pending without effect;
// only death by SIGTERM passes.
TEST_F(DispatchSignalDeathTest, ABlockedSignalNobodyListensToKeepsItsDefaultEffect) {
    EXPECT_EXIT(
        {
            setMode(Mode::live);
            SignalSource::blockInProcess({SIGTERM, SIGINT});
            {
                SignalSource gone(SIGTERM, Queue::main(), [] { leave(8); });
            }
            ::kill(::getpid(), SIGTERM);
            RunLoop::runFor(60);
            leave(9);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A signal mask is inherited through fork and exec, so the tool would start with SIGTERM and
// SIGINT blocked unless runTool cleared them. The self entry in /proc belongs to the process that
// opens it, here grep, so the line printed is the tool's own mask. A failed run of the tool gives
// code 1 as well.
TEST_F(DispatchSignalDeathTest, AToolStartsWithNoSignalBlocked) {
    EXPECT_EXIT(
        {
            setMode(Mode::live);
            SignalSource::blockInProcess({SIGTERM, SIGINT});
            auto status = platform::system::runTool("/bin/grep", {"SigBlk", "/proc/self/status"});
            leave(status && status->find("SigBlk:\t0000000000000000") != std::string::npos ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

using namespace platform::dispatch;

class SleepTest : public quorvel::test::PlatformTest {};

TEST_F(SleepTest, ASleepingQueueLetsOtherQueuesRunMeanwhile) {
    auto synth = Queue::makeSerial("ru.quorvel.synth", QoS::userInteractive);
    std::vector<std::string> order;
    double start = Clock::uptime();
    synth->async([&] {
        order.push_back("synth start");
        // Lets the clock run to 0.05, so the main job due at 0.02 gets its turn while this one
        // sleeps.
        sleepFor(0.05);
        order.push_back("synth end");
    });
    // Ready from the start, but the sleeping job still occupies the serial queue, so this one has
    // to come last.
    synth->async([&] { order.push_back("synth next"); });
    Queue::main().asyncAfter(0.02, [&] { order.push_back("main"); });
    Scheduler::runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"synth start", "main", "synth end", "synth next"}));
    EXPECT_NEAR(Clock::uptime() - start, 0.05, 1e-9);
}

} // namespace
