/*
 * Breaks a text field's string into lines, sizes the view to them and draws them. lines() is the
 * common source: fitHeightToText() counts its result and drawContent() paints it, so the two agree
 * once the fit has run. setString(), setTextContainerInset() and textChanged() run the fit; the
 * plain setters in the header do not, so a caller that changes a size, the tracking or the
 * resizing flag has to call it afterwards.
 */
#include "platform/ui/PlainTextView.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

PlainTextView::PlainTextView(Rect frame) {
    setFrame(frame);
    setUsesSingleLineMode(false);
    setLineBreakMode(LineBreak::wordWrapping);
    setBordered(false);
}

void PlainTextView::setString(std::string text) {
    setStringValue(std::move(text));
    fitHeightToText();
}

void PlainTextView::setTextContainerInset(Size inset) {
    inset_ = inset;
    fitHeightToText();
}

double PlainTextView::lineWidth() const {
    const double tracked = std::max(0.0, frame().width - 2 * inset_.width);
    // Without tracking, the container's width is still capped by the view: a 200 wide view with an
    // inset of 5 wraps at 190 even when the container is unbounded.
    return tracksWidth_ ? tracked : std::min(container_.width, tracked);
}

std::vector<std::string> PlainTextView::lines() const {
    std::vector<std::string> out;
    const std::string& text = stringValue();
    if (text.empty()) return out;
    const double width = lineWidth();
    // Each paragraph wraps on its own; an empty one (two line breaks in a row) is an empty line.
    std::size_t start = 0;
    // The loop ends after the piece that has no line break behind it, so "a\n" gives two lines,
    // "a" and an empty one.
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view paragraph(text.data() + start,
                                         (end == std::string::npos ? text.size() : end) - start);
        if (paragraph.empty()) {
            out.emplace_back();
        } else {
            auto wrapped = TextMetrics::wrap(paragraph, font(), width);
            if (wrapped.empty()) wrapped.emplace_back();
            out.insert(out.end(), wrapped.begin(), wrapped.end());
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

void PlainTextView::fitHeightToText() {
    if (tracksWidth_) container_.width = std::max(0.0, frame().width - 2 * inset_.width);
    if (!verticallyResizable_) return;
    const double textHeight =
        static_cast<double>(std::max<std::size_t>(lines().size(), 1)) * font().lineHeight();
    // The count is at least one, so an empty text keeps a line's height. The upper bound is raised
    // to the minimum because std::clamp needs its bounds in order; a minimum above the maximum
    // therefore wins.
    const double height = std::clamp(std::ceil(textHeight + 2 * inset_.height), minSize_.height,
                                     std::max(minSize_.height, maxSize_.height));
    Rect f = frame();
    if (std::abs(f.height - height) < 0.5) return;
    f.height = height;
    setFrame(f);
}

void PlainTextView::drawContent(Canvas& canvas) const {
    const Rect b = bounds();
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    if (drawsBackground()) {
        canvas.setFillColor(backgroundColor());
        canvas.fillRect(b);
    }
    canvas.clip(Path::rect(b));
    const double lineHeight = font().lineHeight();
    // From the top inset down; the view runs bottom-up.
    double top = b.height - inset_.height;
    for (const auto& line : lines()) {
        if (!line.empty())
            canvas.drawText(line, font(), textColor(),
                            {inset_.width + TextMetrics::cellPadding, top - font().ascender()});
        top -= lineHeight;
    }
    canvas.restore();
}

} // namespace platform::ui
