#include "settings/IdleMonitor.hpp"

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventSource.hpp"

namespace quorvel {

using platform::dispatch::Timer;

namespace {
// The process's monitor in its context slot.
struct SharedIdleMonitor {
    std::shared_ptr<IdleMonitor> monitor = IdleMonitor::make();
};
} // namespace

IdleMonitor& IdleMonitor::shared() {
    return *platform::ProcessContext::current().get<SharedIdleMonitor>().monitor;
}

std::shared_ptr<IdleMonitor> IdleMonitor::make() { return std::make_shared<IdleMonitor>(Passkey{}); }

IdleMonitor::IdleMonitor(Passkey) {}

IdleMonitor::~IdleMonitor() { stop(); }

double IdleMonitor::secondsSinceInput() {
    using namespace platform::events;
    return secondsSinceLastEventType(EventSourceStateID::combinedSessionState, kAnyInputEventType);
}

void IdleMonitor::waitForIdle(double threshold, double every, std::function<void()> onIdle) {
    threshold_ = threshold;
    onIdle_ = std::move(onIdle);
    armed_ = true;
    if (timer_) timer_->invalidate();
    // The timer holds the monitor weakly, and runs in the common modes so menus don't hold it up.
    timer_ = platform::dispatch::scheduledWeak(every, true, weak_from_this(), &IdleMonitor::tick,
                                               platform::dispatch::TimerModes::common);
}

void IdleMonitor::tick() {
    double idle = secondsSinceInput();
    if (idle < threshold_) {
        armed_ = true;
        return;
    }
    if (!armed_) return;
    armed_ = false;
    if (onIdle_) {
        auto callback = onIdle_; // the callback may start a new wait
        callback();
    }
}

void IdleMonitor::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    onIdle_ = nullptr;
}

bool IdleMonitor::isWaiting() const { return timer_ && timer_->isValid(); }

} // namespace quorvel
