#pragma once
// A view that shows the desktop behind its window (or the window's content behind it) through a
// blurred, tinted material. Headless: a picture shows the material's tint.

#include "platform/ui/View.hpp"

namespace platform::ui {

enum class VisualEffectMaterial {
    windowBackground,
    menu,
    popover,
    sidebar,
    hudWindow,
    underPageBackground,
    underWindowBackground
};
// Whether the material blurs what lies behind the window or the window's own content behind it.
enum class VisualEffectBlendingMode { behindWindow, withinWindow };
// Whether the material looks active always, never, or as its window does.
enum class VisualEffectState { followsWindowActiveState, active, inactive };

class VisualEffectView : public View {
  public:
    using View::View;

    VisualEffectMaterial material() const { return material_; }
    void setMaterial(VisualEffectMaterial material) { material_ = material; }
    VisualEffectBlendingMode blendingMode() const { return blending_; }
    void setBlendingMode(VisualEffectBlendingMode mode) { blending_ = mode; }
    VisualEffectState state() const { return state_; }
    void setState(VisualEffectState state) { state_ = state; }

    // The colour a picture shows for the material under the dark appearance.
    static Color tint(VisualEffectMaterial material);

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    VisualEffectMaterial material_ = VisualEffectMaterial::windowBackground;
    VisualEffectBlendingMode blending_ = VisualEffectBlendingMode::behindWindow;
    VisualEffectState state_ = VisualEffectState::followsWindowActiveState;
};

} // namespace platform::ui
