/*
 * Turns audio into log-mel features, finds the tones in such features, and decides which tone
 * model opens a marked bundle. On the signal side, toneMelPrediction passes the valid samples to
 * toneLogMel; detectToneFrames later undoes the logarithm and ranks a tone table's bands in each
 * frame, and toneSounds joins those frames into sounds. On the bundle side, "coremldata.bin" names
 * a family, and one dispatcher per bundle name picks the factory registered for it. The mel tables
 * are shared and constant, while the family table and both pools are each guarded by a mutex.
 */
#include "platform/sim/ToneFeatures.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim::detail {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// The loudest band must hold at least half of the power of all the table's bands, so broadband
// noise spread over many bands does not count as a tone however strong it is.
constexpr double toneMinimumShare = 0.5;
// In power, not amplitude: a frame below a hundredth of the loudest one's power is taken as
// silence.
constexpr double toneRelativeFloor = 0.01;
// Amplitude of a sine wave below which nothing counts, even when the whole recording is quiet;
// detectToneFrames turns it into a power.
constexpr double toneQuietestAmplitude = 0.01;
// Shorter runs are dropped by toneSounds, such as a brief flicker between two bands.
constexpr int toneMinimumFrames = 4;
// Fraction of a sound's top power from which a frame counts as clear; the first such frame is the
// onset.
constexpr double toneOnsetFraction = 0.5;

// The fixed tables of the mel front end, built once.
struct ToneMelTables {
    std::vector<float> window; // symmetric Hann of the window length
    // The non-zero weights of one triangle, for consecutive transform bins from firstBin on; the
    // bins outside weigh nothing and are not stored.
    struct Band {
        int firstBin;
        std::vector<float> weights;
    };
    std::vector<Band> bands;
    // A steady sine of amplitude A centred on a bin reaches a magnitude of about A × windowSum / 2
    // there, which is how detectToneFrames gets its absolute floor.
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
            // The lowest band has no neighbour below it, so its triangle rises from 0 Hz.
            const double low = b == 0 ? 0.0 : tones::bandCentreFrequency(b - 1);
            const double centre = tones::bandCentreFrequency(b);
            const double high = tones::bandCentreFrequency(b + 1);
            Band band{-1, {}};
            for (int j = 0; j < bins; ++j) {
                const double f = j * binHz;
                // The lower of the rising and the falling slope, cut at 0. With low 100, centre
                // 200 and high 400, 150 Hz gives min(0.5, 1.25) = 0.5, 300 Hz gives min(2, 0.5) =
                // 0.5, and 450 Hz gives -0.25, hence 0.
                const double weight =
                    std::max(0.0, std::min((f - low) / (centre - low), (high - f) / (high - centre)));
                if (weight <= 0) {
                    // A triangle is one unbroken run of bins, so the first zero after it ends the
                    // search.
                    if (band.firstBin >= 0) break;
                    continue;
                }
                if (band.firstBin < 0) band.firstBin = j;
                band.weights.push_back(static_cast<float>(weight));
            }
            // A triangle so narrow that it falls between two bins has no weights: its energy stays
            // 0, and the index is only kept from being negative.
            if (band.firstBin < 0) band.firstBin = 0;
            bands.push_back(std::move(band));
        }
    }
};

const ToneMelTables& toneMelTables() {
    // The language makes the first call build the tables exactly once even when several threads
    // arrive together; being constant afterwards, they are read without a lock.
    static const ToneMelTables tables;
    return tables;
}

} // namespace

// The first line must equal the marker exactly. A file that is missing or cannot be read leaves
// the line empty and goes through the same comparison.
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

// The order matters to the readers: checkToneMarker looks at the first line only, while
// toneBundleFamily searches for the line beginning with "family ".
std::string toneMarkerLines(std::string_view bundle, std::string_view family) {
    std::string lines;
    lines.append(toneBundleMarker)
        .append("\n")
        .append(bundle)
        .append("\nfamily ")
        .append(family)
        .append("\n");
    return lines;
}

// The bundle's own folder name goes into the marker, so the path must end in that name and not in
// a slash, which would leave filename() empty.
void writeToneBundle(const fs::path& bundle, std::string_view family) {
    if (!system::createPrivateDirectories(bundle))
        throw std::runtime_error("could not create " + bundle.string());
    if (!system::writeFileAtomically(bundle / "coremldata.bin",
                                     toneMarkerLines(bundle.filename().string(), family), 0600))
        throw std::runtime_error("could not write " + (bundle / "coremldata.bin").string());
}

