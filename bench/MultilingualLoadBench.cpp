// Readying the multilingual streaming recogniser on the tone multilingual set: one recogniser
// loading the compiled variant folder on its own (with its warm-up), and a set preloaded once then
// adopted by eight recognisers, timed per adoption.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"

namespace {

namespace fs = std::filesystem;
using Manager = murmelix::StreamingNemotronMultilingualAsrManager;

struct Fixture {
    fs::path store = fs::temp_directory_path() / "bench-multilingual-load";
    fs::path folder;
    Fixture() { folder = platform::sim::installToneMultilingualModels(store).front(); }
    ~Fixture() { fs::remove_all(store); }
};

void BM_LoadFolder(benchmark::State& state) {
    static const Fixture fixture;
    platform::sim::ToneMultilingualModelRegistration registration;
    for (auto _ : state) {
        Manager recogniser;
        recogniser.loadModels(fixture.folder);
        benchmark::DoNotOptimize(recogniser.processedChunks());
    }
}
BENCHMARK(BM_LoadFolder)->Unit(benchmark::kMillisecond);

void BM_PreloadOnce(benchmark::State& state) {
    static const Fixture fixture;
    platform::sim::ToneMultilingualModelRegistration registration;
    for (auto _ : state) benchmark::DoNotOptimize(Manager::preloadShared(fixture.folder).encoder());
}
BENCHMARK(BM_PreloadOnce)->Unit(benchmark::kMillisecond);

// Eight consumers adopt one set; the time is per adoption.
void BM_AdoptShared(benchmark::State& state) {
    static const Fixture fixture;
    platform::sim::ToneMultilingualModelRegistration registration;
    const murmelix::SharedNemotronMultilingualModels set = Manager::preloadShared(fixture.folder);
    constexpr int consumers = 8;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Manager>> recognisers;
        for (int i = 0; i < consumers; ++i) {
            recognisers.push_back(std::make_unique<Manager>());
            recognisers.back()->loadFromShared(set);
        }
        benchmark::DoNotOptimize(recognisers.back()->hState());
    }
    state.counters["time_per_adoption"] = benchmark::Counter(
        consumers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdoptShared)->Unit(benchmark::kMillisecond);

} // namespace
