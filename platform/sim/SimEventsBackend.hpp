#pragma once
// The simulated machine behind the events facade.

#include "platform/events/EventsBackend.hpp"

namespace platform::sim {

events::Backend& eventsBackend();

} // namespace platform::sim
