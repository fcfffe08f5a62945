// The encoder-decoder recogniser's log-mel front end over one full encoder window (35 s at 16 kHz,
// 3501 frames of 512 points), with the recogniser's settings, and over one second; the front end
// is built once, as the pipeline keeps it.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace {

std::vector<float> speechLike(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        x[i] = static_cast<float>(0.3 * std::sin(0.0863 * t) * (0.6 + 0.4 * std::sin(0.00031 * t)) +
                                  0.1 * std::sin(0.731 * t) + 0.02 * std::sin(2.17 * t));
    }
    return x;
}

void computeOver(benchmark::State& state, std::size_t samples) {
    const murmelix::CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
    const auto audio = speechLike(samples);
    for (auto _ : state) {
        auto out = front.compute(audio);
        benchmark::DoNotOptimize(out.mel.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = static_cast<double>(samples / 160 + 1);
}

void BM_CohereMelEncoderWindow35s(benchmark::State& state) {
    computeOver(state, murmelix::CohereAsrConfig::maxSamples);
}
BENCHMARK(BM_CohereMelEncoderWindow35s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CohereMel1s(benchmark::State& state) { computeOver(state, 16000); }
BENCHMARK(BM_CohereMel1s)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
