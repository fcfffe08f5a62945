/*
 * Draws the card through its layer, as a faint white tint in the dark appearance and a faint black
 * one in the light. The constructor and appearance changes share updateLayer, which rewrites every
 * style field.
 */
#include "ui/kit/CardView.hpp"

namespace quorvel {

namespace ui = platform::ui;

CardView::CardView() {
    setWantsLayer(true);
    updateLayer();
}

void CardView::updateLayer() {
    const bool dark = effectiveAppearanceIsDark();
    auto& style = layer();
    style.cornerRadius = 11;
    style.continuousCorners = true;
    style.borderWidth = 1;
    style.backgroundColor = dark ? ui::Color::white(1, 0.075) : ui::Color::white(0, 0.035);
    style.borderColor = dark ? ui::Color::white(1, 0.1) : ui::Color::white(0, 0.06);
}

HairlineView::HairlineView() { layer().backgroundColor = ui::Color::separator(); }

} // namespace quorvel
