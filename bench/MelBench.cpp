// The mel spectrogram's streaming path: one second at 16 kHz through computeFlat with the streaming
// recogniser's settings (with the allocations per call), and ten minutes through the frame-major
// form with centre padding, as the diarizer's feature loader calls it.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"

namespace {

std::vector<float> tone(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.3 * std::sin(0.0863 * static_cast<double>(i)) +
                                  0.1 * std::sin(0.731 * static_cast<double>(i)));
    return x;
}

void BM_ComputeFlat1s(benchmark::State& state) {
    murmelix::AudioMelSpectrogram mel;
    const auto audio = tone(16000);
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        auto result = mel.computeFlat(audio, 0.0f);
        allocations = bench::allocations.load() - before;
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.counters["allocationsPerCall"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ComputeFlat1s)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ComputeFlatTransposed10min(benchmark::State& state) {
    murmelix::AudioMelSpectrogram mel;
    const auto audio = tone(16000 * 600);
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
    }
}
BENCHMARK(BM_ComputeFlatTransposed10min)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
