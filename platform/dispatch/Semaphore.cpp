/*
 * Keeps a count under a mutex, in one State that all copies share. Live, a waiter sleeps on the
 * condition variable and lowers the count under the same lock; in virtual time it hands tryTake()
 * to blockVirtually, so that other jobs can run and signal meanwhile.
 */
#include "platform/dispatch/Semaphore.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

struct Semaphore::State {
    std::mutex m;
    std::condition_variable cv;
    long count = 0;

    bool tryTake() {
        std::lock_guard lock(m);
        if (count <= 0) return false;
        --count;
        return true;
    }
};

// A negative start value must first be signalled up past 0: from -1, the second signal lets a
// waiter through.
Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) { state_->count = value; }

void Semaphore::signal() {
    {
        std::lock_guard lock(state_->m);
        ++state_->count;
    }
    state_->cv.notify_one();
}

void Semaphore::wait() {
    if (mode() == Mode::live) {
        std::unique_lock lock(state_->m);
        state_->cv.wait(lock, [&] { return state_->count > 0; });
        --state_->count;
        return;
    }
    if (detail::blockVirtually(std::nullopt, [&] { return state_->tryTake(); })) return;
    // Live, this thread would hang here for good.
    std::fprintf(stderr, "Semaphore::wait: nothing left can signal the semaphore\n");
    std::fflush(stderr);
    std::abort();
}

TimeoutResult Semaphore::wait(double seconds) {
    if (mode() == Mode::live) {
        std::unique_lock lock(state_->m);
        // Capped so that "forever" stays within the clock's range.
        const std::chrono::duration<double> limit(std::clamp(seconds, 0.0, 1e9));
        // The predicate is tested before any sleep, so a wait of 0 or negative seconds still takes
        // a count that is already there.
        if (!state_->cv.wait_for(lock, limit, [&] { return state_->count > 0; }))
            return TimeoutResult::timedOut;
        --state_->count;
        return TimeoutResult::success;
    }
    // A job that ran past the deadline (one queue ahead of the signalling job) comes too late.
    const double deadline = Clock::uptime() + std::max(0.0, seconds);
    // From uptime 10 with 2 seconds the deadline is 12. When a job ends at 13 and signals, the
    // first test fails, tryTake() is not reached and the count stays for a later wait.
    bool taken =
        detail::blockVirtually(seconds, [&] { return Clock::uptime() <= deadline && state_->tryTake(); });
    return taken ? TimeoutResult::success : TimeoutResult::timedOut;
}

} // namespace platform::dispatch
