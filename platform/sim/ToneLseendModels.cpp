/*
 * Simulates a streaming speaker-activity network with hand-written rules: predict turns one window
 * of normalised mel rows and the incoming state into per-speaker probabilities and the next state.
 * It undoes the normalisation with a carried mean and frame count, decides which speakers sound in
 * each mel row, condenses rows into output frames, and releases those frames late through a
 * carried queue. The steps of a stream must therefore run in order, each fed the new states of the
 * one before. One shape table serves description, input checks and outputs, and one naming
 * function serves both installation and registration, so these stay in agreement.
 */
#include "platform/sim/ToneLseendModels.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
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

constexpr std::int64_t lseendBands = 128;
constexpr std::int64_t lseendSpeakers = 4;
constexpr std::int64_t lseendContext = 7;
constexpr std::int64_t lseendSubsampling = 10;
constexpr std::int64_t lseendDelay = 3;
constexpr std::int64_t lseendUnits = 8;
constexpr std::int64_t lseendHeads = 2;
constexpr std::int64_t lseendHeadDim = lseendUnits / lseendHeads;
constexpr std::int64_t lseendKernel = 3;
constexpr float lseendSilentLog = -10.0f; // log10 of the front end's floor
// Both thresholds are differences of log10 values: 2.5 is a factor of about 316 in the mel value,
// 2.0 a factor of 100.
constexpr float lseendWithinStrongest = 2.5f;
constexpr float lseendAboveMedian = 2.0f;
constexpr int lseendLeastSounding = 3; // consecutive mel frames
constexpr float lseendActive = 0.95f;
constexpr float lseendInactive = 0.05f;

// The bands of each speaker's register: its five tones' peak bands ± 3.
constexpr std::array<std::array<std::int64_t, 2>, lseendSpeakers> lseendRegisters = {
    {{13, 33}, {38, 58}, {63, 83}, {88, 108}}};

// Centres lie 10 rows apart and each output frame sees 7 rows on either side of its own: 1 frame
// needs 15 rows, 3 need 35, 5 need 55.
std::int64_t lseendMelFrames(std::int64_t chunk) {
    return (chunk - 1) * lseendSubsampling + 2 * lseendContext + 1;
}

// Predict borrows room in these arrays, so their sizes matter. "dec_kv" holds 1 × 4 × 2 × 4 × 4 =
// 128 values, exactly one per mel band, and "cnn_window" holds 48, of which the queue of owed
// frames takes 3 × 4 = 12. Changing the units or heads must leave room for both.
std::map<std::string, std::vector<std::int64_t>> lseendStateShapes() {
    return {{"enc_kv", {1, 1, lseendHeads, lseendHeadDim, lseendHeadDim}},
            {"enc_scale", {1, 1}},
            {"enc_conv_cache", {1, 1, lseendKernel, lseendUnits}},
            {"cnn_window", {1, lseendUnits, 2 * lseendDelay}},
            {"dec_kv", {1, lseendSpeakers, lseendHeads, lseendHeadDim, lseendHeadDim}},
            {"dec_scale", {1, 1}}};
}

// The frame duration follows from the other entries: a hop of 160 samples at 16000 Hz is 10 ms,
// and 10 hops make 0.1 s.
nlohmann::json lseendConfig(int step) {
    return {{"chunk_size", step},
            {"frame_duration_seconds", 0.1},
            {"max_speakers", lseendSpeakers},
            {"sample_rate", 16000},
            {"max_nspks", lseendSpeakers},
            {"hop_length", 160},
            {"win_length", 400},
            {"n_mels", lseendBands},
            {"context_size", lseendContext},
            {"subsampling", lseendSubsampling},
            {"conv_delay", lseendDelay},
            {"n_units", lseendUnits},
            {"n_heads", lseendHeads},
            {"enc_n_layers", 1},
            {"dec_n_layers", 1},
            {"conv_kernel_size", lseendKernel}};
}

