/*
 * Moves the frame and alpha of views and windows from their present values to targets by queueing
 * one main-queue callback per step. Starting an animation takes a new number, from a per-target
 * table, for each property it changes; a step writes a property only while its number is still the
 * newest, so a later animation takes over without cancelling anything. Proxy setters hand their
 * change to the innermost open group, which counts the changes still running and completes once
 * the count is zero and its change function has returned.
 */
#include "platform/ui/Animation.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

namespace {

constexpr double kStep = 1.0 / 60.0;

// Frame and alpha are numbered apart, so starting a fade leaves a running move alone.
struct Generations {
    std::uint64_t frame = 0;
    std::uint64_t alpha = 0;
};

// Per window, which animation of each property is the current one.
std::map<std::weak_ptr<AppWindow>, Generations, std::owner_less<std::weak_ptr<AppWindow>>>& generations() {
    // Weak keys ordered by owner keep no window alive, and an expired key still compares as
    // before, so the map's order holds.
    static std::map<std::weak_ptr<AppWindow>, Generations, std::owner_less<std::weak_ptr<AppWindow>>> g;
    return g;
}

// Smooth step, flat at both ends: at 0.25 it gives 0.0625 * 2.5 = 0.15625, at 0.5 it gives 0.5.
double eased(double t) { return t * t * (3 - 2 * t); }

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Per view, which animation of each property is the current one.
using ViewGenerationMap = std::map<std::weak_ptr<View>, Generations, std::owner_less<std::weak_ptr<View>>>;
ViewGenerationMap& viewGenerations() {
    static ViewGenerationMap g;
    return g;
}

// A cubic Bézier's coordinate at parameter s, with end points 0 and 1 and inner control points a, b.
double animationBezier(double a, double b, double s) {
    double r = 1 - s;
    // The term of the start point is left out because that point is 0. With a = 0.42, b = 1 and s
    // = 0.5 this is 0.1575 + 0.375 + 0.125 = 0.6575.
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

} // namespace

// Solves x(s) = t for the curve's parameter, then returns y(s). For easeIn, t = 0.6575 is met at s
// = 0.5, where y is 0.5.
double timingProgress(TimingFunction timing, double t) {
    // Keeps the solution between lo and hi, which the search below relies on.
    t = std::clamp(t, 0.0, 1.0);
    // The control points of the system's named curves.
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    switch (timing) {
    case TimingFunction::linear: return t;
    case TimingFunction::easeIn: x1 = 0.42; break;
    case TimingFunction::easeOut: x2 = 0.58; break;
    case TimingFunction::easeInEaseOut:
        x1 = 0.42;
        x2 = 0.58;
        break;
    }
    // x grows with s, so halving finds the parameter of the time.
    double lo = 0, hi = 1;
    // Forty halvings leave an interval of 2^-40, about 1e-12.
    for (int i = 0; i < 40; ++i) {
        double mid = (lo + hi) / 2;
        (animationBezier(x1, x2, mid) < t ? lo : hi) = mid;
    }
    return animationBezier(y1, y2, (lo + hi) / 2);
}

void animate(const std::shared_ptr<View>& view, AnimationContext context, ViewAnimation targets,
             std::function<void()> completion) {
    auto& main = dispatch::Queue::main();
    if (!view) {
        // The caller still hears of the end, on a later turn rather than inside this call.
        if (completion) main.async(std::move(completion));
        return;
    }
    auto& all = viewGenerations();
    std::erase_if(all, [](const auto& entry) { return entry.first.expired(); });
    auto& gen = all[view];
    // Numbers given out start at 1; 0 marks a property that is not animated.
    std::uint64_t frameGen = targets.frame ? ++gen.frame : 0;
    std::uint64_t alphaGen = targets.alpha ? ++gen.alpha : 0;
    // Starting from the present values lets an animation begun in the middle of another go on from
    // the point reached.
    Rect fromFrame = view->frame();
    double fromAlpha = view->alphaValue();
    std::weak_ptr<View> weak = view;
    TimingFunction timing = context.timing;

    auto apply = [weak, targets, frameGen, alphaGen, fromFrame, fromAlpha, timing](double t) {
        auto v = weak.lock();
        if (!v) return;
        // Looked up again on each step, since the table may have been cleared meanwhile. A fresh
        // entry holds 0, which matches no number given out, so the step writes nothing.
        auto& g = viewGenerations()[v];
        double k = timingProgress(timing, t);
        if (targets.frame && g.frame == frameGen) {
            const Rect& to = *targets.frame;
            v->setFrame({mix(fromFrame.x, to.x, k), mix(fromFrame.y, to.y, k),
                         mix(fromFrame.width, to.width, k), mix(fromFrame.height, to.height, k)});
        }
        if (targets.alpha && g.alpha == alphaGen) v->setAlphaValue(mix(fromAlpha, *targets.alpha, k));
    };

    // The numbers were taken above, so setting at once also stops a running animation of the same
    // property.
    if (context.duration <= 0) {
        apply(1);
        if (completion) main.async(std::move(completion));
        return;
    }
    // Rounded up: 0.04 s is 2.4 steps, so 3 are queued, at one third, two thirds and the whole of
    // the duration.
    int steps = std::max(1, static_cast<int>(std::ceil(context.duration / kStep)));
    for (int i = 1; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        bool last = i == steps;
        main.asyncAfter(context.duration * t, [apply, t, last, completion] {
            apply(t);
            if (last && completion) completion();
        });
    }
}

namespace {

// Shared by both window overloads: a curve function wins when given, otherwise the timing shapes
// the motion.
void animateWindow(const std::shared_ptr<AppWindow>& window, double duration, double (*curve)(double),
                   TimingFunction timing, WindowAnimation targets, std::function<void()> completion) {
    if (!window) {
        if (completion) dispatch::Queue::main().async(std::move(completion));
        return;
    }
    auto& all = generations();
    std::erase_if(all, [](const auto& entry) { return entry.first.expired(); });
    auto& gen = all[window];
    std::uint64_t frameGen = targets.frame ? ++gen.frame : 0;
    std::uint64_t alphaGen = targets.alpha ? ++gen.alpha : 0;
    Rect fromFrame = window->frame();
    double fromAlpha = window->alphaValue();
    std::weak_ptr<AppWindow> weak = window;

    auto apply = [weak, targets, frameGen, alphaGen, fromFrame, fromAlpha, curve, timing](double t) {
        auto w = weak.lock();
        // The queued steps hold the window weakly, so one destroyed meanwhile is simply skipped.
        if (!w) return;
        auto& g = generations()[w];
        double k = curve ? curve(t) : timingProgress(timing, t);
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

} // namespace

void animate(const std::shared_ptr<AppWindow>& window, double duration, WindowAnimation targets,
             std::function<void()> completion) {
    // The timing passed here is not read, as a curve is given.
    animateWindow(window, duration, eased, TimingFunction::linear, targets, std::move(completion));
}

void animate(const std::shared_ptr<AppWindow>& window, AnimationContext context, WindowAnimation targets,
             std::function<void()> completion) {
    animateWindow(window, context.duration, nullptr, context.timing, targets, std::move(completion));
}

// --- Groups and animator proxies ------------------------------------------------------------------

namespace {

// The callbacks of running changes share ownership, so a group outlives the call that opened it.
struct AnimationGroup {
    AnimationContext context;
    int pending = 0;
    // While true, changes may still be added, so a pending count of zero does not yet mean the
    // end.
    bool open = true;
    std::function<void()> completion;
};

// The groups whose changes are being made, innermost last.
struct OpenAnimationGroups {
    std::vector<std::shared_ptr<AnimationGroup>> stack;
};

OpenAnimationGroups& openGroups() { return ProcessContext::current().get<OpenAnimationGroups>(); }

void groupEnded(const std::shared_ptr<AnimationGroup>& group) {
    // Moved out and cleared before the call, so the completion runs at most once.
    auto completion = std::move(group->completion);
    group->completion = nullptr;
    if (completion) completion();
}

// Starts one change of a proxy in the innermost open group, or with the default context.
template <class Start> void proxyChange(Start start) {
    auto& stack = openGroups().stack;
    if (stack.empty()) {
        start(AnimationContext{}, std::function<void()>{});
        return;
    }
    auto group = stack.back();
    ++group->pending;
    // Two changes of 0.1 s and 0.3 s take the count from 2 to 1 to 0, and the second end completes
    // the group.
    start(group->context, std::function<void()>([group] {
              if (--group->pending == 0 && !group->open) groupEnded(group);
          }));
}

} // namespace

void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                       std::function<void()> completion) {
    QV_ASSERT_MAIN();
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    openGroups().stack.push_back(group);
    if (changes) changes(group->context);
    auto& stack = openGroups().stack;
    // Removed by identity, before the group is marked closed, so later proxy changes no longer
    // join it.
    std::erase(stack, group);
    group->open = false;
    // With nothing pending, no callback is left to end the group, so its end is queued here.
    if (group->pending == 0) dispatch::Queue::main().async([group] { groupEnded(group); });
}

void ViewAnimator::setFrame(Rect frame) const {
    QV_ASSERT_MAIN();
    auto view = view_.lock();
    if (!view) return;
    proxyChange([&](AnimationContext context, std::function<void()> done) {
        // Alpha is left unset, so its number does not move and a fade under way goes on.
        animate(view, context, ViewAnimation{frame, std::nullopt}, std::move(done));
    });
}

void ViewAnimator::setAlphaValue(double alpha) const {
    QV_ASSERT_MAIN();
    auto view = view_.lock();
    if (!view) return;
    proxyChange([&](AnimationContext context, std::function<void()> done) {
        animate(view, context, ViewAnimation{std::nullopt, alpha}, std::move(done));
    });
}

ViewAnimator animator(const std::shared_ptr<View>& view) { return ViewAnimator(view); }

void WindowAnimator::setFrame(Rect frame) const {
    QV_ASSERT_MAIN();
    auto window = window_.lock();
    if (!window) return;
    proxyChange([&](AnimationContext context, std::function<void()> done) {
        animate(window, context, WindowAnimation{frame, std::nullopt}, std::move(done));
    });
}

void WindowAnimator::setAlphaValue(double alpha) const {
    QV_ASSERT_MAIN();
    auto window = window_.lock();
    if (!window) return;
    proxyChange([&](AnimationContext context, std::function<void()> done) {
        animate(window, context, WindowAnimation{std::nullopt, alpha}, std::move(done));
    });
}

WindowAnimator animator(const std::shared_ptr<AppWindow>& window) { return WindowAnimator(window); }

namespace {
void animationForgetAll() {
    // Steps still queued find no entry of theirs afterwards and leave their targets as they are.
    generations().clear();
    viewGenerations().clear();
}
// Both hooks are registered during static initialisation; the second is reached only if the first
// call returns true.
[[maybe_unused]] const bool animationResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::windows, animationForgetAll) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::windows, animationForgetAll);
} // namespace

} // namespace platform::ui
