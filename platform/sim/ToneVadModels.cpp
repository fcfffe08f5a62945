#include "platform/sim/ToneVadModels.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dsp/Dsp.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneFeatures.hpp"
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

// Power outside this band counts neither for nor against a tone, so rumble below it cannot dilute
// the share.
constexpr double vadLowestHz = 200;
constexpr double vadHighestHz = 7600;
// A bin counts as a tone's when its centre lies within this many bins of the tone.
constexpr double vadToneReachBins = 3;
constexpr double vadLeastShare = 0.3;
constexpr double vadShareSpan = 0.4;
// -80 dBFS as a root mean square against full scale 1.
constexpr double vadQuietestRms = 1e-4;
// The fraction of the last probability that survives a chunk without tones: after 1 come 0.5,
// 0.25, 0.125, so short gaps fade instead of cutting off.
constexpr float vadCarriedShare = 0.5f;

// The periodic Hann window of the transform.
const std::vector<float>& vadWindow() {
    static const std::vector<float> window = [] {
        std::vector<float> out(static_cast<std::size_t>(toneVadChunkSamples));
        // Dividing by the size, not the size less one, makes the window periodic: it starts at 0
        // and reaches 1 at the middle sample.
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) /
                                                             static_cast<double>(out.size())));
        return out;
    }();
    return window;
}

// The bins between 200 Hz and 7.6 kHz, each marked whether it lies near a tone of either table.
struct VadBands {
    std::size_t first = 0;
    std::size_t end = 0;
    std::vector<char> nearTone; // indexed from `first`
};

// Built on first use and then shared read-only; initialisation of a local static is thread-safe,
// so concurrent predictions need no lock here.
const VadBands& vadBands() {
    static const VadBands bands = [] {
        const double binHz = tones::sampleRate / static_cast<double>(toneVadChunkSamples);
        VadBands out;
        // Rounding inward keeps both edge bins within the band, and the added one makes `end`
        // exclusive. With 4096 samples at 16 kHz a bin is 3.90625 Hz wide, so the band runs from
        // bin 52 up to but not including 1946.
        out.first = static_cast<std::size_t>(std::ceil(vadLowestHz / binHz));
        out.end = static_cast<std::size_t>(std::floor(vadHighestHz / binHz)) + 1;
        out.nearTone.assign(out.end - out.first, 0);
        for (ToneTable table : {ToneTable::standard, ToneTable::multilingual})
            for (const tones::Tone& tone : tones::toneTable(table)) {
                // The position stays fractional, so the marked bins are centred on the tone
                // itself: one at 100.4 marks bins 98 to 103.
                const double at = tone.frequency / binHz;
                for (std::size_t k = out.first; k < out.end; ++k)
                    if (std::abs(static_cast<double>(k) - at) <= vadToneReachBins)
                        out.nearTone[k - out.first] = 1;
            }
        return out;
    }();
    return bands;
}

// A transform with its power buffer, lent to one prediction at a time.
struct VadTransform {
    std::unique_ptr<dsp::RealDftSetup> setup;
    std::vector<float> power;
};

// Grows to the largest number of predictions that ran at once and never shrinks. The setup holds
// its own input buffer, so two threads must not share one transform.
class VadTransformPool {
  public:
    std::unique_ptr<VadTransform> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<VadTransform> transform = std::move(free_.back());
                free_.pop_back();
                return transform;
            }
        }
        // Created outside the lock, so a slow setup does not hold up other threads.
        auto transform = std::make_unique<VadTransform>();
        transform->setup = dsp::RealDftSetup::create(toneVadChunkSamples);
        if (!transform->setup) throw std::runtime_error("no 4096-point transform");
        transform->power.resize(transform->setup->bins());
        return transform;
    }
    void give(std::unique_ptr<VadTransform> transform) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(transform));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<VadTransform>> free_;
};

// Element i of an array of any layout and type; dense float32 read straight.
float vadElement(const MultiArray& array, const float* dense, std::int64_t i) {
    return dense ? dense[i] : array.floatValue(i);
}

