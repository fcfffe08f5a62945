#pragma once
// The window server's lists: the windows on screen, and the event taps of every process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::events {

struct WindowBounds {
    double x = 0, y = 0;
    std::optional<double> width;
    std::optional<double> height;
};

struct WindowInfo {
    int ownerPID = 0;
    std::string ownerName;
    std::optional<WindowBounds> bounds;
    std::optional<int> layer;
    std::optional<double> alpha;
};

// The on-screen windows, front to back; none when the window server gives no list.
std::optional<std::vector<WindowInfo>> copyOnScreenWindowList();

// One event tap as the system lists it.
struct TapInformation {
    std::uint32_t eventTapID = 0;
    std::uint32_t tapPoint = 0; // 0 HID, 1 session, 2 annotated session
    std::uint32_t options = 0;  // 0 active filter, 1 listen only
    std::uint64_t eventsOfInterest = 0;
    int tappingProcess = 0;
    int processBeingTapped = 0; // 0: all processes
    bool enabled = false;
};

// As the system's call: with no buffer, only the count; returns 0 or an error code.
int getEventTapList(std::uint32_t maxNumberOfTaps, TapInformation* tapList, std::uint32_t* eventTapCount);

// Whether some process holds secure keyboard input.
bool isSecureEventInputEnabled();

} // namespace platform::events
