#include "platform/sim/ToneStreamingModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// The line of a bundle's "coremldata.bin" that declares its folder's geometry, as a compiled model
// carries its arrays' shapes: "geometry " and the folder's metadata as JSON.
constexpr std::string_view streamingGeometryPrefix = "geometry ";
// A tone is reported once it has sounded this many mel frames in a row.
constexpr int streamingHeardFrames = 4;
// What the channel cache's first elements carry: the tone sounding at the previous chunk's end
// (its position + 1, 0 for none), how many frames it has sounded, whether it was reported, and how
// many tones the stream has reported.
constexpr std::int64_t streamingStateElements = 4;
constexpr float streamingOtherLogit = -20.0f;
// Larger than any geometry of this set, so that a bundle cannot make its arrays huge.
constexpr std::int64_t streamingMostDimension = 4096;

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

    std::int64_t newFrames() const { return totalMelFrames - preEncodeCache; }
    std::int64_t encodedFrames() const { return (newFrames() + tones::subsampling - 1) / tones::subsampling; }
    // Reports one encoder frame holds.
    std::int64_t reportSlots() const { return (encoderDim - 1) / 2; }
    std::array<std::int64_t, 3> stateShape() const { return {decoderLayers, 1, decoderHidden}; }
    std::vector<std::int64_t> stateDims() const { return {decoderLayers, 1, decoderHidden}; }
};

nlohmann::json streamingMetadata(const ToneStreamingChunk& chunk) {
    const auto vocabulary = static_cast<int>(tones::toneCount);
    return {{"sample_rate", 16000},
            {"mel_features", tones::melBands},
            {"chunk_mel_frames", chunk.chunkMelFrames},
            {"chunk_ms", chunk.chunkMs},
            {"pre_encode_cache", toneStreamingPreEncodeCache},
            {"total_mel_frames", chunk.chunkMelFrames + toneStreamingPreEncodeCache},
            {"vocab_size", vocabulary},
            {"blank_idx", vocabulary},
            {"encoder_dim", toneStreamingEncoderDim},
            {"decoder_hidden", toneStreamingDecoderHidden},
            {"decoder_layers", toneStreamingDecoderLayers},
            {"cache_channel_shape", {1, 1, 4, 4}},
            {"cache_time_shape", {1, 1, 4, 8}}};
}

[[noreturn]] void streamingBadGeometry(const fs::path& bundle, const std::string& why) {
    throw ModelError(ModelErrorKind::openFailed,
                     bundle.filename().string() + " declares no usable geometry: " + why);
}

StreamingGeometry streamingReadGeometry(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line) && !line.starts_with(streamingGeometryPrefix)) {
    }
    if (!line.starts_with(streamingGeometryPrefix)) streamingBadGeometry(bundle, "no geometry line");
    const nlohmann::json json =
        nlohmann::json::parse(line.substr(streamingGeometryPrefix.size()), nullptr, false);
    if (!json.is_object()) streamingBadGeometry(bundle, "not a JSON object");
    auto number = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer() || it->get<std::int64_t>() < 1 ||
            it->get<std::int64_t>() > streamingMostDimension)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a dimension");
        return it->get<std::int64_t>();
    };
    auto shape = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_array() || it->empty() || it->size() > 4)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a shape");
        std::vector<std::int64_t> out;
        std::int64_t count = 1;
        for (const nlohmann::json& dim : *it) {
            if (!dim.is_number_integer() || dim.get<std::int64_t>() < 1 ||
                dim.get<std::int64_t>() > streamingMostDimension)
                streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a shape");
            out.push_back(dim.get<std::int64_t>());
            count *= out.back();
        }
        if (count > streamingMostDimension * 16)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is too large");
        return out;
    };
    StreamingGeometry geometry;
    geometry.melFeatures = number("mel_features");
    geometry.preEncodeCache = number("pre_encode_cache");
    geometry.totalMelFrames = number("total_mel_frames");
    geometry.vocabSize = number("vocab_size");
    geometry.blankIdx = number("blank_idx");
    geometry.encoderDim = number("encoder_dim");
    geometry.decoderHidden = number("decoder_hidden");
    geometry.decoderLayers = number("decoder_layers");
    geometry.cacheChannelShape = shape("cache_channel_shape");
    geometry.cacheTimeShape = shape("cache_time_shape");
    // What the models' arrays need: the tone bank's bands, a token per tone and the blank after them,
    // room for a report in an encoder frame and for the count in the decoder's step and the caches.
    if (geometry.melFeatures != tones::melBands) streamingBadGeometry(bundle, "\"mel_features\" is not 128");
    if (geometry.vocabSize != static_cast<std::int64_t>(tones::toneCount) ||
        geometry.blankIdx != geometry.vocabSize)
        streamingBadGeometry(bundle, "the vocabulary is not the tones' with the blank after them");
    if (geometry.totalMelFrames <= geometry.preEncodeCache)
        streamingBadGeometry(bundle, "\"total_mel_frames\" leaves no room for a chunk");
    if (geometry.reportSlots() < 1) streamingBadGeometry(bundle, "\"encoder_dim\" is below 3");
    if (geometry.decoderHidden < 2) streamingBadGeometry(bundle, "\"decoder_hidden\" is below 2");
    std::int64_t channel = 1;
    for (std::int64_t dim : geometry.cacheChannelShape) channel *= dim;
    if (channel < streamingStateElements) streamingBadGeometry(bundle, "the channel cache is too small");
    return geometry;
}

