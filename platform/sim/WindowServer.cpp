/*
 * Holds a simulated desktop in memory: one window list whose first element is the frontmost, and
 * separate lists for the program's own event taps and for those of other processes. One mutex
 * guards all of it; the methods lock it themselves and never call one another, so it is not taken
 * twice. Queries return copies, which stay usable after the lock is released.
 */
#include "platform/sim/WindowServer.hpp"

#include <algorithm>

#include "platform/sim/EventPipeline.hpp"
#include "platform/system/Process.hpp"

namespace platform::sim {

int WindowServer::addWindow(events::WindowInfo window, bool behindOthers) {
    std::lock_guard lock(m_);
    int id = nextWindow_++;
    if (behindOthers)
        windows_.emplace_back(id, std::move(window));
    else
        windows_.emplace(windows_.begin(), id, std::move(window));
    return id;
}

bool WindowServer::changeWindow(int id, events::WindowInfo window) {
    std::lock_guard lock(m_);
    for (auto& [windowID, info] : windows_)
        if (windowID == id) {
            // Assigned in place, so the window keeps its id and its stacking position.
            info = std::move(window);
            return true;
        }
    return false;
}

void WindowServer::removeWindow(int id) {
    std::lock_guard lock(m_);
    std::erase_if(windows_, [&](const auto& w) { return w.first == id; });
}

void WindowServer::orderFront(int id) {
    std::lock_guard lock(m_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == id; });
    // With ids 3, 2, 1 from the front, raising 1 gives 1, 3, 2: the others keep their relative
    // order. An unknown id changes nothing.
    if (it != windows_.end()) std::rotate(windows_.begin(), it, it + 1);
}

std::optional<std::vector<events::WindowInfo>> WindowServer::onScreenWindows() const {
    std::lock_guard lock(m_);
    // No value means the list can't be had; a desktop without windows gives an empty vector
    // instead.
    if (!windowListAvailable_) return std::nullopt;
    std::vector<events::WindowInfo> out;
    for (auto& [id, info] : windows_) out.push_back(info);
    return out;
}

void WindowServer::setWindowListAvailable(bool available) {
    std::lock_guard lock(m_);
    windowListAvailable_ = available;
}

void WindowServer::noteOwnTap(const std::shared_ptr<events::TapState>& tap) {
    if (!tap) return;
    std::lock_guard lock(m_);
    // Held weakly, so being listed doesn't keep a tap alive.
    ownTaps_.emplace_back(nextTap_++, tap);
}

events::TapInformation WindowServer::addOtherTap(events::TapInformation tap) {
    std::lock_guard lock(m_);
    // Own taps draw from the same counter, so a number assigned here differs from theirs.
    if (tap.eventTapID == 0) tap.eventTapID = nextTap_++;
    otherTaps_.push_back(tap);
    return tap;
}

void WindowServer::removeOtherTap(std::uint32_t eventTapID) {
    std::lock_guard lock(m_);
    std::erase_if(otherTaps_, [&](const events::TapInformation& t) { return t.eventTapID == eventTapID; });
}

std::vector<events::TapInformation> WindowServer::taps() const {
    std::lock_guard lock(m_);
    std::vector<events::TapInformation> out;
    int self = system::currentProcessID();
    for (auto& [id, weak] : ownTaps_) {
        // The shared pointer keeps the tap alive while its fields are read below.
        auto tap = weak.lock();
        // An invalidated tap is gone from the system.
        if (!tap || !tap->valid) continue;
        out.push_back({id, static_cast<std::uint32_t>(tap->location),
                       static_cast<std::uint32_t>(tap->options), tap->mask, self, 0, tap->enabled.load()});
    }
    out.insert(out.end(), otherTaps_.begin(), otherTaps_.end());
    return out;
}

void WindowServer::setTapListError(int error) {
    std::lock_guard lock(m_);
    // Only stored: taps() returns its list whatever the value.
    tapListError_ = error;
}

int WindowServer::tapListError() const {
    std::lock_guard lock(m_);
    return tapListError_;
}

} // namespace platform::sim
