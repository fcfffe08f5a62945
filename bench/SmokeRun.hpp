// A smoke run (QUORVEL_BENCH_SMOKE in the environment, as the tests' bench.smoke entry sets) takes
// each case once, over a small input where the full one takes seconds to make: it shows that the
// benchmark still runs, not how fast.

#pragma once

#include <cstdlib>

#include <benchmark/benchmark.h>

namespace quorvel::bench {

inline bool smokeRun() {
    static const bool smoke = std::getenv("QUORVEL_BENCH_SMOKE") != nullptr;
    return smoke;
}

// Iterations (or repetitions) of a case: `count`, or one in a smoke run.
inline benchmark::IterationCount runs(benchmark::IterationCount count) { return smokeRun() ? 1 : count; }
inline int repeats(int count) { return smokeRun() ? 1 : count; }
inline double minSeconds(double seconds) { return smokeRun() ? 0.001 : seconds; }

template <class T> T sized(T full, T smoke) { return smokeRun() ? smoke : full; }

} // namespace quorvel::bench