// A count or token id carried in a float element; anything that is not a whole number in range
// (another model's state, say) counts as -1.
std::int64_t streamingWhole(double value) {
    if (!std::isfinite(value) || value < 0 || value > 1e9) return -1;
    return static_cast<std::int64_t>(value);
}

std::int64_t streamingCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t dim : shape) count *= dim;
    return count;
}

// The shape is compared in place: the decoding networks run at every step.
std::shared_ptr<MultiArray> streamingInput(const ml::FeatureProvider& inputs, const std::string& name,
                                           std::span<const std::int64_t> shape) {
    std::shared_ptr<MultiArray> array = detail::toneInput(inputs, name);
    if (!std::ranges::equal(array->shape(), shape))
        throw ModelError(ModelErrorKind::invalidInput,
                         "\"" + name + "\" must be " +
                             ml::shapeText(std::vector<std::int64_t>(shape.begin(), shape.end())) + ", not " +
                             ml::shapeText(array->shape()));
    return array;
}

std::shared_ptr<MultiArray> streamingInput(const ml::FeatureProvider& inputs, const std::string& name,
                                           std::initializer_list<std::int64_t> shape) {
    return streamingInput(inputs, name, std::span<const std::int64_t>(shape.begin(), shape.size()));
}

// Every element set to `fill`, then element `at` to `value`.
void streamingFill(MultiArray& array, float fill, std::int64_t at, float value) {
    const std::int64_t count = array.count();
    if (detail::toneDenseFloat(array)) {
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

Fed streamingFeed(const StreamingGeometry& geometry, const ml::FeatureProvider& inputs) {
    const std::int64_t token = detail::toneScalar(*detail::toneInput(inputs, "token"));
    detail::toneInput(inputs, "token_length"); // required, as by the real network
    const auto stateShape = geometry.stateShape();
    const std::int64_t before = std::max<std::int64_t>(
        0, streamingWhole(streamingInput(inputs, "h_in", stateShape)->floatValue(std::int64_t{0})));
    streamingInput(inputs, "c_in", stateShape);
    const bool counted = token >= 0 && token < geometry.vocabSize;
    return {before + (counted ? 1 : 0), token};
}

// The frame's first report the network has not been fed, else the blank.
std::int64_t streamingAnswer(const StreamingGeometry& geometry, const MultiArray& frame, std::int64_t fed) {
    const std::int64_t reports = std::clamp<std::int64_t>(streamingWhole(frame.floatValue(std::int64_t{0})),
                                                          0, geometry.reportSlots());
    for (std::int64_t j = 0; j < reports; ++j) {
        const std::int64_t ordinal = streamingWhole(frame.floatValue(1 + 2 * j));
        const std::int64_t token = streamingWhole(frame.floatValue(2 + 2 * j));
        if (ordinal > fed && token >= 0 && token < geometry.vocabSize) return token;
    }
    return geometry.blankIdx;
}

ml::ModelDescription
streamingDescription(std::initializer_list<std::pair<const char*, ml::FeatureDescription>> in,
                     std::initializer_list<std::pair<const char*, ml::FeatureDescription>> out) {
    ml::ModelDescription description;
    for (const auto& [name, feature] : in) description.inputDescriptionsByName[name] = feature;
    for (const auto& [name, feature] : out) description.outputDescriptionsByName[name] = feature;
    return description;
}

using detail::toneArrayFeature;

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
        const std::shared_ptr<MultiArray> audio = detail::toneInput(inputs, "audio");
        if (audio->shape().size() != 2 || audio->shape()[0] != 1)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"audio\" must be [1, n], not " + ml::shapeText(audio->shape()));
        return detail::toneMelPrediction(*audio, audio->shape()[1], inputs, options, "mel", outputs_,
                                         transforms_);
    }

  private:
    mutable detail::ToneOutputPool outputs_;
    mutable detail::ToneDftPool transforms_;
};

