// Voice activity over one hour of tone speech (16 kHz): processAudioSamples through the tone
// voice-activity set, against the tone model's own predictions of the same chunks; the real-time
// factor of each, the allocations per chunk, and how many distinct input arrays the model saw.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/VadManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneVadModels.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// Runs an hour of generated speech through two paths, the whole VadManager and the bare tone
// model, so that the gap between their rates shows what the manager adds. toneHour supplies the
// same samples to both, and reportHour turns chunk and allocation counts into comparable counters.
// A third run puts CountingVad between a manager and the tone model to collect the addresses of
// the input arrays over one minute. Each benchmark declares its ToneStore before the model or
// manager opened from it, so the folder is deleted only after they are gone.
constexpr double hourSeconds = 3600;
// Together with the 64 samples of context this fills the model's 4,160-sample input; at 16 kHz a
// chunk lasts 0.256 s.
constexpr std::size_t chunkSamples = 4096;

// An hour of sentences with their pauses, spoken as tones.
const std::vector<float>& toneHour() {
    // Built on the first call and kept until the process ends: 57,600,000 floats, about 230 MB.
    // Callers fetch it before their timed loop, so the generation is never measured.
    static const std::vector<float> hour = [] {
        const std::vector<float> sentence =
            platform::sim::ToneSpeaker()
                .speak("is it? yes, hello world. the quick brown fox jumps over the lazy dog.")
                .samples;
        const auto total = static_cast<std::size_t>(hourSeconds * 16000);
        std::vector<float> out;
        out.reserve(total);
        // The last copy is cut to the space left, so the result has exactly the requested length.
        // The loop needs a sentence with at least one sample, or it would not end.
        while (out.size() < total)
            out.insert(out.end(), sentence.begin(),
                       sentence.begin() +
                           static_cast<std::ptrdiff_t>(std::min(sentence.size(), total - out.size())));
        return out;
    }();
    return hour;
}

// The tone set installed into a store of the benchmark's own, removed at the end.
struct ToneStore {
    // Members are initialized before this body runs, so the path is set and the registration made
    // by the time the models are installed.
    ToneStore() { platform::sim::installToneVadModels(base / "Models"); }
    ~ToneStore() { fs::remove_all(base); }
    // The process id keeps two runs at the same time apart. Benchmarks within one process share
    // the path, which works because each store removes it before the next is built.
    fs::path base = fs::temp_directory_path() / ("vad-bench-" + std::to_string(::getpid()));
    platform::sim::ToneVadModelRegistration registration;
};

