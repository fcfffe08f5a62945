// One reset of the process context as every test pays it twice: after a test that used the settings,
// the preferences, the simulated desktop, a status item and an open menu (rebuilt untimed before
// each reset), and after one that used nothing. Target: under 1 ms.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/SmokeRun.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "settings/AppSettings.hpp"

namespace {

void useTheUsualState(std::unique_ptr<platform::ui::Menu>& menu) {
    auto& settings = quorvel::AppSettings::shared();
    settings.registerDefaults();
    settings.setLanguage("en");
    platform::foundation::UserDefaults::standard().set("benchKey", 42);
    platform::sim::Desktop::current().inputSources();
    platform::ui::StatusBar::system().statusItem(-1);
    menu = std::make_unique<platform::ui::Menu>("bench");
    menu->open();
}

void BM_ResetAfterATest(benchmark::State& state) {
    std::unique_ptr<platform::ui::Menu> menu;
    for (auto _ : state) {
        state.PauseTiming();
        useTheUsualState(menu);
        state.ResumeTiming();
        platform::ProcessContext::current().reset();
    }
}
BENCHMARK(BM_ResetAfterATest)->Unit(benchmark::kMicrosecond)->Repetitions(quorvel::bench::repeats(5));

void BM_ResetOfAnUnusedContext(benchmark::State& state) {
    for (auto _ : state) platform::ProcessContext::current().reset();
}
BENCHMARK(BM_ResetOfAnUnusedContext)->Unit(benchmark::kMicrosecond)->Repetitions(quorvel::bench::repeats(5));

} // namespace