class ToneStreamingEncoder final : public ml::ModelImplementation {
  public:
    explicit ToneStreamingEncoder(StreamingGeometry geometry) : g_(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        const auto f32 = MultiArrayDataType::float32;
        const auto i32 = MultiArrayDataType::int32;
        const std::vector<std::int64_t> mel{1, g_.melFeatures, g_.totalMelFrames};
        const std::vector<std::int64_t> encoded{1, g_.encoderDim, g_.encodedFrames()};
        return streamingDescription(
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
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> mel =
            streamingInput(inputs, "mel", {1, g_.melFeatures, g_.totalMelFrames});
        detail::toneInput(inputs, "mel_length"); // required; the whole width is always heard
        const std::vector<float> state = detail::toneLoad(
            *streamingInput(inputs, "cache_channel", g_.cacheChannelShape), streamingStateElements);
        streamingInput(inputs, "cache_time", g_.cacheTimeShape);
        const std::int64_t cacheLen = detail::toneScalar(*detail::toneInput(inputs, "cache_len"));

        std::int64_t tone = streamingWhole(state[0]) - 1;
        if (tone >= static_cast<std::int64_t>(tones::toneCount)) tone = -1;
        std::int64_t run = tone >= 0 ? std::max<std::int64_t>(0, streamingWhole(state[1])) : 0;
        bool reported = tone >= 0 && streamingWhole(state[2]) > 0;
        std::int64_t count = std::max<std::int64_t>(0, streamingWhole(state[3]));

        // The carried frames were the previous chunk's to hear; they only set the level here.
        const detail::ToneFrames frames = detail::detectToneFrames(*mel, g_.totalMelFrames);
        const std::int64_t steps = g_.encodedFrames();
        std::vector<float> encoded(static_cast<std::size_t>(g_.encoderDim * steps), 0.0f);
        auto at = [&](std::int64_t element, std::int64_t step) -> float& {
            return encoded[static_cast<std::size_t>(element * steps + step)];
        };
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
        auto encodedOut = detail::toneOutput(options, "encoded", {1, g_.encoderDim, steps}, f32, outputs_);
        detail::toneStore(*encodedOut, encoded);
        auto length = detail::toneOutput(options, "encoded_length", {1}, MultiArrayDataType::int32, outputs_);
        length->setValue(std::int64_t{0}, static_cast<double>(steps));

        std::vector<float> channel(static_cast<std::size_t>(streamingCount(g_.cacheChannelShape)), 0.0f);
        channel[0] = static_cast<float>(tone + 1);
        channel[1] = static_cast<float>(run);
        channel[2] = reported ? 1.0f : 0.0f;
        channel[3] = static_cast<float>(count);
        auto channelOut =
            detail::toneOutput(options, "cache_channel_out", g_.cacheChannelShape, f32, outputs_);
        detail::toneStore(*channelOut, channel);
        // The time cache: what each of the last frames heard, oldest first.
        const auto timeCount = static_cast<std::size_t>(streamingCount(g_.cacheTimeShape));
        std::vector<float> time(timeCount, 0.0f);
        const std::size_t kept = std::min(timeCount, heard.size());
        std::copy(heard.end() - static_cast<std::ptrdiff_t>(kept), heard.end(),
                  time.end() - static_cast<std::ptrdiff_t>(kept));
        auto timeOut = detail::toneOutput(options, "cache_time_out", g_.cacheTimeShape, f32, outputs_);
        detail::toneStore(*timeOut, time);
        auto lenOut = detail::toneOutput(options, "cache_len_out", {1}, MultiArrayDataType::int32, outputs_);
        lenOut->setValue(std::int64_t{0},
                         static_cast<double>(std::clamp<std::int64_t>(cacheLen + g_.newFrames(), 0,
                                                                      static_cast<std::int64_t>(timeCount))));
        return {{"encoded", FeatureValue::fromMultiArray(encodedOut)},
                {"encoded_length", FeatureValue::fromMultiArray(length)},
                {"cache_channel_out", FeatureValue::fromMultiArray(channelOut)},
                {"cache_time_out", FeatureValue::fromMultiArray(timeOut)},
                {"cache_len_out", FeatureValue::fromMultiArray(lenOut)}};
    }

  private:
    StreamingGeometry g_;
    mutable detail::ToneOutputPool outputs_;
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
            auto state = detail::toneOutput(options, name, shape, MultiArrayDataType::float32, outputs_);
            streamingFill(*state, 0.0f, 0, static_cast<float>(fed.count));
            state->setValue(std::int64_t{1}, static_cast<double>(fed.token));
            ml::assignOutput(out, name, FeatureValue::fromMultiArray(state));
        }
    }
    void writeLogits(std::int64_t token, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const {
        auto logits = detail::toneOutput(options, "logits", {1, 1, 1, g_.vocabSize + 1},
                                         MultiArrayDataType::float32, outputs_);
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
    mutable detail::ToneOutputPool outputs_;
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
        auto decoderOut = detail::toneOutput(options, "decoder_out", {1, g_.decoderHidden, 1},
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
        writeLogits(streamingAnswer(g_, *frame, fed), options, out);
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
        writeLogits(streamingAnswer(g_, *frame, fed.count), options, out);
        writeState(fed, options, out);
    }
};

template <class Implementation> ml::ModelFactory toneStreamingFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        detail::checkToneFamily(bundle, toneStreamingFamily, false);
        return std::make_shared<const Implementation>(streamingReadGeometry(bundle));
    };
}

