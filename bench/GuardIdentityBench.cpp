// Reading a process identity through the live system, as the guard helper does on every pass: this
// process's own and a running child's (its record read from /proc, turned into a start time on the
// boot's recorded epoch). Target: under 50 µs; the median of the repetitions is the figure.

#include <csignal>
#include <cstdint>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/protocol/GuardIdentity.hpp"

extern char** environ;

namespace {

void guardIdentityBenchRead(benchmark::State& state, std::int32_t pid) {
    for (auto _ : state) {
        auto identity = quorvel::persistentGuardProcessIdentity(pid);
        if (!identity) {
            state.SkipWithError("no identity");
            break;
        }
        benchmark::DoNotOptimize(identity);
    }
}

void BM_GuardIdentityOfThisProcess(benchmark::State& state) {
    guardIdentityBenchRead(state, static_cast<std::int32_t>(::getpid()));
}
BENCHMARK(BM_GuardIdentityOfThisProcess)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

void BM_GuardIdentityOfAChild(benchmark::State& state) {
    char program[] = "/bin/sleep";
    char duration[] = "600";
    char* argv[] = {program, duration, nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("no child");
        return;
    }
    guardIdentityBenchRead(state, static_cast<std::int32_t>(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_GuardIdentityOfAChild)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
