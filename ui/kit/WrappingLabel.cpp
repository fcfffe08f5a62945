/*
 * A label that wraps at whatever width layout gives it: after each layout its frame width becomes
 * the preferred wrapping width.
 */
#include "ui/kit/WrappingLabel.hpp"

#include <cmath>

namespace quorvel {

namespace ui = platform::ui;

WrappingLabel::WrappingLabel(std::string text) : Label(std::move(text)) {
    setLineBreak(ui::LineBreak::wordWrapping);
    setMaximumNumberOfLines(0);
    setContentHuggingPriority(250, ui::Axis::horizontal);
    setCompressionResistancePriority(250, ui::Axis::horizontal);
    setCompressionResistancePriority(1000, ui::Axis::vertical);
}

void WrappingLabel::trackWidth() {
    const double width = frame().width;
    // Differences up to half a point are ignored, so rounding doesn't keep resetting the width.
    if (std::fabs(preferredMaxLayoutWidth() - width) > 0.5) setPreferredMaxLayoutWidth(width);
}

void WrappingLabel::layout() {
    Label::layout();
    trackWidth();
}

} // namespace quorvel
