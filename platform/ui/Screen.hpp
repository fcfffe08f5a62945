#pragma once
// The displays. Frames are in the window system's coordinates: origin at the bottom left of the
// primary display, y growing upwards; the first screen is the primary one, which carries the menu
// bar. The visible frame leaves out the menu bar and the Dock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

// One mode a display can be driven in: its size in points and in pixels. A low-resolution
// duplicate is the 1× twin of a Retina mode, listed only when asked for.
struct DisplayMode {
    double width = 0, height = 0;
    int pixelWidth = 0, pixelHeight = 0;
    bool lowResolutionDuplicate = false;
    bool operator==(const DisplayMode&) const = default;
};

struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
    // The Dock's height at the bottom of this screen, 0 when it hides or sits elsewhere.
    double dockHeight = 0;
    double backingScaleFactor = 1;
    // The strip at the top that a camera housing makes unusable, 0 on a plain display.
    double safeAreaTop = 0;
    // The usable parts of the top strip left and right of a notch.
    std::optional<Rect> auxiliaryTopLeftArea{}, auxiliaryTopRightArea{};
    // The display behind the screen; without one the device description has no number.
    std::optional<std::uint32_t> displayId{};
    bool builtIn = false;
    std::vector<DisplayMode> modes{};
};

// The menu bar's height on the primary screen.
inline constexpr double menuBarHeight = 24;

// A screen's device description: "NSScreenNumber" holds the display id.
using DeviceValue = std::variant<std::int64_t, std::string>;
using DeviceDescription = std::map<std::string, DeviceValue>;

struct ScreenInfo {
    Rect frame;
    Rect visibleFrame;
    double backingScaleFactor = 1;
    double safeAreaTop = 0;
    std::optional<Rect> auxiliaryTopLeftArea{}, auxiliaryTopRightArea{};
    DeviceDescription deviceDescription{};
};

std::vector<ScreenFrame> screens();
// Every screen as the window system describes it, the primary one first.
std::vector<ScreenInfo> screenInfos();
// The screen holding the most of the key window, else the primary one; none without screens.
std::optional<ScreenInfo> mainScreen();

// Display services. An unknown display is not built-in and has no mode list.
bool displayIsBuiltin(std::uint32_t displayId);
std::optional<std::vector<DisplayMode>> displayModes(std::uint32_t displayId,
                                                     bool includeLowResolutionDuplicates);

// The mouse pointer in global coordinates (origin at the bottom left of the primary screen).
Point mouseLocation();

} // namespace platform::ui
