// The speaker database at the sizes it is measured at: one assignment against 1,000 known speakers
// of 256 values (a segment of nobody known, too short to found a speaker, so each call is the whole
// scan; and a segment of a known speaker, which also refines that speaker), and the merge
// candidates over 300 speakers (44,850 distances).

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/SpeakerManager.hpp"

namespace {

using murmelix::SpeakerManager;

// A random direction: independent draws in 256 dimensions lie about 1 apart by cosine distance.
std::vector<float> randomVoice(std::mt19937& random) {
    std::normal_distribution<float> draw(0.0f, 1.0f);
    std::vector<float> v(SpeakerManager::embeddingSize);
    double squares = 0;
    for (float& x : v) {
        x = draw(random);
        squares += static_cast<double>(x) * x;
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(squares));
    return v;
}

SpeakerManager knownSpeakers(std::size_t count, std::mt19937& random) {
    SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
    for (std::size_t i = 0; i < count; ++i)
        manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, randomVoice(random), 10.0f, {}, 1,
                              std::nullopt, std::nullopt, false);
    return manager;
}

void BM_AssignUnknownAmong1000(benchmark::State& state) {
    std::mt19937 random(7);
    SpeakerManager manager = knownSpeakers(1000, random);
    const std::vector<float> stranger = randomVoice(random);
    for (auto _ : state) benchmark::DoNotOptimize(manager.assignSpeaker(stranger, 0.5f));
}
BENCHMARK(BM_AssignUnknownAmong1000)->Unit(benchmark::kMicrosecond);

void BM_AssignKnownAmong1000(benchmark::State& state) {
    std::mt19937 random(7);
    SpeakerManager manager = knownSpeakers(1000, random);
    // Close to speaker 500: attributed and refined (its history fills to 50 and stays there).
    std::vector<float> known = manager.getSpeaker("500")->currentEmbedding;
    const std::vector<float> noise = randomVoice(random);
    for (std::size_t i = 0; i < known.size(); ++i) known[i] += 0.3f * noise[i];
    for (auto _ : state) benchmark::DoNotOptimize(manager.assignSpeaker(known, 2.0f));
}
BENCHMARK(BM_AssignKnownAmong1000)->Unit(benchmark::kMicrosecond);

void BM_FindMergeablePairs300(benchmark::State& state) {
    std::mt19937 random(11);
    const SpeakerManager manager = knownSpeakers(300, random);
    for (auto _ : state) benchmark::DoNotOptimize(manager.findMergeablePairs(0.3f));
}
BENCHMARK(BM_FindMergeablePairs300)->Unit(benchmark::kMillisecond);

} // namespace
