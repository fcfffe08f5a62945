#pragma once
// A lock with wait and broadcast whose waits end at a point of uptime. Virtual time: a wait lets
// the jobs of the queues run as they fall due (one of them may change what the waiter waits for)
// and, when nothing made the predicate true, leaves the clock at the deadline.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform::dispatch {

class TimedCondition {
  public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Wakes every waiter; call with or without the lock.
    void broadcast() { cv_.notify_all(); }
    // With the lock held: waits (the lock given up meanwhile) until `predicate` holds or the uptime
    // reaches `deadline`. Returns the predicate's last answer; the lock is held again on return.
    bool waitUntil(double deadline, const std::function<bool()>& predicate);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

} // namespace platform::dispatch
