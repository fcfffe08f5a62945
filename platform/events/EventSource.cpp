#include "platform/events/EventSource.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::events {

double secondsSinceLastEventType(EventSourceStateID, unsigned) {
    return sim::Desktop::current().secondsSinceLastInput();
}

} // namespace platform::events
