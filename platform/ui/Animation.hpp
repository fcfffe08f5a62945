#pragma once
// Window animations on the main queue's clock: the frame and alpha move to their targets in steps
// of 1/60 s and the completion runs once the duration has passed. On the virtual clock they run
// as time advances. A newer animation of the same property of a window takes over from the older
// one, whose completion still runs at its own end. Views animate the same way in an animation
// context: a duration and a timing curve.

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

} // namespace platform::ui
