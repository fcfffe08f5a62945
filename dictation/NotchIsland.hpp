#pragma once
// The island that grows out of a display's camera notch: a borderless panel pinned to the top of
// the screen that paints a black shape continuing the notch, opens and closes it with animations,
// and holds a content view its caller fills. Closed, the shape is exactly the notch, so it vanishes
// into it. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/View.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

// A container that lets clicks through everywhere but on its subviews.
class PassThroughView : public platform::ui::View {
  public:
    using View::View;
    platform::ui::View* hitTest(platform::ui::Point pointInSuperview) override;
};

class NotchIsland : public std::enable_shared_from_this<NotchIsland> {
  public:
    // A panel the system never moves off the menu-bar strip, so it can cover the notch.
    class FreePanel : public platform::ui::AppWindow {
      public:
        explicit FreePanel(platform::ui::Rect contentRect);
        platform::ui::Rect
        constrainFrameRect(platform::ui::Rect proposed,
                           const std::optional<platform::ui::ScreenInfo>& screen) const override;
    };

    // The shape: radius of the lower corners, of the concave shoulders along the screen's top edge
    // (and the margin kept for them), room below the content, extra room for the opening's
    // overshoot, and room beside the content.
    static constexpr double bodyCorner = 15;
    static constexpr double shoulder = 9;
    static constexpr double bottomPad = 10;
    static constexpr double overshoot = 20;
    static constexpr double sidePad = 8;

    // Whether the screen's display is a notched built-in panel, told by its display modes, so the
    // answer holds even in a mode that reserves no strip for the notch. False when the display
    // number, the built-in flag or the mode list cannot be had.
    static bool hasPhysicalNotch(const platform::ui::ScreenInfo& screen);
    // The notch in screen coordinates, from the safe-area inset and the auxiliary top areas; none
    // on a screen whose current mode shows no notch.
    static std::optional<platform::ui::Rect> notchRect(const platform::ui::ScreenInfo& screen);

    // Builds the panel and its views; nothing is shown.
    static std::shared_ptr<NotchIsland> make();
    NotchIsland();
    ~NotchIsland();
    NotchIsland(const NotchIsland&) = delete;
    NotchIsland& operator=(const NotchIsland&) = delete;

    const std::shared_ptr<FreePanel>& panel() const { return panel_; }
    // The container callers fill; its width is the body width, its height the content height.
    const std::shared_ptr<PassThroughView>& content() const { return content_; }
    bool isVisible() const { return panel_->isVisible(); }

    // Measures the screen's notch. On success keeps the notch, the screen's top and width and the
    // content height (without re-framing) and answers true; otherwise changes nothing.
    bool prepare(const platform::ui::ScreenInfo& screen, double contentHeight);
    double contentHeight() const { return contentH_; }
    // A change of more than half a point re-frames and redraws at once.
    void setContentHeight(double height);
    // The content plus room on each side, never narrower than the notch and 20 on each side, and
    // never wider than half the screen unless the notch needs more.
    double bodyWidth(double contentWidth) const;
    // Sets the body width for a content width and answers it; an open island eases to it.
    double layout(double contentWidth);
    // Opens the island (a collapse under way reverses).
    void show();
    // Closes it and orders the panel out at the end.
    void collapse();
    // Orders the panel out at once.
    void hideNow();
    // The current outline in the shape view's coordinates.
    platform::ui::Path silhouette() const;

    // What the island is doing, for the indicator's tests and diagnostics.
    platform::ui::Rect notch() const { return notch_; }
    double openHeight() const { return openH_; }
    double drawnWidth() const { return drawnW_; }
    double bodyWidth() const { return bodyW_; }
    bool isAnimating() const { return anim_ != nullptr; }
    bool isCollapsing() const { return collapsing_; }
    const std::shared_ptr<PassThroughView>& shape() const { return shape_; }
    const std::shared_ptr<platform::ui::ShapeLayer>& maskLayer() const { return maskLayer_; }

  private:
    void applyFrame(double panelWidth);
    void redraw();
    void animate(double toOpen, double fromWidth, double toWidth, double duration, bool expanding,
                 std::function<void()> done);
    void frame();
    void stopAnimation();

    std::shared_ptr<FreePanel> panel_;
    std::shared_ptr<PassThroughView> content_;
    std::shared_ptr<PassThroughView> shape_;
    std::shared_ptr<platform::ui::ShapeLayer> maskLayer_;
    platform::ui::Rect notch_;
    double screenTop_ = 0;
    double screenW_ = 0;
    double contentH_ = 38;
    double bodyW_ = 0;
    double drawnW_ = 0;
    double openH_ = 0;
    std::shared_ptr<platform::dispatch::Timer> anim_;
    double animStart_ = 0;
    double animDur_ = 0.34;
    double openFrom_ = 0, openTo_ = 1;
    double widthFrom_ = 0, widthTo_ = 0;
    bool expanding_ = true;
    bool collapsing_ = false;
    std::function<void()> onFinish_;
};

} // namespace quorvel
