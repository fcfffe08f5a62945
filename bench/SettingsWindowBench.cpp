// The settings window on one core: opening it on a fresh profile up to its first drawn frame (the
// controller, the first page, the measuring, the layout and one drawing at 1×; target 20 ms),
// switching between two sidebar pages (build, swap, lay out; 10 ms) and drawing a page at 2×
// (16 ms). A drawing is the Cairo rendering into pixels, as into a window's backing store; the
// PNG encoding that quorvel-uishot adds on top is timed apart. The open runs in the simple layout
// the first run leaves (the root page) and in the full one.

#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Bitmap.hpp"
#include "settings/AppSettings.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/settings/SidebarVC.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace ui = platform::ui;
using quorvel::AppSettings;
using quorvel::SettingsWindowController;

// A fresh profile, in the simple layout or the full one.
void freshSettingsProfile(bool simple) {
    auto& settings = freshEnglishProfile();
    settings.setSimpleMode(simple);
}

void BM_SettingsWindowOpen(benchmark::State& state) {
    const bool simple = state.range(0) == 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshSettingsProfile(simple);
        state.ResumeTiming();
        auto controller = SettingsWindowController::make();
        controller->show(std::nullopt);
        dispatch::Scheduler::advance(0); // the correction the open posts for the next turn
        auto pixels = ui::Bitmap::renderViewPixels(*controller->window()->contentView(), 1);
        bytes = pixels ? pixels->argb.size() : 0;
        state.PauseTiming();
        controller->window()->close();
        controller.reset();
        state.ResumeTiming();
    }
    if (bytes == 0) state.SkipWithError("nothing was drawn");
    state.SetLabel(simple ? "root page" : "full layout");
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SettingsWindowOpen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SettingsSidebarSwitch(benchmark::State& state) {
    freshSettingsProfile(false);
    auto controller = SettingsWindowController::make();
    controller->show(std::nullopt);
    dispatch::Scheduler::advance(1);
    int index = 0;
    for (auto _ : state) {
        index = 1 - index; // switching and exceptions in turn
        controller->sidebar->select(index, false);
        benchmark::DoNotOptimize(controller->detail->currentSection);
    }
    if (controller->sidebar->selectedIndex != index) state.SkipWithError("the sidebar did not follow");
    controller->window()->close();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SettingsSidebarSwitch)->Unit(benchmark::kMicrosecond);

void BM_SettingsPageDraw2x(benchmark::State& state) {
    freshSettingsProfile(true);
    auto controller = SettingsWindowController::make();
    controller->show(std::nullopt);
    dispatch::Scheduler::advance(1);
    const auto page = controller->rootVC()->view();
    const bool encoded = state.range(0) == 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (encoded) {
            auto png = ui::Bitmap::renderViewPNG(*page, 2);
            bytes = png ? png->size() : 0;
            benchmark::DoNotOptimize(png);
        } else {
            auto pixels = ui::Bitmap::renderViewPixels(*page, 2);
            bytes = pixels ? pixels->argb.size() : 0;
            benchmark::DoNotOptimize(pixels);
        }
    }
    if (bytes == 0) state.SkipWithError("nothing was drawn");
    state.SetLabel(encoded ? "root page, with its PNG" : "root page");
    controller->window()->close();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SettingsPageDraw2x)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
