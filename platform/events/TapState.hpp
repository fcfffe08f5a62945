#pragma once
// A tap as the system keeps it. The MachPort owns it; the event stream and the run-loop source
// hold it weakly, so a destroyed tap is never called.

#include <atomic>
#include <cstdint>

#include "platform/events/EventTap.hpp"

namespace platform::events {

struct TapState {
    EventTapLocation location = EventTapLocation::session;
    EventTapPlacement placement = EventTapPlacement::headInsert;
    EventTapOptions options = EventTapOptions::defaultTap;
    std::uint64_t mask = 0;
    TapCallback callback = nullptr;
    void* userInfo = nullptr;
    std::atomic<bool> enabled{true};
    std::atomic<bool> valid{true};
    std::atomic<bool> sourceAdded{false};
};

} // namespace platform::events
