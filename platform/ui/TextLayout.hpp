#pragma once
// Lines of text laid out by Pango with exactly the fonts of the private fontconfig configuration
// (platform/ui/FontConfiguration.hpp). TextMetrics measures a line's layout and a picture draws a
// layout made the same way from the same text and face, so what is measured is what is drawn, with
// no scaling. Line breaks and tabs lay out as spaces (a line is one line). Hinting is off and glyphs
// keep fractional positions, so a layout is the same at any scale it is drawn at. A layout's
// measures are cached by text and face, up to cacheCapacity lines, the least recently used going
// first. Without every font file nothing is laid out: TextMetrics falls back to its fixed model,
// and the program, which draws no pixels in the terminal, goes on without the fonts.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.hpp"

typedef struct _cairo cairo_t;

namespace platform::ui::TextLayout {

// What a line is laid out in: the size in points, the weight on the 100–900 scale, and the
// monospaced design or the standard one.
struct Face {
    double size = 13;
    int weight = 400;
    bool monospaced = false;
    bool operator==(const Face&) const = default;
};

// Whether lines are laid out with the fonts: every font file of the configuration is there. The
// fonts and the library are opened on first use and kept for the process's life, as the loaded
// libraries are; their measures do not change with a reset.
bool available();

struct Measure {
    double width = 0; // the advance, in 1/64 point
    Rect ink;         // the inked rectangle, y upwards from the baseline at the origin; empty for none
};
// The line's measure; none without the fonts.
std::optional<Measure> measure(std::string_view text, const Face& face);
// The advance from the line's start to each boundary between its characters (grapheme clusters, as
// platform::text splits them), first 0 and last the whole line: one value more than characters.
// Each is the position in the whole line's layout, so a piece cut out of it may measure a little
// differently on its own (kerning at its ends). None without the fonts.
std::optional<std::vector<double>> boundaries(std::string_view text, const Face& face);

// Draws the line in the current source colour with its baseline's start at the user-space origin,
// y downwards; false (nothing drawn) without the fonts. Colour glyphs keep their colours.
bool show(cairo_t* cr, std::string_view text, const Face& face);
// Draws an icon of the icon font (by its code point) filling the square of the given side whose
// top-left corner is the user-space origin, y downwards; false without the fonts.
bool showIcon(cairo_t* cr, char32_t codePoint, double side);

inline constexpr std::size_t cacheCapacity = 4096;
// The lines cached now.
std::size_t cachedCount();

} // namespace platform::ui::TextLayout
