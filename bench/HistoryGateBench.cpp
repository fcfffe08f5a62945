// One check of the history password at the count the program writes (210000 rounds of
// PBKDF2-HMAC-SHA-256, then the compare through fresh MACs). It blocks the main thread by design;
// this says for how long. Live time, on the main thread.

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "history/HistoryGate.hpp"

namespace quorvel {
namespace {

void BM_VerifyHistoryPassword(benchmark::State& state) {
    if (!HistoryGate::setPassword("пароль-ёлка 42")) return state.SkipWithError("no verifier");
    bool right = false;
    for (auto _ : state) {
        right = HistoryGate::verify("пароль-ёлка 42");
        benchmark::DoNotOptimize(right);
    }
    if (!right) state.SkipWithError("the password did not verify");
}
BENCHMARK(BM_VerifyHistoryPassword)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(10))
    ->Repetitions(quorvel::bench::repeats(5));

} // namespace
} // namespace quorvel