// Which speakers sound in one mel frame of log10 values.
std::array<bool, lseendSpeakers> lseendSounding(const float* frame, std::vector<float>& scratch) {
    // Selecting the median reorders the values, so it works on a copy; the frame's band order is
    // still needed for the registers below. The caller passes the same scratch for each row to
    // reuse its memory.
    scratch.assign(frame, frame + lseendBands);
    const auto middle = scratch.begin() + lseendBands / 2;
    std::nth_element(scratch.begin(), middle, scratch.end());
    const float upper = *middle;
    // With 128 bands the median is the mean of the 64th and 65th smallest values. nth_element puts
    // the 65th in the middle and nothing larger before it, so the 64th is the maximum of the first
    // half.
    const float lower = *std::max_element(scratch.begin(), middle);
    const float median = 0.5f * (lower + upper);
    const float strongest = *std::max_element(frame, frame + lseendBands);
    std::array<bool, lseendSpeakers> out{};
    for (std::size_t s = 0; s < lseendRegisters.size(); ++s) {
        const auto [lo, hi] = lseendRegisters[s];
        // The register's upper band is inclusive, hence the + 1.
        const float peak = *std::max_element(frame + lo, frame + hi + 1);
        // Both tests are needed. In silence all bands are -10, so each register is as strong as
        // the strongest band, and only the median test (-10 is below -8) rejects it. With the
        // strongest band at -1 and the median at -6, a peak must reach -3.5, the higher of -3.5
        // and -4. Several speakers can pass in the same frame.
        out[s] = peak >= strongest - lseendWithinStrongest && peak >= median + lseendAboveMedian;
    }
    return out;
}

class ToneLseendModel final : public ml::ModelImplementation {
  public:
    explicit ToneLseendModel(int step) : step_(step) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription d;
        d.inputDescriptionsByName["features"] = detail::toneArrayFeature(
            "features", {1, lseendMelFrames(step_), lseendBands}, MultiArrayDataType::float32);
        d.inputDescriptionsByName["valid_mask"] =
            detail::toneArrayFeature("valid_mask", {step_}, MultiArrayDataType::float32);
        d.outputDescriptionsByName["probs"] =
            detail::toneArrayFeature("probs", {1, step_, lseendSpeakers}, MultiArrayDataType::float32);
        // Each state is declared twice, as an input under its own name and as an output of the
        // same shape with "_new" appended, the names predict reads and writes.
        for (const auto& [name, shape] : lseendStateShapes()) {
            d.inputDescriptionsByName[name] =
                detail::toneArrayFeature(name, shape, MultiArrayDataType::float32);
            d.outputDescriptionsByName[name + "_new"] =
                detail::toneArrayFeature(name + "_new", shape, MultiArrayDataType::float32);
        }
        d.creatorDefinedMetadata["config"] = lseendConfig(step_).dump();
        return d;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::int64_t chunk = step_;
        const std::int64_t rows = lseendMelFrames(chunk);
        const std::shared_ptr<MultiArray> features = detail::toneInput(inputs, "features");
        // Only the number of values is checked, not the shape; the rows are then addressed as row
        // × 128 + band.
        if (features->count() != rows * lseendBands)
            throw ModelError(ModelErrorKind::invalidInput,
                             fmt::format("\"features\" must hold {} values, not {}", rows * lseendBands,
                                         features->count()));
        // Inputs are copied into local vectors before any output is requested, so the steps below
        // can modify them in place.
        std::map<std::string, std::vector<float>> state;
        for (const auto& [name, shape] : lseendStateShapes()) {
            const std::shared_ptr<MultiArray> in = detail::toneInput(inputs, name);
            std::int64_t count = 1;
            for (std::int64_t extent : shape) count *= extent;
            if (in->count() != count)
                throw ModelError(ModelErrorKind::invalidInput,
                                 fmt::format("\"{}\" must hold {} values, not {}", name, count, in->count()));
            state[name] = detail::toneLoad(*in, count);
        }
        std::vector<float> window = detail::toneLoad(*features, rows * lseendBands);
        // These three are references into the state map, so changes made through them reach the
        // "_new" outputs at the end. No entry is erased meanwhile, which keeps them valid.
        std::vector<float>& mean = state["dec_kv"]; // its first 128 values
        float& frameCount = state["enc_scale"][0];
        std::vector<float>& owed = state["cnn_window"]; // its first delay × speakers values

