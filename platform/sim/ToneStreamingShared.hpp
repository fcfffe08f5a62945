#pragma once
// The cache-aware streaming tone models the English and the multilingual streaming sets share: the
// geometry their bundles declare, the preprocessor, the encoder reporting each tone heard in its
// encoder frames, and the counting decoder, the joint and the fused decoder and joint. Internal to
// platform/sim.
//
// An encoder frame holds its reports as element 0, their count, then for report j its place in the
// stream (from 1) at 1 + 2j and its token id at 2 + 2j. The decoder's state and output carry the
// tokens fed since the stream began (the blank not counted) at element 0, the last token at 1; the
// joint answers the frame's first report not fed yet, else the blank.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneFeatures.hpp"

namespace platform::sim::detail {

using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// A tone is reported once it has sounded this many mel frames in a row.
inline constexpr int streamingHeardFrames = 4;
// What the channel cache's first elements carry: the tone sounding at the previous chunk's end
// (its position + 1, 0 for none), how many frames it has sounded, whether it was reported, and how
// many tones the stream has reported; with prompts, also whether the stream has begun.
inline constexpr std::int64_t streamingStateElements = 4;
inline constexpr std::int64_t streamingPromptStateElements = 5;
inline constexpr float streamingOtherLogit = -20.0f;
// Larger than any geometry of this set, so that a bundle cannot make its arrays huge.
inline constexpr std::int64_t streamingMostDimension = 4096;

struct StreamingGeometry {
    std::int64_t melFeatures = 0;
    std::int64_t preEncodeCache = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t vocabSize = 0;
    std::int64_t blankIdx = 0;
    std::int64_t encoderDim = 0;
    std::int64_t decoderHidden = 0;
    std::int64_t decoderLayers = 0;
    std::vector<std::int64_t> cacheChannelShape;
    std::vector<std::int64_t> cacheTimeShape;
    // The table the encoder hears; token ids are its positions.
    ToneTable table = ToneTable::standard;
    // With a width, the encoder gives "encoder_proj" [1, T, width] too, each frame's reports in its
    // first encoder_dim elements.
    std::int64_t projectionWidth = 0;
    // With tags, the encoder takes "prompt_id" and reports promptTags[prompt] (when it is a token)
    // first on the stream's first encoder frame.
    std::vector<std::int64_t> promptTags;

    std::int64_t toneCount() const { return static_cast<std::int64_t>(tones::toneTable(table).size()); }

    std::int64_t newFrames() const { return totalMelFrames - preEncodeCache; }
    std::int64_t encodedFrames() const { return (newFrames() + tones::subsampling - 1) / tones::subsampling; }
    // Reports one encoder frame holds.
    std::int64_t reportSlots() const { return (encoderDim - 1) / 2; }
    std::array<std::int64_t, 3> stateShape() const { return {decoderLayers, 1, decoderHidden}; }
    std::vector<std::int64_t> stateDims() const { return {decoderLayers, 1, decoderHidden}; }
};

// A count or token id carried in a float element; anything that is not a whole number in range
// (another model's state, say) counts as -1.
inline std::int64_t streamingWhole(double value) {
    if (!std::isfinite(value) || value < 0 || value > 1e9) return -1;
    return static_cast<std::int64_t>(value);
}

inline std::int64_t streamingCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t dim : shape) count *= dim;
    return count;
}

// The shape is compared in place: the decoding networks run at every step.
inline std::shared_ptr<MultiArray> streamingInput(const ml::FeatureProvider& inputs, const std::string& name,
                                                  std::span<const std::int64_t> shape) {
    std::shared_ptr<MultiArray> array = toneInput(inputs, name);
    if (!std::ranges::equal(array->shape(), shape))
        throw ModelError(ModelErrorKind::invalidInput,
                         "\"" + name + "\" must be " +
                             ml::shapeText(std::vector<std::int64_t>(shape.begin(), shape.end())) + ", not " +
                             ml::shapeText(array->shape()));
    return array;
}

inline std::shared_ptr<MultiArray> streamingInput(const ml::FeatureProvider& inputs, const std::string& name,
                                                  std::initializer_list<std::int64_t> shape) {
    return streamingInput(inputs, name, std::span<const std::int64_t>(shape.begin(), shape.size()));
}

// Every element set to `fill`, then element `at` to `value`.
inline void streamingFill(MultiArray& array, float fill, std::int64_t at, float value) {
    const std::int64_t count = array.count();
    if (toneDenseFloat(array)) {
        auto* data = static_cast<float*>(array.dataPointer());
        std::fill(data, data + count, fill);
        if (at >= 0 && at < count) data[at] = value;
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, i == at ? value : fill);
}

