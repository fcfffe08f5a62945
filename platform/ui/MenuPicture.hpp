#pragma once
// Pictures of menus and of the status bar as the system draws them, for developer dumps. A menu is
// laid out from the measured sizes of its visible rows: a check-mark column, an image column when
// any row has an image, the titles, then a right column for key equivalents and submenu arrows.
// Everything is drawn under the dark appearance, except a menu asked for in the light one (a
// pop-up's menu over a light window). Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/KeyCodes.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"

namespace platform::ui::MenuPicture {

namespace Metrics {
inline constexpr double rowHeight = 22;
inline constexpr double separatorHeight = 11;
// Above the first row and below the last.
inline constexpr double verticalPadding = 5;
// From the menu's left edge to the image column (or the titles): room for the check mark.
inline constexpr double stateColumnWidth = 20;
// Between the image column and the titles.
inline constexpr double imageGap = 6;
// Between the longest title and the right column.
inline constexpr double keyGap = 24;
inline constexpr double arrowWidth = 8;
inline constexpr double rightPadding = 12;
inline constexpr double separatorInset = 10;
inline constexpr double cornerRadius = 6;
} // namespace Metrics

// One visible row, measured.
struct RowSize {
    bool separator = false;
    double titleWidth = 0;
    double imageWidth = 0; // 0 without an image
    double keyWidth = 0;   // 0 without a key equivalent
    bool submenu = false;
    bool operator==(const RowSize&) const = default;
};

struct RowFrame {
    double top = 0; // from the menu's top edge
    double height = 0;
    bool operator==(const RowFrame&) const = default;
};

struct MenuLayout {
    Size size;
    double imageX = 0;    // left edge of the image column
    double titleX = 0;    // left edge of the titles
    double rightEdge = 0; // key equivalents and arrows end here
    std::vector<RowFrame> rows;
};

// The layout of measured rows: the width from the widest title and the widest right-column entry,
// whole points; the height from the rows.
MenuLayout layout(const std::vector<RowSize>& rows);

// How a key equivalent is shown: modifier symbols in the system's order (⌃⌥⇧⌘), then the key, a
// letter in upper case ("⌘," ; "⌘Q" ; "A" for a bare key). An upper-case letter implies Shift.
// Empty without a key.
std::string keyEquivalentText(const std::string& key, events::EventFlags modifierMask);

// A row as a person reads it in text: the check mark, the title, a submenu's arrow, the key
// equivalent in brackets and "(disabled)"; "---" for a separator.
std::string rowText(const MenuItem& item);

// The visible items of a menu measured in the menu font (hidden items take no row).
std::vector<RowSize> measure(const Menu& menu);

// The menu as a picture: a rounded panel with its rows, dark unless asked otherwise; disabled rows
// dimmed. None for a menu without visible items.
std::optional<std::vector<std::uint8_t>> renderPNG(const Menu& menu, double scale = 2, bool dark = true);

// A strip of the status bar holding the item's button: its width the item's shown width, the
// bar's height. An invisible item takes no room.
Size statusStripSize(const StatusItem& item);
// The strip as a picture: the button's image (template images in the bar's text colour) and title
// or attributed title, half transparent when the button appears disabled. None for an invisible
// item.
std::optional<std::vector<std::uint8_t>> renderStatusItemPNG(const StatusItem& item, double scale = 2);

} // namespace platform::ui::MenuPicture
