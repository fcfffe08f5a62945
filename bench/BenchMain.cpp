// Every benchmark program runs in a throwaway home: its settings, log and caches never reach the
// user's folders, and nothing of the run is left behind.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "tools/support/ThrowawayHome.hpp"

int main(int argc, char** argv) {
    quorvel::tools::ThrowawayHome home("quorvel-bench-");
    if (home.root().empty()) {
        std::fprintf(stderr, "cannot create a private temporary folder for the run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
