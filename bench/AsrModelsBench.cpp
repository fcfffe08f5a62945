// Loading a complete Parakeet v3 set: AsrModels::load (four loadModels calls, the log lines and an
// 8192-piece vocabulary) against four bare Model::open calls of the same trivial models, so that the
// difference is what the set's loading adds. Offline, so that no request can be made.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/ModelRuntime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using murmelix::AsrModels;

const std::vector<std::string> names = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                        "JointDecisionv3.mlmodelc"};

class TrivialModel : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override { return {}; }
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider&,
                                                    const ml::PredictionOptions&) const override {
        return {};
    }
};

struct CompleteStore {
    fs::path directory = platform::foundation::FileLocations::temporary() / "bench-asr-store";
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
        murmelix::DownloadUtils::setEnforceOffline(true);
        // The host summary is logged once per process; not part of what is measured.
        AsrModels::load(folder);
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

void BM_AsrModelsLoadCompleteV3(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto models = AsrModels::load(s.folder);
        benchmark::DoNotOptimize(models);
    }
}

// The models' own opening: the four bundles, nothing else.
void BM_FourBareOpens(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto configuration = ml::ModelConfiguration::make();
        for (const std::string& name : names) {
            auto model = ml::Model::open(s.folder / name, configuration);
            benchmark::DoNotOptimize(model);
        }
    }
}

// The vocabulary alone, part of the load above.
void BM_LoadVocabularyV3(benchmark::State& state) {
    CompleteStore& s = store();
    for (auto _ : state) {
        auto vocabulary = AsrModels::loadVocabulary(s.folder, murmelix::AsrModelVersion::v3);
        benchmark::DoNotOptimize(vocabulary);
    }
}

} // namespace

BENCHMARK(BM_AsrModelsLoadCompleteV3)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_FourBareOpens)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_LoadVocabularyV3)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
