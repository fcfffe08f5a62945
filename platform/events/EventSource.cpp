#include "platform/events/EventSource.hpp"

#include "platform/events/EventsBackend.hpp"

namespace platform::events {

std::shared_ptr<EventSource> EventSource::create(EventSourceStateID state) {
    return std::make_shared<EventSource>(state);
}

// The simulated machine has one keyboard and posts nothing of its own, so every state table agrees.
EventFlags flagsState(EventSourceStateID) { return backend().heldFlags(); }

double secondsSinceLastEventType(EventSourceStateID, std::uint32_t) {
    return backend().secondsSinceLastInput();
}

} // namespace platform::events
