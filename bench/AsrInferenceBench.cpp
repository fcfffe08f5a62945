// One window of audio (240000 samples) through AsrManager::executeMLInferenceWithTimings, over
// models that only hand back fixed outputs: a preprocessor, an encoder giving 188 frames of width
// 1024, a prediction network and a joint that answers the blank with duration class 1, so the
// decoder walks every frame. What is timed is the recogniser's own work (the audio array, the
// providers, the encoder input) and the decoder's.
//
// Counters: new_window_arrays, the calls after the first whose "audio_signal" was not the array the
// first call used (the array cache hands the same one back each time, so 0);
// pooled_window_arrays, the arrays of that shape in the cache afterwards (the prewarmed ones);
// allocs_per_call, heap allocations per call.

#include "AllocationCounter.hpp"
#include "NoOpTdtModels.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::ml;

constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t encoderHidden = 1024;
constexpr std::int64_t encoderFrames = 188;
constexpr int decoderLayers = 2;
constexpr int blankToken = 8192;

using bench::arrayFeature;

std::shared_ptr<MultiArray> int32Scalar(std::int32_t value) {
    auto array = MultiArray::make({1}, MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

// Remembers the first "audio_signal" array it is given and counts the runs given another one.
class FixedPreprocessor : public ModelImplementation {
  public:
    ModelDescription description() const override {
        ModelDescription description;
        description.inputDescriptionsByName = {
            {"audio_signal", arrayFeature("audio_signal", {1, windowSamples})},
            {"audio_length", arrayFeature("audio_length", {1}, MultiArrayDataType::int32)}};
        description.outputDescriptionsByName = {{"mel", arrayFeature("mel")},
                                                {"mel_length", arrayFeature("mel_length", {1})}};
        return description;
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const PredictionOptions&) const override {
        const auto audio = inputs.featureValue("audio_signal")->multiArrayValue();
        {
            std::lock_guard lock(mutex_);
            if (!first_)
                first_ = audio; // held, so no later array can take its address
            else if (audio != first_)
                ++otherArrays_;
        }
        return {{"mel", FeatureValue::fromMultiArray(mel_)},
                {"mel_length", FeatureValue::fromMultiArray(melLength_)}};
    }
    long otherArrays() const {
        std::lock_guard lock(mutex_);
        return otherArrays_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        first_.reset();
        otherArrays_ = 0;
    }

  private:
    std::shared_ptr<MultiArray> mel_ = MultiArray::make({1, 128, 1501}, MultiArrayDataType::float32);
    std::shared_ptr<MultiArray> melLength_ = int32Scalar(1501);
    mutable std::mutex mutex_;
    mutable std::shared_ptr<MultiArray> first_;
    mutable long otherArrays_ = 0;
};

class FixedEncoder : public ModelImplementation {
  public:
    ModelDescription description() const override {
        ModelDescription description;
        description.inputDescriptionsByName = {{"mel", arrayFeature("mel")},
                                               {"mel_length", arrayFeature("mel_length", {1})}};
        description.outputDescriptionsByName = {
            {"encoder", arrayFeature("encoder", {1, encoderHidden, encoderFrames})},
            {"encoder_length", arrayFeature("encoder_length", {1}, MultiArrayDataType::int32)}};
        return description;
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider&,
                                                const PredictionOptions&) const override {
        return {{"encoder", FeatureValue::fromMultiArray(encoder_)},
                {"encoder_length", FeatureValue::fromMultiArray(encoderLength_)}};
    }

  private:
    std::shared_ptr<MultiArray> encoder_ =
        MultiArray::make({1, encoderHidden, encoderFrames}, MultiArrayDataType::float32);
    std::shared_ptr<MultiArray> encoderLength_ = int32Scalar(static_cast<std::int32_t>(encoderFrames));
};

const murmelix::MLArrayCache::CacheKey windowKey{{1, windowSamples}, MultiArrayDataType::float32};

// The recogniser's construction prewarms the cache in the background; once that has landed it no
// longer replaces the pooled arrays under the benchmark.
void waitForPrewarm() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (murmelix::sharedMLArrayCache().pooledCount(windowKey).value_or(0) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The four models, opened once from fake bundles in a private folder of the run, and the recogniser.
struct FixedModels {
    FixedModels() {
        ModelRuntime& runtime = ModelRuntime::shared();
        runtime.registerImplementation("BenchPreprocessor.mlmodelc",
                                       [this](const fs::path&, const auto&) { return preprocessorImpl; });
        runtime.registerImplementation("BenchEncoder.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<FixedEncoder>();
        });
        runtime.registerImplementation("BenchDecoder.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<bench::NoOpPredictionNetwork>(decoderLayers);
        });
        runtime.registerImplementation("BenchJoint.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<bench::NoOpJoint>(blankToken, encoderHidden);
        });
        set = std::make_unique<murmelix::AsrModels>(
            bundles.open("BenchEncoder.mlmodelc"), bundles.open("BenchPreprocessor.mlmodelc"),
            bundles.open("BenchDecoder.mlmodelc"), bundles.open("BenchJoint.mlmodelc"), nullptr, nullptr,
            murmelix::Vocabulary{{1, "\u2581a"}}, murmelix::AsrModelVersion::v3);
        manager = std::make_unique<murmelix::AsrManager>(murmelix::ASRConfig::defaultConfig(), *set);
        waitForPrewarm();
    }

    bench::BenchBundles bundles{"quorvel-inference-bench"};
    std::shared_ptr<FixedPreprocessor> preprocessorImpl = std::make_shared<FixedPreprocessor>();
    std::unique_ptr<murmelix::AsrModels> set;
    // One recogniser for every repetition: its construction's prewarm lands once, before any is timed.
    std::unique_ptr<murmelix::AsrManager> manager;
};

FixedModels& models() {
    static FixedModels instance;
    return instance;
}

void BM_ExecuteWindowInference(benchmark::State& state) {
    const murmelix::AsrManager& manager = *models().manager;
    murmelix::TdtDecoderState decoderState(decoderLayers);
    std::vector<float> samples(static_cast<std::size_t>(windowSamples));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 160) / 160.0f - 0.5f;
    const auto run = [&] {
        decoderState.reset();
        auto result = manager.executeMLInferenceWithTimings(
            samples, decoderState, {.originalLength = windowSamples, .isLastChunk = true});
        benchmark::DoNotOptimize(result.encoderSequenceLength);
    };
    models().preprocessorImpl->forget();
    run(); // the first call: the array it takes is the one every later call should get back

    const long allocationsBefore = bench::allocations.load();
    for (auto _ : state) run();
    const long allocations = bench::allocations.load() - allocationsBefore;

    state.counters["new_window_arrays"] = static_cast<double>(models().preprocessorImpl->otherArrays());
    state.counters["pooled_window_arrays"] =
        static_cast<double>(murmelix::sharedMLArrayCache().pooledCount(windowKey).value_or(0));
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExecuteWindowInference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
