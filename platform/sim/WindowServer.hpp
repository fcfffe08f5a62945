#pragma once
// The window server's view of the desktop: the windows on screen, front to back, and the event taps
// of every process (the program's own, registered as they are made, and other processes').

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/events/WindowList.hpp"

namespace platform::events {
struct TapState;
}

namespace platform::sim {

class WindowServer {
  public:
    // --- windows; ids are the desktop's own handles
    // Puts the window in front of the others (or behind them) and returns its id.
    int addWindow(events::WindowInfo window, bool behindOthers = false);
    // False when there is no such window.
    bool changeWindow(int id, events::WindowInfo window);
    void removeWindow(int id);
    void orderFront(int id);
    // The list as the program gets it: none while the knob makes it unavailable.
    std::optional<std::vector<events::WindowInfo>> onScreenWindows() const;
    void setWindowListAvailable(bool available);

    // --- event taps
    // A tap the program made; listed while it is valid.
    void noteOwnTap(const std::shared_ptr<events::TapState>& tap);
    // Another process's tap; a zero id gets a fresh one. Returns what is listed.
    events::TapInformation addOtherTap(events::TapInformation tap);
    void removeOtherTap(std::uint32_t eventTapID);
    // Every tap: the program's own (tapping process = our pid) in the order made, then the others.
    std::vector<events::TapInformation> taps() const;
    // What the tap list call returns; 0 lists the taps.
    void setTapListError(int error);
    int tapListError() const;

  private:
    mutable std::mutex m_;
    std::vector<std::pair<int, events::WindowInfo>> windows_;
    int nextWindow_ = 1;
    bool windowListAvailable_ = true;
    std::vector<std::pair<std::uint32_t, std::weak_ptr<events::TapState>>> ownTaps_;
    std::vector<events::TapInformation> otherTaps_;
    std::uint32_t nextTap_ = 1;
    int tapListError_ = 0;
};

} // namespace platform::sim
