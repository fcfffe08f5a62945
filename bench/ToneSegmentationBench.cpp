// getSegments on a 10 s chunk of a two-speaker tone conversation through the tone segmentation
// model: the whole call, with the model's own prediction timed inside it (a model that hands the
// input to the tone model and clocks it), so that the processor's work (the input array, its copy
// and the powerset conversion) shows beside the model's as counters of the same calls. The tone
// model alone, with its input made once, is a case of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSegmentationModels.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

constexpr int toneChunkSamples = static_cast<int>(platform::sim::toneSegmentationSamples);
constexpr const char* clockedBundle = "clocked_segmentation.mlmodelc";

std::vector<float> toneChunk() {
    std::vector<float> samples = platform::sim::ToneConversation::speak({{0.2, 2, "we should meet at noon"},
                                                                         {2.5, 1, "yes at noon then"},
                                                                         {6.5, 2, "good see you there"}},
                                                                        20.0)
                                     .samples;
    samples.resize(static_cast<std::size_t>(toneChunkSamples), 0.0f);
    return samples;
}

// The tone model behind a clock: each prediction's time is added up.
class ClockedSegmentationModel final : public ml::ModelImplementation {
  public:
    ClockedSegmentationModel(std::shared_ptr<ml::Model> inner, std::atomic<std::int64_t>& nanoseconds)
        : inner_(std::move(inner)), nanoseconds_(nanoseconds) {}
    ml::ModelDescription description() const override { return inner_->modelDescription(); }
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                    const ml::PredictionOptions& options) const override {
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<ml::FeatureProvider> outputs = inner_->prediction(inputs, options);
        std::map<std::string, ml::FeatureValue> values;
        for (const std::string& name : outputs->featureNames())
            values.emplace(name, *outputs->featureValue(name));
        nanoseconds_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        return values;
    }

  private:
    std::shared_ptr<ml::Model> inner_;
    std::atomic<std::int64_t>& nanoseconds_;
};

// The tone bundle in a store of the benchmark's own, removed at the end, and the clocked model.
struct ToneSegmentationStore {
    ToneSegmentationStore() {
        const fs::path folder = platform::sim::installToneSegmentationModel(base);
        tone = ml::Model::open(folder / platform::sim::toneSegmentationBundle);
        fs::create_directories(base / clockedBundle);
        std::ofstream(base / clockedBundle / "coremldata.bin") << "bench";
        clocked = ml::Model::open(base / clockedBundle);
    }
    ~ToneSegmentationStore() {
        clocked.reset();
        tone.reset();
        fs::remove_all(base);
    }
    fs::path base = fs::temp_directory_path() / ("tone-segmentation-bench-" + std::to_string(::getpid()));
    platform::sim::ToneSegmentationRegistration registration;
    std::atomic<std::int64_t> modelNanoseconds{0};
    std::shared_ptr<ml::Model> tone;
    ml::ScopedModelRegistration clockedRegistration{
        clockedBundle, [this](const fs::path&, const std::shared_ptr<ml::ModelConfiguration>&) {
            return std::make_shared<const ClockedSegmentationModel>(tone, modelNanoseconds);
        }};
    std::shared_ptr<ml::Model> clocked;
};

void BM_ToneGetSegmentsTenSeconds(benchmark::State& state) {
    ToneSegmentationStore store;
    const std::vector<float> chunk = toneChunk();
    const murmelix::SegmentationProcessor processor;
    std::int64_t calls = 0;
    std::int64_t wholeNanoseconds = 0;
    store.modelNanoseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = processor.getSegments(chunk, *store.clocked, toneChunkSamples);
        benchmark::DoNotOptimize(result.segments.data());
        wholeNanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        ++calls;
    }
    const double model =
        static_cast<double>(store.modelNanoseconds.load()) / 1e3 / static_cast<double>(calls);
    state.counters["model_us"] = model;
    state.counters["processor_us"] =
        static_cast<double>(wholeNanoseconds) / 1e3 / static_cast<double>(calls) - model;
}
BENCHMARK(BM_ToneGetSegmentsTenSeconds)->Unit(benchmark::kMillisecond);

// The tone model alone, its input made once.
void BM_ToneSegmentationModelTenSeconds(benchmark::State& state) {
    ToneSegmentationStore store;
    const std::vector<float> chunk = toneChunk();
    auto audio = ml::MultiArray::make({1, 1, toneChunkSamples}, ml::MultiArrayDataType::float32);
    for (std::int64_t n = 0; n < toneChunkSamples; ++n)
        audio->setValue(n, chunk[static_cast<std::size_t>(n)]);
    const murmelix::ZeroCopyDiarizerFeatureProvider inputs(
        {{"audio", ml::FeatureValue::fromMultiArray(audio)}});
    for (auto _ : state) {
        auto outputs = store.tone->prediction(inputs);
        benchmark::DoNotOptimize(outputs.get());
    }
}
BENCHMARK(BM_ToneSegmentationModelTenSeconds)->Unit(benchmark::kMillisecond);

} // namespace