void streamingWrite(const fs::path& path, const std::string& content) {
    if (!system::writeFileAtomically(path, content, 0600))
        throw std::runtime_error("could not write " + path.string());
}

} // namespace

const std::vector<ToneStreamingChunk>& toneStreamingChunks() {
    static const std::vector<ToneStreamingChunk> chunks = {{"nemotron-streaming/2240ms", 2240, 224},
                                                           {"nemotron-streaming/1120ms", 1120, 112},
                                                           {"nemotron-streaming/560ms", 560, 56}};
    return chunks;
}

std::vector<fs::path> installToneStreamingModels(const fs::path& store) {
    nlohmann::json tokenizer = nlohmann::json::object();
    for (std::size_t id = 0; id < tones::toneCount; ++id)
        tokenizer[std::to_string(id)] = std::string(tones::alphabet()[id].piece);
    std::vector<fs::path> folders;
    for (const ToneStreamingChunk& chunk : toneStreamingChunks()) {
        const fs::path folder = store / chunk.folder;
        const nlohmann::json metadata = streamingMetadata(chunk);
        for (std::string_view bundle :
             {toneStreamingPreprocessorBundle, toneStreamingEncoderBundle, toneStreamingDecoderBundle,
              toneStreamingJointBundle, toneStreamingDecoderJointBundle}) {
            const fs::path path = folder / bundle;
            // Private, as every folder and file the program makes in the user's folders.
            if (!system::createPrivateDirectories(path))
                throw std::runtime_error("could not create " + path.string());
            streamingWrite(path / "coremldata.bin",
                           std::string(toneBundleMarker) + "\n" + std::string(bundle) + "\nfamily " +
                               std::string(toneStreamingFamily) + "\n" +
                               std::string(streamingGeometryPrefix) + metadata.dump() + "\n");
        }
        streamingWrite(folder / toneStreamingMetadataFile, metadata.dump(2));
        streamingWrite(folder / toneStreamingTokenizerFile, tokenizer.dump());
        folders.push_back(folder);
    }
    return folders;
}

ToneStreamingModelRegistration::ToneStreamingModelRegistration() {
    auto add = [&](std::string_view bundle, ml::ModelFactory factory) {
        registrations_.emplace_back(fs::path(bundle).filename().string(), std::string(toneStreamingFamily),
                                    std::move(factory));
    };
    add(toneStreamingPreprocessorBundle, toneStreamingFactory<ToneStreamingPreprocessor>());
    add(toneStreamingEncoderBundle, toneStreamingFactory<ToneStreamingEncoder>());
    add(toneStreamingDecoderBundle, toneStreamingFactory<ToneStreamingDecoder>());
    add(toneStreamingJointBundle, toneStreamingFactory<ToneStreamingJoint>());
    add(toneStreamingDecoderJointBundle, toneStreamingFactory<ToneStreamingDecoderJoint>());
}

} // namespace platform::sim
