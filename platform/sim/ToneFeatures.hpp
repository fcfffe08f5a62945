#pragma once
// What the tone model sets (ToneModels.hpp, ToneCtcModels.hpp, ToneStreamingModels.hpp) share: the
// marker and family checks of their bundles, the arrays they take and give, the tone log-mel front end and the detection of the tones
// sounding in its frames. Internal to platform/sim.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dsp/Dsp.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneAlphabet.hpp"

namespace platform::sim::detail {

inline constexpr float toneLogGuard = 5.9604645e-8f; // 2^-24: the log of silence stays finite

// Fails the open (ModelError openFailed, "<bundle> is not a tone model: …") unless the first line
// of the bundle's "coremldata.bin" is the tone marker, so that a real set of the same names is never
// run as tones.
void checkToneMarker(const std::filesystem::path& bundle);

// The family a tone bundle names on a line "family <name>" of its "coremldata.bin", if any.
// Several families share bundle names ("decoder.mlmodelc"), so the family tells them apart.
std::optional<std::string> toneBundleFamily(const std::filesystem::path& bundle);
// checkToneMarker, then fails the open (openFailed, "<bundle> is a tone model of the "<other>"
// family, not of the "<family>" one") when the bundle names another family. A bundle naming none
// is taken only when `unnamedTaken` (the sets whose bundle names no other family uses).
void checkToneFamily(const std::filesystem::path& bundle, std::string_view family, bool unnamedTaken);
// The lines a tone bundle's "coremldata.bin" starts with: the marker, the bundle's name and its
// family, each ending in a newline; a set adds its own lines after them.
std::string toneMarkerLines(std::string_view bundle, std::string_view family);
// Makes the bundle folder (private, as every folder and file the program makes in the user's
// folders) and writes its "coremldata.bin" holding only the marker lines; std::runtime_error naming
// what could not be made.
void writeToneBundle(const std::filesystem::path& bundle, std::string_view family);

// The runtime's registration of a bundle name that only the family's marked bundles open, each
// open making a Model (the sets whose bundles were always written naming their family).
template <class Model>
ml::ScopedModelRegistration markedToneRegistration(std::string_view bundle, std::string_view family) {
    return ml::ScopedModelRegistration(
        std::string(bundle),
        [family](const std::filesystem::path& path, const std::shared_ptr<ml::ModelConfiguration>&) {
            checkToneFamily(path, family, false);
            return std::make_shared<const Model>();
        });
}

// A family's factory for a bundle name shared with other families: the runtime's registration of
// the name opens a bundle with the factory of the family its marker names, and refuses an unmarked
// bundle, one naming no family, and one naming a family with nothing registered under the name.
// The name stays registered while any family's registration lives. Safe from any thread.
class ToneFamilyRegistration {
  public:
    ToneFamilyRegistration(std::string bundleName, std::string family, ml::ModelFactory factory);
    ToneFamilyRegistration(ToneFamilyRegistration&& other) noexcept;
    ToneFamilyRegistration& operator=(ToneFamilyRegistration&& other) noexcept;
    ToneFamilyRegistration(const ToneFamilyRegistration&) = delete;
    ToneFamilyRegistration& operator=(const ToneFamilyRegistration&) = delete;
    ~ToneFamilyRegistration();

  private:
    void release() noexcept;
    std::string bundleName_;
    std::uint64_t id_ = 0; // 0 once moved from
};

ml::FeatureDescription toneArrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                        ml::MultiArrayDataType type);
// The multi-array input of that name; ModelError (invalidInput) when there is none.
std::shared_ptr<ml::MultiArray> toneInput(const ml::FeatureProvider& inputs, const std::string& name);
// Element 0 of a length input.
std::int64_t toneScalar(const ml::MultiArray& array);
// Dense row-major float32.
bool toneDenseFloat(const ml::MultiArray& array);
// Writes row-major values into an array of that many elements, straight when it is dense float32.
void toneStore(ml::MultiArray& array, const std::vector<float>& values);
// The first `count` elements in row-major order, of any data type.
std::vector<float> toneLoad(const ml::MultiArray& array, std::int64_t count);

