#include "platform/sim/ToneModels.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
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

// Output arrays of one model handed out again once every holder has let go, so that runs without
// backings (the window's preprocessor and encoder, the prediction network's projection) do not
// allocate and clear a new array each time. Every output is written whole, so a reused array shows
// nothing of its last run. Safe from several threads at once.
class ToneOutputPool {
  public:
    std::shared_ptr<MultiArray> take(std::span<const std::int64_t> shape, MultiArrayDataType type) {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not model the fence the reuse relies on: its build makes each anew.
        return MultiArray::make(std::vector<std::int64_t>(shape.begin(), shape.end()), type);
#endif
        {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<MultiArray>& array : arrays_) {
                if (array.use_count() != 1 || array->dataType() != type ||
                    !std::equal(array->shape().begin(), array->shape().end(), shape.begin(), shape.end()))
                    continue;
                // The last holder's release comes before this run's writes.
                std::atomic_thread_fence(std::memory_order_acquire);
                return array;
            }
        }
        auto array = MultiArray::make(std::vector<std::int64_t>(shape.begin(), shape.end()), type);
        std::lock_guard lock(mutex_);
        if (arrays_.size() < maxArrays) {
            arrays_.push_back(array);
        } else if (auto unused = std::find_if(arrays_.begin(), arrays_.end(),
                                              [](const auto& kept) { return kept.use_count() == 1; });
                   unused != arrays_.end()) {
            // A shape no longer asked for gives its place up, so the pool keeps only what is used.
            *unused = array;
        }
        return array;
    }

  private:
    // More than the arrays a model's callers hold at once (a few workers' windows, a decoding's
    // cached projections); beyond it outputs are made as before.
    static constexpr std::size_t maxArrays = 8;
    std::mutex mutex_;
    std::vector<std::shared_ptr<MultiArray>> arrays_;
};

// The backing of an output when it has the output's shape and type (the runtime refuses any
// other), else an array of the pool. The shape is compared in place.
std::shared_ptr<MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                       std::span<const std::int64_t> shape, MultiArrayDataType type,
                                       ToneOutputPool& pool) {
    auto it = options.outputBackings.find(name);
    if (it != options.outputBackings.end() && it->second && it->second->dataType() == type &&
        std::equal(it->second->shape().begin(), it->second->shape().end(), shape.begin(), shape.end()))
        return it->second;
    return pool.take(shape, type);
}

std::shared_ptr<MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                       std::initializer_list<std::int64_t> shape, MultiArrayDataType type,
                                       ToneOutputPool& pool) {
    return toneOutput(options, name, std::span<const std::int64_t>(shape.begin(), shape.size()), type, pool);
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

// Dense row-major float32, checked without building the dense strides.
bool toneDenseFloat(const MultiArray& array) {
    if (array.dataType() != MultiArrayDataType::float32) return false;
    const std::vector<std::int64_t>& shape = array.shape();
    const std::vector<std::int64_t>& strides = array.strides();
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (strides[k] != stride) return false;
        stride *= shape[k] > 0 ? shape[k] : 1;
    }
    return true;
}

// Writes row-major values into an array of that many elements, straight when it is dense float32.
void toneStore(MultiArray& array, const std::vector<float>& values) {
    if (toneDenseFloat(array)) {
        std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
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

std::vector<float> toneLoad(const MultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (toneDenseFloat(array)) {
        const float* data = static_cast<const float*>(array.dataPointer());
        std::copy(data, data + count, values.begin());
        return values;
    }
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = array.floatValue(i);
    return values;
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

        auto mel =
            toneOutput(options, "mel", {1, tones::melBands, frames}, MultiArrayDataType::float32, outputs_);
        toneStore(*mel, toneLogMel(transforms_, samples, frames, validFrames));
        auto melLength = toneOutput(options, "mel_length", {1}, MultiArrayDataType::int32, outputs_);
        melLength->setValue(std::int64_t{0}, static_cast<double>(validFrames));
        return {{"mel", FeatureValue::fromMultiArray(mel)},
                {"mel_length", FeatureValue::fromMultiArray(melLength)}};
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
