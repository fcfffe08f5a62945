// A burst of 100 wanted-state changes of the Caps Lock light, as quick layout switching makes them:
// the main thread's cost of the burst and the HID writes it ends in (one). Virtual time.

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "hardware/keys/CapsLED.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "settings/AppSettings.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace Lights = platform::sim::KeyboardLights;

std::uint64_t capsLEDBenchWrites() {
    return Lights::writeCount(platform::sim::KeyboardsState::builtInProduct).value_or(0);
}

void BM_CapsLEDBurstOf100Sets(benchmark::State& state) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    platform::sim::Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
    quorvel::AppSettings::shared().setCapsLEDIndicator(true);
    quorvel::CapsLED::reconcile();
    dispatch::Scheduler::runUntilIdle();
    if (!quorvel::CapsLED::running() || quorvel::CapsLED::ledKeyboardCount() != 1) {
        state.SkipWithError("the indicator did not start with the built-in keyboard");
        return;
    }
    std::uint64_t writes = 0;
    std::uint64_t bursts = 0;
    bool on = false;
    for (auto _ : state) {
        const auto before = capsLEDBenchWrites();
        for (int i = 0; i < 100; ++i) quorvel::CapsLED::set(on = !on);
        dispatch::Scheduler::advance(0); // the write queue and the result on the main queue
        writes += capsLEDBenchWrites() - before;
        ++bursts;
    }
    state.counters["hidWritesPerBurst"] = bursts ? double(writes) / double(bursts) : 0;
    quorvel::CapsLED::shutdown(true);
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_CapsLEDBurstOf100Sets)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
