#include "platform/ui/Animation.hpp"

#include <cmath>
#include <map>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"

namespace platform::ui {

namespace {

constexpr double kStep = 1.0 / 60.0;

struct Generations {
    std::uint64_t frame = 0;
    std::uint64_t alpha = 0;
};

// Per window, which animation of each property is the current one.
std::map<std::weak_ptr<AppWindow>, Generations, std::owner_less<std::weak_ptr<AppWindow>>>& generations() {
    static std::map<std::weak_ptr<AppWindow>, Generations, std::owner_less<std::weak_ptr<AppWindow>>> g;
    return g;
}

double eased(double t) { return t * t * (3 - 2 * t); }

double mix(double a, double b, double t) { return a + (b - a) * t; }

} // namespace

void animate(const std::shared_ptr<AppWindow>& window, double duration, WindowAnimation targets,
             std::function<void()> completion) {
    if (!window) return;
    auto& all = generations();
    std::erase_if(all, [](const auto& entry) { return entry.first.expired(); });
    auto& gen = all[window];
    std::uint64_t frameGen = targets.frame ? ++gen.frame : 0;
    std::uint64_t alphaGen = targets.alpha ? ++gen.alpha : 0;
    Rect fromFrame = window->frame();
    double fromAlpha = window->alphaValue();
    std::weak_ptr<AppWindow> weak = window;

    auto apply = [weak, targets, frameGen, alphaGen, fromFrame, fromAlpha](double t) {
        auto w = weak.lock();
        if (!w) return;
        auto& g = generations()[w];
        double k = eased(t);
        if (targets.frame && g.frame == frameGen) {
            const Rect& to = *targets.frame;
            w->setFrame({mix(fromFrame.x, to.x, k), mix(fromFrame.y, to.y, k),
                         mix(fromFrame.width, to.width, k), mix(fromFrame.height, to.height, k)});
        }
        if (targets.alpha && g.alpha == alphaGen) w->setAlphaValue(mix(fromAlpha, *targets.alpha, k));
    };

    auto& main = dispatch::Queue::main();
    if (duration <= 0) {
        apply(1);
        if (completion) main.async(std::move(completion));
        return;
    }
    int steps = std::max(1, static_cast<int>(std::ceil(duration / kStep)));
    for (int i = 1; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        bool last = i == steps;
        main.asyncAfter(duration * t, [apply, t, last, completion] {
            apply(t);
            if (last && completion) completion();
        });
    }
}

} // namespace platform::ui
