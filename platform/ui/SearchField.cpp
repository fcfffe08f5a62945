/*
 * Gives a text field the look of a search box: a pill-shaped outline, a magnifier at the left and
 * one line of text after it. The constructor picks the large control size with its font and turns
 * the inherited border off, as drawContent() strokes an outline of its own. textInset() adds up
 * the three glyph constants, so the text moves along when one of them changes. In the drawing code
 * y grows upward.
 */
#include "platform/ui/SearchField.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

namespace {

// The magnifier: a ring and a handle toward the lower right, drawn in the placeholder colour.
constexpr double searchGlyphSide = 12;
constexpr double searchGlyphLeading = 7;
constexpr double searchGlyphGap = 4;

void drawSearchGlyph(Canvas& canvas, Rect box, Color color) {
    constexpr double pi = 3.14159265358979323846;
    const double radius = box.width * 0.34;
    const Point center{box.x + radius + 1, box.y + box.height - radius - 1};
    Path ring;
    ring.addArc(center, radius, 0, 2 * pi, false);
    canvas.setStrokeColor(color);
    canvas.stroke(ring, {1.5});
    Path handle;
    // radius / sqrt(2) is how far right and down a 45 degree line reaches the ring, so the handle
    // starts on the ring: a radius of 4.08 gives about 2.9 each way.
    const double edge = radius / std::sqrt(2.0);
    handle.moveTo({center.x + edge, center.y - edge});
    handle.lineTo({box.x + box.width - 1, box.y + 1});
    canvas.stroke(handle, {1.75, LineCap::round});
}

} // namespace

SearchField::SearchField(std::string value) : TextField(std::move(value)) {
    setControlSize(ControlSize::large);
    setFont(Control::systemFont(ControlSize::large));
    setBordered(false);
}

double SearchField::textInset() const { return searchGlyphLeading + searchGlyphSide + searchGlyphGap; }

Size SearchField::intrinsicContentSize() const {
    // A font larger than the control size asks for still gets room: a line height of 30.2 gives 31
    // + 4 = 35 instead of 28.
    const double height =
        std::max(heights[static_cast<std::size_t>(controlSize())], std::ceil(font().lineHeight()) + 4);
    return {noIntrinsicMetric, height};
}

void SearchField::drawContent(Canvas& canvas) const {
    const Rect b = bounds();
    if (b.width <= 0 || b.height <= 0) return;
    const bool dark = effectiveAppearanceIsDark();
    const double radius = b.height / 2;
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    if (drawsBackground()) {
        canvas.setFillColor(backgroundColor());
        canvas.fill(Path::roundedRect(b, radius, radius));
    }
    canvas.setStrokeColor(ControlLook::fieldBorder(dark));
    canvas.stroke(Path::roundedRect({0.5, 0.5, std::max(0.0, b.width - 1), std::max(0.0, b.height - 1)},
                                    std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5)),
                  {});
    const double glyphSide = std::min(searchGlyphSide, b.height);
    drawSearchGlyph(canvas, {searchGlyphLeading, (b.height - glyphSide) / 2, glyphSide, glyphSide},
                    Color::placeholderText());

    const bool empty = stringValue().empty();
    const std::string& text = empty ? placeholderString() : stringValue();
    const double left = textInset();
    // Half the corner radius stays free at the right end: a field of 200 by 28 leaves 200 - 23 - 7
    // = 170 for the text.
    const double room = std::max(0.0, b.width - left - radius / 2);
    const std::string line = TextMetrics::truncatedTail(text, font(), room);
    if (!line.empty()) {
        const double lh = font().lineHeight();
        canvas.save();
        canvas.clip(Path::rect({left, 0, room, b.height}));
        // The line is centred in the height; lh - ascender then lifts the baseline from the line's
        // bottom edge.
        canvas.drawText(line, font(), empty ? Color::placeholderText() : textColor(),
                        {left, (b.height - lh) / 2 + lh - font().ascender()});
        canvas.restore();
    }
    canvas.restore();
}

} // namespace platform::ui
