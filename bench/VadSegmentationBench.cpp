// Speech segmentation of an hour's voice-activity results (3,600 s / 0.256 s, 14,063 chunks): a
// conversation-like pattern of speech and pauses, some speeches past the maximum length, and the
// worst case for the split search, speech with a one-chunk pause every other chunk.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/VadSegmentation.hpp"

namespace {

constexpr std::size_t kHourChunks = 14063;
constexpr std::int64_t kHourSamples = 3600LL * 16000;

std::vector<murmelix::VadResult> conversationHour() {
    std::vector<murmelix::VadResult> results;
    results.reserve(kHourChunks);
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    while (results.size() < kHourChunks) {
        // Speech of 1 to 80 chunks (up to 20 s, past the 14 s maximum), with dips inside it.
        const auto speech = 1 + next(80);
        for (std::uint32_t i = 0; i < speech && results.size() < kHourChunks; ++i) {
            const float p = next(10) == 0 ? 0.2f + static_cast<float>(next(50)) / 100.0f
                                          : 0.86f + static_cast<float>(next(14)) / 100.0f;
            results.push_back({p, p >= 0.85f, 0, {}});
        }
        const auto pause = 1 + next(12);
        for (std::uint32_t i = 0; i < pause && results.size() < kHourChunks; ++i) {
            const float p = static_cast<float>(next(40)) / 100.0f;
            results.push_back({p, false, 0, {}});
        }
    }
    return results;
}

std::vector<murmelix::VadResult> flickeringHour() {
    std::vector<murmelix::VadResult> results(kHourChunks);
    for (std::size_t i = 0; i < kHourChunks; ++i) results[i].probability = i % 2 == 0 ? 0.95f : 0.1f;
    return results;
}

void runSegmentation(benchmark::State& state, const std::vector<murmelix::VadResult>& results) {
    const auto& config = murmelix::VadSegmentationConfig::defaultConfig();
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto found = murmelix::VadSegmentation::segmentSpeech(results, kHourSamples, config, 0.85f);
        segments = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_SegmentSpeechConversationHour(benchmark::State& state) { runSegmentation(state, conversationHour()); }
BENCHMARK(BM_SegmentSpeechConversationHour)->Unit(benchmark::kMillisecond);

void BM_SegmentSpeechFlickeringHour(benchmark::State& state) { runSegmentation(state, flickeringHour()); }
BENCHMARK(BM_SegmentSpeechFlickeringHour)->Unit(benchmark::kMillisecond);

} // namespace
