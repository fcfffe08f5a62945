/*
 * Wraps the backend's event taps, posting and mouse monitors. A port and its run loop source work
 * on one shared tap state: the port owns a share of it and sets whether the tap is valid and
 * enabled, while the source only observes it and sets whether it is added.
 */
#include "platform/events/EventTap.hpp"

#include "platform/events/EventsBackend.hpp"
#include "platform/events/TapState.hpp"

namespace platform::events {

std::shared_ptr<MachPort> MachPort::createTap(EventTapLocation location, EventTapPlacement placement,
                                              EventTapOptions options, std::uint64_t eventsOfInterest,
                                              TapCallback callback, void* userInfo) {
    auto state = backend().createTap(location, placement, options, eventsOfInterest, callback, userInfo);
    if (!state) return nullptr;
    return std::make_shared<MachPort>(std::move(state));
}

// Others may still hold the state, so it is marked invalid rather than just released.
MachPort::~MachPort() { invalidate(); }

void MachPort::enable(bool enabled) {
    // Invalidation is final: enabling the port afterwards changes nothing.
    if (state_ && state_->valid) state_->enabled = enabled;
}

bool MachPort::isEnabled() const { return state_ && state_->valid && state_->enabled; }

// May be called repeatedly. The state is kept, and its sourceAdded flag is left as it was.
void MachPort::invalidate() {
    if (!state_) return;
    state_->valid = false;
    state_->enabled = false;
}

bool MachPort::isValid() const { return state_ && state_->valid; }

std::shared_ptr<RunLoopSource> RunLoopSource::forTap(const std::shared_ptr<MachPort>& tap, std::int64_t) {
    if (!tap) return nullptr;
    return std::make_shared<RunLoopSource>(tap->state());
}

// The run loop retains an added source, so dropping this object does not remove it.
void RunLoopSource::addToMainRunLoop() {
    // The lock fails once the last owner has released the state, and then the call does nothing.
    if (auto t = tap_.lock()) t->sourceAdded = true;
}

void RunLoopSource::removeFromMainRunLoop() {
    if (auto t = tap_.lock()) t->sourceAdded = false;
}

bool RunLoopSource::isAdded() const {
    auto t = tap_.lock();
    return t && t->sourceAdded;
}

void post(EventTapLocation location, const EventRef& event) { backend().post(location, event); }

void tapPostEvent(TapProxy proxy, const EventRef& event) { backend().postFromTap(proxy, event); }

std::optional<MonitorToken> addGlobalMonitor(std::uint64_t mask,
                                             std::function<void(const MouseEvent&)> handler) {
    // An empty handler is refused before the backend registers anything.
    if (!handler) return std::nullopt;
    return backend().addMouseMonitor(mask, std::move(handler));
}

void removeMonitor(MonitorToken token) { backend().removeMouseMonitor(token); }

} // namespace platform::events
