/*
 * Labels each frame of an audio chunk with the set of tone speakers heard in it and returns the
 * labels as log-probabilities. predict checks and loads the samples, frameClasses turns them into
 * one class per frame, and predict spreads each class over a row of the output. frameClasses has
 * to measure the whole chunk before it can label any frame, because two of its thresholds come
 * from each register's quietest and loudest frames. Installing writes the bundle to disk, while
 * the registration object makes the model known to the runtime.
 */
#include "platform/sim/ToneSegmentationModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/sim/ToneRegisterPower.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

constexpr auto segmentationSpeakers = static_cast<std::size_t>(toneSegmentationSpeakers);
// ± 2 bins of 16000 / 990 Hz either side of a tone: its frequency ± 40 Hz.
constexpr int segmentationProbeReach = 2;
// The mean square of a full-scale sine, 0 dBFS.
constexpr double segmentationFullScale = 0.5;
// 0.5 · 10⁻⁶, the mean square of a sine of amplitude 0.001.
const double segmentationLeastPower = segmentationFullScale * std::pow(10.0, -60.0 / 10);
constexpr double segmentationAboveFloor = 10; // 10 dB
// A plain power ratio, used as it stands, while the limit above is in decibels and converted in
// frameClasses.
constexpr double segmentationOfStrongest = 0.1;
constexpr std::size_t segmentationFloorShare = 20; // the quietest twentieth
// A tone sounding over half a frame, its ramp included, gives about 0.36 of what it gives over the
// whole frame under the Hann window; a third keeps the frames it sounds in for less than half out.
constexpr double segmentationOfLoudest = 1.0 / 3;
// One class at 0.94 and the six others at 0.01 sum to 1, so a change to either value or to the
// number of classes needs the other adjusted.
constexpr float segmentationClassProbability = 0.94f;
constexpr float segmentationOtherProbability = 0.01f;

// The last frame starts at 270 · 588 = 158760 and ends at 159750, within the 160000 samples.
// frameClasses relies on this, as it hands out bare pointers into the samples without a bounds
// check.
static_assert(toneSegmentationFrameHop * (toneSegmentationFrames - 1) + toneSegmentationFrameSamples <=
              toneSegmentationSamples);
// The class table below and the cut from three active speakers to two are written for exactly
// these counts.
static_assert(toneSegmentationSpeakers == 3 && toneSegmentationClasses == 7);

// The powerset class of a set of at most two speakers (bit s for speaker s).
int segmentationClassOf(unsigned speakers) {
    // Three bits at once do not reach this switch, since frameClasses drops the weakest of three
    // speakers first.
    switch (speakers) {
    case 0b000: return 0;
    case 0b001: return 1;
    case 0b010: return 2;
    case 0b100: return 3;
    case 0b011: return 4;
    case 0b101: return 5;
    case 0b110: return 6;
    default: return 0;
    }
}

class ToneSegmentationModel final : public ml::ModelImplementation {
  public:
    ToneSegmentationModel()
        : probes_(segmentationSpeakers, static_cast<std::size_t>(toneSegmentationFrameSamples),
                  segmentationProbeReach) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["audio"] =
            detail::toneArrayFeature("audio", {1, 1, toneSegmentationSamples}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["segments"] = detail::toneArrayFeature(
            "segments", {1, toneSegmentationFrames, toneSegmentationClasses}, MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> audio = detail::toneInput(inputs, "audio");
        // The count must match before frameClasses runs, which reads frames at fixed offsets
        // whatever the length.
        if (audio->count() != toneSegmentationSamples)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"audio\" must hold 160000 samples, not " + std::to_string(audio->count()));
        const std::vector<int> classes = frameClasses(detail::toneLoad(*audio, toneSegmentationSamples));
        std::vector<float> values(classes.size() * static_cast<std::size_t>(toneSegmentationClasses),
                                  std::log(segmentationOtherProbability));
        // The rows already hold ln 0.01 everywhere, so one write per frame at f · 7 + class
        // completes each row.
        for (std::size_t f = 0; f < classes.size(); ++f)
            values[f * static_cast<std::size_t>(toneSegmentationClasses) +
                   static_cast<std::size_t>(classes[f])] = std::log(segmentationClassProbability);
        auto output =
            detail::toneOutput(options, "segments", {1, toneSegmentationFrames, toneSegmentationClasses},
                               MultiArrayDataType::float32, outputs_);
        detail::toneStore(*output, values);
        return {{"segments", FeatureValue::fromMultiArray(output)}};
    }

