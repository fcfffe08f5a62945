// The crash notes on the start-up's path, with reports in the system's two-part form:
//   BM_ScanAtLaunch      the launch scan with 50 new reports in the folder, three of them summarised
//                        and logged (each report about 20 KiB, 40 frames on its faulting thread)
//   BM_Summarize1MiB     the summary of one report just under the 1 MiB the reader takes

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "hardware/guard/records/GuardCrashNote.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using nlohmann::json;

// A report whose threads together reach about `bytes`, the faulting one first.
std::string reportText(std::size_t bytes) {
    const json header{{"app_version", "2.3.7"},
                      {"bug_type", "309"},
                      {"pid", 4242},
                      {"timestamp", "2026-12-27 10:15:00.00 +0000"}};
    json frames = json::array();
    for (int i = 0; i < 40; ++i)
        frames.push_back({{"imageIndex", i % 3},
                          {"imageOffset", 100000 + i},
                          {"symbol", "quorvel::Engine::handle(quorvel::Event const&)"},
                          {"symbolLocation", 40 + i}});
    json body{{"pid", 4242},
              {"captureTime", "2026-12-27 10:15:00.00 +0000"},
              {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
              {"termination", {{"namespace", "SIGNAL"}, {"code", 11}}},
              {"faultingThread", 0},
              {"usedImages", {{{"name", "quorvel"}}, {{"name", "libc.so.6"}}, {{"name", "libstdc++.so.6"}}}},
              {"threads", json::array()}};
    const std::size_t threadBytes = json{{"frames", frames}}.dump().size() + 1;
    const std::size_t threads = std::max<std::size_t>(1, bytes / threadBytes);
    for (std::size_t i = 0; i < threads; ++i) body["threads"].push_back({{"frames", frames}});
    return header.dump() + "\n" + body.dump();
}

void writeReport(const fs::path& path, const std::string& text, double when) {
    (void)platform::system::writeFileAtomically(path, text, 0600);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void BM_ScanAtLaunch(benchmark::State& state) {
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    fs::remove_all(CrashNote::reportsFolder());
    fs::create_directories(CrashNote::reportsFolder());
    const std::string text = reportText(20 * 1024);
    const double now = platform::dispatch::Clock::secondsSince1970();
    for (int i = 0; i < 50; ++i)
        writeReport(CrashNote::reportsFolder() / ("Quorvel-" + std::to_string(i) + ".ips"), text,
                    now - 1000 + i);
    auto& defaults = platform::foundation::UserDefaults::standard();
    for (auto _ : state) {
        state.PauseTiming();
        defaults.set("lastCrashScanAt", now - 2000);
        state.ResumeTiming();
        CrashNote::scanAtLaunch();
        state.PauseTiming();
        // The log's queue writes the lines outside the start-up's path.
        platform::dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    qvLogFlush();
}
BENCHMARK(BM_ScanAtLaunch)->Unit(benchmark::kMillisecond);

void BM_Summarize1MiB(benchmark::State& state) {
    fs::create_directories(CrashNote::reportsFolder());
    const auto path = CrashNote::reportsFolder() / "Quorvel-big.ips";
    std::string text = reportText(CrashNote::maxReportBytes - 16 * 1024);
    writeReport(path, text, 1000);
    state.counters["bytes"] = double(text.size());
    for (auto _ : state) {
        auto summary = CrashNote::summarize(path);
        if (!summary) state.SkipWithError("no summary");
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_Summarize1MiB)->Unit(benchmark::kMillisecond);

} // namespace
