#include "platform/sim/ToneModels.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dsp/Dsp.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureDescription;
using ml::FeatureType;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayConstraint;
using ml::MultiArrayDataType;

constexpr float toneLogGuard = 5.9604645e-8f; // 2^-24: the log of silence stays finite
// Where the encoder frame keeps the run count of a start.
constexpr std::int64_t toneRunSlot = 64;
// The encoder's detection: a frame sounds a tone when its loudest tone band holds at least half of
// the tone bands' power, is within 20 dB of the loudest frame and above a tone of amplitude 0.01.
// A sound shorter than 4 frames is no tone; it starts where it first reaches half its peak power.
constexpr double toneMinimumShare = 0.5;
constexpr double toneRelativeFloor = 0.01;
constexpr double toneQuietestAmplitude = 0.01;
constexpr int toneMinimumFrames = 4;
constexpr double toneOnsetFraction = 0.5;
// The joint reports a start at least this clear.
constexpr float toneJointThreshold = 0.5f;

FeatureDescription toneArrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                    MultiArrayDataType type) {
    return FeatureDescription{name, FeatureType::multiArray, MultiArrayConstraint{std::move(shape), type}};
}

std::shared_ptr<MultiArray> toneInput(const ml::FeatureProvider& inputs, const std::string& name) {
    std::optional<FeatureValue> value = inputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw ModelError(ModelErrorKind::invalidInput, "missing input \"" + name + "\"");
    return value->multiArrayValue();
}

// The backing of an output when it has the output's shape and type (the runtime refuses any
// other), else a new array.
std::shared_ptr<MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                       const std::vector<std::int64_t>& shape, MultiArrayDataType type) {
    auto it = options.outputBackings.find(name);
    if (it != options.outputBackings.end() && it->second && it->second->shape() == shape &&
        it->second->dataType() == type)
        return it->second;
    return MultiArray::make(shape, type);
}

// A count or token id carried in a float element; anything that is not a whole number in range
// (another model's state, say) counts as 0.
int toneWhole(double value) {
    if (!std::isfinite(value) || std::abs(value) > 1e9) return 0;
    return static_cast<int>(value);
}

std::int64_t toneScalar(const MultiArray& array) {
    if (array.count() < 1) throw ModelError(ModelErrorKind::invalidInput, "an empty length input");
    return static_cast<std::int64_t>(array.value(std::int64_t{0}));
}

// Writes row-major values into an array of that many elements, straight when it is dense float32.
void toneStore(MultiArray& array, const std::vector<float>& values) {
    if (array.dataType() == MultiArrayDataType::float32 &&
        array.strides() == MultiArray::denseStrides(array.shape())) {
        std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
}

std::vector<float> toneLoad(const MultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == MultiArrayDataType::float32 &&
        array.strides() == MultiArray::denseStrides(array.shape())) {
        const float* data = static_cast<const float*>(array.dataPointer());
        std::copy(data, data + count, values.begin());
        return values;
    }
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = array.floatValue(i);
    return values;
}

// The fixed tables of the mel front end, built once.
struct ToneMelTables {
    std::vector<float> window; // symmetric Hann of the window length
    struct Band {
        int firstBin;
        std::vector<float> weights;
    };
    std::vector<Band> bands;
    double windowSum = 0;

    ToneMelTables() {
        window.resize(tones::windowLength);
        for (int i = 0; i < tones::windowLength; ++i) {
            window[static_cast<std::size_t>(i)] = static_cast<float>(
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (tones::windowLength - 1)));
            windowSum += window[static_cast<std::size_t>(i)];
        }
        // Triangles of peak 1 between neighbouring points of the mel scale.
        const int bins = tones::fftLength / 2 + 1;
        const double binHz = tones::sampleRate / tones::fftLength;
        for (int b = 0; b < tones::melBands; ++b) {
            const double low = b == 0 ? 0.0 : tones::bandCentreFrequency(b - 1);
            const double centre = tones::bandCentreFrequency(b);
            const double high = tones::bandCentreFrequency(b + 1);
            Band band{-1, {}};
            for (int j = 0; j < bins; ++j) {
                const double f = j * binHz;
                const double weight =
                    std::max(0.0, std::min((f - low) / (centre - low), (high - f) / (high - centre)));
                if (weight <= 0) {
                    if (band.firstBin >= 0) break;
                    continue;
                }
                if (band.firstBin < 0) band.firstBin = j;
                band.weights.push_back(static_cast<float>(weight));
            }
            if (band.firstBin < 0) band.firstBin = 0;
            bands.push_back(std::move(band));
        }
    }
};

