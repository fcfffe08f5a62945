/*
 * Answers questions about the displays from the backend's screen list, fetched anew on each call,
 * so nothing here can go stale. Raw screen frames become public descriptions in one place, where
 * the visible part is worked out, while the display services look a screen up by its id.
 */
#include "platform/ui/Screen.hpp"

#include <algorithm>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

namespace {

std::optional<ScreenFrame> screenOfDisplay(std::uint32_t displayId) {
    // A screen without a display id matches nothing, as an empty optional equals no number.
    for (auto& s : screens())
        if (s.displayId == displayId) return s;
    return std::nullopt;
}

} // namespace

std::vector<ScreenFrame> screens() { return backend().screens(); }

namespace {

ScreenInfo describe(const ScreenFrame& s) {
    Rect frame{s.x, s.y, s.width, s.height};
    // The Dock is limited first and the top strip gets at most what remains, so the visible height
    // cannot turn negative. A 900 high screen with a 70 Dock and a 32 notch strip keeps 798.
    double bottom = std::min(s.dockHeight, s.height);
    // Every screen shows a menu bar, which grows to cover a notch's strip.
    double top = std::min(std::max(menuBarHeight, s.safeAreaTop), s.height - bottom);
    ScreenInfo info{frame, {s.x, s.y + bottom, s.width, s.height - bottom - top}};
    info.backingScaleFactor = s.backingScaleFactor;
    info.safeAreaTop = s.safeAreaTop;
    info.auxiliaryTopLeftArea = s.auxiliaryTopLeftArea;
    info.auxiliaryTopRightArea = s.auxiliaryTopRightArea;
    if (s.displayId) info.deviceDescription["NSScreenNumber"] = std::int64_t{*s.displayId};
    return info;
}

} // namespace

std::vector<ScreenInfo> screenInfos() {
    std::vector<ScreenInfo> out;
    for (const auto& s : screens()) out.push_back(describe(s));
    return out;
}

std::optional<ScreenInfo> mainScreen() {
    // Must stay in a local variable: `best` points into it until the description is made.
    auto all = screens();
    if (all.empty()) return std::nullopt;
    // The screen holding the most of the key window.
    const ScreenFrame* best = &all.front();
    // The cast gives null without a key window or when it is of another type; the first screen
    // then stands.
    if (auto key = std::dynamic_pointer_cast<AppWindow>(backend().keyWindow())) {
        Rect f = key->frame();
        double most = 0;
        for (const auto& s : all) {
            double w = std::min(f.maxX(), s.x + s.width) - std::max(f.x, s.x);
            double h = std::min(f.maxY(), s.y + s.height) - std::max(f.y, s.y);
            // Both sides are tested because two negative overlaps, such as -10 and -20, would
            // multiply to a positive area. A tie keeps the earlier screen.
            if (w > 0 && h > 0 && w * h > most) {
                most = w * h;
                best = &s;
            }
        }
    }
    return describe(*best);
}

bool displayIsBuiltin(std::uint32_t displayId) {
    auto s = screenOfDisplay(displayId);
    return s && s->builtIn;
}

std::optional<std::vector<DisplayMode>> displayModes(std::uint32_t displayId,
                                                     bool includeLowResolutionDuplicates) {
    auto s = screenOfDisplay(displayId);
    // No value means an unknown display; an empty list means a known one without modes to offer.
    if (!s) return std::nullopt;
    auto modes = s->modes;
    if (!includeLowResolutionDuplicates)
        std::erase_if(modes, [](const DisplayMode& m) { return m.lowResolutionDuplicate; });
    return modes;
}

Point mouseLocation() { return backend().mouseLocation(); }

} // namespace platform::ui
