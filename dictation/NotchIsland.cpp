#include "dictation/NotchIsland.hpp"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>

namespace quorvel {

namespace ui = platform::ui;

bool NotchIsland::hasPhysicalNotch(const ui::ScreenInfo& screen) {
    auto number = screen.deviceDescription.find("NSScreenNumber");
    if (number == screen.deviceDescription.end()) return false;
    const auto* value = std::get_if<std::int64_t>(&number->second);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return false;
    auto displayId = static_cast<std::uint32_t>(*value);
    if (!ui::displayIsBuiltin(displayId)) return false;
    auto modes = ui::displayModes(displayId, true);
    if (!modes) return false;

    std::map<int, std::set<int>> heightsByWidth;
    for (const auto& mode : *modes) heightsByWidth[mode.pixelWidth].insert(mode.pixelHeight);
    // A notched panel offers its 16:10 picture and a slightly taller one that adds the notch's rows.
    for (const auto& [width, heights] : heightsByWidth) {
        if (heights.size() < 2) continue;
        for (auto h1 = heights.begin(), h2 = std::next(h1); h2 != heights.end(); ++h1, ++h2) {
            bool sixteenByTen = std::abs(double(width) / double(*h1) - 1.6) < 0.005;
            int extra = *h2 - *h1;
            if (sixteenByTen && extra >= 1 && extra < *h1 / 20) return true;
        }
    }
    return false;
}

std::optional<ui::Rect> NotchIsland::notchRect(const ui::ScreenInfo& screen) {
    double inset = screen.safeAreaTop;
    if (!(inset > 0 && inset < 80)) return std::nullopt;
    if (!screen.auxiliaryTopLeftArea || !screen.auxiliaryTopRightArea) return std::nullopt;
    double left = screen.auxiliaryTopLeftArea->maxX();
    double gap = screen.auxiliaryTopRightArea->x - left;
    if (!(gap > 40 && gap < screen.frame.width / 2)) return std::nullopt;
    return ui::Rect{left, screen.frame.maxY() - inset, gap, inset};
}

} // namespace quorvel
