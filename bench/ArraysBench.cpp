// The aligned arrays the recognisers take for every window: a hit in the array cache, giving a
// window-sized array back (its zero fill), and making one aligned and zeroed.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/MLArrayCache.hpp"

namespace {

using murmelix::MLArrayCache;
using platform::ml::MultiArrayDataType;

const std::vector<std::int64_t> windowShape = {1, 240000};

// A hit: the array handed out is the one given back; the small shape keeps the zero fill out of it.
void BM_PoolHit(benchmark::State& state) {
    MLArrayCache cache;
    cache.prewarm({{{1, 16}, MultiArrayDataType::float32}});
    for (auto _ : state) {
        auto array = cache.getArray({1, 16}, MultiArrayDataType::float32);
        benchmark::DoNotOptimize(array.get());
        cache.returnArray(std::move(array));
    }
}
BENCHMARK(BM_PoolHit);

// Giving back one window of samples: the zero fill of 240,000 floats, then the hit that takes it out.
void BM_ReturnWindowArray(benchmark::State& state) {
    MLArrayCache cache;
    auto array = cache.getArray(windowShape, MultiArrayDataType::float32);
    for (auto _ : state) {
        cache.returnArray(std::move(array));
        array = cache.getArray(windowShape, MultiArrayDataType::float32);
        benchmark::DoNotOptimize(array.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReturnWindowArray);

// A miss: a window-sized array made aligned and zeroed, and freed again.
void BM_MakeAlignedWindowArray(benchmark::State& state) {
    for (auto _ : state) {
        auto array =
            murmelix::ANEMemoryUtils::createAlignedArray(windowShape, MultiArrayDataType::float32, true);
        benchmark::DoNotOptimize(array.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MakeAlignedWindowArray);

} // namespace
