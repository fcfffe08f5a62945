#pragma once
// What the events area asks of the machine: the event stream, its taps and monitors, the keyboard's
// held flags and the window server's lists. The simulated machine implements it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/HotKeys.hpp"
#include "platform/events/WindowList.hpp"

namespace platform::events {

class Backend {
  public:
    virtual ~Backend() = default;

    // --- the keyboard and the user's input
    virtual EventFlags heldFlags() = 0;
    virtual double secondsSinceLastInput() = 0;

    // --- the event stream
    // The timestamp of an event made now; none when the system fails to make events.
    virtual std::optional<std::uint64_t> stampNewEvent() = 0;
    // A new tap of this process, listed by the window server; null when the system refuses it
    // (the permissions, or the system's own refusal).
    virtual std::shared_ptr<TapState> createTap(EventTapLocation location, EventTapPlacement placement,
                                                EventTapOptions options, std::uint64_t eventsOfInterest,
                                                TapCallback callback, void* userInfo) = 0;
    virtual void post(EventTapLocation location, const EventRef& event) = 0;
    virtual void postFromTap(TapProxy proxy, const EventRef& event) = 0;
    virtual MonitorToken addMouseMonitor(std::uint64_t mask,
                                         std::function<void(const MouseEvent&)> handler) = 0;
    virtual void removeMouseMonitor(MonitorToken token) = 0;
    virtual bool secureInput() = 0;
    // The machine's system-wide hot keys.
    virtual HotKeyCenter& hotKeys() = 0;

    // --- the window server
    virtual std::optional<std::vector<WindowInfo>> onScreenWindows() = 0;
    // Every tap of every process, ours first; a non-zero error when the list can't be had.
    virtual int taps(std::vector<TapInformation>& into) = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the events backend"); }

} // namespace platform::events
