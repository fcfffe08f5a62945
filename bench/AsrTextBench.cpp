// Turning one chunk's decoder output (150 tokens, the decoder's most per chunk) into timings and
// text over a vocabulary of the real size, 8193 pieces. Target: under 20 µs for both together.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"

namespace {

constexpr int tokenCount = 150;

murmelix::AsrModels benchModels() {
    murmelix::Vocabulary vocabulary;
    for (int id = 0; id < 8193; ++id) {
        // Every third piece begins a word, as in ordinary text.
        vocabulary[id] = (id % 3 == 0 ? "\u2581" : "") + std::string("piece") + std::to_string(id);
    }
    return murmelix::AsrModels(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::move(vocabulary),
                               murmelix::AsrModelVersion::v3);
}

struct ChunkOutput {
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
};

ChunkOutput chunkOutput() {
    ChunkOutput out;
    std::uint32_t seed = 7;
    for (int i = 0; i < tokenCount; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.tokens.push_back(static_cast<int>((seed >> 8) % 8192));
        out.timestamps.push_back(i + i / 4); // increasing, a few frames apart
        out.confidences.push_back(0.5f + static_cast<float>(seed % 50) / 100.0f);
        out.durations.push_back(static_cast<int>(seed % 3)); // some zeros take the next-token rule
    }
    return out;
}

void BM_TimingsAndText150(benchmark::State& state) {
    const murmelix::AsrManager manager(murmelix::ASRConfig::defaultConfig(), benchModels());
    const ChunkOutput chunk = chunkOutput();
    for (auto _ : state) {
        auto timings =
            manager.createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences, chunk.durations);
        auto text = manager.convertTokensToText(chunk.tokens);
        benchmark::DoNotOptimize(timings.data());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_TimingsAndText150);

void BM_Timings150(benchmark::State& state) {
    const murmelix::AsrManager manager(murmelix::ASRConfig::defaultConfig(), benchModels());
    const ChunkOutput chunk = chunkOutput();
    for (auto _ : state) {
        auto timings =
            manager.createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences, chunk.durations);
        benchmark::DoNotOptimize(timings.data());
    }
}
BENCHMARK(BM_Timings150);

void BM_Text150(benchmark::State& state) {
    const murmelix::AsrManager manager(murmelix::ASRConfig::defaultConfig(), benchModels());
    const ChunkOutput chunk = chunkOutput();
    for (auto _ : state) {
        auto text = manager.convertTokensToText(chunk.tokens);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Text150);

} // namespace
