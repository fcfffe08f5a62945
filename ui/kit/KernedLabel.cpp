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

// The spaced-out line drawn as one run, stretched over the spaced width: the renderer fits each run
// to the text model's width, which distorts single letters drawn one by one.
void KernedLabel::drawContent(ui::Canvas& canvas) const {
    const double plain = ui::TextMetrics::width(text(), font());
    if (plain <= 0) return;
    const double spaced = intrinsicContentSize().width;
    canvas.save();
    canvas.scale(spaced / plain, 1);
    canvas.drawText(text(), font(), textColor(), {0, bounds().height - font().ascender()});
    canvas.restore();
}

} // namespace quorvel
