/*
 * Breaks a label's text into lines, measures them and draws them from the top down. Sizing and
 * drawing both take their lines from lines(), which remembers the answer for the last width;
 * measuredLines does the work according to the line-break mode. The cell sizes add padding around
 * the text, while heightForWidth and drawing use the full width.
 */
#include "platform/ui/Label.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

Label::Label(std::string text) : text_(std::move(text)) {}

namespace {

// The widest of the lines and their height.
Size labelLinesSize(const std::vector<std::string>& lines, const Font& font) {
    double widest = 0;
    for (const auto& line : lines) widest = std::max(widest, TextMetrics::width(line, font));
    return {std::ceil(widest), static_cast<double>(lines.size()) * font.lineHeight()};
}

} // namespace

Size Label::intrinsicContentSize() const {
    if (lineBreak_ == LineBreak::wordWrapping && preferredMaxWidth_ > 0)
        return labelLinesSize(lines(preferredMaxWidth_), font_);
    return {std::ceil(TextMetrics::width(text_, font_)), font_.lineHeight()};
}

std::vector<std::string> Label::lines(double width) const {
    // The memo holds a single width, so asking for another replaces it.
    if (!linesMemo_.valid || linesMemo_.width != width) {
        linesMemo_.lines = measuredLines(width);
        linesMemo_.width = width;
        linesMemo_.valid = true;
    }
    return linesMemo_.lines;
}

std::vector<std::string> Label::measuredLines(double width) const {
    switch (lineBreak_) {
    case LineBreak::wordWrapping: return TextMetrics::wrap(text_, font_, width, maxLines_);
    case LineBreak::truncatingHead: return {TextMetrics::truncatedHead(text_, font_, width)};
    case LineBreak::truncatingMiddle: return {TextMetrics::truncatedMiddle(text_, font_, width)};
    case LineBreak::clipping: return {text_};
    case LineBreak::truncatingTail: break;
    }
    return {TextMetrics::truncatedTail(text_, font_, width)};
}

Size Label::cellSize(Size bounds) const {
    double pad = 2 * TextMetrics::cellPadding;
    double w = std::min(std::ceil(TextMetrics::width(text_, font_)) + pad, bounds.width);
    // Lines are counted at the width left inside the padding: a text 50.3 wide needs 51 + 4 = 55,
    // and in bounds of 40 it is laid out at 36. Bounds narrower than the padding give 0, not a
    // negative width.
    double h = static_cast<double>(lines(std::max(0.0, w - pad)).size()) * font_.lineHeight();
    return {w, std::min(h, bounds.height)};
}

Size Label::sizeThatFits(Size bounds) const {
    if (lineBreak_ != LineBreak::wordWrapping) return cellSize(bounds);
    double pad = 2 * TextMetrics::cellPadding;
    double room = bounds.width;
    if (preferredMaxWidth_ > 0) room = std::min(room, preferredMaxWidth_);
    Size text = labelLinesSize(lines(std::max(0.0, room - pad)), font_);
    return {std::min(text.width + pad, bounds.width), std::min(text.height, bounds.height)};
}

double Label::heightForWidth(double width) const {
    // A fixed height wins over the text.
    if (fixedHeight()) return *fixedHeight();
    return static_cast<double>(lines(width).size()) * font_.lineHeight();
}

void Label::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    double top = b.height;
    if (lineBreak_ == LineBreak::clipping) {
        canvas.save();
        canvas.clip(Path::rect(b));
    }
    for (const auto& line : lines(b.width)) {
        double x = 0;
        if (alignment_ != TextAlignment::left) {
            // With 100 of width and a line of 60, right starts at 40 and centre at 20. A clipped
            // line wider than the bounds makes this negative, so right alignment shows its end.
            double spare = b.width - TextMetrics::width(line, font_);
            x = alignment_ == TextAlignment::right ? spare : spare / 2;
        }
        // y grows upwards, so the baseline lies one ascender below the line's top, and `top` then
        // moves down by a line height.
        canvas.drawText(line, font_, color_, {x, top - font_.ascender()});
        top -= font_.lineHeight();
    }
    if (lineBreak_ == LineBreak::clipping) canvas.restore();
}

} // namespace platform::ui
