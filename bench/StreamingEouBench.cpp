// One 160 ms chunk through the end-of-utterance streaming recogniser over models that only hand
// back fixed outputs: the mel of its 2560 samples, the encoder inputs and the decoding bookkeeping,
// with the allocations of one chunk; and the chunk's mel front end alone, which after the first
// chunk must allocate nothing.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "NoOpTdtModels.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/ModelRuntime.hpp"

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Two frames of 512 to decode and fresh-looking caches, all made once; the big caches pass through.
class NoOpStreamingEncoder : public platform::ml::ModelImplementation {
  public:
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        for (const char* name : {"audio_signal", "audio_length", "pre_cache", "cache_last_channel",
                                 "cache_last_time", "cache_last_channel_len"})
            description.inputDescriptionsByName[name] = bench::arrayFeature(name);
        // Replaces the entry the loop has just made: the two length inputs are single int32
        // values, unlike the other four.
        description.inputDescriptionsByName["audio_length"] =
            bench::arrayFeature("audio_length", {1}, MultiArrayDataType::int32);
        description.inputDescriptionsByName["cache_last_channel_len"] =
            bench::arrayFeature("cache_last_channel_len", {1}, MultiArrayDataType::int32);
        return description;
    }
    // The caches go back as the very values that came in, so nothing is copied here for their
    // size. All four must be among the inputs, since the lookups are dereferenced unchecked. The
    // map itself is built anew on each call, so its nodes are part of what a run allocates.
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        return {{"encoded_output", FeatureValue::fromMultiArray(encoded_)},
                {"new_pre_cache", *inputs.featureValue("pre_cache")},
                {"new_cache_last_channel", *inputs.featureValue("cache_last_channel")},
                {"new_cache_last_time", *inputs.featureValue("cache_last_time")},
                {"new_cache_last_channel_len", *inputs.featureValue("cache_last_channel_len")}};
    }

  private:
    // One array for the life of the model, never written here: the joint's answer does not depend
    // on it.
    std::shared_ptr<MultiArray> encoded_ = MultiArray::make({1, 512, 2}, MultiArrayDataType::float32);
};

// The prediction network's outputs, made once: no run here emits a token, so none is adopted.
class FixedPredictionNetwork : public platform::ml::ModelImplementation {
  public:
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        description.inputDescriptionsByName = {
            {"targets", bench::arrayFeature("targets", {1, 1}, MultiArrayDataType::int32)},
            {"target_length", bench::arrayFeature("target_length", {1}, MultiArrayDataType::int32)},
            {"h_in", bench::arrayFeature("h_in", {1, 1, 640})},
            {"c_in", bench::arrayFeature("c_in", {1, 1, 640})}};
        return description;
    }
    // h_out and c_out share one array. That holds only while nobody writes to either; a joint that
    // emitted tokens would need two separate arrays here.
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider&,
                                                const platform::ml::PredictionOptions&) const override {
        return {{"decoder", FeatureValue::fromMultiArray(projection_)},
                {"h_out", FeatureValue::fromMultiArray(state_)},
                {"c_out", FeatureValue::fromMultiArray(state_)}};
    }

  private:
    std::shared_ptr<MultiArray> projection_ = MultiArray::make({1, 640, 1}, MultiArrayDataType::float32);
    std::shared_ptr<MultiArray> state_ = MultiArray::make({1, 1, 640}, MultiArrayDataType::float32);
};

// Always the blank.
class BlankJoint : public platform::ml::ModelImplementation {
  public:
    // The token is written once, so predict only has to wrap the same array again.
    BlankJoint() { token_->setValue(std::int64_t{0}, murmelix::RnntDecoder::blankId); }
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        description.inputDescriptionsByName = {{"encoder_step", bench::arrayFeature("encoder_step")},
                                               {"decoder_step", bench::arrayFeature("decoder_step")}};
        return description;
    }
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider&,
                                                const platform::ml::PredictionOptions&) const override {
        return {{"token_id", FeatureValue::fromMultiArray(token_)}};
    }

  private:
    std::shared_ptr<MultiArray> token_ = MultiArray::make({1}, MultiArrayDataType::int32);
};

