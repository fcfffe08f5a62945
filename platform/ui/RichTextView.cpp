/*
 * Splits attributed text into paragraphs once, when it is set, and wraps those paragraphs anew for
 * every measurement and drawing. Both use the same wrapping, so without a fixed height the lines
 * drawn at a width fill the height reported for it. The outline reads the unwrapped paragraphs and
 * so does not change with the width.
 */
#include "platform/ui/RichTextView.hpp"

#include <algorithm>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

void RichTextView::setAttributedString(AttributedString text) {
    text_ = std::move(text);
    paragraphs_.clear();
    // Lives across runs: a paragraph goes on into the next run until a line feed ends it. Runs
    // "ab" and "c\nd" give "abc" in the first run's look and "d" in the second's.
    bool open = false;
    for (const auto& run : text_) {
        std::size_t start = 0;
        while (start <= run.text.size()) {
            const auto feed = run.text.find('\n', start);
            const auto piece =
                run.text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
            // An empty piece opens a paragraph only when a line feed ends it: "a\n\nb" gives "a",
            // "" and "b", while "a\n" gives just "a".
            if (!open && (!piece.empty() || feed != std::string::npos)) {
                paragraphs_.push_back({{}, run.font, run.color});
                open = true;
            }
            if (open) paragraphs_.back().text += piece;
            if (feed == std::string::npos) break;
            open = false;
            start = feed + 1;
        }
    }
    setNeedsDisplay(true);
}

std::vector<std::string> RichTextView::paragraphs() const {
    std::vector<std::string> out;
    out.reserve(paragraphs_.size());
    for (const auto& p : paragraphs_) out.push_back(p.text);
    return out;
}

std::vector<RichTextView::Line> RichTextView::wrapped(double width) const {
    // Insets wider than the view still leave a positive width to wrap at.
    const double room = std::max(1.0, width - 2 * inset_.width);
    std::vector<Line> lines;
    for (const auto& p : paragraphs_) {
        // A blank line is added by hand, so it surely counts as one line of its own font's height.
        if (p.text.empty()) {
            lines.push_back(p);
            continue;
        }
        for (auto& piece : TextMetrics::wrap(p.text, p.font, room))
            lines.push_back({std::move(piece), p.font, p.color});
    }
    return lines;
}

double RichTextView::heightForWidth(double width) const {
    if (fixedHeight()) return *fixedHeight();
    double height = 2 * inset_.height;
    for (const auto& line : wrapped(width)) height += line.font.lineHeight();
    return height;
}

void RichTextView::sizeToWidth(double width) {
    const Rect f = frame();
    setFrame({f.x, f.y, width, heightForWidth(width)});
}

std::optional<OutlineItem> RichTextView::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::text;
    item.identifier = identifier();
    for (const auto& p : paragraphs_) {
        if (p.text.empty()) continue;
        // The first non-empty paragraph titles the item and later ones follow it; with none, the
        // item stays untitled.
        if (!item.title) {
            item.title = p.text;
            continue;
        }
        OutlineItem next;
        next.kind = OutlineRole::text;
        next.title = p.text;
        item.followers.push_back(std::move(next));
    }
    return item;
}

void RichTextView::drawContent(Canvas& canvas) const {
    const Rect b = bounds();
    if (drawsBackground_) {
        canvas.setFillColor(background_);
        canvas.fillRect(b);
    }
    // Works downwards from the top edge, with y growing upwards. A height of 100, an inset of 10
    // and an ascender of 12 put the first baseline at 78. Blank lines draw nothing but still move
    // `top`.
    double top = b.height - inset_.height;
    for (const auto& line : wrapped(b.width)) {
        if (!line.text.empty())
            canvas.drawText(line.text, line.font, line.color, {inset_.width, top - line.font.ascender()});
        top -= line.font.lineHeight();
    }
}

} // namespace platform::ui
