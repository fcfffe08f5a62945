/*
 * Scripted values travel through the model data itself: the encoder writes its run number and the
 * frame number into each frame, and the joint reads that pair back and looks it up in a shared
 * script. The script also collects the encoder's inputs, under one mutex. A test creates
 * EouModels, scripts its tokens and then runs models loaded from the folder. Apart from these
 * stand a test signal and a recogniser whose state creation can be made to fail.
 */
#pragma once
// Fake end-of-utterance streaming models (encoder, decoder, joint) and a model folder holding their
// bundles and a three-word vocabulary, registered with the model runtime for the life of an
// EouModels. What the models answer is scripted per encoder run and frame.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/StreamingChunkSize.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test::eou {

using murmelix::StreamingChunkSize;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

inline constexpr int blank = 1026;
inline constexpr int eou = 1024;
// The first three are keys of the vocab.json that EouModels writes; 900 has no entry there.
inline constexpr int hello = 5, world = 6, again = 7, unknownId = 900;

// What the fake models are told to answer and what they saw. Encoder runs are counted from 0; a
// token is scripted at (run, frame) and answered once there (blank afterwards).
struct Script {
    // Held by the encoder's and the joint's predict and by tokenAt and runs. It is not recursive,
    // so a test that locks it to read the vectors must not call those two meanwhile.
    std::mutex mutex;
    int encoderRuns = 0;
    std::vector<std::vector<float>> mels; // "audio_signal" of every run
    std::vector<int> lengths;             // "audio_length"
    // Shows whether the caller carried its states over: run 2 answers 3, so a run 3 fed with those
    // states records 3, while one started afresh records the initial length.
    std::vector<int> cacheLengthsSeen;    // "cache_last_channel_len"; each run answers its run + 1
    // Leaves the entry out of the encoder's answer only; the description still lists it.
    bool omitEncodedOutput = false;
    std::map<std::pair<int, int>, int> tokens;
    std::map<std::pair<int, int>, int> jointRunsAt;

    // Script a token before the joint is asked about that frame: jointRunsAt counts every
    // question, scripted or not, and only the first one can get the token. A second call for the
    // same frame replaces the id but does not reset that count.
    void tokenAt(int run, int frame, int id) {
        std::lock_guard lock(mutex);
        tokens[{run, frame}] = id;
    }
    int runs() {
        std::lock_guard lock(mutex);
        return encoderRuns;
    }
};

inline platform::ml::FeatureDescription described(const std::string& name, std::vector<std::int64_t> shape,
                                                  MultiArrayDataType type = MultiArrayDataType::float32) {
    return {.name = name, .multiArrayConstraint = platform::ml::MultiArrayConstraint{std::move(shape), type}};
}

inline platform::ml::ModelDescription describe(const std::vector<platform::ml::FeatureDescription>& inputs,
                                               const std::vector<platform::ml::FeatureDescription>& outputs) {
    platform::ml::ModelDescription description;
    for (const auto& d : inputs) description.inputDescriptionsByName[d.name] = d;
    for (const auto& d : outputs) description.outputDescriptionsByName[d.name] = d;
    return description;
}

inline std::shared_ptr<MultiArray> input(const FeatureProvider& inputs, const std::string& name) {
    // The feature has to be present and hold an array, since the lookup's result is used without a
    // check.
    return inputs.featureValue(name)->multiArrayValue();
}

// The streaming encoder: frame t of run r is (r, t); the channel and time caches pass through.
class FakeEncoder : public platform::ml::ModelImplementation {
  public:
    FakeEncoder(std::shared_ptr<Script> script, StreamingChunkSize size)
        : script_(std::move(script)), size_(size) {}

