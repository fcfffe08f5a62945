#pragma once
// Window animations on the main queue's clock: the frame and alpha move to their targets in steps
// of 1/60 s and the completion runs once the duration has passed. On the virtual clock they run
// as time advances. A newer animation of the same property of a window takes over from the older
// one, whose completion still runs at its own end. Views animate the same way in an animation
// context: a duration and a timing curve. Animation groups gather the changes made through the
// animator proxies of views and windows and run one completion once all of them have ended.

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class AppWindow;
class View;

struct WindowAnimation {
    std::optional<Rect> frame;
    std::optional<double> alpha;
};

// Duration 0 or less applies the targets at once and queues the completion.
void animate(const std::shared_ptr<AppWindow>& window, double duration, WindowAnimation targets,
             std::function<void()> completion = {});

// The system's timing curves: cubic Béziers from (0, 0) to (1, 1).
enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };
// How far the animated value has come (0 to 1) at a share of the duration (0 to 1).
double timingProgress(TimingFunction timing, double t);

struct AnimationContext {
    double duration = 0.25;
    TimingFunction timing = TimingFunction::easeInEaseOut;
    // Whether changes made other than through an animator animate too; nothing here animates
    // without one, so it is only kept.
    bool allowsImplicitAnimation = false;
};

struct ViewAnimation {
    std::optional<Rect> frame;
    std::optional<double> alpha;
};

// The view's frame and alpha move to the targets along the context's curve; the completion runs on
// the main queue at the end, also when the view is gone by then. Duration 0 or less applies the
// targets at once and queues the completion.
void animate(const std::shared_ptr<View>& view, AnimationContext context, ViewAnimation targets,
             std::function<void()> completion = {});
// The window's frame and alpha move along the context's curve (the first form's curve is a
// smooth step).
void animate(const std::shared_ptr<AppWindow>& window, AnimationContext context, WindowAnimation targets,
             std::function<void()> completion = {});

// An animation group: `changes` may set the group's duration and curve on the context it is given,
// then makes changes through animator proxies; each change animates from the value it finds to its
// target with the duration and curve the context has at that moment. The completion runs on the
// main queue once every change of the group has ended (on the next turn when there was none).
// Groups nest: a proxy's change joins the innermost group open.
void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                       std::function<void()> completion = {});

// The animator proxy of a view: its changes animate in the group open, or, outside any group, with
// a default context (0.25 s, ease in and out). A gone view takes nothing.
class ViewAnimator {
  public:
    explicit ViewAnimator(std::weak_ptr<View> view) : view_(std::move(view)) {}
    void setFrame(Rect frame) const;
    void setAlphaValue(double alpha) const;

  private:
    std::weak_ptr<View> view_;
};
ViewAnimator animator(const std::shared_ptr<View>& view);

// The same for a window's frame and alpha.
class WindowAnimator {
  public:
    explicit WindowAnimator(std::weak_ptr<AppWindow> window) : window_(std::move(window)) {}
    void setFrame(Rect frame) const;
    void setAlphaValue(double alpha) const;

  private:
    std::weak_ptr<AppWindow> window_;
};
WindowAnimator animator(const std::shared_ptr<AppWindow>& window);

} // namespace platform::ui