const ToneMelTables& toneMelTables() {
    static const ToneMelTables tables;
    return tables;
}

// Transforms made as needed and lent out, one caller at a time each: predictions on several
// threads at once each get their own.
class ToneDftPool {
  public:
    std::unique_ptr<dsp::DftSetup> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto setup = std::move(free_.back());
                free_.pop_back();
                return setup;
            }
        }
        auto setup = dsp::DftSetup::create(tones::fftLength);
        if (!setup) throw ModelError(ModelErrorKind::predictionFailed, "no transform of the mel length");
        return setup;
    }
    void give(std::unique_ptr<dsp::DftSetup> setup) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(setup));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<dsp::DftSetup>> free_;
};

std::int64_t toneMelFrames(std::int64_t samples) { return samples / tones::hopLength + 1; }

// Log-mel [bands][frames] of the valid samples; frames from validFrames on are silence. Two real
// frames go through one complex transform, one as its real and one as its imaginary part.
std::vector<float> toneLogMel(ToneDftPool& pool, const std::vector<float>& samples, std::int64_t frames,
                              std::int64_t validFrames) {
    const ToneMelTables& tables = toneMelTables();
    const auto frameCount = static_cast<std::size_t>(frames);
    std::vector<float> mel(static_cast<std::size_t>(tones::melBands) * frameCount, std::log(toneLogGuard));
    const auto valid = static_cast<std::int64_t>(samples.size());
    constexpr int n = tones::fftLength;
    constexpr int bins = n / 2 + 1;
    std::vector<float> re(n), im(n), outRe(n), outIm(n), powerA(bins), powerB(bins);

    auto fill = [&](std::vector<float>& into, std::int64_t frame) {
        std::fill(into.begin(), into.end(), 0.0f);
        if (frame < 0) return;
        const std::int64_t first = frame * tones::hopLength - tones::windowLength / 2;
        for (int i = 0; i < tones::windowLength; ++i) {
            const std::int64_t s = first + i;
            if (s >= 0 && s < valid)
                into[static_cast<std::size_t>(i)] =
                    samples[static_cast<std::size_t>(s)] * tables.window[static_cast<std::size_t>(i)];
        }
    };
    auto toMel = [&](const std::vector<float>& power, std::int64_t frame) {
        for (int b = 0; b < tones::melBands; ++b) {
            const ToneMelTables::Band& band = tables.bands[static_cast<std::size_t>(b)];
            float energy = 0;
            for (std::size_t w = 0; w < band.weights.size(); ++w)
                energy += band.weights[w] * power[static_cast<std::size_t>(band.firstBin) + w];
            mel[static_cast<std::size_t>(b) * frameCount + static_cast<std::size_t>(frame)] =
                std::log(energy + toneLogGuard);
        }
    };

    std::unique_ptr<dsp::DftSetup> dft = pool.take();
    for (std::int64_t m = 0; m < validFrames; m += 2) {
        const bool pair = m + 1 < validFrames;
        fill(re, m);
        fill(im, pair ? m + 1 : -1);
        dft->forward(re, im, outRe, outIm);
        for (int k = 0; k < bins; ++k) {
            const int mirror = (n - k) % n;
            const float sumRe = outRe[k] + outRe[mirror], diffIm = outIm[k] - outIm[mirror];
            const float diffRe = outRe[k] - outRe[mirror], sumIm = outIm[k] + outIm[mirror];
            powerA[static_cast<std::size_t>(k)] = 0.25f * (sumRe * sumRe + diffIm * diffIm);
            powerB[static_cast<std::size_t>(k)] = 0.25f * (diffRe * diffRe + sumIm * sumIm);
        }
        toMel(powerA, m);
        if (pair) toMel(powerB, m + 1);
    }
    pool.give(std::move(dft));
    return mel;
}

