// The WAV writer on a minute of synthesised speech at 24 kHz: peak, scaling, conversion and header.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/AudioWAV.hpp"

namespace {

void BM_WavOfOneMinute(benchmark::State& state) {
    constexpr double sampleRate = 24000;
    std::vector<float> samples(static_cast<std::size_t>(60 * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            0.3 * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / sampleRate));
    for (auto _ : state) {
        auto bytes = murmelix::AudioWAV::data(samples, sampleRate);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * sizeof(float)));
}
BENCHMARK(BM_WavOfOneMinute)->Unit(benchmark::kMillisecond);

} // namespace