// The first line with the prefix wins and the rest of it is the family, taken as it stands. A
// missing file and a file without such a line both give nullopt, so callers check the marker first
// to tell them apart.
std::optional<std::string> toneBundleFamily(const fs::path& bundle) {
    constexpr std::string_view prefix = "family ";
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return std::nullopt;
}

// Passes a bundle on three conditions: it has the marker, and it names this very family, or it
// names none and unnamedTaken allows that. A wrong name is refused whatever unnamedTaken says.
void checkToneFamily(const fs::path& bundle, std::string_view family, bool unnamedTaken) {
    checkToneMarker(bundle);
    const std::optional<std::string> named = toneBundleFamily(bundle);
    if (!named && unnamedTaken) return;
    if (!named)
        throw ModelError(ModelErrorKind::openFailed,
                         bundle.filename().string() + " is a tone model that names no family");
    if (*named != family)
        throw ModelError(ModelErrorKind::openFailed,
                         bundle.filename().string() + " is a tone model of the \"" + *named +
                             "\" family, not of the \"" + std::string(family) + "\" one");
}

namespace {

struct ToneFamilyMember {
    std::uint64_t id;
    std::string family;
    ml::ModelFactory factory;
};
// All families that share one bundle name. They also share one runtime registration, which lives
// as long as the entry and is destroyed with it.
struct ToneFamilyName {
    std::vector<ToneFamilyMember> members;
    std::unique_ptr<ml::ScopedModelRegistration> runtime;
};
struct ToneFamilyTable {
    std::mutex mutex;
    // Starts at 1 because an id of 0 marks a ToneFamilyRegistration that holds nothing.
    std::uint64_t nextId = 1;
    std::map<std::string, ToneFamilyName, std::less<>> names;
};
ToneFamilyTable& toneFamilyTable() {
    static ToneFamilyTable table;
    return table;
}

// Captures only the bundle name and looks the family up at each opening, so families added or
// released later take effect without registering with the runtime again.
ml::ModelFactory toneFamilyDispatcher(std::string bundleName) {
    return
        [bundleName](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>& configuration) {
            checkToneMarker(bundle);
            const std::optional<std::string> family = toneBundleFamily(bundle);
            if (!family)
                throw ModelError(ModelErrorKind::openFailed,
                                 bundle.filename().string() + " is a tone model that names no family");
            // Copied under the lock and called after it, so a member released meanwhile does not
            // take the factory away from an opening already under way.
            ml::ModelFactory factory;
            {
                ToneFamilyTable& table = toneFamilyTable();
                std::lock_guard lock(table.mutex);
                // The loop does not stop at a match: of two registrations for the same family the
                // later one is used, and once it is released the earlier one serves again.
                if (auto name = table.names.find(bundleName); name != table.names.end())
                    for (const ToneFamilyMember& member : name->second.members)
                        if (member.family == *family) factory = member.factory;
            }
            if (!factory)
                throw ModelError(ModelErrorKind::openFailed, bundle.filename().string() +
                                                                 " is a tone model of the \"" + *family +
                                                                 "\" family, which has no tone models here");
            // Outside the lock: a factory may take its time reading the bundle.
            return factory(bundle, configuration);
        };
}

} // namespace

ToneFamilyRegistration::ToneFamilyRegistration(std::string bundleName, std::string family,
                                               ml::ModelFactory factory)
    : bundleName_(std::move(bundleName)) {
    ToneFamilyTable& table = toneFamilyTable();
    // Held through the calls to the runtime below. The mutex is not recursive, so nothing those
    // calls run on this thread may register, release or dispatch a tone model.
    std::lock_guard lock(table.mutex);
    id_ = table.nextId++;
    ToneFamilyName& name = table.names[bundleName_];
    name.members.push_back({id_, std::move(family), std::move(factory)});
    // Again after a reset of the process context, which forgets the runtime's registrations.
    if (!name.runtime || !ml::ModelRuntime::shared().hasImplementation(bundleName_))
        name.runtime =
            std::make_unique<ml::ScopedModelRegistration>(bundleName_, toneFamilyDispatcher(bundleName_));
}

// The source's id becomes 0, so its destructor releases nothing and the member is removed just
// once, by the new owner.
ToneFamilyRegistration::ToneFamilyRegistration(ToneFamilyRegistration&& other) noexcept
    : bundleName_(std::move(other.bundleName_)), id_(std::exchange(other.id_, 0)) {}

