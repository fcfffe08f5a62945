#pragma once
// Event sources and their state: the flags of the keys held, and how long ago the user last gave input.

#include <cstdint>
#include <memory>

#include "platform/events/Event.hpp"

namespace platform::events {

enum class EventSourceStateID { privateState = -1, combinedSessionState = 0, hidSystemState = 1 };

// The "any input" event type of the seconds-since-last-event query.
inline constexpr std::uint32_t kAnyInputEventType = ~0u;

class EventSource {
  public:
    static std::shared_ptr<EventSource> create(EventSourceStateID state);
    EventSourceStateID stateID() const { return state_; }
    // Events made from this source carry this user data in field 42 unless set otherwise.
    void setUserData(std::int64_t data) { userData_ = data; }
    std::int64_t userData() const { return userData_; }

    explicit EventSource(EventSourceStateID state) : state_(state) {}

  private:
    EventSourceStateID state_;
    std::int64_t userData_ = 0;
};

// The modifier flags of the keys held now, as the state table sees them.
EventFlags flagsState(EventSourceStateID state);
double secondsSinceLastEventType(EventSourceStateID state, std::uint32_t eventType);

} // namespace platform::events
