// One guard request as the client and the helper exchange it: a frame written into a pipe and read
// back with a deadline, as a 36-character session and the largest request id make it. Target: under
// 20 µs; the median of the repetitions is the figure.

#include <cstdint>
#include <limits>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"

namespace {

void BM_GuardFrameRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const quorvel::ResourceGuardFrame frame(
        std::numeric_limits<std::uint64_t>::max() - 1, "0b6a3d4e-8c1f-4f7e-9a52-3c9e7d1b2a60",
        quorvel::ResourceGuardMessage::repairLegacyGlobe, static_cast<std::uint64_t>(std::int64_t{-2}));
    for (auto _ : state) {
        if (!quorvel::ResourceGuardProtocolIO::write(frame, fds[1])) {
            state.SkipWithError("write failed");
            break;
        }
        auto result = quorvel::ResourceGuardProtocolIO::read(fds[0], 1.0);
        if (result.kind != quorvel::ResourceGuardProtocolIO::ReadResult::Kind::frame) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_GuardFrameRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly(true);

} // namespace
