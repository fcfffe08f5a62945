// The secure-input stand's reports built from their findings (target 0.1 ms each).

#include <vector>

#include <benchmark/benchmark.h>

#include "ui/SecureInputProbe.hpp"

namespace {

namespace Probe = quorvel::SecureInputProbe;

void BM_ProbeTypingReport(benchmark::State& state) {
    std::vector<Probe::Trial> trials;
    // Trials for secure = false come first, then those for true, so the list holds two entries per
    // method. The third field is the opposite of the second, and the text differs between the
    // halves.
    for (bool secure : {false, true})
        for (const auto& method : Probe::methods())
            trials.push_back(
                {method.name, secure, !secure, secure ? "что-то другое в поле" : "проба-контроль"});
    // The trials are built before the loop, so only the report is timed.
    for (auto _ : state) benchmark::DoNotOptimize(Probe::typingReport(trials, 3, 3, true));
}
BENCHMARK(BM_ProbeTypingReport)->Unit(benchmark::kMicrosecond);

void BM_ProbeFieldReport(benchmark::State& state) {
    Probe::FieldFindings f;
    f.flagAfter = true;
    f.role = "AXTextField";
    f.subrole = "AXSecureTextField";
    f.verdict = "secure";
    // Every method is reported missing, the longest such list methods() can fill.
    for (const auto& method : Probe::methods()) f.missing.push_back(method.name);
    for (auto _ : state) benchmark::DoNotOptimize(Probe::fieldReport(f));
}
BENCHMARK(BM_ProbeFieldReport)->Unit(benchmark::kMicrosecond);

void BM_ProbeTriggerReports(benchmark::State& state) {
    const Probe::TriggerFindings f{1, 1, true, true, false};
    // Each pass builds both reports, so the time shown is their sum, not the cost of one.
    for (auto _ : state) {
        benchmark::DoNotOptimize(Probe::triggerReport(f));
        benchmark::DoNotOptimize(Probe::manualTriggerReport(f));
    }
}
BENCHMARK(BM_ProbeTriggerReports)->Unit(benchmark::kMicrosecond);

} // namespace
