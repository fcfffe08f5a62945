// The Sortformer feature loader over one hour of 16 kHz audio: the whole recording's mel, computed
// once when the loader is made, and handing out the chunks with next() (each a copy of its own
// frames only), for the default preset (112 mel frames a chunk) and the high-context one (3048).

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/SortformerConfig.hpp"
#include "Murmelix/SortformerFeatureLoader.hpp"
#include "SmokeRun.hpp"

namespace {

const std::vector<float>& sortformerBenchAudio() {
    static const std::vector<float> audio = [] {
        const auto samples = static_cast<std::size_t>(quorvel::bench::sized(3600.0, 2.0) * 16000);
        std::vector<float> x(samples);
        for (std::size_t i = 0; i < samples; ++i)
            x[i] = static_cast<float>(0.3 * std::sin(0.0863 * static_cast<double>(i)) +
                                      0.1 * std::sin(0.731 * static_cast<double>(i)));
        return x;
    }();
    return audio;
}

void BM_SortformerLoaderMel(benchmark::State& state) {
    const std::vector<float>& audio = sortformerBenchAudio();
    std::int64_t frames = 0;
    for (auto _ : state) {
        murmelix::SortformerFeatureLoader loader(murmelix::SortformerConfig::defaultConfig(), audio);
        frames = loader.featLength();
        benchmark::DoNotOptimize(loader.featSeq().data());
    }
    state.counters["melFrames"] = static_cast<double>(frames);
    state.counters["audioSeconds"] = static_cast<double>(audio.size()) / 16000.0;
}
BENCHMARK(BM_SortformerLoaderMel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(3))
    ->UseRealTime();

// One next() per iteration, fewer iterations than the hour has chunks (about 7,500 and 130); a
// loader that runs out (the smoke run's short audio) is replaced outside the timing.
void BM_SortformerLoaderNext(benchmark::State& state) {
    const murmelix::SortformerConfig& config = state.range(0) == 0
                                                   ? murmelix::SortformerConfig::defaultConfig()
                                                   : murmelix::SortformerConfig::highContextV2();
    auto loader = std::make_unique<murmelix::SortformerFeatureLoader>(config, sortformerBenchAudio());
    const std::int64_t chunks = loader->numChunks();
    std::int64_t values = 0;
    for (auto _ : state) {
        auto chunk = loader->next();
        if (!chunk) {
            state.PauseTiming();
            loader = std::make_unique<murmelix::SortformerFeatureLoader>(config, sortformerBenchAudio());
            state.ResumeTiming();
            continue;
        }
        values = static_cast<std::int64_t>(chunk->chunkFeatures.size());
        benchmark::DoNotOptimize(chunk->chunkFeatures.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["valuesPerChunk"] = static_cast<double>(values);
}
BENCHMARK(BM_SortformerLoaderNext)
    ->Arg(0)
    ->Iterations(quorvel::bench::runs(7000))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortformerLoaderNext)
    ->Arg(1)
    ->Iterations(quorvel::bench::runs(120))
    ->Unit(benchmark::kMicrosecond);

} // namespace
