#include "platform/dispatch/WorkItem.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform::dispatch {

void WorkItem::perform() {
    if (cancelled_) return;
    job_();
}

void asyncAfter(Queue& queue, double delaySeconds, const std::shared_ptr<WorkItem>& item) {
    if (!item) return;
    queue.asyncAfter(delaySeconds, [item] { item->perform(); });
}

struct TimerSource::State {
    std::atomic<bool> cancelled{false};
    double interval = 0;
    double nextFire = 0; // uptime of the next firing
    // Moved out on cancel, so what the handler holds goes with the timer even while ticks are pending.
    std::mutex m;
    std::shared_ptr<Job> handler;
};

std::shared_ptr<TimerSource> TimerSource::start(Queue& queue, double delaySeconds, double intervalSeconds,
                                                double /*leewaySeconds*/, Job handler) {
    auto state = std::make_shared<State>();
    state->interval = intervalSeconds;
    state->nextFire = Clock::uptime() + std::max(0.0, delaySeconds);
    state->handler = std::make_shared<Job>(std::move(handler));
    // The ticks hold the state weakly: the timer's owner keeps it, and dropping it ends them.
    std::weak_ptr<State> weak = state;
    detail::repeatOn(queue, std::max(0.0, delaySeconds), [weak]() -> std::optional<double> {
        auto s = weak.lock();
        if (!s || s->cancelled) return std::nullopt;
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(s->m);
            job = s->handler;
        }
        if (!job) return std::nullopt;
        (*job)();
        if (s->cancelled || s->interval <= 0) return std::nullopt;
        // On the grid of the first firing; firings missed while the queue was busy fold into one.
        const double now = Clock::uptime();
        s->nextFire += s->interval;
        if (s->nextFire < now) s->nextFire += std::ceil((now - s->nextFire) / s->interval) * s->interval;
        return std::max(0.0, s->nextFire - now);
    });
    return std::make_shared<TimerSource>(std::move(state));
}

void TimerSource::cancel() {
    if (!state_) return;
    state_->cancelled = true;
    std::shared_ptr<Job> dropped;
    {
        std::lock_guard lock(state_->m);
        dropped.swap(state_->handler);
    }
}

bool TimerSource::isCancelled() const { return !state_ || state_->cancelled; }

TimerSource::~TimerSource() { cancel(); }

} // namespace platform::dispatch
