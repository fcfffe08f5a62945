/*
 * Paints the view as one flat rounded shape in a colour looked up from its material. The blending
 * mode and state play no part in the drawing.
 */
#include "platform/ui/VisualEffectView.hpp"

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

Color VisualEffectView::tint(VisualEffectMaterial material) {
    switch (material) {
    case VisualEffectMaterial::hudWindow: return Color::white(0.12, 0.82);
    case VisualEffectMaterial::menu:
    case VisualEffectMaterial::popover: return Color::white(0.2, 0.9);
    case VisualEffectMaterial::sidebar: return Color::white(0.16, 0.9);
    case VisualEffectMaterial::underPageBackground: return Color::white(0.13, 1);
    case VisualEffectMaterial::underWindowBackground: return Color::windowBackground();
    // Leaves the switch for the final return, which also covers a value outside the enumeration.
    case VisualEffectMaterial::windowBackground: break;
    }
    return Color::white(0.2);
}

void VisualEffectView::drawContent(Canvas& canvas) const {
    canvas.setFillColor(tint(material_));
    canvas.fill(Path::roundedRect(bounds(), layer().cornerRadius, layer().cornerRadius));
}

} // namespace platform::ui