class ToneVadModel final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["audio_input"] =
            detail::toneArrayFeature("audio_input", {1, toneVadAudioSamples}, MultiArrayDataType::float32);
        for (const char* name : {"hidden_state", "cell_state"})
            description.inputDescriptionsByName[name] =
                detail::toneArrayFeature(name, {1, toneVadStateWidth}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["vad_output"] =
            detail::toneArrayFeature("vad_output", {1, 1}, MultiArrayDataType::float32);
        for (const char* name : {"new_hidden_state", "new_cell_state"})
            description.outputDescriptionsByName[name] =
                detail::toneArrayFeature(name, {1, toneVadStateWidth}, MultiArrayDataType::float32);
        return description;
    }

    // Gives the larger of this chunk's evidence and the carried share, so a tone raises the output
    // at once and its end lowers it gradually.
    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> audio = detail::toneInput(inputs, "audio_input");
        const std::shared_ptr<MultiArray> hidden = detail::toneInput(inputs, "hidden_state");
        const std::shared_ptr<MultiArray> cell = detail::toneInput(inputs, "cell_state");
        // Only the element counts are checked here, not the shapes; the loops below index up to
        // these counts.
        if (audio->count() != toneVadAudioSamples || hidden->count() != toneVadStateWidth ||
            cell->count() != toneVadStateWidth)
            throw ModelError(ModelErrorKind::invalidInput,
                             "the inputs must hold 4160, 128 and 128 values, not " +
                                 std::to_string(audio->count()) + ", " + std::to_string(hidden->count()) +
                                 " and " + std::to_string(cell->count()));

        // Read before any output is written, as an output backing could be the input state's own
        // array.
        const float carried = vadCarriedShare * hidden->floatValue(std::int64_t{0});
        const float probability = std::max(static_cast<float>(evidence(*audio)), carried);

        auto output =
            detail::toneOutput(options, "vad_output", {1, 1}, MultiArrayDataType::float32, outputs_);
        output->setValue(std::int64_t{0}, probability);
        auto newHidden = copied(*hidden, options, "new_hidden_state");
        newHidden->setValue(std::int64_t{0}, probability);
        auto newCell = copied(*cell, options, "new_cell_state");
        // Element 0 of the cell state counts predictions: starting from zeros it holds 3 after
        // three chunks. It does not affect the probability.
        newCell->setValue(std::int64_t{0}, newCell->floatValue(std::int64_t{0}) + 1.0f);
        return {{"vad_output", FeatureValue::fromMultiArray(output)},
                {"new_hidden_state", FeatureValue::fromMultiArray(newHidden)},
                {"new_cell_state", FeatureValue::fromMultiArray(newCell)}};
    }

  private:
    mutable detail::ToneOutputPool outputs_;
    mutable VadTransformPool transforms_;

    std::shared_ptr<MultiArray> copied(const MultiArray& state, const ml::PredictionOptions& options,
                                       const char* name) const {
        auto out =
            detail::toneOutput(options, name, {1, toneVadStateWidth}, MultiArrayDataType::float32, outputs_);
        for (std::int64_t i = 0; i < toneVadStateWidth; ++i) out->setValue(i, state.floatValue(i));
        return out;
    }

    // The leading context samples are skipped; only the chunk after them is measured.
    double evidence(const MultiArray& audio) const {
        const float* dense =
            detail::toneDenseFloat(audio) ? static_cast<const float*>(audio.dataPointer()) : nullptr;
        std::unique_ptr<VadTransform> transform = transforms_.take();
        const std::span<float> input = transform->setup->input();
        const std::vector<float>& window = vadWindow();
        double energy = 0;
        for (std::int64_t n = 0; n < toneVadChunkSamples; ++n) {
            const float sample = vadElement(audio, dense, toneVadContextSamples + n);
            // The level is taken from the raw samples, since the window would lower it.
            energy += static_cast<double>(sample) * sample;
            input[static_cast<std::size_t>(n)] = sample * window[static_cast<std::size_t>(n)];
        }
        // Without this floor, faint noise could score as high as a loud tone, because the share
        // ignores loudness.
        if (std::sqrt(energy / static_cast<double>(toneVadChunkSamples)) < vadQuietestRms) {
            transforms_.give(std::move(transform));
            return 0;
        }
        transform->setup->powerSpectrum(transform->power);
        const VadBands& bands = vadBands();
        double total = 0, tonal = 0;
        for (std::size_t k = bands.first; k < bands.end; ++k) {
            const double power = transform->power[k];
            total += power;
            if (bands.nearTone[k - bands.first]) tonal += power;
        }
        transforms_.give(std::move(transform));
        // A chunk above the level floor may still have no power in the band, and the division
        // needs a positive total.
        if (total <= 0) return 0;
        return std::clamp((tonal / total - vadLeastShare) / vadShareSpan, 0.0, 1.0);
    }
};

} // namespace

fs::path installToneVadModels(const fs::path& store) {
    const fs::path folder = store / toneVadFolder;
    detail::writeToneBundle(folder / toneVadBundle, toneVadFamily);
    return folder;
}

ToneVadModelRegistration::ToneVadModelRegistration()
    : model_(detail::markedToneRegistration<ToneVadModel>(toneVadBundle, toneVadFamily)) {}

} // namespace platform::sim
