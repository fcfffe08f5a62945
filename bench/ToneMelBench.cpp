// The tone preprocessor's log-mel features of one second of spoken tones at 16 kHz, as a prediction
// of the installed demonstration model.

#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

// Prepares everything before the timed loop: it installs the bundle in a folder named after the
// process, opens it and builds one input. Every iteration predicts on that same input, so the loop
// times the prediction and the release of its result.
void BM_TonePreprocessor1s(benchmark::State& state) {
    namespace fs = std::filesystem;
    using namespace platform::ml;
    const fs::path store = fs::temp_directory_path() / ("tone-mel-bench-" + std::to_string(::getpid()));
    // Declared before the model, so it is destroyed after it and stays in force while the model is
    // in use.
    platform::sim::ToneModelRegistration registration;
    const auto model =
        Model::open(platform::sim::installToneModels(store) / platform::sim::tonePreprocessorBundle);

    std::vector<float> samples = platform::sim::ToneSpeaker().speak("abc de").samples;
    // Pads with silence or cuts to exactly 16000 samples, since the copy below has no bounds
    // check: 12000 samples gain 4000 zeros, 18000 lose 2000.
    samples.resize(16000, 0.0f);
    auto signal = MultiArray::make({1, 16000}, MultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), static_cast<float*>(signal->dataPointer()));
    auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    length->setValue(std::int64_t{0}, 16000);
    const DictionaryFeatureProvider input({{"audio_signal", FeatureValue::fromMultiArray(signal)},
                                           {"audio_length", FeatureValue::fromMultiArray(length)}});
    for (auto _ : state) {
        auto features = model->prediction(input);
        benchmark::DoNotOptimize(features.get());
    }
    fs::remove_all(store);
}
BENCHMARK(BM_TonePreprocessor1s)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