// What the prediction network was fed: the tokens since the stream began (the blank not counted),
// and the last.
struct Fed {
    std::int64_t count = 0;
    std::int64_t token = -1;
};

inline Fed streamingFeed(const StreamingGeometry& geometry, const ml::FeatureProvider& inputs) {
    const std::int64_t token = toneScalar(*toneInput(inputs, "token"));
    toneInput(inputs, "token_length"); // required, as by the real network
    const auto stateShape = geometry.stateShape();
    const std::int64_t before = std::max<std::int64_t>(
        0, streamingWhole(streamingInput(inputs, "h_in", stateShape)->floatValue(std::int64_t{0})));
    streamingInput(inputs, "c_in", stateShape);
    const bool counted = token >= 0 && token < geometry.vocabSize;
    return {before + (counted ? 1 : 0), token};
}

// The first `count` values of an encoder frame: read in place from a dense float32 array, as the
// recognisers give it, so that a decoding step allocates nothing; otherwise copied into `copy`.
inline std::span<const float> streamingFrameValues(const MultiArray& frame, std::int64_t count,
                                                   std::vector<float>& copy) {
    if (toneDenseFloat(frame))
        return {static_cast<const float*>(frame.dataPointer()), static_cast<std::size_t>(count)};
    copy = toneLoad(frame, count);
    return copy;
}

// The frame's first report the network has not been fed, else the blank. The frame is its first
// encoder_dim elements.
inline std::int64_t streamingAnswer(const StreamingGeometry& geometry, std::span<const float> frame,
                                    std::int64_t fed) {
    const std::int64_t reports =
        std::clamp<std::int64_t>(streamingWhole(frame[0]), 0, geometry.reportSlots());
    for (std::int64_t j = 0; j < reports; ++j) {
        const std::int64_t ordinal = streamingWhole(frame[static_cast<std::size_t>(1 + 2 * j)]);
        const std::int64_t token = streamingWhole(frame[static_cast<std::size_t>(2 + 2 * j)]);
        if (ordinal > fed && token >= 0 && token < geometry.vocabSize) return token;
    }
    return geometry.blankIdx;
}

inline ml::ModelDescription
streamingDescription(std::initializer_list<std::pair<const char*, ml::FeatureDescription>> in,
                     std::initializer_list<std::pair<const char*, ml::FeatureDescription>> out) {
    ml::ModelDescription description;
    for (const auto& [name, feature] : in) description.inputDescriptionsByName[name] = feature;
    for (const auto& [name, feature] : out) description.outputDescriptionsByName[name] = feature;
    return description;
}

class ToneStreamingPreprocessor final : public ml::ModelImplementation {
  public:
    explicit ToneStreamingPreprocessor(StreamingGeometry) {}

    ml::ModelDescription description() const override {
        return streamingDescription(
            {{"audio", toneArrayFeature("audio", {}, MultiArrayDataType::float32)},
             {"audio_length", toneArrayFeature("audio_length", {1}, MultiArrayDataType::int32)}},
            {{"mel", toneArrayFeature("mel", {}, MultiArrayDataType::float32)},
             {"mel_length", toneArrayFeature("mel_length", {1}, MultiArrayDataType::int32)}});
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> audio = toneInput(inputs, "audio");
        if (audio->shape().size() != 2 || audio->shape()[0] != 1)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"audio\" must be [1, n], not " + ml::shapeText(audio->shape()));
        return toneMelPrediction(*audio, audio->shape()[1], inputs, options, "mel", outputs_, transforms_);
    }

  private:
    mutable ToneOutputPool outputs_;
    mutable ToneDftPool transforms_;
};

