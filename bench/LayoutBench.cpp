// The layout-correction data and decisions on the key path: loading the bundle data at start-up, the
// score of one word, and the boundary and live decisions of a typical word.

#include <fstream>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/LayoutDetector.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/SystemLog.hpp"

namespace {

using namespace quorvel;

struct Quiet {
    Quiet() {
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        platform::system::setSystemLogSink([](const std::string&) {});
    }
};

// Resident memory of the process in bytes, from /proc.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_LoadLayoutData(benchmark::State& state) {
    static Quiet q;
    // The first load of the process shows what the tables take; later ones reuse freed memory.
    static double grown = -1;
    for (auto _ : state) {
        double before = residentBytes();
        auto d = LayoutData::load();
        if (grown < 0) grown = residentBytes() - before;
        benchmark::DoNotOptimize(d.isLoaded());
    }
    state.counters["resident_MB"] = grown / 1e6;
}

void BM_Plausibility7Letters(benchmark::State& state) {
    static Quiet q;
    const auto& d = LayoutData::shared();
    for (auto _ : state) benchmark::DoNotOptimize(d.plausibility("ghbdtnb", false));
}

void BM_DecideTypicalWord(benchmark::State& state) {
    static Quiet q;
    LayoutData::shared();
    auto& store = ExceptionStore::shared();
    std::optional<std::string> prev = std::string("мы");
    for (auto _ : state)
        benchmark::DoNotOptimize(LayoutDetector::decide("ghbdtn", store, prev, std::nullopt, false));
}

void BM_DecideKnownWord(benchmark::State& state) {
    static Quiet q;
    LayoutData::shared();
    auto& store = ExceptionStore::shared();
    std::optional<std::string> prev = std::string("мы");
    for (auto _ : state)
        benchmark::DoNotOptimize(LayoutDetector::decide("привет", store, prev, std::nullopt, false));
}

void BM_LiveDecide(benchmark::State& state) {
    static Quiet q;
    LayoutData::shared();
    ExceptionStore::shared();
    for (auto _ : state) benchmark::DoNotOptimize(LayoutDetector::liveDecide("ghbdtn"));
}

} // namespace

BENCHMARK(BM_LoadLayoutData)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::runs(5));
BENCHMARK(BM_Plausibility7Letters);
BENCHMARK(BM_DecideTypicalWord);
BENCHMARK(BM_DecideKnownWord);
BENCHMARK(BM_LiveDecide);