// Output arrays of one model handed out again once every holder has let go, so that runs without
// backings do not allocate and clear a new array each time. Every output is written whole, so a
// reused array shows nothing of its last run. Safe from several threads at once.
class ToneOutputPool {
  public:
    std::shared_ptr<ml::MultiArray> take(std::span<const std::int64_t> shape, ml::MultiArrayDataType type);

  private:
    // More than the arrays a model's callers hold at once (a few workers' windows, a decoding's
    // cached projections); beyond it outputs are made as before.
    static constexpr std::size_t maxArrays = 8;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ml::MultiArray>> arrays_;
};

// The backing of an output when it has the output's shape and type (the runtime refuses any
// other), else an array of the pool.
std::shared_ptr<ml::MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                           std::span<const std::int64_t> shape, ml::MultiArrayDataType type,
                                           ToneOutputPool& pool);
std::shared_ptr<ml::MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                           std::initializer_list<std::int64_t> shape,
                                           ml::MultiArrayDataType type, ToneOutputPool& pool);

// Transforms made as needed and lent out, one caller at a time each: predictions on several
// threads at once each get their own.
class ToneDftPool {
  public:
    std::unique_ptr<dsp::DftSetup> take();
    void give(std::unique_ptr<dsp::DftSetup> setup);

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<dsp::DftSetup>> free_;
};

// Mel frames of that many samples: one every hop, the first centred on sample 0.
std::int64_t toneMelFrames(std::int64_t samples);
// A tone preprocessor's prediction: the log-mel of the first "audio_length" samples of `audio` (of
// `sampleCount`, the frames past them silence) as `featureName` [1, 128, F] float32 and
// "mel_length" [1] int32. ModelError (invalidInput) for a length outside the audio.
std::map<std::string, ml::FeatureValue>
toneMelPrediction(const ml::MultiArray& audio, std::int64_t sampleCount, const ml::FeatureProvider& inputs,
                  const ml::PredictionOptions& options, const std::string& featureName,
                  ToneOutputPool& outputs, ToneDftPool& transforms);
// Log-mel [bands][frames] of the valid samples (25 ms Hann windows every 10 ms); frames from
// validFrames on are silence.
std::vector<float> toneLogMel(ToneDftPool& pool, const std::vector<float>& samples, std::int64_t frames,
                              std::int64_t validFrames);

// Which tone of the table each valid mel frame of [1, 128, F] features sounds: a frame sounds a tone when its
// loudest tone band holds at least half of the tone bands' power, is within 20 dB of the loudest
// frame and above a tone of amplitude 0.01.
// The second loudest tone band is kept too: a tone sounding under the loudest one (a misread
// character) shows there.
struct ToneFrames {
    std::vector<std::size_t> loudest; // position in the table of the loudest tone band
    std::vector<double> power;        // that band's power
    std::vector<double> share;        // its share of the tone bands' power
    std::vector<std::size_t> second;  // the second loudest tone band, its power and share
    std::vector<double> secondPower;
    std::vector<double> secondShare;
    double floor = 0; // the least power that sounds
    bool sounds(std::size_t frame) const;
};
ToneFrames detectToneFrames(const ml::MultiArray& mel, std::int64_t validFrames,
                            ToneTable table = ToneTable::standard);

// A tone heard: a run of at least 4 frames sounding the same tone. It starts where it first
// reaches half its peak power; its clarity is the mean share of the frames from there on that do.
// A tone sounding under it is its companion: the second loudest band of most of those frames,
// above the detection floor at its peak, with a mean share of at least toneCompanionShare there.
inline constexpr double toneCompanionShare = 0.07; // a tone alone leaks up to about 0.03
struct ToneSound {
    std::size_t tone;
    std::int64_t firstFrame; // the run of frames sounding it, [firstFrame, endFrame)
    std::int64_t endFrame;
    std::int64_t onsetFrame;
    double peakPower;
    float clarity;
    std::optional<std::size_t> companion{};
    double companionShare = 0; // its mean share of the tone bands' power
};
std::vector<ToneSound> toneSounds(const ToneFrames& frames);

} // namespace platform::sim::detail
