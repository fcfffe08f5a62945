#pragma once
// The settings window's measures, in points, and the brand colours (which the lower folders draw
// with too, so they live with the settings store). The other windows take the same values.

#include "settings/DesignColors.hpp"

namespace quorvel::DS {

inline constexpr double sidebarWidth = 220;
inline constexpr double rowHeight = 32;
inline constexpr double rowGap = 2;
inline constexpr double pillInsetH = 9;
inline constexpr double rowLeadingInset = 12;
inline constexpr double iconTextGap = 9;
inline constexpr double iconPointSize = 14;
inline constexpr double pillRadius = 6;
inline constexpr double contentMaxWidth = 600;
inline constexpr double contentWidth = 600;
inline constexpr double contentMargin = 24;
inline constexpr double brandTopPad = 10;
inline constexpr double brandIconSize = 44;
inline constexpr double sidebarListGap = 16;
inline constexpr double titlebarHeight = 32;
inline constexpr double brandBottomPad = 8;
inline constexpr double simpleBottomPad = 22;
inline constexpr double minWindowWidth = 872;
inline constexpr double simpleContentWidth = 560;
inline constexpr double simpleWindowWidth = 608;
inline constexpr double sectionGap = 18;
inline constexpr double itemGap = 10;
inline constexpr double fieldMaxWidth = 360;

} // namespace quorvel::DS