    platform::ml::ModelDescription description() const override {
        return describe({described("audio_signal", {1, 128, melFrames(size_)}),
                         described("audio_length", {1}, MultiArrayDataType::int32),
                         described("pre_cache", {1, 128, preCacheSize(size_)}),
                         described("cache_last_channel", {17, 1, 70, 512}),
                         described("cache_last_time", {17, 1, 512, 8}),
                         described("cache_last_channel_len", {1}, MultiArrayDataType::int32)},
                        {described("encoded_output", {}), described("new_pre_cache", {}),
                         described("new_cache_last_channel", {}), described("new_cache_last_time", {}),
                         described("new_cache_last_channel_len", {}, MultiArrayDataType::int32)});
    }

    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        std::lock_guard lock(script_->mutex);
        // Taken under the lock, the old count becomes this run's number, which is also its index
        // in mels, lengths and cacheLengthsSeen.
        const int run = script_->encoderRuns++;
        const auto signal = input(inputs, "audio_signal");
        const auto* values = static_cast<const float*>(signal->dataPointer());
        script_->mels.emplace_back(values, values + signal->count());
        script_->lengths.push_back(static_cast<int>(input(inputs, "audio_length")->value(std::int64_t{0})));
        script_->cacheLengthsSeen.push_back(
            static_cast<int>(input(inputs, "cache_last_channel_len")->value(std::int64_t{0})));

        const std::int64_t frames = validOutputLen(size_) + 1; // one frame more than is decoded
        auto encoded = MultiArray::make({1, 2, frames}, MultiArrayDataType::float32);
        for (std::int64_t t = 0; t < frames; ++t) {
            // Channel 0 carries the run and channel 1 the frame: frame 3 of run 2 is (2, 3).
            // FakeJoint reads them at the same indexes, so the two must change together.
            encoded->setValue({0, 0, t}, run);
            encoded->setValue({0, 1, t}, static_cast<double>(t));
        }
        auto length = MultiArray::make({1}, MultiArrayDataType::int32);
        length->setValue(std::int64_t{0}, run + 1);
        // The pre-cache is a new array in each run, whatever pre_cache came in, whereas the
        // channel and time caches are the caller's own values handed back.
        std::map<std::string, FeatureValue> out{
            {"new_pre_cache", FeatureValue::fromMultiArray(MultiArray::make({1, 128, preCacheSize(size_)},
                                                                            MultiArrayDataType::float32))},
            {"new_cache_last_channel", *inputs.featureValue("cache_last_channel")},
            {"new_cache_last_time", *inputs.featureValue("cache_last_time")},
            {"new_cache_last_channel_len", FeatureValue::fromMultiArray(length)}};
        if (!script_->omitEncodedOutput) out.emplace("encoded_output", FeatureValue::fromMultiArray(encoded));
        return out;
    }

  private:
    std::shared_ptr<Script> script_;
    StreamingChunkSize size_;
};

// The prediction network: the shapes of the real one, values that do not matter here.
class FakeDecoder : public platform::ml::ModelImplementation {
  public:
    platform::ml::ModelDescription description() const override {
        return describe({described("targets", {1, 1}, MultiArrayDataType::int32),
                         described("target_length", {1}, MultiArrayDataType::int32),
                         described("h_in", {1, 1, 640}), described("c_in", {1, 1, 640})},
                        {described("decoder", {1, 640, 1}), described("h_out", {1, 1, 640}),
                         described("c_out", {1, 1, 640})});
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider&,
                                                const platform::ml::PredictionOptions&) const override {
        // New arrays on every call, with no values written. h_out and c_out have the shapes of
        // h_in and c_in, so they can be fed straight back in.
        return {{"decoder",
                 FeatureValue::fromMultiArray(MultiArray::make({1, 640, 1}, MultiArrayDataType::float32))},
                {"h_out",
                 FeatureValue::fromMultiArray(MultiArray::make({1, 1, 640}, MultiArrayDataType::float32))},
                {"c_out",
                 FeatureValue::fromMultiArray(MultiArray::make({1, 1, 640}, MultiArrayDataType::float32))}};
    }
};

