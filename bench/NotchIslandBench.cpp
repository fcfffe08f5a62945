// One frame of the notch island's opening: the outline, the mask's path and the content's alpha,
// run by the animation timer on virtual time. Each iteration is a whole opening of 0.34 s.

#include <benchmark/benchmark.h>

#include "dictation/NotchIsland.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Screen.hpp"

namespace {

namespace dispatch = platform::dispatch;

void BM_IslandAnimationFrame(benchmark::State& state) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::sim::Desktop::reset();
    platform::sim::Desktop::current().setScreens({platform::sim::Desktop::notchedBuiltInScreen()});
    auto island = quorvel::NotchIsland::make();
    if (!island->prepare(*platform::ui::mainScreen(), 20)) {
        state.SkipWithError("no notch");
        return;
    }
    island->layout(300);
    double frames = 0;
    for (auto _ : state) {
        island->show();
        while (island->isAnimating()) {
            dispatch::Scheduler::advance(1.0 / 60);
            ++frames;
        }
        island->hideNow();
    }
    state.counters["frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    island.reset();
    dispatch::Scheduler::reset();
}
BENCHMARK(BM_IslandAnimationFrame)->Unit(benchmark::kMicrosecond);

} // namespace
