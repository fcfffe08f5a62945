/*
 * Keeps both backgrounds as subviews at full size and swaps them by hiding one, so an appearance
 * change needs no rebuilding or new layout.
 */
#include "ui/kit/ThemedBackgroundView.hpp"

namespace quorvel {

namespace ui = platform::ui;

ThemedBackgroundView::ThemedBackgroundView(std::shared_ptr<ui::View> dark, std::shared_ptr<ui::View> light)
    : darkView_(std::move(dark)), lightView_(std::move(light)) {
    addSubview(darkView_);
    addSubview(lightView_);
    lightView_->setWantsLayer(true);
    apply();
}

void ThemedBackgroundView::apply() {
    const bool dark = effectiveAppearanceIsDark();
    darkView_->setHidden(!dark);
    lightView_->setHidden(dark);
    // The colour is resolved for the current appearance, so it is set again on each change.
    lightView_->layer().backgroundColor = lightView_->resolvedColor(ui::Color::textBackground());
}

void ThemedBackgroundView::layout() {
    // Both fill the view.
    darkView_->setFrame(bounds());
    lightView_->setFrame(bounds());
}

} // namespace quorvel
