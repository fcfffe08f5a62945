/*
 * Waits on a predicate up to a point of uptime, sleeping on the condition variable when live and
 * letting queued jobs run in virtual time.
 */
#include "platform/dispatch/TimedCondition.hpp"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

bool TimedCondition::waitUntil(double deadline, const std::function<bool()>& predicate) {
    if (predicate()) return true;
    if (mode() == Mode::virtualTime) {
        const double seconds = std::max(0.0, deadline - Clock::uptime());
        // Jobs that run during the wait may need this lock to change the state, so it is given up,
        // and the predicate takes it again for each test.
        mutex_.unlock();
        detail::blockVirtually(seconds, [&] {
            std::lock_guard relock(mutex_);
            return predicate();
        });
        mutex_.lock();
        return predicate();
    }
    // Adopts the lock the caller already holds; release() below hands it back still locked.
    std::unique_lock held(mutex_, std::adopt_lock);
    for (;;) {
        if (predicate()) break;
        const double left = deadline - Clock::uptime();
        if (left <= 0) break;
        cv_.wait_for(held, std::chrono::duration<double>(std::min(left, 3600.0)));
    }
    held.release();
    return predicate();
}

} // namespace platform::dispatch