class ToneStreamingEncoder final : public ml::ModelImplementation {
  public:
    explicit ToneStreamingEncoder(StreamingGeometry geometry) : g_(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        const auto f32 = MultiArrayDataType::float32;
        const auto i32 = MultiArrayDataType::int32;
        const std::vector<std::int64_t> mel{1, g_.melFeatures, g_.totalMelFrames};
        const std::vector<std::int64_t> encoded{1, g_.encoderDim, g_.encodedFrames()};
        ml::ModelDescription description = streamingDescription(
            {{"mel", toneArrayFeature("mel", mel, f32)},
             {"mel_length", toneArrayFeature("mel_length", {1}, i32)},
             {"cache_channel", toneArrayFeature("cache_channel", g_.cacheChannelShape, f32)},
             {"cache_time", toneArrayFeature("cache_time", g_.cacheTimeShape, f32)},
             {"cache_len", toneArrayFeature("cache_len", {1}, i32)}},
            {{"encoded", toneArrayFeature("encoded", encoded, f32)},
             {"encoded_length", toneArrayFeature("encoded_length", {1}, i32)},
             {"cache_channel_out", toneArrayFeature("cache_channel_out", g_.cacheChannelShape, f32)},
             {"cache_time_out", toneArrayFeature("cache_time_out", g_.cacheTimeShape, f32)},
             {"cache_len_out", toneArrayFeature("cache_len_out", {1}, i32)}});
        if (!g_.promptTags.empty())
            description.inputDescriptionsByName["prompt_id"] = toneArrayFeature("prompt_id", {1}, i32);
        if (g_.projectionWidth > 0)
            description.outputDescriptionsByName["encoder_proj"] =
                toneArrayFeature("encoder_proj", {1, g_.encodedFrames(), g_.projectionWidth}, f32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> mel =
            streamingInput(inputs, "mel", {1, g_.melFeatures, g_.totalMelFrames});
        toneInput(inputs, "mel_length"); // required; the whole width is always heard
        const bool prompted = !g_.promptTags.empty();
        const std::vector<float> state =
            toneLoad(*streamingInput(inputs, "cache_channel", g_.cacheChannelShape),
                     prompted ? streamingPromptStateElements : streamingStateElements);
        std::int64_t tag = -1;
        if (prompted) {
            const std::int64_t prompt = toneScalar(*toneInput(inputs, "prompt_id"));
            if (prompt >= 0 && prompt < static_cast<std::int64_t>(g_.promptTags.size()))
                tag = g_.promptTags[static_cast<std::size_t>(prompt)];
        }
        const bool begun = prompted && streamingWhole(state[4]) > 0;
        streamingInput(inputs, "cache_time", g_.cacheTimeShape);
        const std::int64_t cacheLen = toneScalar(*toneInput(inputs, "cache_len"));

        std::int64_t tone = streamingWhole(state[0]) - 1;
        if (tone >= g_.toneCount()) tone = -1;
        std::int64_t run = tone >= 0 ? std::max<std::int64_t>(0, streamingWhole(state[1])) : 0;
        bool reported = tone >= 0 && streamingWhole(state[2]) > 0;
        std::int64_t count = std::max<std::int64_t>(0, streamingWhole(state[3]));

        // The carried frames were the previous chunk's to hear; they only set the level here.
        const ToneFrames frames = detectToneFrames(*mel, g_.totalMelFrames, g_.table);
        const std::int64_t steps = g_.encodedFrames();
        std::vector<float> encoded(static_cast<std::size_t>(g_.encoderDim * steps), 0.0f);
        auto at = [&](std::int64_t element, std::int64_t step) -> float& {
            return encoded[static_cast<std::size_t>(element * steps + step)];
        };
        // The stream's first frame reports the language of the prompt before anything heard.
        if (prompted && !begun && tag >= 0 && tag < g_.vocabSize) {
            ++count;
            at(0, 0) = 1;
            at(1, 0) = static_cast<float>(count);
            at(2, 0) = static_cast<float>(tag);
        }
        std::vector<float> heard; // each new frame's tone + 1, 0 for none
        heard.reserve(static_cast<std::size_t>(g_.newFrames()));
        for (std::int64_t f = g_.preEncodeCache; f < g_.totalMelFrames; ++f) {
            const auto frame = static_cast<std::size_t>(f);
            if (!frames.sounds(frame)) {
                tone = -1;
                run = 0;
                reported = false;
            } else if (static_cast<std::int64_t>(frames.loudest[frame]) == tone) {
                ++run;
            } else {
                tone = static_cast<std::int64_t>(frames.loudest[frame]);
                run = 1;
                reported = false;
            }
            heard.push_back(static_cast<float>(tone + 1));
            if (tone < 0 || reported || run < streamingHeardFrames) continue;
            reported = true;
            ++count;
            const std::int64_t step = (f - g_.preEncodeCache) / tones::subsampling;
            const std::int64_t slot = streamingWhole(at(0, step));
            // A full frame drops the report; the joint still answers the later ones in order.
            if (slot >= g_.reportSlots()) continue;
            at(0, step) = static_cast<float>(slot + 1);
            at(1 + 2 * slot, step) = static_cast<float>(count);
            at(2 + 2 * slot, step) = static_cast<float>(tone);
        }

        const auto f32 = MultiArrayDataType::float32;
        auto encodedOut = toneOutput(options, "encoded", {1, g_.encoderDim, steps}, f32, outputs_);
        toneStore(*encodedOut, encoded);
        std::map<std::string, FeatureValue> out;
        if (g_.projectionWidth > 0) {
            // Frame before channel, the reports in each frame's first elements.
            std::vector<float> projected(static_cast<std::size_t>(steps * g_.projectionWidth), 0.0f);
            for (std::int64_t t = 0; t < steps; ++t)
                for (std::int64_t d = 0; d < std::min(g_.encoderDim, g_.projectionWidth); ++d)
                    projected[static_cast<std::size_t>(t * g_.projectionWidth + d)] = at(d, t);
            auto projection =
                toneOutput(options, "encoder_proj", {1, steps, g_.projectionWidth}, f32, outputs_);
            toneStore(*projection, projected);
            out.emplace("encoder_proj", FeatureValue::fromMultiArray(projection));
        }
        auto length = toneOutput(options, "encoded_length", {1}, MultiArrayDataType::int32, outputs_);
        length->setValue(std::int64_t{0}, static_cast<double>(steps));

        std::vector<float> channel(static_cast<std::size_t>(streamingCount(g_.cacheChannelShape)), 0.0f);
        channel[0] = static_cast<float>(tone + 1);
        channel[1] = static_cast<float>(run);
        channel[2] = reported ? 1.0f : 0.0f;
        channel[3] = static_cast<float>(count);
        if (prompted) channel[4] = 1.0f;
        auto channelOut = toneOutput(options, "cache_channel_out", g_.cacheChannelShape, f32, outputs_);
        toneStore(*channelOut, channel);
        // The time cache: what each of the last frames heard, oldest first.
        const auto timeCount = static_cast<std::size_t>(streamingCount(g_.cacheTimeShape));
        std::vector<float> time(timeCount, 0.0f);
        const std::size_t kept = std::min(timeCount, heard.size());
        std::copy(heard.end() - static_cast<std::ptrdiff_t>(kept), heard.end(),
                  time.end() - static_cast<std::ptrdiff_t>(kept));
        auto timeOut = toneOutput(options, "cache_time_out", g_.cacheTimeShape, f32, outputs_);
        toneStore(*timeOut, time);
        auto lenOut = toneOutput(options, "cache_len_out", {1}, MultiArrayDataType::int32, outputs_);
        lenOut->setValue(std::int64_t{0},
                         static_cast<double>(std::clamp<std::int64_t>(cacheLen + g_.newFrames(), 0,
                                                                      static_cast<std::int64_t>(timeCount))));
        out.emplace("encoded", FeatureValue::fromMultiArray(encodedOut));
        out.emplace("encoded_length", FeatureValue::fromMultiArray(length));
        out.emplace("cache_channel_out", FeatureValue::fromMultiArray(channelOut));
        out.emplace("cache_time_out", FeatureValue::fromMultiArray(timeOut));
        out.emplace("cache_len_out", FeatureValue::fromMultiArray(lenOut));
        return out;
    }

  private:
    StreamingGeometry g_;
    mutable ToneOutputPool outputs_;
};

// The decoder, the joint and the fused model share their state and answer.
class ToneStreamingNetworks : public ml::ModelImplementation {
  protected:
    explicit ToneStreamingNetworks(StreamingGeometry geometry) : g_(std::move(geometry)) {}

