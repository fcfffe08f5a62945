#pragma once
// Event-source state: how long ago the user last gave input.

namespace platform::events {

enum class EventSourceStateID { privateState = -1, combinedSessionState = 0, hidSystemState = 1 };

// The "any input" event type of the seconds-since-last-event query.
inline constexpr unsigned kAnyInputEventType = ~0u;

double secondsSinceLastEventType(EventSourceStateID state, unsigned eventType);

} // namespace platform::events
