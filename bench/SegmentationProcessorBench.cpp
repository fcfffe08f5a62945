// The segmentation processor's own work on a 10 s chunk: getSegments through a trivial model that
// hands back one prepared output, against a bare prediction of that model with an input already
// made; the difference is the input array, its copy and the powerset conversion.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/SegmentationProcessor.hpp"
#include "Murmelix/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// 10 s at 16 kHz: 10 * 16000 = 160000.
constexpr int chunkSamples = 160000;
constexpr std::int64_t chunkFrames = 589;
constexpr const char* benchBundle = "bench_segmentation.mlmodelc";

// Answers the same prepared scores for every chunk: frame f favours class f mod 7.
class PreparedSegmentationModel final : public ml::ModelImplementation {
  public:
    // The scores are filled in once here, so a prediction has nothing left to compute.
    PreparedSegmentationModel()
        : segments_(ml::MultiArray::make({1, chunkFrames, 7}, ml::MultiArrayDataType::float32)) {
        auto* data = static_cast<float*>(segments_->dataPointer());
        // Row-major, seven classes per frame: frame 8 favours class 1, at index 8 * 7 + 1 = 57. As
        // exp(-0.06) is about 0.94 and six times exp(-4.6) about 0.06, each row is close to
        // log-probabilities summing to 1.
        for (std::int64_t f = 0; f < chunkFrames; ++f)
            for (std::int64_t c = 0; c < 7; ++c) data[f * 7 + c] = c == f % 7 ? -0.06f : -4.6f;
    }
    // These shapes must agree with the chunk that is passed in and with the array built in the
    // constructor.
    ml::ModelDescription description() const override {
        ml::ModelDescription d;
        d.inputDescriptionsByName["audio"] = {"audio", ml::FeatureType::multiArray,
                                              ml::MultiArrayConstraint{{1, 1, chunkSamples}}};
        d.outputDescriptionsByName["segments"] = {"segments", ml::FeatureType::multiArray,
                                                  ml::MultiArrayConstraint{{1, chunkFrames, 7}}};
        return d;
    }
    // Input and options are ignored, so the cost does not depend on the audio.
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider&,
                                                    const ml::PredictionOptions&) const override {
        return {{"segments", ml::FeatureValue::fromMultiArray(segments_)}};
    }

  private:
    std::shared_ptr<ml::MultiArray> segments_;
};

// Members initialise in declaration order, before the constructor body: the registration is in
// place when the bundle is opened, and bundle can use folder. In destruction the model goes before
// the registration.
struct PreparedModel {
    PreparedModel() {
        fs::create_directories(bundle);
        // The temporary stream closes at the end of this statement, so the file is written out
        // before the open below.
        std::ofstream(bundle / "coremldata.bin") << "bench";
        model = ml::Model::open(bundle);
    }
    ~PreparedModel() { fs::remove_all(folder); }
    ml::ScopedModelRegistration registration{benchBundle, [](const auto&, const auto&) {
                                                 return std::make_shared<const PreparedSegmentationModel>();
                                             }};
    // The process id keeps simultaneous runs out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("segmentation-bench-" + std::to_string(::getpid()));
    fs::path bundle = folder / benchBundle;
    std::shared_ptr<ml::Model> model;
};

std::vector<float> benchChunk() {
    std::vector<float> chunk(chunkSamples);
    // A ramp repeating every 200 samples: -0.5 at 0, 0 at 100, 0.495 at 199.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
    return chunk;
}

void BM_GetSegmentsTenSeconds(benchmark::State& state) {
    PreparedModel prepared;
    const std::vector<float> chunk = benchChunk();
    const murmelix::SegmentationProcessor processor;
    for (auto _ : state) {
        auto result = processor.getSegments(chunk, *prepared.model, chunkSamples);
        benchmark::DoNotOptimize(result.segments.data());
    }
}
BENCHMARK(BM_GetSegmentsTenSeconds)->Unit(benchmark::kMicrosecond);

// The model's share of the above, with the input made once.
void BM_BarePredictionTenSeconds(benchmark::State& state) {
    PreparedModel prepared;
    // The samples are never filled in, since the prepared model does not read them.
    auto audio = ml::MultiArray::make({1, 1, chunkSamples}, ml::MultiArrayDataType::float32);
    const murmelix::ZeroCopyDiarizerFeatureProvider inputs(
        {{"audio", ml::FeatureValue::fromMultiArray(audio)}});
    for (auto _ : state) {
        auto outputs = prepared.model->prediction(inputs);
        benchmark::DoNotOptimize(outputs.get());
    }
}
BENCHMARK(BM_BarePredictionTenSeconds)->Unit(benchmark::kMicrosecond);

} // namespace