void reportHour(benchmark::State& state, std::size_t chunks, long allocations) {
    // As a rate, the value is divided by the elapsed time: one iteration that takes 36 s reports
    // 3600 / 36 = 100 times real time.
    state.counters["x_real_time"] = benchmark::Counter(hourSeconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["allocs_per_chunk"] =
        static_cast<double>(allocations) / static_cast<double>(chunks * state.iterations());
}

void BM_VadProcessAudioSamplesHour(benchmark::State& state) {
    const std::vector<float>& hour = toneHour();
    ToneStore store;
    // A process-wide switch that is not set back here, so it also holds for the benchmarks that
    // run later.
    murmelix::DownloadUtils::setEnforceOffline(true);
    murmelix::VadManager manager(murmelix::VadConfig::defaultConfig(), store.base);
    std::size_t chunks = 0;
    // Read after the manager is built, so its construction is left out of the count; the result
    // vector made in each iteration is included.
    const long before = bench::allocations.load();
    for (auto _ : state) {
        const std::vector<murmelix::VadResult> results = manager.processAudioSamples(hour);
        chunks = results.size();
        benchmark::DoNotOptimize(results.data());
    }
    reportHour(state, chunks, bench::allocations.load() - before);
}
// One pass over the hour is already a long sample. Real time makes the rate count wall-clock time,
// including any spent waiting for other threads.
BENCHMARK(BM_VadProcessAudioSamplesHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The tone model alone: each chunk copied into one input array behind its context, the state fed
// back, as the manager's call does.
void BM_ToneVadModelHour(benchmark::State& state) {
    const std::vector<float>& hour = toneHour();
    ToneStore store;
    const auto model =
        ml::Model::open(store.base / "Models" / platform::sim::toneVadFolder / platform::sim::toneVadBundle);
    auto audio = ml::MultiArray::make({1, 4160}, ml::MultiArrayDataType::float32);
    auto hidden = ml::MultiArray::make({1, 128}, ml::MultiArrayDataType::float32);
    auto cell = ml::MultiArray::make({1, 128}, ml::MultiArrayDataType::float32);
    // Built once for all chunks: the loop writes new samples and state into these same arrays and
    // relies on the provider showing them to the model.
    const ml::DictionaryFeatureProvider inputs({{"audio_input", ml::FeatureValue::fromMultiArray(audio)},
                                                {"hidden_state", ml::FeatureValue::fromMultiArray(hidden)},
                                                {"cell_state", ml::FeatureValue::fromMultiArray(cell)}});
    auto* audioData = static_cast<float*>(audio->dataPointer());
    // Rounded up so that a partial chunk counts: 57,600,000 / 4096 = 14,062.5 gives 14,063. Every
    // chunk therefore has at least one sample.
    const std::size_t chunks = (hour.size() + chunkSamples - 1) / chunkSamples;
    const long before = bench::allocations.load();
    for (auto _ : state) {
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t at = c * chunkSamples;
            const std::size_t n = std::min(chunkSamples, hour.size() - at);
            // The last 64 samples of the previous chunk become the context of this one. This must
            // come before the copy below, which overwrites the place they are taken from.
            std::memmove(audioData, audioData + chunkSamples, 64 * sizeof(float));
            std::memcpy(audioData + 64, hour.data() + at, n * sizeof(float));
            // A short chunk is padded by repeating its last sample. The hour's final chunk has
            // 2,048 samples, so positions 2,112 to 4,159 are filled; for a full chunk the range is
            // empty.
            std::fill(audioData + 64 + n, audioData + 4160, n ? hour[at + n - 1] : 0.0f);
            const auto outputs = model->prediction(inputs);
            const auto next = outputs->multiArray("new_hidden_state");
            // The next prediction starts from this state, so the chunks have to run in order.
            std::memcpy(hidden->dataPointer(), next->dataPointer(), 128 * sizeof(float));
            benchmark::DoNotOptimize(outputs.get());
        }
    }
    reportHour(state, chunks, bench::allocations.load() - before);
}
BENCHMARK(BM_ToneVadModelHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The tone model behind a model that notes every input array it is handed.
class CountingVad final : public ml::ModelImplementation {
  public:
    CountingVad(std::shared_ptr<ml::Model> tone, std::shared_ptr<std::set<const void*>> seen)
        : tone_(std::move(tone)), seen_(std::move(seen)) {}
    ml::ModelDescription description() const override { return tone_->modelDescription(); }
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                    const ml::PredictionOptions&) const override {
        {
            // Guards the shared set in case predictions overlap; the scope ends before the tone
            // model runs, so the lock does not serialize the predictions themselves.
            std::lock_guard lock(mutex_);
            // Only addresses are kept, not the arrays. An array freed and replaced by another at
            // the same address counts once, so the total is a lower bound.
            for (const char* name : {"audio_input", "hidden_state", "cell_state"})
                seen_->insert(inputs.multiArray(name).get());
        }
        const auto outputs = tone_->prediction(inputs);
        std::map<std::string, ml::FeatureValue> values;
        // The names come from the outputs themselves, which the unchecked dereference relies on.
        for (const std::string& name : outputs->featureNames())
            values.emplace(name, *outputs->featureValue(name));
        return values;
    }

  private:
    std::shared_ptr<ml::Model> tone_;
    std::shared_ptr<std::set<const void*>> seen_;
    mutable std::mutex mutex_;
};

// A minute of tones: the distinct input arrays over all its chunks (3 when they are pooled).
void BM_VadInputArraysPerMinute(benchmark::State& state) {
    // 960,000 samples make 235 chunks of 4,096, so three fresh arrays per chunk could show up to
    // 705 addresses.
    const std::vector<float> minute(toneHour().begin(), toneHour().begin() + 60 * 16000);
    ToneStore store;
    const auto tone =
        ml::Model::open(store.base / "Models" / platform::sim::toneVadFolder / platform::sim::toneVadBundle);
    auto seen = std::make_shared<std::set<const void*>>();
    // Has to be in place before the bundle of the same name is opened below. The factory captures
    // tone and seen by reference, and both are declared earlier, so they outlive the registration.
    const ml::ScopedModelRegistration counting("counting-vad.mlmodelc", [&](const fs::path&, const auto&) {
        return std::make_shared<const CountingVad>(tone, seen);
    });
    const fs::path bundle = store.base / "counting-vad.mlmodelc";
    fs::create_directories(bundle);
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the bundle is opened.
    std::ofstream(bundle / "coremldata.bin") << "counting";
    murmelix::VadManager manager(murmelix::VadConfig::defaultConfig(), ml::Model::open(bundle));
    std::size_t chunks = 0;
    for (auto _ : state) chunks = manager.processAudioSamples(minute).size();
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["distinct_input_arrays"] = static_cast<double>(seen->size());
}
BENCHMARK(BM_VadInputArraysPerMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
