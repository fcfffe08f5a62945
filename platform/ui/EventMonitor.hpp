#pragma once
// Local event monitors: handlers that see the program's own key-downs and modifier changes while it
// has the keyboard (one of its windows is key), before the key window and its controls do. A
// handler returns the event to pass it on (as it came or changed) or nothing to consume it. They
// are made and removed by token. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/events/Event.hpp"
#include "platform/ui/AppWindow.hpp"

namespace platform::ui {

// The system's event-mask bits of the events a local monitor sees.
namespace EventMask {
inline constexpr std::uint64_t keyDown = events::eventMaskBit(events::EventType::keyDown);
inline constexpr std::uint64_t flagsChanged = events::eventMaskBit(events::EventType::flagsChanged);
} // namespace EventMask

// A key-down or a change of the held modifiers, as the program receives it.
struct KeyboardEvent {
    events::EventType type = events::EventType::keyDown;
    // The key pressed, or the modifier key that went down or up.
    std::int64_t keyCode = 0;
    // What a key-down types with the modifiers held (UTF-8); empty for a modifier change.
    std::string characters;
    events::EventFlags modifierFlags = 0;
    bool isARepeat = false;
    // What a key-down types with none held but Shift, as a shortcut's key is named.
    std::string charactersIgnoringModifiers = {};

    // The key-down as the key window takes it.
    KeyEvent keyEvent() const { return {keyCode, characters, modifierFlags, isARepeat}; }
};

using LocalMonitorHandler = std::function<std::optional<KeyboardEvent>(const KeyboardEvent&)>;
using EventMonitorToken = std::uint64_t;

// The handler sees the events of the mask (EventMask bits; other bits are ignored) from the next
// event on; monitors run in the order they were added.
EventMonitorToken addLocalMonitor(std::uint64_t mask, LocalMonitorHandler handler);
// The monitor sees nothing more, even within the event being handled; an unknown token is ignored.
void removeLocalMonitor(EventMonitorToken token);
// How many monitors are installed.
std::size_t localMonitorCount();

// The program got a keyboard event: every monitor whose mask holds its type sees it in turn, each
// the event as the one before passed it on, until one consumes it. Answers the event to deliver
// (a key-down goes to the key window), none when it was consumed.
std::optional<KeyboardEvent> runLocalMonitors(KeyboardEvent event);

} // namespace platform::ui