        // Rebuild the window's log10 values: the rows it shares with the last step backwards from
        // the mean, the new rows forwards, advancing the mean.
        const double countBefore = frameCount;
        // A count below 1 marks the start of a stream. With 3 output frames a step the window has
        // 35 rows: the first step takes rows 7 to 34 as new, 28 frames, and each later step rows 5
        // to 34, leaving rows 0 to 4 shared with the step before.
        const std::int64_t firstNew = countBefore < 1 ? lseendContext : rows - chunk * lseendSubsampling;
        std::vector<char> present(static_cast<std::size_t>(rows), 1);
        if (countBefore < 1) std::fill(present.begin(), present.begin() + lseendContext, 0);
        {
            // The backward pass uses its own copy of the mean, because the forward pass must start
            // again from the carried value.
            std::vector<double> m(mean.begin(), mean.begin() + lseendBands);
            double t = countBefore;
            // Runs from the newest shared row to the oldest, since the carried mean is the one
            // that includes the newest. At the start of a stream the row before firstNew is
            // padding, so the loop ends at once.
            for (std::int64_t r = firstNew - 1; r >= 0 && present[static_cast<std::size_t>(r)]; --r) {
                float* x = window.data() + r * lseendBands;
                // After a single frame the mean is that frame itself, so it is copied out instead
                // of dividing by t - 1 = 0. Rows before it precede the stream and are marked
                // absent.
                if (t <= 1) {
                    for (std::int64_t b = 0; b < lseendBands; ++b) x[b] = static_cast<float>(m[b]);
                    for (std::int64_t q = r - 1; q >= 0; --q) present[static_cast<std::size_t>(q)] = 0;
                    break;
                }
                for (std::int64_t b = 0; b < lseendBands; ++b) {
                    // Takes the row out of the mean. For t = 2, a mean of -9 and a normalised
                    // value of 1, the previous mean is -9 - 1 = -10 and the rebuilt value -10 + 1
                    // × 2 = -8; the mean of -10 and -8 is indeed -9.
                    const double previous = m[b] - x[b] / (t - 1);
                    x[b] = static_cast<float>(previous + x[b] * t / (t - 1));
                    m[b] = previous;
                }
                t -= 1;
            }
        }
        {
            std::vector<double> m(mean.begin(), mean.begin() + lseendBands);
            double t = countBefore;
            for (std::int64_t r = firstNew; r < rows; ++r) {
                float* x = window.data() + r * lseendBands;
                t += 1;
                for (std::int64_t b = 0; b < lseendBands; ++b) {
                    // The normalised value of a first frame says nothing about its level, so
                    // silence is assumed for both the row and the mean.
                    if (t <= 1) {
                        m[b] = lseendSilentLog;
                        x[b] = lseendSilentLog;
                    } else {
                        // The value must be computed before the mean moves on, as it needs the
                        // mean without this frame, and x[b] must keep its normalised value until
                        // the mean has been updated.
                        const double value = m[b] + x[b] * t / (t - 1);
                        m[b] += x[b] / (t - 1);
                        x[b] = static_cast<float>(value);
                    }
                }
            }
            for (std::int64_t b = 0; b < lseendBands; ++b)
                mean[static_cast<std::size_t>(b)] = static_cast<float>(m[b]);
            frameCount = static_cast<float>(t);
        }

        // Rows that are not present keep the initial false for each speaker, so padding can
        // neither start nor extend a run.
        std::vector<std::array<bool, lseendSpeakers>> sounding(static_cast<std::size_t>(rows));
        std::vector<float> scratch;
        for (std::int64_t r = 0; r < rows; ++r)
            if (present[static_cast<std::size_t>(r)])
                sounding[static_cast<std::size_t>(r)] =
                    lseendSounding(window.data() + r * lseendBands, scratch);