// Registers a factory that makes a new Implementation for each model opened under this name,
// ignoring the folder and the configuration. The arguments are captured by copy, since the factory
// runs after this call has returned. Nothing here withdraws the registration, and the benchmark
// library may call the benchmark function several times, so the same name can be registered again.
template <class Implementation, class... Args> void registerModel(const std::string& name, Args... args) {
    platform::ml::ModelRuntime::shared().registerImplementation(
        name, [=](const std::filesystem::path&, const std::shared_ptr<platform::ml::ModelConfiguration>&) {
            return std::make_shared<Implementation>(args...);
        });
}

// Measures whole calls of process(). The order of the setup matters: the folders and vocabulary
// are written and the implementations registered before loadModels, and half a chunk is queued
// before the loop so that each iteration has a full one to work on.
void BM_StreamingEouChunk160ms(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-eou-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the folder's path can be taken from
    // pattern only after this call. Without a folder there is nothing to load, and the run aborts.
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path folder = pattern;
    for (const char* name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        std::filesystem::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "bench";
    }
    std::ofstream(folder / "vocab.json") << R"({"5": "▁hello"})";
    registerModel<NoOpStreamingEncoder>("streaming_encoder.mlmodelc");
    registerModel<FixedPredictionNetwork>("decoder.mlmodelc");
    registerModel<BlankJoint>("joint_decision.mlmodelc");

    murmelix::StreamingEouAsrManager manager(nullptr, murmelix::StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(folder);
    const auto format =
        platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false);
    // Half a chunk: 1280 samples are 80 ms at 16 kHz. The one buffer is fed again and again, so
    // making audio is not part of the timing.
    auto shift = platform::audio::PCMBuffer::make(*format, 1280);
    for (std::uint32_t i = 0; i < 1280; ++i)
        shift->floatChannelData()[0][i] = static_cast<float>(0.3 * std::sin(0.0863 * i));
    // The buffer was made with a capacity of 1280; this declares all of the samples just written
    // as valid.
    shift->setFrameLength(1280);
    manager.appendAudio(*shift); // from here on every shift completes one chunk

    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        // Adds 1280 samples to the 1280 already held, which makes the 2560 of one 160 ms chunk.
        // The other half of the next chunk is therefore audio that has been fed before.
        benchmark::DoNotOptimize(manager.process(*shift));
        // Assigned, not summed: the counter reports the last chunk, so storage that is set up
        // during earlier chunks does not show in it.
        allocations = bench::allocations.load() - before;
    }
    state.counters["allocationsPerChunk"] = static_cast<double>(allocations);
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a failed clean-up
    // does not end the benchmark run.
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_StreamingEouChunk160ms)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The recogniser's mel settings over one 2560-sample chunk, into storage kept from chunk to chunk.
void BM_StreamingEouMel160ms(benchmark::State& state) {
    // These settings have to follow the recogniser's own by hand; nothing here ties the two
    // together, and a difference would make this figure describe another front end.
    murmelix::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                      murmelix::AudioMelSpectrogram::LogFloorMode::additive, false);
    std::vector<float> chunk(2560);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<float>(0.3 * std::sin(0.0863 * static_cast<double>(i)));
    // Both objects are declared outside the loop and passed to every call, so the storage they
    // have grown can be used again. Declaring them inside would make each chunk pay for it anew.
    murmelix::AudioMelSpectrogram::FlatWorkspace workspace;
    murmelix::AudioMelSpectrogram::FlatResult result;
    mel.computeFlatInto(chunk, 0.0f, workspace, result); // the first chunk sizes the storage

    long mostAllocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        mel.computeFlatInto(chunk, 0.0f, workspace, result);
        // Keeps the largest count of any chunk, not the last or the average: if one chunk in a
        // thousand allocates twice, the counter shows 2 and not 0.002.
        mostAllocations = std::max(mostAllocations, bench::allocations.load() - before);
        // Keeps the compiler from treating the computed mel as unused and dropping the work being
        // timed.
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.counters["melAllocationsPerChunk"] = static_cast<double>(mostAllocations);
}
BENCHMARK(BM_StreamingEouMel160ms)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
