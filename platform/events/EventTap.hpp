#pragma once
// Event taps: callbacks that see (and may change or swallow) every event of the mask at their
// location, and posting events into the stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/events/Event.hpp"

namespace platform::events {

enum class EventTapLocation : std::uint32_t { hid = 0, session = 1, annotatedSession = 2 };
enum class EventTapPlacement : std::uint32_t { headInsert = 0, tailAppend = 1 };
enum class EventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };

struct TapState;
// Names the tap that a callback runs for; posting through it continues the stream after that tap.
using TapProxy = TapState*;

// Returns the event to pass on (the same, another, or a changed one), or nothing to swallow it.
using TapCallback = EventRef (*)(TapProxy proxy, EventType type, const EventRef& event, void* userInfo);

// The tap's port.
class MachPort {
  public:
    // None when the system refuses (the process lacks the permission, or the desktop's knob).
    static std::shared_ptr<MachPort> createTap(EventTapLocation location, EventTapPlacement placement,
                                               EventTapOptions options, std::uint64_t eventsOfInterest,
                                               TapCallback callback, void* userInfo);
    void enable(bool enabled);
    bool isEnabled() const;
    void invalidate();
    bool isValid() const;
    std::shared_ptr<TapState> state() const { return state_; }

    explicit MachPort(std::shared_ptr<TapState> state) : state_(std::move(state)) {}
    ~MachPort();

  private:
    std::shared_ptr<TapState> state_;
};

// The tap's source on the main run loop; the tap sees events only while its source is added.
class RunLoopSource {
  public:
    static std::shared_ptr<RunLoopSource> forTap(const std::shared_ptr<MachPort>& tap,
                                                 std::int64_t order = 0);
    void addToMainRunLoop();
    void removeFromMainRunLoop();
    bool isAdded() const;

    explicit RunLoopSource(std::weak_ptr<TapState> tap) : tap_(std::move(tap)) {}

  private:
    std::weak_ptr<TapState> tap_;
};

// Posts an event into the stream at a location: at HID it passes every tap; at the session it passes
// the session taps; at the annotated session it passes no tap.
void post(EventTapLocation location, const EventRef& event);
// Posts from inside a tap's callback: the event continues after that tap.
void tapPostEvent(TapProxy proxy, const EventRef& event);

// The global monitor of mouse-button-down events going to other applications (main thread).
struct MouseEvent {
    EventType type;
    double timestamp; // seconds of system uptime
};
using MonitorToken = std::uint64_t;
// Mask of event types (1 << type); none when the system refuses.
std::optional<MonitorToken> addGlobalMonitor(std::uint64_t mask,
                                             std::function<void(const MouseEvent&)> handler);
void removeMonitor(MonitorToken token);

} // namespace platform::events