void checkToneMarker(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string firstLine;
    if (file) std::getline(file, firstLine);
    if (firstLine != toneBundleMarker)
        throw ModelError(ModelErrorKind::openFailed,
                         bundle.filename().string() +
                             " is not a tone model: its coremldata.bin lacks the tone marker, and only the "
                             "tone models can run here");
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
        const std::int64_t n = signal->shape()[1];
        const std::int64_t length = toneScalar(*toneInput(inputs, "audio_length"));
        if (length < 0 || length > n)
            throw ModelError(ModelErrorKind::invalidInput, "\"audio_length\" " + std::to_string(length) +
                                                               " is outside the signal's " +
                                                               std::to_string(n) + " samples");
        const std::vector<float> samples = toneLoad(*signal, length);
        const std::int64_t frames = toneMelFrames(n);
        const std::int64_t validFrames = length > 0 ? toneMelFrames(length) : 0;

        auto mel = toneOutput(options, "mel", {1, tones::melBands, frames}, MultiArrayDataType::float32);
        toneStore(*mel, toneLogMel(transforms_, samples, frames, validFrames));
        auto melLength = toneOutput(options, "mel_length", {1}, MultiArrayDataType::int32);
        melLength->setValue(std::int64_t{0}, static_cast<double>(validFrames));
        return {{"mel", FeatureValue::fromMultiArray(mel)},
                {"mel_length", FeatureValue::fromMultiArray(melLength)}};
    }

  private:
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
        for (const Start& start : starts(*mel, validFrames)) {
            const std::int64_t step = start.melFrame / tones::subsampling + 1;
            if (step >= steps) continue;
            auto at = [&](std::int64_t element) -> float& {
                return out[static_cast<std::size_t>(element * steps + step)];
            };
            at(static_cast<std::int64_t>(start.tone)) =
                std::max(at(static_cast<std::int64_t>(start.tone)), start.clarity);
            at(toneRunSlot) = static_cast<float>(start.run);
        }
        auto encoder =
            toneOutput(options, "encoder", {1, tones::encoderWidth, steps}, MultiArrayDataType::float32);
        toneStore(*encoder, out);
        auto length = toneOutput(options, "encoder_length", {1}, MultiArrayDataType::int32);
        length->setValue(std::int64_t{0},
                         static_cast<double>((validFrames + tones::subsampling - 1) / tones::subsampling));
        return {{"encoder", FeatureValue::fromMultiArray(encoder)},
                {"encoder_length", FeatureValue::fromMultiArray(length)}};
    }

  private:
    struct Start {
        std::size_t tone;
        std::int64_t melFrame;
        float clarity;
        int run;
    };

    static std::vector<Start> starts(const MultiArray& mel, std::int64_t validFrames) {
        const auto count = static_cast<std::size_t>(validFrames);
        std::vector<std::size_t> loudest(count, 0);
        std::vector<double> power(count, 0), share(count, 0);
        double peak = 0;
        for (std::size_t m = 0; m < count; ++m) {
            double total = 0;
            for (std::size_t k = 0; k < tones::toneCount; ++k) {
                const std::int64_t index[] = {0, tones::alphabet()[k].melBand, static_cast<std::int64_t>(m)};
                const double p = std::max(0.0, std::exp(mel.value(index)) - toneLogGuard);
                total += p;
                if (p > power[m]) {
                    power[m] = p;
                    loudest[m] = k;
                }
            }
            share[m] = total > 0 ? power[m] / total : 0;
            peak = std::max(peak, power[m]);
        }
        const double quietest = std::pow(toneQuietestAmplitude * toneMelTables().windowSum / 2, 2);
        const double floor = std::max(quietest, peak * toneRelativeFloor);
        auto sounds = [&](std::size_t m) { return power[m] >= floor && share[m] >= toneMinimumShare; };

        std::vector<Start> found;
        std::size_t m = 0;
        while (m < count) {
            if (!sounds(m)) {
                ++m;
                continue;
            }
            std::size_t end = m;
            double top = 0;
            while (end < count && sounds(end) && loudest[end] == loudest[m])
                top = std::max(top, power[end++]);
            if (end - m >= static_cast<std::size_t>(toneMinimumFrames)) {
                std::size_t onset = m;
                while (power[onset] < top * toneOnsetFraction) ++onset;
                double clear = 0;
                int clearFrames = 0;
                for (std::size_t f = onset; f < end; ++f)
                    if (power[f] >= top * toneOnsetFraction) {
                        clear += share[f];
                        ++clearFrames;
                    }
                const int run = !found.empty() && found.back().tone == loudest[m] ? found.back().run + 1 : 1;
                found.push_back({loudest[m], static_cast<std::int64_t>(onset),
                                 static_cast<float>(clear / clearFrames), run});
            }
            m = end;
        }
        return found;
    }
};

