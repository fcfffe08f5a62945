/*
 * Picks the font for a control size and spreads an enabled state through a view tree by recursion.
 */
#include "platform/ui/Control.hpp"

namespace platform::ui {

Font Control::systemFont(ControlSize size) {
    switch (size) {
    case ControlSize::small: return Font::system(11);
    case ControlSize::mini: return Font::system(9);
    case ControlSize::regular:
    case ControlSize::large: break;
    }
    return Font::system(Font::systemFontSize);
}

void setEnabledDeep(View& view, bool enabled) {
    // The call is virtual, so an override runs; a control's own subviews are still visited
    // afterwards.
    if (auto* control = dynamic_cast<Control*>(&view)) control->setEnabled(enabled);
    auto children = view.subviews();
    for (auto& child : children) setEnabledDeep(*child, enabled);
}

} // namespace platform::ui
