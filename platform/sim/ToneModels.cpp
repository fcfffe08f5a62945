#include "platform/sim/ToneModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using detail::toneArrayFeature;
using detail::toneDenseFloat;
using detail::ToneDftPool;
using detail::toneInput;
using detail::toneLoad;
using detail::toneLogMel;
using detail::toneMelFrames;
using detail::toneOutput;
using detail::ToneOutputPool;
using detail::toneScalar;
using detail::toneStore;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// Where the encoder frame keeps the run count of a start.
constexpr std::int64_t toneRunSlot = 64;
// Where a frame with a start the joint answers keeps which such start of the input it is (1 for
// the first) and the tones of the answered starts before it (nearest first) and after it, so
// that the joint can tell a start it was fed from a later one.
constexpr std::int64_t toneOrdinalSlot = 65;
constexpr std::int64_t toneBeforeCountSlot = 66;
constexpr std::int64_t toneAfterCountSlot = 67;
constexpr std::int64_t toneBeforeSlot = 128;
constexpr std::int64_t toneAfterSlot = 160;
constexpr int toneContextBefore = 16;
// More than a window's decoding emits (150 tokens and the last chunk's flush).
constexpr int toneContextAfter = 160;
// The prediction network's memory beside the last token and its run: how many tokens it was fed
// since the blank, and the latest of them, newest first.
constexpr std::int64_t toneFedCountSlot = 2;
constexpr std::int64_t toneHistorySlot = 3;
constexpr int toneHistoryLength = 200;
static_assert(toneHistoryLength > toneContextAfter);
static_assert(toneBeforeSlot + toneContextBefore <= toneAfterSlot);
static_assert(toneAfterSlot + toneContextAfter <= tones::encoderWidth);
static_assert(toneHistorySlot + toneHistoryLength <= tones::predictionWidth);
// The family the bundles' markers name.
constexpr std::string_view parakeetToneFamily = "parakeet tdt";
// The joint reports a start at least this clear.
constexpr float toneJointThreshold = 0.5f;

// A count or token id carried in a float element; anything that is not a whole number in range
// (another model's state, say) counts as 0.
int toneWhole(double value) {
    if (!std::isfinite(value) || std::abs(value) > 1e9) return 0;
    return static_cast<int>(value);
}

