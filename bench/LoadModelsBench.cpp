// Loading a complete store: loadModels of the four v3 bundles against four bare Model::open calls of
// the same trivial models, so that the difference is what the loader adds (presence checks, bundle
// checks, progress, timing lines with the host summary).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SystemInfo.hpp"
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

BENCHMARK(BM_LoadModelsCompleteStore)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_FourBareOpens)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_HostSummary)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