        // The frames owed from earlier steps, then this step's.
        std::vector<float> frames(owed.begin(), owed.begin() + lseendDelay * lseendSpeakers);
        for (std::int64_t j = 0; j < chunk; ++j) {
            // The outermost rows fit the window exactly: the first centre is 7 and reaches back to
            // row 0, and with 3 output frames the last centre is 27 and reaches row 34 of 35.
            const std::int64_t centre = j * lseendSubsampling + lseendContext;
            for (std::int64_t s = 0; s < lseendSpeakers; ++s) {
                // The longest run of consecutive sounding frames: a tone's first two and last two
                // frames splatter into the neighbouring registers.
                int run = 0, longest = 0;
                for (std::int64_t r = centre - lseendContext; r <= centre + lseendContext; ++r) {
                    run = sounding[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)] ? run + 1 : 0;
                    longest = std::max(longest, run);
                }
                frames.push_back(longest >= lseendLeastSounding ? lseendActive : lseendInactive);
            }
        }
        // The oldest frames leave first and the last three stay owed. With 1 frame a step, the 4
        // queued rows give 1 and keep 3; with 5 frames a step, the 8 queued rows give the 3 owed
        // and 2 new ones, and keep the last 3 new ones.
        const std::vector<float> probsValues(frames.begin(), frames.begin() + chunk * lseendSpeakers);
        std::copy(frames.end() - lseendDelay * lseendSpeakers, frames.end(), owed.begin());

        std::map<std::string, FeatureValue> out;
        auto probs = detail::toneOutput(options, "probs", {1, chunk, lseendSpeakers},
                                        MultiArrayDataType::float32, outputs_);
        detail::toneStore(*probs, probsValues);
        out.emplace("probs", FeatureValue::fromMultiArray(probs));
        for (const auto& [name, shape] : lseendStateShapes()) {
            auto next =
                detail::toneOutput(options, name + "_new", shape, MultiArrayDataType::float32, outputs_);
            detail::toneStore(*next, state[name]);
            out.emplace(name + "_new", FeatureValue::fromMultiArray(next));
        }
        return out;
    }

  private:
    int step_;
    // Mutable because predict is const yet hands the pool to toneOutput; nothing of the stream
    // itself is kept in the object.
    mutable detail::ToneOutputPool outputs_;
};

} // namespace

const std::vector<std::string_view>& toneLseendTags() {
    // Static, so the returned reference stays valid after the call, and the views point at string
    // literals.
    static const std::vector<std::string_view> tags = {"ami", "ch", "dih2", "dih3"};
    return tags;
}

std::string toneLseendBundle(std::string_view tag, int step) {
    return fmt::format("ls_eend_{}_{}00ms.mlmodelc", tag, step);
}

// The result holds the folder around each bundle, not the bundle itself, ordered by tag and then
// step: "dih2" with step 3 is at index 2 × 5 + 2 = 12. If a write throws, the bundles written
// before it stay in place.
std::vector<fs::path> installToneLseendModels(const fs::path& store) {
    std::vector<fs::path> folders;
    for (std::string_view tag : toneLseendTags())
        for (int step = 1; step <= 5; ++step) {
            const fs::path folder = store / "ls-eend" / tag / "optimized" / tag / fmt::format("{}00ms", step);
            detail::writeToneBundle(folder / toneLseendBundle(tag, step), toneLseendFamily);
            folders.push_back(folder);
        }
    return folders;
}

// The tag goes only into the bundle's name, while the step also sets the model's window and output
// sizes. The factories capture the step by value, since they can run after the loop has ended.
ToneLseendModelRegistration::ToneLseendModelRegistration() {
    for (std::string_view tag : toneLseendTags())
        for (int step = 1; step <= 5; ++step)
            models_.emplace_back(
                toneLseendBundle(tag, step),
                [step](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
                    // Bundles of this family were always written naming it.
                    detail::checkToneFamily(bundle, toneLseendFamily, false);
                    // Reached only once the family check above has returned without throwing.
                    return std::make_shared<const ToneLseendModel>(step);
                });
}

} // namespace platform::sim
