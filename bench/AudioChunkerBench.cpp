// The engine-free half of an import over an hour of audio in 10 ms buffers: the chunker, the
// envelope, and both as the importer runs them on each buffer. The target for both is under 0.5 s.
// The audio is speech-like (syllable bursts of a few harmonics) in sentences with pauses of 0.4 to
// 2 s, and one long sentence per cycle that only a hard cut can end.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "calls/AudioChunker.hpp"
#include "calls/AudioImportPolicy.hpp"
#include "calls/EnvelopeAccumulator.hpp"

namespace {

using namespace quorvel;

constexpr std::size_t bufferSamples = 160;
// A minute in a smoke run.
const std::int64_t hourSamples =
    quorvel::bench::sized<std::int64_t>(3600, 60) * AudioImportPolicy::sampleRate;

// One cycle of sentences and pauses (about 2 min), repeated for the hour; a whole number of buffers.
const std::vector<float>& sentenceCycle() {
    static const std::vector<float> cycle = [] {
        const double sentences[] = {8, 12, 6, 50, 15, 9, 20};
        const double pauses[] = {0.5, 0.8, 1.7, 0.4, 2.0, 0.6, 1.0};
        std::vector<float> out;
        std::uint32_t noise = 12345;
        for (std::size_t s = 0; s < std::size(sentences); ++s) {
            const auto speech = static_cast<std::size_t>(sentences[s] * 16000);
            for (std::size_t i = 0; i < speech; ++i) {
                const double t = static_cast<double>(i) / 16000;
                const double syllables = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.3 * t);
                const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 0.3 * t);
                const double voice = 0.5 * std::sin(2 * std::numbers::pi * pitch * t) +
                                     0.3 * std::sin(2 * std::numbers::pi * 2 * pitch * t) +
                                     0.2 * std::sin(2 * std::numbers::pi * 1200 * t);
                out.push_back(static_cast<float>(0.3 * syllables * voice));
            }
            // A faint noise floor in the pauses, well below the silence level.
            const auto pause = static_cast<std::size_t>(pauses[s] * 16000);
            for (std::size_t i = 0; i < pause; ++i) {
                noise = noise * 1664525u + 1013904223u;
                out.push_back(static_cast<float>(static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.002f);
            }
        }
        out.resize(out.size() / bufferSamples * bufferSamples);
        return out;
    }();
    return cycle;
}

// Calls `each` with the hour's 360,000 buffers in order.
template <class Each> void forEachBufferOfAnHour(Each&& each) {
    const std::span<const float> cycle = sentenceCycle();
    std::size_t at = 0;
    for (std::int64_t fed = 0; fed < hourSamples; fed += static_cast<std::int64_t>(bufferSamples)) {
        each(cycle.subspan(at, bufferSamples));
        at += bufferSamples;
        if (at == cycle.size()) at = 0;
    }
}

void BM_ChunkerOverAnHour(benchmark::State& state) {
    std::size_t chunks = 0;
    for (auto _ : state) {
        AudioChunker chunker;
        chunks = 0;
        forEachBufferOfAnHour([&](std::span<const float> buffer) { chunks += chunker.feed(buffer).size(); });
        chunks += chunker.flush().size();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkerOverAnHour)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::runs(3));

void BM_EnvelopeOverAnHour(benchmark::State& state) {
    for (auto _ : state) {
        EnvelopeAccumulator envelope(hourSamples, AudioImportPolicy::envelopeBuckets);
        forEachBufferOfAnHour([&](std::span<const float> buffer) { envelope.feed(buffer); });
        auto levels = envelope.finish();
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_EnvelopeOverAnHour)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::runs(3));

// What the importer does with every buffer: the envelope, then the chunker.
void BM_ChunkerAndEnvelopeOverAnHour(benchmark::State& state) {
    std::size_t chunks = 0;
    for (auto _ : state) {
        AudioChunker chunker;
        EnvelopeAccumulator envelope(hourSamples, AudioImportPolicy::envelopeBuckets);
        chunks = 0;
        forEachBufferOfAnHour([&](std::span<const float> buffer) {
            envelope.feed(buffer);
            chunks += chunker.feed(buffer).size();
        });
        chunks += chunker.flush().size();
        auto levels = envelope.finish();
        benchmark::DoNotOptimize(levels.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkerAndEnvelopeOverAnHour)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(3));

} // namespace
