/*
 * Turns a value within a range into a share from 0 to 1, and uses that share both for the printed
 * percentage and for the filled part of the bar. Nothing is cached, so each print or drawing works
 * from the fields as they stand. An indeterminate bar prints no value and draws only its track.
 */
#include "platform/ui/ProgressIndicator.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

double ProgressIndicator::fraction() const {
    // Written as a negation so that a NaN bound also ends here; a NaN value must be caught too,
    // since clamp would pass it on.
    if (!(max_ > min_) || std::isnan(value_)) return 0;
    return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

Size ProgressIndicator::intrinsicContentSize() const {
    return {noIntrinsicMetric, heights[static_cast<std::size_t>(controlSize_)]};
}

// The percentage is rounded down, so 99.9 prints as 99. The tiny addend rescues products that fall
// just short of a whole number: 0.29 * 100 is slightly below 29 in doubles.
std::optional<OutlineItem> ProgressIndicator::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::progress;
    if (!accessibilityLabel().empty()) item.title = accessibilityLabel();
    // An indeterminate bar has no share to tell.
    if (!indeterminate_)
        item.value = std::to_string(static_cast<int>(std::floor(fraction() * 100 + 1e-9))) + " %";
    item.identifier = identifier();
    return item;
}

void ProgressIndicator::drawContent(Canvas& canvas) const {
    const Rect b = bounds();
    if (b.width <= 0 || b.height <= 0) return;
    const bool dark = effectiveAppearanceIsDark();
    // The bar is thinner than the view and centred in it.
    const double barHeight = std::min(b.height, controlSize_ == ControlSize::mini ? 4.0 : 6.0);
    const double radius = barHeight / 2;
    const Rect track{0, (b.height - barHeight) / 2, b.width, barHeight};
    canvas.setFillColor(ControlLook::sliderTrack(dark));
    canvas.fill(Path::roundedRect(track, radius, radius));
    const double share = indeterminate_ ? 0 : fraction();
    if (share <= 0) return;
    // A small share is widened to the bar's height to leave room for both rounded ends: 1 % of a
    // 100 wide, 6 high bar fills 6, not 1.
    const Rect filled{track.x, track.y, std::max(barHeight, track.width * share), barHeight};
    canvas.setFillColor(Color::controlAccent());
    canvas.fill(Path::roundedRect(filled, radius, radius));
}

} // namespace platform::ui