// Writes `values` into the first elements of a row-major array and 0 into the rest.
void toneStorePrefix(MultiArray& array, std::span<const float> values) {
    const auto count = static_cast<std::size_t>(array.count());
    const std::size_t written = std::min(values.size(), count);
    if (toneDenseFloat(array)) {
        float* data = static_cast<float*>(array.dataPointer());
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(written), data);
        std::fill(data + written, data + count, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        array.setValue(static_cast<std::int64_t>(i), i < written ? values[i] : 0.0f);
}

// The first elements of an array, as many as fit, into `into`; gives how many.
template <std::size_t N> std::size_t toneLoadInto(const MultiArray& array, std::array<float, N>& into) {
    const std::size_t count = std::min(static_cast<std::size_t>(array.count()), N);
    if (toneDenseFloat(array)) {
        const float* data = static_cast<const float*>(array.dataPointer());
        std::copy(data, data + count, into.begin());
        return count;
    }
    for (std::size_t i = 0; i < count; ++i) into[i] = array.floatValue(static_cast<std::int64_t>(i));
    return count;
}

// The tone the joint answers in a frame: the clearest, the first of equally clear ones, and how
// clear it is.
template <class Clarity> std::pair<std::size_t, float> toneClearest(Clarity&& clarityOf) {
    std::size_t best = 0;
    float clarity = 0;
    for (std::size_t k = 0; k < tones::toneCount; ++k) {
        const float value = clarityOf(k);
        if (value > clarity) {
            clarity = value;
            best = k;
        }
    }
    return {best, clarity};
}

class TonePreprocessor final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["audio_signal"] =
            toneArrayFeature("audio_signal", {}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["audio_length"] =
            toneArrayFeature("audio_length", {1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["mel"] =
            toneArrayFeature("mel", {}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["mel_length"] =
            toneArrayFeature("mel_length", {1}, MultiArrayDataType::int32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> signal = toneInput(inputs, "audio_signal");
        if (signal->shape().size() != 2 || signal->shape()[0] != 1)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"audio_signal\" must be [1, n], not " + ml::shapeText(signal->shape()));
        return toneMelPrediction(*signal, signal->shape()[1], inputs, options, "mel", outputs_, transforms_);
    }

  private:
    mutable ToneOutputPool outputs_;
    mutable ToneDftPool transforms_;
};

class ToneEncoder final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["mel"] = toneArrayFeature("mel", {}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["mel_length"] =
            toneArrayFeature("mel_length", {1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["encoder"] =
            toneArrayFeature("encoder", {}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["encoder_length"] =
            toneArrayFeature("encoder_length", {1}, MultiArrayDataType::int32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> mel = toneInput(inputs, "mel");
        const std::vector<std::int64_t>& shape = mel->shape();
        if (shape.size() != 3 || shape[0] != 1 || shape[1] != tones::melBands)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"mel\" must be [1, 128, F], not " + ml::shapeText(shape));
        const std::int64_t frames = shape[2];
        const std::int64_t validFrames =
            std::clamp<std::int64_t>(toneScalar(*toneInput(inputs, "mel_length")), 0, frames);
        const std::int64_t steps = (frames + tones::subsampling - 1) / tones::subsampling;

        std::vector<float> out(static_cast<std::size_t>(tones::encoderWidth * steps), 0.0f);
        auto at = [&](std::int64_t element, std::int64_t step) -> float& {
            return out[static_cast<std::size_t>(element * steps + step)];
        };
        std::vector<std::int64_t> startSteps;
        for (const Start& start : starts(*mel, validFrames)) {
            const std::int64_t step = start.melFrame / tones::subsampling + 1;
            if (step >= steps) continue;
            at(static_cast<std::int64_t>(start.tone), step) =
                std::max(at(static_cast<std::int64_t>(start.tone), step), start.clarity);
            at(toneRunSlot, step) = static_cast<float>(start.run);
            if (startSteps.empty() || startSteps.back() != step) startSteps.push_back(step);
        }
        markAnsweredStarts(startSteps, at);
        auto encoder = toneOutput(options, "encoder", {1, tones::encoderWidth, steps},
                                  MultiArrayDataType::float32, outputs_);
        toneStore(*encoder, out);
        auto length = toneOutput(options, "encoder_length", {1}, MultiArrayDataType::int32, outputs_);
        length->setValue(std::int64_t{0},
                         static_cast<double>((validFrames + tones::subsampling - 1) / tones::subsampling));
        return {{"encoder", FeatureValue::fromMultiArray(encoder)},
                {"encoder_length", FeatureValue::fromMultiArray(length)}};
    }

  private:
    mutable ToneOutputPool outputs_;
    // Each frame whose start the joint answers learns its place among those starts and their
    // tones around it.
    template <class At> static void markAnsweredStarts(const std::vector<std::int64_t>& startSteps, At& at) {
        std::vector<std::pair<std::int64_t, int>> answered; // step, token id
        for (std::int64_t step : startSteps) {
            const auto [tone, clarity] =
                toneClearest([&](std::size_t k) { return at(static_cast<std::int64_t>(k), step); });
            if (clarity >= toneJointThreshold) answered.emplace_back(step, tones::alphabet()[tone].tokenId);
        }
        const auto count = static_cast<int>(answered.size());
        for (int i = 0; i < count; ++i) {
            const std::int64_t step = answered[static_cast<std::size_t>(i)].first;
            const int before = std::min(i, toneContextBefore);
            const int after = std::min(count - 1 - i, toneContextAfter);
            at(toneOrdinalSlot, step) = static_cast<float>(i + 1);
            at(toneBeforeCountSlot, step) = static_cast<float>(before);
            at(toneAfterCountSlot, step) = static_cast<float>(after);
            for (int j = 0; j < before; ++j)
                at(toneBeforeSlot + j, step) =
                    static_cast<float>(answered[static_cast<std::size_t>(i - 1 - j)].second);
            for (int j = 0; j < after; ++j)
                at(toneAfterSlot + j, step) =
                    static_cast<float>(answered[static_cast<std::size_t>(i + 1 + j)].second);
        }
    }

    struct Start {
        std::size_t tone;
        std::int64_t melFrame;
        float clarity;
        int run;
    };

    static std::vector<Start> starts(const MultiArray& mel, std::int64_t validFrames) {
        std::vector<Start> found;
        for (const detail::ToneSound& sound :
             detail::toneSounds(detail::detectToneFrames(mel, validFrames))) {
            const int run = !found.empty() && found.back().tone == sound.tone ? found.back().run + 1 : 1;
            found.push_back({sound.tone, sound.onsetFrame, sound.clarity, run});
        }
        return found;
    }
};

class TonePredictionNetwork final : public ml::ModelImplementation {
  public:
    static const std::vector<std::int64_t>& stateShape() {
        static const std::vector<std::int64_t> shape{tones::predictionLayers, 1, tones::predictionWidth};
        return shape;
    }

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["targets"] =
            toneArrayFeature("targets", {1, 1}, MultiArrayDataType::int32);
        description.inputDescriptionsByName["target_length"] =
            toneArrayFeature("target_length", {1}, MultiArrayDataType::int32);
        for (const char* name : {"h_in", "c_in"})
            description.inputDescriptionsByName[name] =
                toneArrayFeature(name, stateShape(), MultiArrayDataType::float32);
        for (const char* name : {"h_out", "c_out"})
            description.outputDescriptionsByName[name] =
                toneArrayFeature(name, stateShape(), MultiArrayDataType::float32);
        description.outputDescriptionsByName["decoder"] =
            toneArrayFeature("decoder", {1, tones::predictionWidth, 1}, MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        std::map<std::string, FeatureValue> outputs;
        predictInto(inputs, options, outputs);
        return outputs;
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& outputs) const override {
        // Everything is read before anything is written: "h_out" may be backed by "h_in" itself.
        const int token = static_cast<int>(toneScalar(*toneInput(inputs, "targets")));
        const std::shared_ptr<MultiArray> hidden = toneInput(inputs, "h_in");
        // The memory is the start of the first layer's state.
        constexpr std::int64_t memoryLength = toneHistorySlot + toneHistoryLength;
        std::array<float, memoryLength> memory{};
        const std::size_t remembered = toneLoadInto(*hidden, memory);
        auto recalled = [&](std::int64_t slot) {
            return slot < static_cast<std::int64_t>(remembered)
                       ? toneWhole(memory[static_cast<std::size_t>(slot)])
                       : 0;
        };
        const bool blank = token == tones::blankId;
        const int run = blank ? 0 : recalled(0) == token ? recalled(1) + 1 : 1;
        // The blank starts the memory afresh.
        const int fedCount = blank ? 0 : std::max(0, recalled(toneFedCountSlot)) + 1;

        // The state's first layer and the projection begin alike; the rest is 0.
        std::array<float, memoryLength> values{};
        values[0] = static_cast<float>(token);
        values[1] = static_cast<float>(run);
        values[toneFedCountSlot] = static_cast<float>(fedCount);
        if (!blank) {
            values[toneHistorySlot] = static_cast<float>(token);
            for (int i = 1; i < std::min(fedCount, toneHistoryLength); ++i)
                values[static_cast<std::size_t>(toneHistorySlot + i)] =
                    static_cast<float>(recalled(toneHistorySlot + i - 1));
        }

        for (const char* name : {"h_out", "c_out"}) {
            auto state = toneOutput(options, name, stateShape(), MultiArrayDataType::float32, outputs_);
            toneStorePrefix(*state, values);
            ml::assignOutput(outputs, name, FeatureValue::fromMultiArray(std::move(state)));
        }
        auto projection = toneOutput(options, "decoder", {1, tones::predictionWidth, 1},
                                     MultiArrayDataType::float32, outputs_);
        toneStorePrefix(*projection, values);
        ml::assignOutput(outputs, "decoder", FeatureValue::fromMultiArray(std::move(projection)));
    }

  private:
    mutable ToneOutputPool outputs_;
};

class ToneJoint final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["encoder_step"] =
            toneArrayFeature("encoder_step", {1, tones::encoderWidth, 1}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["decoder_step"] =
            toneArrayFeature("decoder_step", {1, tones::predictionWidth, 1}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["token_id"] =
            toneArrayFeature("token_id", {1, 1, 1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["token_prob"] =
            toneArrayFeature("token_prob", {1, 1, 1}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["duration"] =
            toneArrayFeature("duration", {1, 1, 1}, MultiArrayDataType::int32);
        // As the v3 joint: it may emit any token below the blank, so the vocabulary must hold them all.
        description.creatorDefinedMetadata["vocab_size"] = std::to_string(tones::blankId);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        std::map<std::string, FeatureValue> outputs;
        predictInto(inputs, options, outputs);
        return outputs;
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& outputs) const override {
        const std::shared_ptr<MultiArray> frame = toneInput(inputs, "encoder_step");
        const std::shared_ptr<MultiArray> projection = toneInput(inputs, "decoder_step");
        const auto [best, clarity] = toneClearest([&](std::size_t k) {
            return static_cast<float>(frame->value({0, static_cast<std::int64_t>(k), 0}));
        });
        int token = tones::blankId;
        float probability = 1 - clarity;
        if (clarity >= toneJointThreshold) {
            const int tone = tones::alphabet()[best].tokenId;
            const int run = toneWhole(frame->value({0, toneRunSlot, 0}));
            const bool justFed = toneWhole(projection->value({0, 0, 0})) == tone &&
                                 toneWhole(projection->value({0, 1, 0})) >= run;
            token = justFed || fedEarlier(*frame, *projection, tone) ? tones::blankId : tone;
            probability = clarity;
        }
        auto tokenId = toneOutput(options, "token_id", {1, 1, 1}, MultiArrayDataType::int32, outputs_);
        auto tokenProb = toneOutput(options, "token_prob", {1, 1, 1}, MultiArrayDataType::float32, outputs_);
        auto duration = toneOutput(options, "duration", {1, 1, 1}, MultiArrayDataType::int32, outputs_);
        tokenId->setValue(std::int64_t{0}, token);
        tokenProb->setValue(std::int64_t{0}, probability);
        duration->setValue(std::int64_t{0}, 1);
        ml::assignOutput(outputs, "token_id", FeatureValue::fromMultiArray(std::move(tokenId)));
        ml::assignOutput(outputs, "token_prob", FeatureValue::fromMultiArray(std::move(tokenProb)));
        ml::assignOutput(outputs, "duration", FeatureValue::fromMultiArray(std::move(duration)));
    }

  private:
    mutable ToneOutputPool outputs_;
    // Whether the start was fed, and tokens after it since, as a trained joint hears that audio it
    // looks at again is already accounted for. Were it the n-th answered start of the input and
    // fed, the tokens fed since the blank would number n and those fed after it, and the latest of
    // them, newest first, would be the tones after it, its own, and the tones before it as far as
    // remembered. A state carried over from other audio counts differently and is left to the run.
    static bool fedEarlier(const MultiArray& frame, const MultiArray& projection, int tone) {
        const int ordinal = toneWhole(frame.value({0, toneOrdinalSlot, 0}));
        if (ordinal < 1) return false;
        const int fedCount = toneWhole(projection.value({0, toneFedCountSlot, 0}));
        const int fedSince = fedCount - ordinal;
        const int after = std::clamp(toneWhole(frame.value({0, toneAfterCountSlot, 0})), 0, toneContextAfter);
        if (fedSince < 0 || fedSince > after) return false;
        // At least fedSince + 1, as the history is longer than the context after a start.
        const int remembered = std::min(fedCount, toneHistoryLength);
        auto fed = [&](int back) { return toneWhole(projection.value({0, toneHistorySlot + back, 0})); };
        for (int j = 0; j < fedSince; ++j)
            if (fed(j) != toneWhole(frame.value({0, toneAfterSlot + fedSince - 1 - j, 0}))) return false;
        if (fed(fedSince) != tone) return false;
        const int before =
            std::min(std::clamp(toneWhole(frame.value({0, toneBeforeCountSlot, 0})), 0, toneContextBefore),
                     remembered - fedSince - 1);
        for (int j = 0; j < before; ++j)
            if (fed(fedSince + 1 + j) != toneWhole(frame.value({0, toneBeforeSlot + j, 0}))) return false;
        return true;
    }
};

template <class Implementation> ml::ModelFactory toneFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        // Bundles written before families were named name none; no other family uses these names.
        detail::checkToneFamily(bundle, parakeetToneFamily, true);
        return std::make_shared<const Implementation>();
    };
}

} // namespace

fs::path installToneModels(const fs::path& store) {
    const fs::path folder = store / toneStoreFolder;
    for (std::string_view bundle :
         {tonePreprocessorBundle, toneEncoderBundle, toneDecoderBundle, toneJointBundle}) {
        detail::writeToneBundle(folder / bundle, parakeetToneFamily);
    }
    // Every token the joint declares, as a real set's vocabulary has; the ids no tone sounds get the
    // unknown piece.
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < tones::blankId; ++id) vocabulary[std::to_string(id)] = toneUnknownPiece;
    for (const tones::Tone& tone : tones::alphabet()) vocabulary[std::to_string(tone.tokenId)] = tone.piece;
    const fs::path vocabularyPath = folder / toneVocabularyFile;
    if (!system::writeFileAtomically(vocabularyPath, vocabulary.dump(), 0600))
        throw std::runtime_error("could not write " + vocabularyPath.string());
    return folder;
}

ToneModelRegistration::ToneModelRegistration()
    : preprocessor_(std::string(tonePreprocessorBundle), toneFactory<TonePreprocessor>()),
      encoder_(std::string(toneEncoderBundle), toneFactory<ToneEncoder>()),
      decoder_(std::string(toneDecoderBundle), toneFactory<TonePredictionNetwork>()),
      joint_(std::string(toneJointBundle), toneFactory<ToneJoint>()) {}

} // namespace platform::sim
