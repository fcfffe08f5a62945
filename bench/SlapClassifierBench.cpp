// The slap path per accelerometer sample: the impulse classifier and the cadence reducer, each fed
// a recorded-looking stream (rest with sensor noise, a tap every second). Both must stay a few
// hundred nanoseconds at most and allocate nothing (counter allocs_per_sample).

#include "AllocationCounter.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include <benchmark/benchmark.h>

#include "hardware/slap/SlapDetector.hpp"

namespace {

using quorvel::SlapSample;

// One second of samples at `step` seconds: noise of a few mg around rest, and a tap at its middle.
template <std::size_t N> std::array<SlapSample, N> slapBenchSecond(double step) {
    std::array<SlapSample, N> samples{};
    for (std::size_t i = 0; i < N; ++i) {
        const double k = static_cast<double>(i);
        const double noise = 0.004 * std::sin(k * 1.7) + 0.002 * std::sin(k * 0.31);
        const bool tap = i == N / 2;
        const bool settling = i == N / 2 + 1;
        samples[i] = {noise + (tap ? 0.6 : settling ? 0.2 : 0.0), 0.5 * noise, -1.0 + noise, k * step, false};
    }
    return samples;
}

// Runs `ingest` over the second again and again, its times moved on by a second each lap.
template <class Stage, std::size_t N>
void slapBenchRun(benchmark::State& state, Stage& stage, const std::array<SlapSample, N>& second) {
    std::size_t i = 0;
    double lap = 0;
    long emitted = 0;
    const long before = bench::allocations.load();
    for (auto _ : state) {
        SlapSample s = second[i];
        s.timestamp += lap;
        auto out = stage.ingest(s);
        benchmark::DoNotOptimize(out);
        emitted += out ? 1 : 0;
        if (++i == N) {
            i = 0;
            lap += 1.0;
        }
    }
    const long allocations = bench::allocations.load() - before;
    state.counters["allocs_per_sample"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["emitted_per_sample"] =
        benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kAvgIterations);
}

// The classifier sees the reduced stream: one sample per 8 ms.
void BM_SlapImpulseClassifierIngest(benchmark::State& state) {
    static const auto second = slapBenchSecond<125>(0.008);
    quorvel::SlapImpulseClassifier classifier;
    slapBenchRun(state, classifier, second);
}
BENCHMARK(BM_SlapImpulseClassifierIngest);

// The reducer sees the raw stream: about 800 samples a second.
void BM_SlapSampleCadenceReducerIngest(benchmark::State& state) {
    static const auto second = slapBenchSecond<800>(0.00125);
    quorvel::SlapSampleCadenceReducer reducer;
    slapBenchRun(state, reducer, second);
}
BENCHMARK(BM_SlapSampleCadenceReducerIngest);

} // namespace
