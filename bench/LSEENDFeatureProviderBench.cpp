// The LS-EEND feature stream with the tone set's geometry (128 bands, 7 frames of context,
// subsampling 10, delay 3): ten minutes of audio fed in 160 ms pieces with eager preprocessing,
// every ready step emitted after each piece, then the drain. No model runs: this is the front end's
// share of a diarizer's step loop. The counters give the real-time factor and the floats left in
// each queue's buffer at the end, which stay at a few chunks because the queues compact.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/LSEENDFeatureProvider.hpp"
#include "Murmelix/LSEENDMetadata.hpp"
#include "SmokeRun.hpp"

namespace {

murmelix::LSEENDMetadata lseendBenchMetadata(std::int64_t chunkSize) {
    murmelix::LSEENDMetadata m;
    m.chunkSize = chunkSize;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 128;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 3;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::vector<float> lseendBenchTone(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.3 * std::sin(0.0863 * static_cast<double>(i)) +
                                  0.1 * std::sin(0.731 * static_cast<double>(i)));
    return x;
}

void BM_LSEENDFeatureStream(benchmark::State& state) {
    const murmelix::LSEENDMetadata metadata = lseendBenchMetadata(state.range(0));
    const double seconds = quorvel::bench::sized(600.0, 2.0);
    const std::vector<float> audio = lseendBenchTone(static_cast<std::size_t>(seconds * 16000));
    const std::size_t piece = 2560; // 160 ms
    std::int64_t steps = 0;
    double audioFloats = 0, melFloats = 0;
    for (auto _ : state) {
        murmelix::LSEENDFeatureProvider provider(metadata);
        steps = 0;
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            provider.enqueueAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), 16000.0,
                                  true);
            while (murmelix::LSEENDInput* input = provider.emitNextChunk()) {
                benchmark::DoNotOptimize(input->melFeatures()->dataPointer());
                ++steps;
            }
        }
        provider.drainRightContextWithSilence(true);
        while (provider.emitNextChunk()) ++steps;
        audioFloats = static_cast<double>(provider.audioQueue().buffer().size());
        melFloats = static_cast<double>(provider.melQueue().buffer().size());
    }
    state.counters["realTime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["audioBufferFloats"] = audioFloats;
    state.counters["melBufferFloats"] = melFloats;
}
BENCHMARK(BM_LSEENDFeatureStream)
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(3));

} // namespace
