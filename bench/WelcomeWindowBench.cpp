// The first-run window on one core: init() with the whole page built (target 30 ms), show() to the
// first drawn frame at 2× (50 ms), and one permission tick, refreshPerms() (0.2 ms).

#include <memory>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "settings/AppSettings.hpp"
#include "ui/welcome/WelcomeWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
using quorvel::WelcomeWindowController;

// Times three moments of the first-run window: building it, showing it until its pixels are drawn,
// and refreshing the permission state. Each benchmark starts from a fresh English profile and
// takes its collaborators from welcomeBenchParts, so the answers about models and the pack are
// fixed. Each ends by resetting the process context, after its controllers have been released.
void welcomeBenchProfile() { freshEnglishProfile(); }

// The engines' answers without their work: no model, the pack missing.
WelcomeWindowController::Collaborators welcomeBenchParts() {
    auto parts = WelcomeWindowController::Collaborators::standard();
    parts.modelInstalled = [] { return false; };
    parts.hasUsableModel = [] { return false; };
    // Answers inside the call, so no reply is left waiting on a queue.
    parts.packInstalled = [](std::function<void(bool)> answer) { answer(false); };
    return parts;
}

// Every round builds a new controller, and the timing covers its collaborators, construction and
// init(). Closing, releasing and running the work then due happen while the clock is paused, so
// one round leaves less behind for the next.
void BM_WelcomeInit(benchmark::State& state) {
    welcomeBenchProfile();
    for (auto _ : state) {
        auto controller = std::make_shared<WelcomeWindowController>(welcomeBenchParts());
        controller->init();
        benchmark::DoNotOptimize(controller->pageStack().get());
        state.PauseTiming();
        controller->window()->close();
        controller.reset();
        dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_WelcomeInit)->Unit(benchmark::kMillisecond);

void BM_WelcomeShowToFirstFrame(benchmark::State& state) {
    welcomeBenchProfile();
    // Made once outside the loop, so construction is not timed; the rounds reuse this controller
    // and only show and draw again.
    auto controller = WelcomeWindowController::make(welcomeBenchParts());
    for (auto _ : state) {
        controller->show();
        auto content = controller->window()->contentView();
        // Rendering directly into a bitmap puts the drawing itself inside the timing, without
        // waiting for a screen refresh.
        auto pixels = platform::ui::Bitmap::renderViewPixels(*content, 2);
        benchmark::DoNotOptimize(pixels);
        state.PauseTiming();
        // The next show() has to start from a closed window.
        controller->window()->close();
        dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_WelcomeShowToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_WelcomePermissionTick(benchmark::State& state) {
    welcomeBenchProfile();
    auto controller = WelcomeWindowController::make(welcomeBenchParts());
    controller->show();
    // Nothing changes the permissions between ticks, so this is the cost of a refresh that finds
    // the same state again.
    for (auto _ : state) controller->refreshPerms();
    controller->window()->close();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_WelcomePermissionTick)->Unit(benchmark::kMicrosecond);

} // namespace
