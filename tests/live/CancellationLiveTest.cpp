// The cancellable sleep on the real clock: another thread's cancellation wakes it at once.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/CancellationToken.hpp"

namespace {

using platform::dispatch::CancellationToken;
using platform::dispatch::WaitResult;
using SteadyClock = std::chrono::steady_clock;

TEST(CancellationLive, AnotherThreadsCancellationEndsALongSleep) {
    CancellationToken token;
    // The lambda holds its own copy of the token, so the sleep below ends early only if copies
    // share one cancellation state.
    std::thread canceller([token]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        token.cancel();
    });
    const auto start = SteadyClock::now();
    EXPECT_EQ(platform::dispatch::sleepFor(60.0, token), WaitResult::cancelled);
    canceller.join();
    // The bound sits far above the 20 ms cancel, so a loaded machine passes, and far below the 60
    // s a missed cancel would take.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
}

TEST(CancellationLive, AShortSleepNobodyCancelsElapses) {
    const auto start = SteadyClock::now();
    EXPECT_EQ(platform::dispatch::sleepFor(0.02, CancellationToken()), WaitResult::elapsed);
    // Only a lower bound, since a busy machine may wake the thread late.
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
