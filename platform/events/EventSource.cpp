#include "platform/events/EventSource.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"

namespace platform::events {

std::shared_ptr<EventSource> EventSource::create(EventSourceStateID state) {
    return std::make_shared<EventSource>(state);
}

// The simulated machine has one keyboard and posts nothing of its own, so every state table agrees.
EventFlags flagsState(EventSourceStateID) { return sim::Desktop::current().keyboard().heldFlags(); }

double secondsSinceLastEventType(EventSourceStateID, std::uint32_t) {
    return sim::Desktop::current().secondsSinceLastInput();
}

} // namespace platform::events
