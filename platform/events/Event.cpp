/*
 * Builds events and gives access to their fields, and converts system uptime into ticks of the
 * simulated host clock. Both factories go through one helper that asks the backend for a time
 * stamp, so no event exists without the backend's consent. Keyboard events then take their key
 * code and, where given, the source's data.
 */
#include "platform/events/Event.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventsBackend.hpp"

namespace platform::events {

namespace {

// The simulated host clock ticks at 24 MHz, so ticks and nanoseconds never coincide.
constexpr Timebase kTimebase{125, 3};

std::shared_ptr<Event> makeStamped(EventType type) {
    auto stamp = backend().stampNewEvent();
    if (!stamp) return nullptr;
    auto event = std::make_shared<Event>();
    event->setType(type);
    event->setTimestamp(*stamp);
    return event;
}

} // namespace

std::shared_ptr<Event> Event::createKeyboardEvent(const std::shared_ptr<EventSource>& source,
                                                  std::uint16_t keyCode, bool keyDown) {
    auto event = makeStamped(keyDown ? EventType::keyDown : EventType::keyUp);
    if (!event) return nullptr;
    event->keyCode_ = keyCode;
    // Without a source both fields keep their default of 0, which is also the number of
    // combinedSessionState.
    if (source) {
        event->userData_ = source->userData();
        event->sourceState_ = static_cast<std::int64_t>(source->stateID());
    }
    return event;
}

std::shared_ptr<Event> Event::create(EventType type) { return makeStamped(type); }

std::int64_t Event::integerValueField(EventField field) const {
    switch (field) {
    case EventField::keyboardEventAutorepeat: return autorepeat_;
    case EventField::keyboardEventKeycode: return keyCode_;
    case EventField::keyboardEventKeyboardType: return keyboardType_;
    case EventField::eventSourceUserData: return userData_;
    case EventField::eventSourceUnixProcessID: return pid_;
    case EventField::eventSourceStateID: return sourceState_;
    }
    // Reached only for a number outside the enumeration; the setter ignores such a field.
    return 0;
}

void Event::setIntegerValueField(EventField field, std::int64_t value) {
    switch (field) {
    case EventField::keyboardEventAutorepeat: autorepeat_ = value; break;
    case EventField::keyboardEventKeycode: keyCode_ = value; break;
    case EventField::keyboardEventKeyboardType: keyboardType_ = value; break;
    case EventField::eventSourceUserData: userData_ = value; break;
    case EventField::eventSourceUnixProcessID: pid_ = value; break;
    case EventField::eventSourceStateID: sourceState_ = value; break;
    }
}

std::u16string Event::keyboardUnicodeString(std::size_t maxLength) const {
    // A string shorter than maxLength comes back whole, and an empty one comes back empty.
    return unicode_.substr(0, maxLength);
}

void Event::keyboardSetUnicodeString(std::u16string_view text) { unicode_.assign(text); }

std::uint64_t machAbsoluteTime() {
    // The timebase turns ticks into nanoseconds as ticks * 125 / 3, so this applies the inverse:
    // 1000 ns * 3 / 125 is 24 ticks. Multiplying before dividing keeps the precision, and the
    // remainder is cut off.
    return dispatch::Clock::uptimeNanos() * kTimebase.denom / kTimebase.numer;
}

Timebase machTimebase() { return kTimebase; }

} // namespace platform::events
