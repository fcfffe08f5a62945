// The check every start pays on the main thread before its guard helper starts, with no Globe
// record left by any helper: the shared lock file taken and released, and the records read.
// Target: under 5 ms; the median of the repetitions is the figure.

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/client/GuardClient.hpp"

namespace {

void BM_GuardMigrationWithNoRecords(benchmark::State& state) {
    for (auto _ : state) {
        if (!quorvel::PersistentResourceGuard::prepareLegacyGlobeBeforeStart(false)) {
            state.SkipWithError("the check did not settle");
            break;
        }
    }
}
BENCHMARK(BM_GuardMigrationWithNoRecords)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