ToneFamilyRegistration& ToneFamilyRegistration::operator=(ToneFamilyRegistration&& other) noexcept {
    if (this != &other) {
        // Our own member goes first; overwriting the id without this would leave it in the table
        // with nobody to remove it.
        release();
        bundleName_ = std::move(other.bundleName_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ToneFamilyRegistration::~ToneFamilyRegistration() { release(); }

// Does nothing for an id of 0, and sets the id to 0, so a repeated call is harmless. Only the
// member with this id goes, even if another has the same family; when the last one goes, the entry
// and its runtime registration go too.
void ToneFamilyRegistration::release() noexcept {
    if (id_ == 0) return;
    ToneFamilyTable& table = toneFamilyTable();
    std::lock_guard lock(table.mutex);
    const std::uint64_t id = std::exchange(id_, 0);
    auto name = table.names.find(bundleName_);
    if (name == table.names.end()) return;
    std::erase_if(name->second.members, [&](const ToneFamilyMember& member) { return member.id == id; });
    if (name->second.members.empty()) table.names.erase(name);
}

ml::FeatureDescription toneArrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                        MultiArrayDataType type) {
    return ml::FeatureDescription{name, ml::FeatureType::multiArray,
                                  ml::MultiArrayConstraint{std::move(shape), type}};
}

// An absent input and one that is not a multi-array end in the same invalidInput error, so the
// result is never null.
std::shared_ptr<MultiArray> toneInput(const ml::FeatureProvider& inputs, const std::string& name) {
    std::optional<FeatureValue> value = inputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw ModelError(ModelErrorKind::invalidInput, "missing input \"" + name + "\"");
    return value->multiArrayValue();
}

std::int64_t toneScalar(const MultiArray& array) {
    if (array.count() < 1) throw ModelError(ModelErrorKind::invalidInput, "an empty length input");
    // Drops any fraction toward zero, so a length given as 12.7 counts as 12.
    return static_cast<std::int64_t>(array.value(std::int64_t{0}));
}

// Only such arrays can be copied as one plain block of floats; the others go element by element
// through the accessors, which heed type and layout.
bool toneDenseFloat(const MultiArray& array) {
    return array.dataType() == MultiArrayDataType::float32 && array.isDense();
}

// `values` must hold exactly as many elements as the array: the block copy writes them all without
// a check, and the loop reads one for each array element.
void toneStore(MultiArray& array, const std::vector<float>& values) {
    if (toneDenseFloat(array)) {
        std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
}

// The first `count` elements, in linear order. The caller must see to it that count is neither
// negative nor above the array's size, as toneMelPrediction does.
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

std::shared_ptr<MultiArray> ToneOutputPool::take(std::span<const std::int64_t> shape,
                                                 MultiArrayDataType type) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model the fence the reuse relies on: its build makes each anew.
    return MultiArray::make(std::vector<std::int64_t>(shape.begin(), shape.end()), type);
#endif
    {
        std::lock_guard lock(mutex_);
        // A use count of 1 means that only the pool still holds the array. As the copy is handed
        // out under the lock, two callers cannot get the same one. It still has its old contents,
        // so the taker must write every element.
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
    // The lock was not held while the array was made, so the pool's size is looked at afresh. If
    // the pool is full and every array is in use, the new one is simply not kept.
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

// The shape is compared in place.
std::shared_ptr<MultiArray> toneOutput(const ml::PredictionOptions& options, const std::string& name,
                                       std::span<const std::int64_t> shape, MultiArrayDataType type,
                                       ToneOutputPool& pool) {
    // The caller's own array is used only when type and shape match exactly; otherwise the result
    // comes from the pool without an error, so callers must look at the returned feature, not at
    // their backing.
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

// Each running prediction has a setup to itself. One is created only when none is free, outside
// the lock, so the pool grows to the largest number in use at once.
std::unique_ptr<dsp::DftSetup> ToneDftPool::take() {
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

void ToneDftPool::give(std::unique_ptr<dsp::DftSetup> setup) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(setup));
}

// Frames are centred on multiples of the hop, the first on sample 0. Two hops of samples, or
// anything short of three, give 3 frames, and 0 samples still give 1.
std::int64_t toneMelFrames(std::int64_t samples) { return samples / tones::hopLength + 1; }

std::map<std::string, FeatureValue> toneMelPrediction(const MultiArray& audio, std::int64_t sampleCount,
                                                      const ml::FeatureProvider& inputs,
                                                      const ml::PredictionOptions& options,
                                                      const std::string& featureName, ToneOutputPool& outputs,
                                                      ToneDftPool& transforms) {
    const std::int64_t length = toneScalar(*toneInput(inputs, "audio_length"));
    if (length < 0 || length > sampleCount)
        throw ModelError(ModelErrorKind::invalidInput, "\"audio_length\" " + std::to_string(length) +
                                                           " is outside the audio's " +
                                                           std::to_string(sampleCount) + " samples");
    // Only the valid samples are read: the padding may hold anything.
    const std::vector<float> samples = toneLoad(audio, length);
    const std::int64_t frames = toneMelFrames(sampleCount);
    // An empty recording needs its own case, since toneMelFrames(0) is 1. The whole output then
    // stays at the silent level.
    const std::int64_t validFrames = length > 0 ? toneMelFrames(length) : 0;
    auto mel =
        toneOutput(options, featureName, {1, tones::melBands, frames}, MultiArrayDataType::float32, outputs);
    // The shape follows the full buffer and only the content follows "audio_length", so the output
    // size stays the same for short audio.
    toneStore(*mel, toneLogMel(transforms, samples, frames, validFrames));
    auto melLength = toneOutput(options, "mel_length", {1}, MultiArrayDataType::int32, outputs);
    melLength->setValue(std::int64_t{0}, static_cast<double>(validFrames));
    return {{featureName, FeatureValue::fromMultiArray(mel)},
            {"mel_length", FeatureValue::fromMultiArray(melLength)}};
}

// Two real frames go through one complex transform, one as its real and one as its imaginary part.
std::vector<float> toneLogMel(ToneDftPool& pool, const std::vector<float>& samples, std::int64_t frames,
                              std::int64_t validFrames) {
    const ToneMelTables& tables = toneMelTables();
    const auto frameCount = static_cast<std::size_t>(frames);
    // Stored band after band, each with all its frames. Frames from validFrames on keep this
    // value, the same as zero energy gives; validFrames must not exceed frames, or toMel would
    // write outside its band.
    std::vector<float> mel(static_cast<std::size_t>(tones::melBands) * frameCount, std::log(toneLogGuard));
    const auto valid = static_cast<std::int64_t>(samples.size());
    constexpr int n = tones::fftLength;
    constexpr int bins = n / 2 + 1;
    std::vector<float> re(n), im(n), outRe(n), outIm(n), powerA(bins), powerB(bins);

    auto fill = [&](std::vector<float>& into, std::int64_t frame) {
        std::fill(into.begin(), into.end(), 0.0f);
        if (frame < 0) return;
        // The window is centred on the frame's hop position, so the first frames reach before
        // sample 0 and the last ones past the end; those places stay 0. A negative frame asks for
        // silence throughout.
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

    // Comes back through give() at the end; if something throws before that, the setup is
    // destroyed and the pool makes another when needed.
    std::unique_ptr<dsp::DftSetup> dft = pool.take();
    for (std::int64_t m = 0; m < validFrames; m += 2) {
        const bool pair = m + 1 < validFrames;
        fill(re, m);
        // With an odd count the last frame goes alone: for 5 valid frames the pairs are 0 and 1, 2
        // and 3, then 4 with a silent partner whose power is not used.
        fill(im, pair ? m + 1 : -1);
        dft->forward(re, im, outRe, outIm);
        for (int k = 0; k < bins; ++k) {
            // A real signal's spectrum is conjugate-symmetric, so the bin and its mirror separate
            // the two frames. The modulo maps bin 0 to itself, where the formulas below give
            // outRe[0]² for the first frame and outIm[0]² for the second.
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

// Both tests are needed: the floor rejects quiet frames, in which one band may still lead by
// chance, and the share rejects loud ones without a clear leader. The floor is above 0, so a frame
// without power never passes.
bool ToneFrames::sounds(std::size_t frame) const {
    return power[frame] >= floor && share[frame] >= toneMinimumShare;
}

// The features must be logarithms taken with toneLogGuard, as toneLogMel writes them, and hold at
// least validFrames frames; a negative count gives none. The indices in loudest and second are
// positions in the table, not mel bands, and the shares compare the table's bands only.
ToneFrames detectToneFrames(const MultiArray& mel, std::int64_t validFrames, ToneTable table) {
    const std::span<const tones::Tone> bands = tones::toneTable(table);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(validFrames, 0));
    ToneFrames frames;
    frames.loudest.assign(count, 0);
    frames.power.assign(count, 0);
    frames.share.assign(count, 0);
    frames.second.assign(count, 0);
    frames.secondPower.assign(count, 0);
    frames.secondShare.assign(count, 0);
    double peak = 0;
    for (std::size_t m = 0; m < count; ++m) {
        double total = 0;
        for (std::size_t k = 0; k < bands.size(); ++k) {
            const std::int64_t index[] = {0, bands[k].melBand, static_cast<std::int64_t>(m)};
            // Undoes the logarithm and its guard; rounding could leave silence slightly negative,
            // hence the cut at 0.
            const double p = std::max(0.0, std::exp(mel.value(index)) - toneLogGuard);
            total += p;
            // Keeps the two strongest bands in one pass, the former leader moving to second.
            // Powers 2, 8, 5 end with 8 first and 5 second, shares 8/15 and 5/15. On a tie the
            // earlier band leads.
            if (p > frames.power[m]) {
                frames.secondPower[m] = frames.power[m];
                frames.second[m] = frames.loudest[m];
                frames.power[m] = p;
                frames.loudest[m] = k;
            } else if (p > frames.secondPower[m]) {
                frames.secondPower[m] = p;
                frames.second[m] = k;
            }
        }
        frames.share[m] = total > 0 ? frames.power[m] / total : 0;
        frames.secondShare[m] = total > 0 ? frames.secondPower[m] / total : 0;
        peak = std::max(peak, frames.power[m]);
    }
    const double quietest = std::pow(toneQuietestAmplitude * toneMelTables().windowSum / 2, 2);
    // One floor for all frames, known only after the loudest has been seen. A peak power of 400
    // puts it at 4, unless the absolute floor is higher.
    frames.floor = std::max(quietest, peak * toneRelativeFloor);
    return frames;
}

namespace {

// The band second loudest on most of the sound's clear frames, when it sounds above the floor with
// a clear share of its own.
void companionOf(const ToneFrames& frames, std::size_t onset, std::size_t end, double top, ToneSound& sound) {
    // Indexed by table position, so no tone table may have more than mostTableTones entries.
    std::array<int, tones::mostTableTones> votes{};
    int clearFrames = 0;
    for (std::size_t f = onset; f < end; ++f)
        if (frames.power[f] >= top * toneOnsetFraction) {
            ++votes[frames.second[f]];
            ++clearFrames;
        }
    const auto most = static_cast<std::size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
    // More than half of the clear frames must agree: of 10, 6 votes are enough and 5 are not.
    // Returning here leaves the sound's companion fields as they were.
    if (2 * votes[most] <= clearFrames) return;
    double share = 0, peak = 0;
    for (std::size_t f = onset; f < end; ++f)
        if (frames.power[f] >= top * toneOnsetFraction && frames.second[f] == most) {
            share += frames.secondShare[f];
            peak = std::max(peak, frames.secondPower[f]);
        }
    // The mean over the agreeing frames only. It cannot divide by 0: the onset frame is clear, so
    // the winner has at least one vote.
    share /= votes[most];
    // Also drops a band that was second without any power, as when only one band sounded and
    // `second` kept its initial 0.
    if (peak < frames.floor || share < toneCompanionShare) return;
    sound.companion = most;
    sound.companionShare = share;
}

} // namespace

// Cuts the frames into runs that sound with the same loudest band. Bands 3 3 3 3 3 7 7 give one
// sound of 5 frames for band 3, and the 2 frames of band 7 are too few. Different tones may follow
// each other directly, but a repeated tone needs a frame between that does not sound or has
// another leader.
std::vector<ToneSound> toneSounds(const ToneFrames& frames) {
    const std::size_t count = frames.power.size();
    std::vector<ToneSound> found;
    std::size_t m = 0;
    while (m < count) {
        if (!frames.sounds(m)) {
            ++m;
            continue;
        }
        std::size_t end = m;
        double top = 0;
        while (end < count && frames.sounds(end) && frames.loudest[end] == frames.loudest[m])
            top = std::max(top, frames.power[end++]);
        if (end - m >= static_cast<std::size_t>(toneMinimumFrames)) {
            // The onset skips a slow rise: powers 1, 3, 8, 10, 9 have a top of 10, so it is the
            // third frame. The search needs no bound, as the frame holding the top always ends it.
            std::size_t onset = m;
            while (frames.power[onset] < top * toneOnsetFraction) ++onset;
            double clear = 0;
            int clearFrames = 0;
            for (std::size_t f = onset; f < end; ++f)
                if (frames.power[f] >= top * toneOnsetFraction) {
                    clear += frames.share[f];
                    ++clearFrames;
                }
            // The start is the run's first frame and the end is one past its last; the share is
            // averaged over clear frames, so fading edges do not lower it.
            ToneSound sound{frames.loudest[m],
                            static_cast<std::int64_t>(m),
                            static_cast<std::int64_t>(end),
                            static_cast<std::int64_t>(onset),
                            top,
                            static_cast<float>(clear / clearFrames)};
            companionOf(frames, onset, end, top, sound);
            found.push_back(sound);
        }
        // The run holds at least frame m itself, so this always moves on, and the frame that broke
        // the run is looked at as a possible start of the next.
        m = end;
    }
    return found;
}

} // namespace platform::sim::detail
