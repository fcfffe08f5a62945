#include "platform/ui/Screen.hpp"

#include <algorithm>

#include "platform/sim/Desktop.hpp"

namespace platform::ui {

std::vector<ScreenFrame> screens() { return sim::Desktop::current().screens(); }

std::optional<ScreenInfo> mainScreen() {
    auto all = screens();
    if (all.empty()) return std::nullopt;
    const auto& s = all.front();
    Rect frame{s.x, s.y, s.width, s.height};
    double bottom = std::min(s.dockHeight, s.height);
    double top = std::min(menuBarHeight, s.height - bottom);
    return ScreenInfo{frame, {s.x, s.y + bottom, s.width, s.height - bottom - top}};
}

} // namespace platform::ui
