// Every benchmark program runs in a throwaway home: its settings, log and caches never reach the
// user's folders, and nothing of the run is left behind.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "platform/sim/Machine.hpp"
#include "tools/support/LeakSuppressions.hpp"
#include "tools/support/ThrowawayHome.hpp"

#ifdef QUORVEL_BENCH_OWN_OPTIONS
#include "bench/BenchOptions.hpp"
#endif

#ifdef QUORVEL_BENCH_GUARD_ENTRY
#include "hardware/guard/helper/GuardProcessEntry.hpp"
#include "platform/sim/SystemState.hpp"
#include <cstdlib>
#endif

int main(int argc, char** argv) {
    platform::sim::installMachine();
#ifdef QUORVEL_BENCH_GUARD_ENTRY
    // The guard client starts this very binary as its helper: a guard command line runs the helper in
    // the folders and on the simulated machine of the run that started it.
    if (auto code = quorvel::GlobeGuard::runIfRequested(argc, argv)) return *code;
    // The shell's simulated machine stays untouched: the run makes its own, which its helpers inherit.
    ::unsetenv(platform::sim::SystemState::environmentVariable);
#endif
    quorvel::tools::ThrowawayHome home("quorvel-bench-");
    if (home.root().empty()) {
        std::fprintf(stderr, "cannot create a private temporary folder for the run\n");
        return 1;
    }
#ifdef QUORVEL_BENCH_GUARD_ENTRY
    const auto& machine = platform::sim::SystemState::shared();
    if (!machine.usable() || !machine.isPrivate()) {
        std::fprintf(stderr, "cannot make a private simulated machine for the run\n");
        return 1;
    }
#endif
#ifdef QUORVEL_BENCH_OWN_OPTIONS
    if (!quorvel::bench::takeOwnOptions(argc, argv)) return 1;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
