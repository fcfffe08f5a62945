#pragma once
// Quartz-style events: keyboard, flags-changed, system-defined and mouse events with their integer
// fields, flags, time stamps and Unicode strings. Numbers are the system's own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/events/KeyCodes.hpp"

namespace platform::events {

enum class EventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    systemDefined = 14,
    otherMouseDown = 25,
    otherMouseUp = 26,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The tap-disabled notifications have no mask bit (they reach a tap whatever its mask).
constexpr std::uint64_t eventMaskBit(EventType t) {
    return static_cast<std::uint32_t>(t) < 64 ? 1ull << static_cast<std::uint32_t>(t) : 0;
}

enum class EventField : std::uint32_t {
    keyboardEventAutorepeat = 8,
    keyboardEventKeycode = 9,
    keyboardEventKeyboardType = 10,
    eventSourceUserData = 42,
    eventSourceUnixProcessID = 41,
    eventSourceStateID = 45,
};

class EventSource;

class Event {
  public:
    // A keyboard event from a source (none: the default source). None when the system cannot make
    // one (the simulated desktop's failure knob).
    static std::shared_ptr<Event> createKeyboardEvent(const std::shared_ptr<EventSource>& source,
                                                      std::uint16_t keyCode, bool keyDown);
    // An empty event of the given type (flags-changed, system-defined, mouse).
    static std::shared_ptr<Event> create(EventType type);

    EventType type() const { return type_; }
    void setType(EventType t) { type_ = t; }

    std::int64_t integerValueField(EventField field) const;
    void setIntegerValueField(EventField field, std::int64_t value);

    EventFlags flags() const { return flags_; }
    void setFlags(EventFlags f) { flags_ = f; }

    // In the unit the system stamps with: nanoseconds, mach ticks, or 0 when unstamped.
    std::uint64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::uint64_t t) { timestamp_ = t; }

    // The characters of a keyboard event, at most `maxLength` UTF-16 units.
    std::u16string keyboardUnicodeString(std::size_t maxLength = 20) const;
    void keyboardSetUnicodeString(std::u16string_view text);

    std::shared_ptr<Event> copy() const { return std::make_shared<Event>(*this); }

    Event() = default;

  private:
    EventType type_ = EventType::null;
    EventFlags flags_ = 0;
    std::uint64_t timestamp_ = 0;
    std::int64_t autorepeat_ = 0;
    std::int64_t keyCode_ = 0;
    std::int64_t keyboardType_ = 40;
    std::int64_t userData_ = 0;
    std::int64_t pid_ = 0;
    std::int64_t sourceState_ = 0;
    std::u16string unicode_;
};

using EventRef = std::shared_ptr<Event>;

// The host's mach clock: ticks, and the timebase that turns them into nanoseconds.
struct Timebase {
    std::uint32_t numer;
    std::uint32_t denom;
};
std::uint64_t machAbsoluteTime();
Timebase machTimebase();

} // namespace platform::events