class TonePredictionNetwork final : public ml::ModelImplementation {
  public:
    static std::vector<std::int64_t> stateShape() {
        return {tones::predictionLayers, 1, tones::predictionWidth};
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
        // Everything is read before anything is written: "h_out" may be backed by "h_in" itself.
        const int token = static_cast<int>(toneScalar(*toneInput(inputs, "targets")));
        const std::shared_ptr<MultiArray> hidden = toneInput(inputs, "h_in");
        const int lastFed = toneWhole(hidden->value({0, 0, 0}));
        const int timesFed = toneWhole(hidden->value({0, 0, 1}));
        const int run = token == tones::blankId ? 0 : lastFed == token ? timesFed + 1 : 1;

        std::map<std::string, FeatureValue> outputs;
        for (const char* name : {"h_out", "c_out"}) {
            auto state = toneOutput(options, name, stateShape(), MultiArrayDataType::float32);
            for (std::int64_t i = 0; i < state->count(); ++i) state->setValue(i, 0.0);
            state->setValue({0, 0, 0}, token);
            state->setValue({0, 0, 1}, run);
            outputs.emplace(name, FeatureValue::fromMultiArray(state));
        }
        auto projection =
            toneOutput(options, "decoder", {1, tones::predictionWidth, 1}, MultiArrayDataType::float32);
        for (std::int64_t i = 0; i < projection->count(); ++i) projection->setValue(i, 0.0);
        projection->setValue({0, 0, 0}, token);
        projection->setValue({0, 1, 0}, run);
        outputs.emplace("decoder", FeatureValue::fromMultiArray(projection));
        return outputs;
    }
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
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> frame = toneInput(inputs, "encoder_step");
        const std::shared_ptr<MultiArray> projection = toneInput(inputs, "decoder_step");
        std::size_t best = 0;
        float clarity = 0;
        for (std::size_t k = 0; k < tones::toneCount; ++k) {
            const auto value = static_cast<float>(frame->value({0, static_cast<std::int64_t>(k), 0}));
            if (value > clarity) {
                clarity = value;
                best = k;
            }
        }
        int token = tones::blankId;
        float probability = 1 - clarity;
        if (clarity >= toneJointThreshold) {
            const int tone = tones::alphabet()[best].tokenId;
            const int run = toneWhole(frame->value({0, toneRunSlot, 0}));
            const bool alreadyFed = toneWhole(projection->value({0, 0, 0})) == tone &&
                                    toneWhole(projection->value({0, 1, 0})) >= run;
            token = alreadyFed ? tones::blankId : tone;
            probability = clarity;
        }
        auto tokenId = toneOutput(options, "token_id", {1, 1, 1}, MultiArrayDataType::int32);
        auto tokenProb = toneOutput(options, "token_prob", {1, 1, 1}, MultiArrayDataType::float32);
        auto duration = toneOutput(options, "duration", {1, 1, 1}, MultiArrayDataType::int32);
        tokenId->setValue(std::int64_t{0}, token);
        tokenProb->setValue(std::int64_t{0}, probability);
        duration->setValue(std::int64_t{0}, 1);
        return {{"token_id", FeatureValue::fromMultiArray(tokenId)},
                {"token_prob", FeatureValue::fromMultiArray(tokenProb)},
                {"duration", FeatureValue::fromMultiArray(duration)}};
    }
};

template <class Implementation> ml::ModelFactory toneFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        checkToneMarker(bundle);
        return std::make_shared<const Implementation>();
    };
}

} // namespace

fs::path installToneModels(const fs::path& store) {
    const fs::path folder = store / toneStoreFolder;
    for (std::string_view bundle :
         {tonePreprocessorBundle, toneEncoderBundle, toneDecoderBundle, toneJointBundle}) {
        const fs::path path = folder / bundle;
        // Private, as every folder and file the program makes in the user's folders.
        if (!system::createPrivateDirectories(path))
            throw std::runtime_error("could not create " + path.string());
        const std::string marker = std::string(toneBundleMarker) + "\n" + std::string(bundle) + "\n";
        if (!system::writeFileAtomically(path / "coremldata.bin", marker, 0600))
            throw std::runtime_error("could not write " + (path / "coremldata.bin").string());
    }
    nlohmann::json vocabulary = nlohmann::json::object();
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
