// The streaming speaker timeline over an hour of four-slot 0.1 s frames, added in 1 s chunks of 10
// finalized and 5 tentative frames: the time of the hour, and the allocations per chunk beside the
// segments emitted. A fixed random conversation: turns of 1 to 8 s, each by one of the four
// slots, a second slot now and then talking over the first, with gaps of up to 2 s.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "AllocationCounter.hpp"
#include "Murmelix/DiarizerTimeline.hpp"
#include "bench/SmokeRun.hpp"

namespace {

using murmelix::DiarizerChunkResult;
using murmelix::DiarizerTimeline;
using murmelix::DiarizerTimelineConfig;

constexpr std::int64_t slots = 4;
constexpr std::int64_t finalizedPerChunk = 10;
constexpr std::int64_t tentativePerChunk = 5;

// Frame-major probabilities of the whole hour, and five frames more for the last chunk's tentative part.
std::vector<float> conversationFrames(std::int64_t frames) {
    std::vector<float> values(static_cast<std::size_t>((frames + tentativePerChunk) * slots));
    std::mt19937 random(114);
    std::uniform_real_distribution<float> silence(0.0f, 0.3f), speech(0.7f, 1.0f);
    for (float& value : values) value = silence(random);
    std::uniform_int_distribution<std::int64_t> turn(10, 80), gap(0, 20), slot(0, slots - 1), overlap(0, 3);
    for (std::int64_t at = 0; at < frames;) {
        const std::int64_t length = turn(random);
        const std::int64_t speaker = slot(random);
        const std::int64_t other = overlap(random) == 0 ? (speaker + 1) % slots : -1;
        for (std::int64_t f = at; f < at + length && f < frames; ++f) {
            values[static_cast<std::size_t>(f * slots + speaker)] = speech(random);
            if (other >= 0 && f >= at + length / 2)
                values[static_cast<std::size_t>(f * slots + other)] = speech(random);
        }
        at += length + gap(random);
    }
    return values;
}

std::vector<DiarizerChunkResult> chunksOf(const std::vector<float>& values, std::int64_t frames) {
    std::vector<DiarizerChunkResult> chunks;
    for (std::int64_t start = 0; start < frames; start += finalizedPerChunk) {
        const auto from = values.begin() + start * slots;
        const auto middle = from + finalizedPerChunk * slots;
        chunks.emplace_back(start, std::vector<float>(from, middle), finalizedPerChunk,
                            std::vector<float>(middle, middle + tentativePerChunk * slots),
                            tentativePerChunk);
    }
    return chunks;
}

// The allocations a list of n segments takes as push_back doubles its storage from one.
long listAllocations(std::size_t n) { return n == 0 ? 0 : 1 + static_cast<long>(std::bit_width(n - 1)); }

void BM_TimelineHour(benchmark::State& state) {
    const std::int64_t frames = quorvel::bench::sized<std::int64_t>(36000, 600);
    const std::vector<float> values = conversationFrames(frames);
    const std::vector<DiarizerChunkResult> hour = chunksOf(values, frames);
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaults(slots, 0.1f);
    config.setMinDurationOff(0.5f);

    long allocations = 0, segmentAllocations = 0, segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DiarizerChunkResult> chunks = hour;
        auto timeline = std::make_unique<DiarizerTimeline>(config);
        allocations = segmentAllocations = segments = 0;
        state.ResumeTiming();
        for (DiarizerChunkResult& chunk : chunks) {
            const long before = bench::allocations.load(std::memory_order_relaxed);
            const auto update = timeline->addChunk(std::move(chunk));
            allocations += bench::allocations.load(std::memory_order_relaxed) - before;
            segmentAllocations += listAllocations(update.finalizedSegments.size()) +
                                  listAllocations(update.tentativeSegments.size());
            segments += static_cast<long>(update.finalizedSegments.size() + update.tentativeSegments.size());
            benchmark::DoNotOptimize(update);
        }
        timeline->finalize();
        benchmark::DoNotOptimize(timeline->numFinalizedFrames());
        state.PauseTiming();
        timeline.reset();
        chunks.clear();
        state.ResumeTiming();
    }
    const auto chunkCount = static_cast<double>(hour.size());
    state.counters["chunks"] = chunkCount;
    state.counters["segmentsPerChunk"] = static_cast<double>(segments) / chunkCount;
    state.counters["allocationsPerChunk"] = static_cast<double>(allocations) / chunkCount;
    // Beyond the update's segment lists: the speakers' first segments and the growth of the stored
    // predictions and the speakers' finalized lists, a few dozen over the hour.
    state.counters["otherAllocations"] = static_cast<double>(allocations - segmentAllocations);
}
BENCHMARK(BM_TimelineHour)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::runs(20));

} // namespace
