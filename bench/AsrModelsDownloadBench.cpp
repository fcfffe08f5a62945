// The Parakeet presence check: modelsExist(at:) on a complete v3 store (the version inferred from a
// path that names none, then five existence tests), on a path that names the Japanese set, and on a
// store where the first name is already missing.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Murmelix/AsrModels.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::AsrModels;

// Builds one throwaway folder tree on disk and times how long the presence check takes against it.
// The three benchmarks share that tree through store(), which makes it on the first call and
// removes it at program exit, and they differ only in the path they pass. They read the tree and
// never change it, so their order does not matter.
struct PresenceStore {
    fs::path directory = platform::foundation::FileLocations::temporary() / "bench-presence-store";

    PresenceStore() {
        const fs::path v3 = directory / "parakeet-tdt-0.6b-v3";
        for (const char* name :
             {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}) {
            fs::create_directories(v3 / name);
            std::ofstream(v3 / name / "coremldata.bin") << "trivial";
        }
        std::ofstream(v3 / "parakeet_vocab.json") << "[]";
        // These model folders stay empty, unlike the v3 ones, so the check on this set can pass
        // only on names existing, not on what they hold.
        const fs::path ja = directory / "parakeet-ja";
        for (const char* name :
             {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"})
            fs::create_directories(ja / name);
        std::ofstream(ja / "vocab.json") << "[]";
    }
    ~PresenceStore() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
};

PresenceStore& store() {
    static PresenceStore instance;
    return instance;
}

void BM_ModelsExistCompleteV3(benchmark::State& state) {
    // No folder called "models" is ever created, so the check succeeds only by finding the v3 set
    // beside it.
    const fs::path given = store().directory / "models";
    for (auto _ : state) benchmark::DoNotOptimize(AsrModels::modelsExist(given));
    if (!AsrModels::modelsExist(given)) state.SkipWithError("the v3 set is not complete");
}

void BM_ModelsExistJapaneseByPath(benchmark::State& state) {
    const fs::path given = store().directory / "Parakeet-JA";
    for (auto _ : state) benchmark::DoNotOptimize(AsrModels::modelsExist(given));
    // Asked again outside the timed loop: a false answer marks the run as failed instead of
    // reporting the time of an early exit.
    if (!AsrModels::modelsExist(given)) state.SkipWithError("the Japanese set is not complete");
}

void BM_ModelsExistMissing(benchmark::State& state) {
    const fs::path given = store().directory / "parakeet-tdt-0.6b-v2";
    for (auto _ : state) benchmark::DoNotOptimize(AsrModels::modelsExist(given));
}

} // namespace

BENCHMARK(BM_ModelsExistCompleteV3)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_ModelsExistJapaneseByPath)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_ModelsExistMissing)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