  private:
    detail::ToneRegisterProbes probes_;
    // Mutable because predict is const yet hands the pool to toneOutput.
    mutable detail::ToneOutputPool outputs_;

    std::vector<int> frameClasses(const std::vector<float>& samples) const {
        const auto frames = static_cast<std::size_t>(toneSegmentationFrames);
        const auto hop = static_cast<std::size_t>(toneSegmentationFrameHop);
        // Each frame's register powers, as mean squares.
        std::vector<std::array<double, segmentationSpeakers>> power(frames);
        std::vector<double> tonePower(probes_.tones());
        for (std::size_t f = 0; f < frames; ++f) {
            // addFramePower adds to what it finds, so the sums of the previous frame have to be
            // cleared.
            std::fill(tonePower.begin(), tonePower.end(), 0.0);
            probes_.addFramePower(samples.data() + f * hop, tonePower);
            for (std::size_t t = 0; t < tonePower.size(); ++t)
                power[f][t / ToneSpeaker::registerTones] += tonePower[t] * probes_.meanSquareScale();
        }
        // Each register's floor: the loudest of its quietest twentieth of the frames.
        std::array<double, segmentationSpeakers> floor{};
        std::vector<double> sorted(frames);
        // Rounded up, so that at least one frame counts: (589 + 19) / 20 = 30. nth_element then
        // puts the 30th smallest power at index 29 without sorting the rest, and reorders the
        // copy, not the powers themselves.
        const std::size_t quietest = (frames + segmentationFloorShare - 1) / segmentationFloorShare;
        for (std::size_t s = 0; s < segmentationSpeakers; ++s) {
            for (std::size_t f = 0; f < frames; ++f) sorted[f] = power[f][s];
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quietest - 1),
                             sorted.end());
            floor[s] = sorted[quietest - 1];
        }
        const double aboveFloor = std::pow(10.0, segmentationAboveFloor / 10);
        // Each register's loudest frame: what a whole frame of its tones gives.
        std::array<double, segmentationSpeakers> loudest{};
        for (const auto& p : power)
            for (std::size_t s = 0; s < segmentationSpeakers; ++s) loudest[s] = std::max(loudest[s], p[s]);

        std::vector<int> classes(frames, 0);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::array<double, segmentationSpeakers>& p = power[f];
            const double strongest = *std::max_element(p.begin(), p.end());
            std::array<std::size_t, segmentationSpeakers> active{};
            std::size_t count = 0;
            // The first comparison is strict and absolute, which is what rejects digital silence:
            // there the floor, strongest and loudest are all 0 and the other three tests hold. For
            // powers 0.02, 0.001 and 0.005, speaker 1 falls below a tenth of the strongest, 0.002;
            // if the others pass the remaining tests, the set is 0b101 and the class 5.
            for (std::size_t s = 0; s < segmentationSpeakers; ++s)
                if (p[s] > segmentationLeastPower && p[s] >= aboveFloor * floor[s] &&
                    p[s] >= segmentationOfStrongest * strongest && p[s] >= segmentationOfLoudest * loudest[s])
                    active[count++] = s;
            // Sorting the whole array is right just for three, when every entry is filled. With
            // fewer, the unused entries are zeros that would pass for speaker 0.
            if (count == 3) {
                // The two strongest; a stable sort keeps the lower speakers first at equal power.
                std::stable_sort(active.begin(), active.end(),
                                 [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
                count = 2;
            }
            unsigned set = 0;
            for (std::size_t i = 0; i < count; ++i) set |= 1u << active[i];
            classes[f] = segmentationClassOf(set);
        }
        return classes;
    }
};

} // namespace

// Returns the folder that holds the bundle, not the bundle's own path.
fs::path installToneSegmentationModel(const fs::path& store) {
    const fs::path folder = store / toneSpeakerEmbeddingFolder;
    detail::writeToneBundle(folder / toneSegmentationBundle, toneSegmentationFamily);
    return folder;
}

// Uses the same bundle name and family as installToneSegmentationModel writes; the two have to
// change together.
ToneSegmentationRegistration::ToneSegmentationRegistration()
    : model_(detail::markedToneRegistration<ToneSegmentationModel>(toneSegmentationBundle,
                                                                   toneSegmentationFamily)) {}

} // namespace platform::sim