    std::vector<std::pair<const char*, ml::FeatureDescription>> stateInputs() const {
        const auto i32 = MultiArrayDataType::int32;
        return {{"token", toneArrayFeature("token", {1, 1}, i32)},
                {"token_length", toneArrayFeature("token_length", {1}, i32)},
                {"h_in", toneArrayFeature("h_in", g_.stateDims(), MultiArrayDataType::float32)},
                {"c_in", toneArrayFeature("c_in", g_.stateDims(), MultiArrayDataType::float32)}};
    }
    ml::FeatureDescription encoderFrame() const {
        return toneArrayFeature("encoder", {1, g_.encoderDim, 1}, MultiArrayDataType::float32);
    }
    std::shared_ptr<MultiArray> readFrame(const ml::FeatureProvider& inputs) const {
        return streamingInput(inputs, "encoder", {1, g_.encoderDim, 1});
    }

    // The networks fill their outputs in place (into the caller's backings or the pool's arrays):
    // a decoding step allocates nothing.
    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        std::map<std::string, FeatureValue> out;
        predictInto(inputs, options, out);
        return out;
    }

    // The state holds the count fed and the last token; the rest of it is zeros.
    void writeState(const Fed& fed, const ml::PredictionOptions& options,
                    std::map<std::string, FeatureValue>& out) const {
        const auto shape = g_.stateShape();
        for (const char* name : {"h_out", "c_out"}) {
            auto state = toneOutput(options, name, shape, MultiArrayDataType::float32, outputs_);
            streamingFill(*state, 0.0f, 0, static_cast<float>(fed.count));
            state->setValue(std::int64_t{1}, static_cast<double>(fed.token));
            ml::assignOutput(out, name, FeatureValue::fromMultiArray(state));
        }
    }
    void writeLogits(std::int64_t token, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const {
        auto logits =
            toneOutput(options, "logits", {1, 1, 1, g_.vocabSize + 1}, MultiArrayDataType::float32, outputs_);
        streamingFill(*logits, streamingOtherLogit, token, 0.0f);
        ml::assignOutput(out, "logits", FeatureValue::fromMultiArray(logits));
    }
    ml::FeatureDescription logitsFeature() const {
        return toneArrayFeature("logits", {1, 1, 1, g_.vocabSize + 1}, MultiArrayDataType::float32);
    }
    ml::FeatureDescription stateOutput(const char* name) const {
        return toneArrayFeature(name, g_.stateDims(), MultiArrayDataType::float32);
    }

    StreamingGeometry g_;
    mutable ToneOutputPool outputs_;
};

class ToneStreamingDecoder final : public ToneStreamingNetworks {
  public:
    explicit ToneStreamingDecoder(StreamingGeometry geometry) : ToneStreamingNetworks(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        for (const auto& [name, feature] : stateInputs()) description.inputDescriptionsByName[name] = feature;
        description.outputDescriptionsByName["decoder_out"] =
            toneArrayFeature("decoder_out", {1, g_.decoderHidden, 1}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["h_out"] = stateOutput("h_out");
        description.outputDescriptionsByName["c_out"] = stateOutput("c_out");
        return description;
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        // Everything is read before anything is written: "h_out" may be backed by "h_in" itself.
        const Fed fed = streamingFeed(g_, inputs);
        auto decoderOut = toneOutput(options, "decoder_out", {1, g_.decoderHidden, 1},
                                     MultiArrayDataType::float32, outputs_);
        streamingFill(*decoderOut, 0.0f, 0, static_cast<float>(fed.count));
        decoderOut->setValue(std::int64_t{1}, static_cast<double>(fed.token));
        ml::assignOutput(out, "decoder_out", FeatureValue::fromMultiArray(decoderOut));
        writeState(fed, options, out);
    }
};

class ToneStreamingJoint final : public ToneStreamingNetworks {
  public:
    explicit ToneStreamingJoint(StreamingGeometry geometry) : ToneStreamingNetworks(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        return streamingDescription(
            {{"encoder", encoderFrame()},
             {"decoder", toneArrayFeature("decoder", {1, g_.decoderHidden, 1}, MultiArrayDataType::float32)}},
            {{"logits", logitsFeature()}});
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        const std::shared_ptr<MultiArray> frame = readFrame(inputs);
        const std::int64_t fed = std::max<std::int64_t>(
            0, streamingWhole(
                   streamingInput(inputs, "decoder", {1, g_.decoderHidden, 1})->floatValue(std::int64_t{0})));
        std::vector<float> copy;
        writeLogits(streamingAnswer(g_, streamingFrameValues(*frame, g_.encoderDim, copy), fed), options,
                    out);
    }
};

class ToneStreamingDecoderJoint final : public ToneStreamingNetworks {
  public:
    explicit ToneStreamingDecoderJoint(StreamingGeometry geometry)
        : ToneStreamingNetworks(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        for (const auto& [name, feature] : stateInputs()) description.inputDescriptionsByName[name] = feature;
        description.inputDescriptionsByName["encoder"] = encoderFrame();
        description.outputDescriptionsByName["logits"] = logitsFeature();
        description.outputDescriptionsByName["h_out"] = stateOutput("h_out");
        description.outputDescriptionsByName["c_out"] = stateOutput("c_out");
        return description;
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        const Fed fed = streamingFeed(g_, inputs);
        const std::shared_ptr<MultiArray> frame = readFrame(inputs);
        std::vector<float> copy;
        writeLogits(streamingAnswer(g_, streamingFrameValues(*frame, g_.encoderDim, copy), fed.count),
                    options, out);
        writeState(fed, options, out);
    }
};

} // namespace platform::sim::detail
