// One guard request and its reply through the guard client: the lock, the helper's liveness check,
// the frame out, the scripted helper's answer and the reply matched to the request. The helper is
// started by the client itself through its spawn path. Target: under 1 ms; the median of the
// repetitions is the figure.

#include <filesystem>
#include <optional>
#include <utility>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "platform/context/ProcessContext.hpp"

namespace {

namespace Guard = quorvel::PersistentResourceGuard;

void BM_GuardClientRequest(benchmark::State& state) {
    const std::filesystem::path helper = QUORVEL_SCRIPTED_GUARD_HELPER;
    Guard::ClientCollaborators collaborators;
    collaborators.executable = [helper]() -> std::optional<std::filesystem::path> { return helper; };
    auto& context = platform::ProcessContext::current();
    context.drop<Guard::Client>();
    context.get<Guard::Client>([&] { return new Guard::Client(std::move(collaborators)); });
    if (!Guard::start()) {
        state.SkipWithError("the helper did not greet");
        return;
    }
    for (auto _ : state) {
        if (!Guard::confirmSlapGrowth()) {
            state.SkipWithError("no reply");
            break;
        }
    }
    Guard::finishNormally();
}
BENCHMARK(BM_GuardClientRequest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
