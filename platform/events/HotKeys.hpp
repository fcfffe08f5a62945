#pragma once
// System-wide hot keys in the manner of the Carbon event manager: handlers for the hot-key-pressed
// event installed on the application's event target, and key combinations registered under an
// identifier. Statuses are the system's numbers. A registered combination pressed on the keyboard
// (or posted at the HID or session location) runs the installed handlers on the main run loop,
// before the session taps see the key and whether secure input is on or not; the key goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/events/KeyCodes.hpp"

namespace platform::events {

using OSStatus = std::int32_t;
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;
inline constexpr OSStatus eventNotHandledErr = -9874;

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kEventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed = 5;

// Carbon modifier bits, as a hot key is registered with them.
inline constexpr std::uint32_t cmdKey = 0x100;
inline constexpr std::uint32_t shiftKey = 0x200;
inline constexpr std::uint32_t optionKey = 0x800;
inline constexpr std::uint32_t controlKey = 0x1000;
inline constexpr std::uint32_t kHotKeyModifierMask = cmdKey | shiftKey | optionKey | controlKey;

// The Carbon mask of an event's flags (Shift, Control, Option, Command; other flags ignored).
std::uint32_t carbonModifiers(EventFlags flags);

struct EventTypeSpec {
    std::uint32_t eventClass = 0;
    std::uint32_t eventKind = 0;
};

struct EventHotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const EventHotKeyID&) const = default;
};

// The event a handler gets: the hot-key-pressed event and the identifier of the hot key.
struct HotKeyEvent {
    std::uint32_t eventClass = kEventClassKeyboard;
    std::uint32_t eventKind = kEventHotKeyPressed;
    EventHotKeyID hotKeyID;
};

// Returns noErr when it handled the event.
using EventHandlerProc = std::function<OSStatus(const HotKeyEvent& event)>;

// Opaque handles; a zero one is "none". A removed one is refused.
struct EventTargetRef {
    std::uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
};
struct EventHandlerRef {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};
struct EventHotKeyRef {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

EventTargetRef getApplicationEventTarget();
// Installs the handler for the listed event types on the target. paramErr for no target, no
// handler, no types or no place for the reference.
OSStatus installEventHandler(EventTargetRef target, EventHandlerProc handler, std::uint32_t numTypes,
                             const EventTypeSpec* typeList, EventHandlerRef* outRef);
OSStatus removeEventHandler(EventHandlerRef ref);
// Registers the key code (0...127) with a Carbon modifier mask (only cmdKey, shiftKey, optionKey,
// controlKey). eventHotKeyExistsErr when the combination is registered already; paramErr for bad
// arguments. Options are not used (0).
OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t options, EventHotKeyRef* outRef);
OSStatus unregisterEventHotKey(EventHotKeyRef ref);

// The machine's table of registered hot keys and installed handlers (the simulated desktop owns one).
class HotKeyCenter {
  public:
    HotKeyCenter();
    OSStatus installHandler(EventHandlerProc handler, std::vector<EventTypeSpec> types, EventHandlerRef& out);
    OSStatus removeHandler(EventHandlerRef ref);
    OSStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                            EventHotKeyRef& out);
    OSStatus unregisterHotKey(EventHotKeyRef ref);

    // A key-down reached the window server. True when it matched a registered hot key: the
    // handlers then run in a job on the main queue.
    bool keyDown(std::int64_t keyCode, EventFlags flags);

    std::size_t hotKeyCount() const;
    std::size_t handlerCount() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::events
