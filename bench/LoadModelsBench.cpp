// Loading a complete v3 store: loadModels of its four bundles, and AsrModels::load of the whole set
// (four loadModels calls, the log lines and an 8192-piece vocabulary), against four bare Model::open
// calls of the same trivial models, so that the difference is what the loaders add. Offline, so that
// no request can be made.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/ModelRuntime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace DownloadUtils = murmelix::DownloadUtils;

const std::vector<std::string> names = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                        "JointDecisionv3.mlmodelc"};

// Declares nothing, computes nothing: opening it costs only the runtime's own work.
class TrivialModel : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override { return {}; }
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider&,
                                                    const ml::PredictionOptions&) const override {
        return {};
    }
};

// The store with the v3 folder complete, and the trivial models registered.
struct CompleteStore {
    fs::path directory = platform::foundation::FileLocations::temporary() / "bench-load-store";
    fs::path folder = directory / "parakeet-tdt-0.6b-v3";

    CompleteStore() {
        for (const std::string& name : names) {
            fs::create_directories(folder / name);
            std::ofstream(folder / name / "coremldata.bin") << "trivial";
            ml::ModelRuntime::shared().registerImplementation(
                name, [](const fs::path&, const std::shared_ptr<ml::ModelConfiguration>&) {
                    return std::make_shared<const TrivialModel>();
                });
        }
        // As large as the v3 vocabulary: 8192 pieces.
        std::ofstream vocabulary(folder / "parakeet_vocab.json");
        vocabulary << "[";
        for (int i = 0; i < 8192; ++i) vocabulary << (i ? "," : "") << "\"\u2581piece" << i << "\"";
        vocabulary << "]";
        vocabulary.close();
        DownloadUtils::setEnforceOffline(true);
        // The host summary is logged once per process; not part of what is measured.
        DownloadUtils::loadModels(murmelix::Repo::parakeetV3, names, directory, ml::ComputeUnits::all);
    }
    ~CompleteStore() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
};

CompleteStore& store() {
    static CompleteStore instance;
    return instance;
}

void BM_LoadModelsCompleteStore(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto models =
            DownloadUtils::loadModels(murmelix::Repo::parakeetV3, names, s.directory, ml::ComputeUnits::all);
        benchmark::DoNotOptimize(models);
    }
}

void BM_AsrModelsLoadCompleteV3(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto models = murmelix::AsrModels::load(s.folder);
        benchmark::DoNotOptimize(models);
    }
}

// The vocabulary alone, part of the set's load.
void BM_LoadVocabularyV3(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto vocabulary = murmelix::AsrModels::loadVocabulary(s.folder, murmelix::AsrModelVersion::v3);
        benchmark::DoNotOptimize(vocabulary);
    }
}

// The models' own opening: the same four bundles, one configuration, nothing else.
void BM_FourBareOpens(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto configuration = ml::ModelConfiguration::make();
        configuration->setComputeUnits(ml::ComputeUnits::all);
        configuration->setAllowLowPrecisionAccumulationOnGPU(true);
        for (const std::string& name : names) {
            auto model = ml::Model::open(s.folder / name, configuration);
            benchmark::DoNotOptimize(model);
        }
    }
}

// One host summary, which every timing line carries.
void BM_HostSummary(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(murmelix::SystemInfo::summary());
}

} // namespace

BENCHMARK(BM_LoadModelsCompleteStore)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_AsrModelsLoadCompleteV3)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_LoadVocabularyV3)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_FourBareOpens)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_HostSummary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
