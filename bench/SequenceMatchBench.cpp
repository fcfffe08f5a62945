// Joining overlapping decodes: the bounded duplicate search and the common subsequence on chunks of
// 150 tokens, the decoder's most per chunk. The bounded search is timed where it finds nothing,
// its worst case, with the duplicate removal's limits (15 back, 20 start positions).

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/SequenceMatcher.hpp"

namespace {

// Ids drawn from a vocabulary of 1024 so that chance matches happen, as in real text.
std::vector<int> tokens(std::size_t n, std::uint32_t seed) {
    std::vector<int> ids(n);
    for (int& id : ids) {
        seed = seed * 1664525u + 1013904223u;
        id = static_cast<int>((seed >> 8) % 1024);
    }
    return ids;
}

const auto equal = [](int left, int right) { return left == right; };

void BM_BoundedSubstringMatchNoHit(benchmark::State& state) {
    const std::vector<int> previous(150, 1);
    const std::vector<int> current(150, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            murmelix::SequenceMatcher::findBoundedSubstringMatch(previous, current, 15, 20, equal));
    }
}
BENCHMARK(BM_BoundedSubstringMatchNoHit);

void BM_BoundedSubstringMatchRandom(benchmark::State& state) {
    const auto previous = tokens(150, 1);
    const auto current = tokens(150, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            murmelix::SequenceMatcher::findBoundedSubstringMatch(previous, current, 15, 20, equal));
    }
}
BENCHMARK(BM_BoundedSubstringMatchRandom);

void BM_LongestCommonSubsequence150(benchmark::State& state) {
    auto left = tokens(150, 3);
    auto right = left;
    // Overlapping chunks mostly agree: change every seventh token of the right one.
    for (std::size_t i = 0; i < right.size(); i += 7) right[i] += 2000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(murmelix::SequenceMatcher::findLongestCommonSubsequence(left, right, equal));
    }
}
BENCHMARK(BM_LongestCommonSubsequence150);

} // namespace
