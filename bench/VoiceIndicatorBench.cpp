// One microphone level through the dictation indicator while it records: the block pushLevel
// submits to the main queue and its run on virtual time (the waveform's array shift, no drawing).

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

namespace dispatch = platform::dispatch;

void BM_PushLevel(benchmark::State& state) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    auto& hud = quorvel::VoiceIndicator::shared();
    hud.showRecording();
    dispatch::Scheduler::advance(0);
    if (!hud.isVisible()) {
        state.SkipWithError("the indicator is not recording");
        return;
    }
    float level = 0.3f;
    for (auto _ : state) {
        level = level == 0.3f ? 0.25f : 0.3f;
        hud.pushLevel(level);
        dispatch::Scheduler::advance(0);
    }
    if (hud.wave().peak() < 0.2f) state.SkipWithError("the levels never reached the waveform");
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_PushLevel)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
