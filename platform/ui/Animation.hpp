#pragma once
// Window animations on the main queue's clock: the frame and alpha move to their targets in steps
// of 1/60 s and the completion runs once the duration has passed. On the virtual clock they run
// as time advances. A newer animation of the same property of a window takes over from the older
// one, whose completion still runs at its own end.

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class AppWindow;

struct WindowAnimation {
    std::optional<Rect> frame;
    std::optional<double> alpha;
};

// Duration 0 or less applies the targets at once and queues the completion.
void animate(const std::shared_ptr<AppWindow>& window, double duration, WindowAnimation targets,
             std::function<void()> completion = {});

} // namespace platform::ui
