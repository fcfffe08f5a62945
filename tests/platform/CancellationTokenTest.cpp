// The cooperative cancellation token and the sleep a cancellation ends, on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/CancellationToken.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::dispatch::CancellationToken;
namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;
using platform::dispatch::WaitResult;

using CancellationTokenTest = quorvel::test::PlatformTest;

TEST_F(CancellationTokenTest, CopiesShareOneCancellationAndCallbacksRunOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int calls = 0;
    int dropped = 0;
    // The registration that onCancel returns has to be held for as long as the callback is wanted.
    // `gone` ends with its block, before anything is cancelled, and that withdraws its callback.
    auto kept = copy.onCancel([&] { ++calls; });
    {
        auto gone = token.onCancel([&] { ++dropped; });
    }
    EXPECT_FALSE(token.isCancelled());

    // Cancelling through the copy must show on the original. The callback has run by the time
    // cancel() returns, as `calls` is read without running a queue in between.
    EXPECT_TRUE(copy.cancel());
    EXPECT_FALSE(token.cancel()) << "only the first call cancels";
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0) << "a dropped registration never runs";

    int late = 0;
    auto afterwards = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "registered on a cancelled token: runs at once";
}

TEST_F(CancellationTokenTest, TheNeverTokenCannotBeCancelled) {
    CancellationToken never = CancellationToken::never();
    // A never token turns cancel() down by returning false, so code that takes a token needs no
    // special case for callers without one. A default-constructed token is an ordinary one that
    // can be cancelled.
    EXPECT_FALSE(never.canBeCancelled());
    EXPECT_FALSE(never.cancel());
    EXPECT_FALSE(never.isCancelled());
    EXPECT_TRUE(CancellationToken().canBeCancelled());
}

TEST_F(CancellationTokenTest, SleepingRunsWhatFallsDueAndEndsAtTheCancellation) {
    struct Case {
        const char* what;
        double cancelAfter; // < 0: nobody cancels
        WaitResult result;
        double slept;
    };
    for (const Case& c : {Case{"uncancelled", -1, WaitResult::elapsed, 4.0},
                          Case{"cancelled by a job meanwhile", 1.5, WaitResult::cancelled, 1.5},
                          Case{"cancelled after the sleep", 6.0, WaitResult::elapsed, 4.0}}) {
        SCOPED_TRACE(c.what);
        quorvel::test::resetProcess();
        CancellationToken token;
        std::vector<double> ran;
        const double start = Clock::uptime();
        // This job falls due inside the sleep, so it runs only if sleepFor keeps the main queue
        // going while it waits on virtual time.
        Queue::main().asyncAfter(1.0, [&] { ran.push_back(Clock::uptime() - start); });
        // The token is captured by value: the copy shares the cancellation, and the lambda is
        // mutable because cancel() changes the token. At 6.0 the job comes two seconds after the
        // sleep has ended and cannot alter its result.
        if (c.cancelAfter >= 0)
            Queue::main().asyncAfter(c.cancelAfter, [token]() mutable { token.cancel(); });

        EXPECT_EQ(platform::dispatch::sleepFor(4.0, token), c.result);
        EXPECT_DOUBLE_EQ(Clock::uptime() - start, c.slept);
        EXPECT_EQ(ran, std::vector<double>{1.0}) << "jobs due meanwhile ran in time";
    }
}

TEST_F(CancellationTokenTest, AnAlreadyCancelledTokenDoesNotSleep) {
    CancellationToken token;
    token.cancel();
    const double start = Clock::uptime();
    EXPECT_EQ(platform::dispatch::sleepFor(30.0, token), WaitResult::cancelled);
    // Compared exactly, since the clock must not have moved at all.
    EXPECT_EQ(Clock::uptime(), start);
    // A sleep of no length counts as elapsed when nobody has cancelled.
    EXPECT_EQ(platform::dispatch::sleepFor(0.0, CancellationToken()), WaitResult::elapsed);
}

TEST_F(CancellationTokenTest, AStopOfTheRunLoopDuringTheSleepIsKeptForTheLoop) {
    CancellationToken token;
    const double start = Clock::uptime();
    bool afterStop = false;
    // The stop falls at 1 s, in the middle of the 3-second sleep. It must neither shorten the
    // sleep nor be lost: the sleep ends at 3 s, and the loop then returns before the job at 10 s
    // is due.
    Queue::main().asyncAfter(1.0, [] { platform::dispatch::RunLoop::stop(); });
    Queue::main().asyncAfter(10.0, [&] { afterStop = true; });
    // Queued and not called directly, so that the sleep happens inside RunLoop::run().
    Queue::main().async([&] {
        EXPECT_EQ(platform::dispatch::sleepFor(3.0, token), WaitResult::elapsed);
        EXPECT_DOUBLE_EQ(Clock::uptime() - start, 3.0);
    });
    platform::dispatch::RunLoop::run();
    EXPECT_FALSE(afterStop) << "the loop stopped, as the stop during the sleep asked";
}

} // namespace
