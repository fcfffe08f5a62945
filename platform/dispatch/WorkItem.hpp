#pragma once
// Cancellable jobs: a work item posted after a delay, and a repeating timer source on a queue.

#include <atomic>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

class WorkItem {
  public:
    explicit WorkItem(Job job) : job_(std::move(job)) {}
    static std::shared_ptr<WorkItem> make(Job job) { return std::make_shared<WorkItem>(std::move(job)); }

    // Runs the job unless the item was cancelled.
    void perform();
    // The job never starts afterwards; one already running goes on.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

  private:
    Job job_;
    std::atomic<bool> cancelled_{false};
};

// Performs the item on the queue after the delay (a cancelled item does nothing then).
void asyncAfter(Queue& queue, double delaySeconds, const std::shared_ptr<WorkItem>& item);

// A repeating timer: the handler first runs on the queue `delaySeconds` after start (0: at once, as
// the queue's next job), then every `intervalSeconds` on that grid (an interval of 0 or less fires
// once). Leeway is a hint to live mode; virtual time fires exactly, and counts the firings as a
// repeating timer's (Scheduler::runUntilIdle does not wait for them). After cancel() returns no
// handler starts. Dropping the last reference cancels.
class TimerSource {
  public:
    static std::shared_ptr<TimerSource> start(Queue& queue, double delaySeconds, double intervalSeconds,
                                              double leewaySeconds, Job handler);
    void cancel();
    bool isCancelled() const;
    ~TimerSource();

    struct State;
    explicit TimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

  private:
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
