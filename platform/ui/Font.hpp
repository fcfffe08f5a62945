#pragma once
// Fonts and the measures of text. A line's advance and ink come from its Pango layout in the fonts
// of the stand-in's private configuration (platform/ui/TextLayout.hpp): DejaVu Sans, DejaVu Sans
// Mono for the monospaced design, Noto Color Emoji, so what is measured is what a picture draws.
// Medium reads as the regular face and semibold as the bold one (the package ships those two);
// the digits of DejaVu Sans are all of one width, so the monospaced-digit design is the standard
// one. Metrics are rounded to 1/64 point, as font rasterisers keep them.
//
// Lines are 1.25 em high, 0.95 em above the baseline, in every font: room for the fonts' ascent and
// descent, and the same on every machine.
//
// Without the font files (a machine that never draws pixels), one fixed model measures instead:
// a space 0.25 em, a wide character (East Asian wide, emoji, a flag) 1.0 em, any other character
// 0.55 em, whatever the weight or design; the ink of a wide character spans 0.78 em in height,
// from 0.1 em below the baseline.
// A text field's cell keeps 2 points free on each side of its line (TextMetrics::cellPadding).

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Color.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/TextLayout.hpp"

namespace platform::ui {

// Ultra-light last: the others keep their values.
enum class FontWeight { regular, medium, semibold, bold, ultraLight };
// The system font's designs: every character monospaced, or only the digits (for columns of numbers).
enum class FontDesign { standard, monospaced, monospacedDigit };

struct Font {
    double pointSize = 13;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    bool operator==(const Font&) const = default;

    static constexpr double systemFontSize = 13;
    static constexpr double menuBarFontSize = 14;
    static constexpr double menuFontSize = 14;

    static Font system(double size, FontWeight weight = FontWeight::regular) { return {size, weight}; }
    static Font boldSystem(double size) { return {size, FontWeight::bold}; }
    static Font monospacedSystem(double size, FontWeight weight = FontWeight::regular) {
        return {size, weight, FontDesign::monospaced};
    }
    static Font monospacedDigitSystem(double size, FontWeight weight = FontWeight::regular) {
        return {size, weight, FontDesign::monospacedDigit};
    }
    // Size 0 gives the standard size of the menu bar or of menus.
    static Font menuBar(double size = 0) { return {size > 0 ? size : menuBarFontSize, FontWeight::regular}; }
    static Font menu(double size = 0) { return {size > 0 ? size : menuFontSize, FontWeight::regular}; }

    double lineHeight() const;
    double ascender() const;
    // What its text is laid out in: ultra-light 200, regular 400, medium 500, semibold 600, bold 700.
    TextLayout::Face face() const;
};

// A run of text in one font and colour, underlined or not; an attributed string is a sequence of them.
struct TextRun {
    std::string text;
    Font font;
    Color color = Color::label();
    // A single underline in the run's colour.
    bool underline = false;
    bool operator==(const TextRun&) const = default;
};
using AttributedString = std::vector<TextRun>;
std::string plainText(const AttributedString& s);

// How a line that does not fit is cut: "…" at the end, at the start or in the middle, or the line
// clipped at the edge of its bounds; or the text wrapped at words.
enum class LineBreak { truncatingTail, wordWrapping, truncatingHead, truncatingMiddle, clipping };

enum class TextAlignment { left, center, right };

namespace TextMetrics {
// The advance of one line of text (line breaks and tabs count as spaces).
double width(std::string_view text, const Font& font);
double width(const AttributedString& text);
// The ink rectangle of one line drawn at the origin (the system's device metrics).
Rect inkBounds(std::string_view text, const Font& font);
inline constexpr double cellPadding = 2;
// The text cut at the end with "…" so the line fits in maxWidth; unchanged when it fits.
std::string truncatedTail(std::string_view text, const Font& font, double maxWidth);
// The same with "…" in front of the longest end of the text that fits.
std::string truncatedHead(std::string_view text, const Font& font, double maxWidth);
// The same with "…" between a start and an end of about equal widths.
std::string truncatedMiddle(std::string_view text, const Font& font, double maxWidth);
// Lines of word-wrapped text no wider than maxWidth (a word longer than a line is broken between
// characters). With maxLines > 0 the last kept line is cut at the tail when text remains.
std::vector<std::string> wrap(std::string_view text, const Font& font, double maxWidth, int maxLines = 0);
} // namespace TextMetrics

} // namespace platform::ui
