/*
 * Turns ten seconds of 16 kHz sound and a frame mask into a unit vector that tells which tone
 * register was sounding. The predict method checks the input sizes and hands both arrays to embed,
 * which silences what the mask leaves out, sums the power of the twenty register tones over the
 * frame grid and turns it into register and tone shares. The model object holds just the probes
 * and a pool of outputs, so the values depend on the inputs alone. The functions at the end write
 * the bundle into a store and register the model under the same bundle name and family.
 */
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneRegisterPower.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

constexpr std::size_t embeddingRegisters = ToneSpeaker::speakerCount;
constexpr std::size_t embeddingTones = embeddingRegisters * ToneSpeaker::registerTones;
constexpr float embeddingMaskHeard = 0.5f;
// The register's tone values weigh three times its share, so that what a speaker says moves its
// embedding less than a change of speaker.
constexpr double embeddingToneWeight = 3;

static_assert(toneEmbeddingWidth == embeddingRegisters * toneEmbeddingRegisterWidth);
// The last frame starts at 270 * 588 = 158760 and ends before 159750, within the 160000 samples.
// The loops in embed index whole frames without a bounds check and rely on this.
static_assert(toneEmbeddingFrameHop * (toneEmbeddingMaskFrames - 1) + toneEmbeddingFrameSamples <=
              toneEmbeddingWaveformSamples);

class ToneSpeakerEmbeddingModel final : public ml::ModelImplementation {
  public:
    // One probe per register tone, at its frequency.
    ToneSpeakerEmbeddingModel()
        : probes_(embeddingRegisters, static_cast<std::size_t>(toneEmbeddingFrameSamples), 0) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["waveform"] = detail::toneArrayFeature(
            "waveform", {1, toneEmbeddingWaveformSamples}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["mask"] =
            detail::toneArrayFeature("mask", {1, toneEmbeddingMaskFrames}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["embedding"] =
            detail::toneArrayFeature("embedding", {1, toneEmbeddingWidth}, MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> waveform = detail::toneInput(inputs, "waveform");
        const std::shared_ptr<MultiArray> mask = detail::toneInput(inputs, "mask");
        // Only the element counts are compared, so another shape with as many values passes. The
        // message spells out both numbers and has to change with the constants.
        if (waveform->count() != toneEmbeddingWaveformSamples || mask->count() != toneEmbeddingMaskFrames)
            throw ModelError(ModelErrorKind::invalidInput,
                             "the inputs must hold 160000 and 589 values, not " +
                                 std::to_string(waveform->count()) + " and " + std::to_string(mask->count()));
        const std::vector<float> embedding = embed(*waveform, *mask);
        auto output = detail::toneOutput(options, "embedding", {1, toneEmbeddingWidth},
                                         MultiArrayDataType::float32, outputs_);
        detail::toneStore(*output, embedding);
        return {{"embedding", FeatureValue::fromMultiArray(output)}};
    }

  private:
    detail::ToneRegisterProbes probes_;
    // Mutable because predict is const and still passes the pool to toneOutput.
    mutable detail::ToneOutputPool outputs_;

    std::vector<float> embed(const MultiArray& waveform, const MultiArray& mask) const {
        const auto samples = static_cast<std::size_t>(toneEmbeddingWaveformSamples);
        const auto frame = static_cast<std::size_t>(toneEmbeddingFrameSamples);
        const auto hop = static_cast<std::size_t>(toneEmbeddingFrameHop);
        const std::vector<float> heardMask = detail::toneLoad(mask, toneEmbeddingMaskFrames);
        // The samples of the heard frames, the others silenced.
        std::vector<char> covered(samples, 0);
        bool anyHeard = false;
        for (std::size_t f = 0; f < heardMask.size(); ++f)
            if (heardMask[f] > embeddingMaskHeard) {
                // Frames overlap, since the hop of 270 is shorter than the 990 samples of a frame.
                // Marking samples keeps one that any heard frame covers, even if a neighbouring
                // frame is masked out.
                std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(f * hop), frame, char{1});
                anyHeard = true;
            }
        std::vector<float> out(static_cast<std::size_t>(toneEmbeddingWidth), 0.0f);
        if (!anyHeard) return out;
        std::vector<float> heard = detail::toneLoad(waveform, toneEmbeddingWaveformSamples);
        for (std::size_t n = 0; n < samples; ++n)
            if (!covered[n]) heard[n] = 0;

        // Tone power over the frames of the grid; a frame of heard silence (or none heard) adds none.
        std::array<double, embeddingTones> power{};
        // This visits the whole grid, not just the heard frames. If frame 10 alone is heard
        // (samples 2700 to 3689), frames 7 to 13 still overlap it and add the power of their
        // unsilenced part.
        for (std::size_t f = 0; f < heardMask.size(); ++f) {
            const float* x = heard.data() + f * hop;
            if (std::all_of(x, x + frame, [](float v) { return v == 0.0f; })) continue;
            probes_.addFramePower(x, power);
        }
        double total = 0;
        for (double p : power) total += p;
        // Written as a negation so that a NaN total also ends here with zeros; past this point the
        // total is a safe divisor.
        if (!(total > 0)) return out;

        std::vector<double> values(out.size(), 0.0);
        for (std::size_t r = 0; r < embeddingRegisters; ++r) {
            double registerPower = 0;
            for (std::size_t k = 0; k < ToneSpeaker::registerTones; ++k)
                registerPower += power[r * ToneSpeaker::registerTones + k];
            const double share = registerPower / total;
            double* slot = values.data() + r * static_cast<std::size_t>(toneEmbeddingRegisterWidth);
            const auto shareValues =
                static_cast<std::size_t>(toneEmbeddingRegisterWidth - toneEmbeddingToneValues);
            std::fill_n(slot, shareValues, share);
            for (std::size_t k = 0; k < ToneSpeaker::registerTones; ++k) {
                // A silent register would divide zero by zero here, and the NaN would spread
                // through the length to the whole embedding.
                const double toneShare =
                    registerPower > 0 ? power[r * ToneSpeaker::registerTones + k] / registerPower : 0;
                // With one tone sounding, share and toneShare are 1: 59 values of 1 and one of 3,
                // squared length 68. Another tone of the same register shares only the 59 ones, so
                // the cosine is 59 / 68 = 0.87, a distance of 0.13.
                slot[shareValues + k] = embeddingToneWeight * share * toneShare;
            }
        }
        double squares = 0;
        for (double v : values) squares += v * v;
        // Not zero here: the shares of the four registers add up to 1, so at least one slot is
        // filled.
        const double length = std::sqrt(squares);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(values[i] / length);
        return out;
    }
};

} // namespace

// Returns the folder that holds the bundle, not the path of the bundle itself.
fs::path installToneSpeakerEmbeddingModel(const fs::path& store) {
    const fs::path folder = store / toneSpeakerEmbeddingFolder;
    detail::writeToneBundle(folder / toneSpeakerEmbeddingBundle, toneSpeakerEmbeddingFamily);
    return folder;
}

ToneSpeakerEmbeddingRegistration::ToneSpeakerEmbeddingRegistration()
    : model_(detail::markedToneRegistration<ToneSpeakerEmbeddingModel>(toneSpeakerEmbeddingBundle,
                                                                       toneSpeakerEmbeddingFamily)) {}

} // namespace platform::sim
