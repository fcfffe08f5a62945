// An export from the history window written into place, in live time with the real disk: 1 MiB
// (a long transcript, or a short clip) into the temporary folder including its fsync (target
// 15 ms), and a 50 MiB clip with the peak resident memory the write adds (the caller's buffer is
// written as it is, so the growth stays near nothing rather than another 50 MiB).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::VoiceHistoryWindowController;

// Bytes that do not compress, touched before the run so they count as resident already.
std::vector<std::uint8_t> historyExportBenchBytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

fs::path historyExportBenchTarget(const char* name) {
    const fs::path folder = fs::temp_directory_path() / "exports";
    fs::create_directories(folder);
    return folder / name;
}

void BM_HistoryExportWrite1MiB(benchmark::State& state) {
    const auto data = historyExportBenchBytes(1u << 20);
    const fs::path target = historyExportBenchTarget("transcript.txt");
    for (auto _ : state) {
        if (auto error = VoiceHistoryWindowController::writeExportSecurely(data, target))
            return state.SkipWithError(error->what());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}

void BM_HistoryExportWrite50MiB(benchmark::State& state) {
    const auto data = historyExportBenchBytes(50u << 20);
    const fs::path target = historyExportBenchTarget("clip.m4a");
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        auto error = VoiceHistoryWindowController::writeExportSecurely(data, target);
        state.PauseTiming();
        growth = std::max(growth, residentKilobytes("VmHWM:") - before);
        if (error) state.SkipWithError(error->what());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
}

} // namespace

BENCHMARK(BM_HistoryExportWrite1MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryExportWrite50MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);
