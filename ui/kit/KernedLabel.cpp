#include "ui/kit/KernedLabel.hpp"

#include <cmath>

#include "platform/text/Text.hpp"
#include "platform/ui/Canvas.hpp"

namespace quorvel {

namespace ui = platform::ui;

ui::Size KernedLabel::intrinsicContentSize() const {
    double width = 0;
    for (const auto& c : platform::text::characters(text()))
        width += ui::TextMetrics::width(c, font()) + kern_;
    return {std::ceil(width), font().lineHeight()};
}

// Each letter drawn where the one before it ends, its kern after it: a letter is laid out and
// measured alike, so the spaced line is as wide as it asked for.
void KernedLabel::drawContent(ui::Canvas& canvas) const {
    double x = 0;
    for (const auto& c : platform::text::characters(text())) {
        canvas.drawText(c, font(), textColor(), {x, bounds().height - font().ascender()});
        x += ui::TextMetrics::width(c, font()) + kern_;
    }
}

} // namespace quorvel
