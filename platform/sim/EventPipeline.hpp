#pragma once
// The simulated event stream: physical input enters at HID, passes every enabled tap in order
// (HID-location taps first, then session taps, in their placement order), then reaches the focused
// application. Events are delivered one at a time on the main queue.
//
// - An event posted at HID during delivery joins the end of the queue, behind keys already pressed.
// - A tap's proxy post continues after that tap: it passes the remaining taps and reaches the
//   application before the event whose callback posted it goes on.
// - A session post passes only the session taps; an annotated-session post passes no tap.
// - While secure input is on, key-downs and key-ups do not reach taps (flags-changed events still do)
//   but do reach the application.
// - A key-down posted at HID or the session (or pressed) that matches a registered hot key runs the
//   hot-key handlers on the main queue as it reaches the session taps, secure input or not; it goes
//   on as usual.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/Event.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/HotKeys.hpp"
#include "platform/events/TapState.hpp"

namespace platform::sim {

enum class TimestampUnit { nanoseconds, ticks, zero };

// What the focused application received, in order.
struct DeliveredEvent {
    events::EventType type;
    std::int64_t keyCode;
    events::EventFlags flags;
    std::int64_t userData;
    std::u16string characters;
    bool autorepeat;
};

class EventPipeline {
  public:
    EventPipeline();
    ~EventPipeline();

    // --- entry points used by the events layer
    void post(events::EventTapLocation location, const events::EventRef& event);
    void postFromTap(events::TapProxy proxy, const events::EventRef& event);
    std::shared_ptr<events::TapState> createTap(events::EventTapLocation location,
                                                events::EventTapPlacement placement,
                                                events::EventTapOptions options, std::uint64_t mask,
                                                events::TapCallback callback, void* userInfo);
    events::MonitorToken addMouseMonitor(std::uint64_t mask,
                                         std::function<void(const events::MouseEvent&)> handler);
    void removeMouseMonitor(events::MonitorToken token);
    // Stamps an event as the system would now, in the desktop's unit.
    std::uint64_t stampNow() const;

    // --- knobs
    // Secure input as a test or script sets it.
    void setSecureInput(bool on);
    bool secureInputKnob() const;
    // Secure input as the system reports it: the knob, or what the source says (the desktop's
    // password fields and other processes' holds). The source is set once, before events flow.
    bool secureInput() const;
    void setSecureInputSource(std::function<bool()> source);
    // The machine's system-wide hot keys.
    events::HotKeyCenter& hotKeys();
    void setTimestampUnit(TimestampUnit unit);
    TimestampUnit timestampUnit() const;
    // Deliver each event this long after it was stamped (the system's queue was held up).
    void setDeliveryDelay(double seconds);
    // Refuse every new tap, whatever the permissions.
    void setRefuseTapCreation(bool refuse);
    // Every event creation fails.
    void setFailEventCreation(bool fail);
    bool failEventCreation() const;
    // The system disables the process's taps (a callback time-out or user input): each enabled tap is
    // disabled and its callback receives the matching notification.
    void disableTaps(bool byTimeout);
    // The system drops the process's taps without telling them (their port dies): each is invalid
    // from now on and a new one has to be created.
    void invalidateTaps();

    // --- reading
    std::vector<DeliveredEvent> delivered() const;
    void clearDelivered();
    // Called for every event the focused application receives (the application model of the desktop).
    void setApplicationSink(std::function<void(const events::EventRef&)> sink);
    std::size_t tapCount() const;

    // Runs every queued event now (tests normally let the scheduler do it).
    void drain();

    // The user pressed a mouse button (left, right or other); global monitors hear it.
    void mouseDown(events::EventType type = events::EventType::leftMouseDown);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The physical keyboard: keys by Mac virtual key code. Modifier keys (Shift 56/60, Control 59/62,
// Option 58/61, Command 55/54, Fn/Globe 63, Caps Lock 57) change the held flags and send
// flags-changed events; other keys send key-downs and key-ups with the held flags and the characters
// of the current layout. Drive it from the main queue.
class Keyboard {
  public:
    explicit Keyboard(EventPipeline& pipeline);

    void press(std::int64_t keyCode);
    void release(std::int64_t keyCode);
    // Press and release.
    void tap(std::int64_t keyCode);
    // An autorepeat key-down of a held key (field 8 set).
    void repeat(std::int64_t keyCode);
    // Press the modifiers, tap the key, release the modifiers (in reverse order).
    void chord(const std::vector<std::int64_t>& modifierKeys, std::int64_t keyCode);
    // Types the text as the physical keys of the US layout produce it, one key every `secondsPerKey`
    // of virtual time starting now (Shift held for capitals and shifted symbols).
    void type(const std::string& text, double secondsPerKey = 0.1);
    // A media key (a system-defined event).
    void pressMediaKey();

    events::EventFlags heldFlags() const { return held_; }
    // The Caps Lock lock, as the system's HID service reads and sets it.
    bool capsLockLocked() const { return (held_ & events::Flags::alphaShift) != 0; }
    void setCapsLockLocked(bool locked) {
        held_ = locked ? (held_ | events::Flags::alphaShift) : (held_ & ~events::Flags::alphaShift);
    }
    bool isDown(std::int64_t keyCode) const;
    void releaseAll();

    // Characters of a key for the physical events; the input sources fill this in from the current
    // layout (none: the US layout).
    using CharacterSource = std::function<std::u16string(std::int64_t keyCode, events::EventFlags flags)>;
    void setCharacterSource(CharacterSource source) { characters_ = std::move(source); }
    // What the system does when the Globe key is let go after being pressed alone (no other key
    // held or pressed meanwhile): the desktop performs the key's live action. The taps see the same
    // flags-changed events either way.
    void setGlobeAction(std::function<void()> action) { globeAction_ = std::move(action); }

  private:
    void sendKey(std::int64_t keyCode, bool down, bool autorepeat);
    void sendFlags(std::int64_t keyCode);
    void postPhysical(const events::EventRef& event);
    EventPipeline& pipeline_;
    events::EventFlags held_ = 0;
    std::vector<std::int64_t> down_;
    CharacterSource characters_;
    std::function<void()> globeAction_;
    bool globeAlone_ = false;
    // This Caps Lock press went out as LANG1 (the key mapping), so its release does too.
    bool capsAsLang1_ = false;
    // Typing scheduled on virtual time checks this, so it never reaches a keyboard that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The US (ANSI) layout: characters of a key with and without Shift, and the key of a character.
namespace USLayout {
std::u16string characters(std::int64_t keyCode, events::EventFlags flags);
// The key and whether Shift is needed; none for a character the layout cannot type.
std::optional<std::pair<std::int64_t, bool>> keyFor(char32_t c);
} // namespace USLayout

// Key codes.
namespace Keys = events::Keys;

} // namespace platform::sim
