// The guard helper benchmark's own program: the guard client starts this very binary as its helper,
// so a guard command line runs the helper (in the folders and on the simulated machine of the run
// that started it) and never reaches the benchmarks. Any other command line runs the benchmarks in
// a throwaway home with a simulated machine of their own.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hardware/GuardProcessEntry.hpp"
#include "platform/sim/SystemState.hpp"
#include "settings/Log.hpp"
#include "tools/support/ThrowawayHome.hpp"

int main(int argc, char** argv) {
    if (auto code = quorvel::GlobeGuard::runIfRequested(std::vector<std::string>(argv, argv + argc))) {
        quorvel::qvLogFlush();
        return *code;
    }
    // The shell's simulated machine, if it has one, stays untouched: the run makes its own inside the
    // throwaway home, and the helpers it starts inherit it.
    ::unsetenv(platform::sim::SystemState::environmentVariable);
    quorvel::tools::ThrowawayHome home("quorvel-bench-");
    if (home.root().empty()) {
        std::fprintf(stderr, "cannot create a private temporary folder for the run\n");
        return 1;
    }
    const auto& machine = platform::sim::SystemState::shared();
    if (!machine.usable() || !machine.isPrivate()) {
        std::fprintf(stderr, "cannot make a private simulated machine for the run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