// The joint: the scripted token at the encoder frame's (run, frame), once; blank otherwise.
class FakeJoint : public platform::ml::ModelImplementation {
  public:
    explicit FakeJoint(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    platform::ml::ModelDescription description() const override {
        return describe({described("encoder_step", {}), described("decoder_step", {})},
                        {described("token_id", {1}, MultiArrayDataType::int32)});
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        const auto step = input(inputs, "encoder_step");
        const std::pair<int, int> at{static_cast<int>(step->value({0, 0, 0})),
                                     static_cast<int>(step->value({0, 1, 0}))};
        std::lock_guard lock(script_->mutex);
        const int seen = script_->jointRunsAt[at]++;
        const auto it = script_->tokens.find(at);
        auto token = MultiArray::make({1}, MultiArrayDataType::int32);
        // Token 5 scripted at (0, 2) is answered as 5 on the first question and as 1026 on the
        // next. A decoding loop that stays on a frame until it gets a blank would otherwise never
        // leave it.
        token->setValue(std::int64_t{0}, it != script_->tokens.end() && seen == 0 ? it->second : blank);
        return {{"token_id", FeatureValue::fromMultiArray(token)}};
    }

  private:
    std::shared_ptr<Script> script_;
};

// A model folder with the three bundles and the vocabulary, and the fakes registered for them.
class EouModels {
  public:
    // script is declared ahead of the private members and so exists when the lambdas copy it.
    // folder_ is built from store_, and the registrations come last, so on destruction they go
    // before the folder does.
    explicit EouModels(StreamingChunkSize size)
        : folder_(store_.path() / "parakeet-eou-streaming" / modelSubdirectory(size)),
          encoder_("streaming_encoder.mlmodelc",
                   [script = script, size](const auto&, const auto&) {
                       // Each call of the factory gives a new encoder on the same Script, so
                       // loading the model again continues the run count instead of restarting it.
                       return std::make_shared<FakeEncoder>(script, size);
                   }),
          decoder_("decoder.mlmodelc",
                   [](const auto&, const auto&) { return std::make_shared<FakeDecoder>(); }),
          joint_("joint_decision.mlmodelc", [script = script](const auto&, const auto&) {
              return std::make_shared<FakeJoint>(script);
          }) {
        for (const char* name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
            quorvel::test::makeFakeBundle(folder_, name);
        // An output stream makes no folders, so folder_ must exist by now. The temporary stream
        // closes at the end of the statement, which leaves the file complete when the constructor
        // returns.
        std::ofstream(folder_ / "vocab.json") << R"({"5": "▁hello", "6": "▁world", "7": "▁again"})";
    }

    const std::filesystem::path& base() const { return store_.path(); }
    const std::filesystem::path& folder() const { return folder_; }

    const std::shared_ptr<Script> script = std::make_shared<Script>();

  private:
    TemporaryFolder store_;
    std::filesystem::path folder_;
    platform::ml::ScopedModelRegistration encoder_, decoder_, joint_;
};

// A chirp: every stretch of it has a spectrum of its own, so a chunk's mel shows where it began.
inline std::vector<float> chirp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The phase is 200t + 1500t² turns and the pitch is its slope, 200 + 3000t Hz: 200 Hz at
        // the start, 3200 Hz after one second (sample 16000). It reaches half the sample rate at
        // 2.6 s; beyond that the tones fold back down.
        samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * (200 + 1500 * t) * t));
    }
    return samples;
}

// A 160 ms recogniser whose encoder states cannot be recreated while `failing` is set.
class FailingStatesManager : public murmelix::StreamingEouAsrManager {
  public:
    FailingStatesManager() : StreamingEouAsrManager(nullptr, StreamingChunkSize::ms160, 1280, false) {}
    bool failing = false;

  protected:
    // While the base class is being constructed its own version would run, not this one, so
    // failing affects only calls made after construction.
    EncoderStates makeInitialStates() const override {
        if (failing) throw std::bad_alloc();
        return StreamingEouAsrManager::makeInitialStates();
    }
};

} // namespace quorvel::test::eou
