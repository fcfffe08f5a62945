/*
 * Plays a speech recogniser's encoder and decoder whose "speech" is tones that spell text. The
 * encoder turns normalised mel features back into tone levels, finds the runs that are tones and
 * packs their alphabet indices into hidden states, a count followed by index + 1 per slot. The
 * decoder unpacks them and names one next token per call. Its object remembers nothing of the
 * text: the number of tones spelled so far travels in the first key cache, so a caller has to feed
 * each step's cache outputs into the next step, at the next position. Installing writes the
 * bundles and vocabulary, and opening a bundle goes through the factories registered at the end,
 * which read the decoder's cache type back from the installed marker.
 */
#include "platform/sim/ToneEncoderDecoderModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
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

// The line of a bundle's "coremldata.bin" that gives the data type of its caches and masks.
constexpr std::string_view cachePrefix = "cache ";

// The recogniser's fixed front-end settings, which the encoder's tone levels are worked out for.
constexpr double frontSampleRate = 16000;
constexpr int frontFft = 512;
constexpr double frontPreemphasis = 0.97;

// Detection: a frame sounds a tone when the tone's level (its band's energy over what a steady
// tone of amplitude 1 puts there) is at least half of all tones' levels, within 20 dB of the
// loudest frame and above a tone of amplitude 0.01; a tone is a run of 4 such frames or more.
constexpr double leastShare = 0.5;
constexpr double relativeFloor = 0.01;
constexpr double quietestLevel = 1e-4;
constexpr std::size_t leastFrames = 4;
// A share of the run's peak power, not of its amplitude, so the onset is the first frame within
// about 3 dB of the peak.
constexpr double onsetFraction = 0.5;
// Frames from a window's edge within which a tone counts as cut by it: more than the gap between
// a word's tones (40 ms), less than the gap between words (250 ms).
constexpr std::int64_t edgeFrames = 12;
// Element 0 of a hidden frame holds the number of tones in it, which leaves the rest of the width
// for the tones. The encoder writes this layout and the decoder's readTones relies on it.
constexpr std::int64_t slotsPerFrame = toneEncoderDecoderHiddenWidth - 1;
// Mel frames per encoder frame: an onset at mel frame 83 lands in encoder frame 83 / 8 = 10.
constexpr std::int64_t subsampling = 8;
// An exponent far above any tone's and below float overflow.
constexpr double mostExponent = 80;

// A cross-mask or self-mask entry at or above this is open (0), below it masked (-10000).
constexpr double openMask = -1;

// Position in this table is the letter number used in all token id arithmetic, so its order must
// stay a to z.
const std::array<std::string_view, 26>& letterPieces() {
    static const std::array<std::string_view, 26> letters = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                             "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                             "s", "t", "u", "v", "w", "x", "y", "z"};
    return letters;
}

// Alphabet positions: the word start, the letters, then ".", ",", "?".
constexpr std::size_t firstLetterTone = 1;
constexpr std::size_t firstPunctuationTone = 27;
// The range is half open: 1 to 26 are letters, 0 is the word start and 27 on is punctuation.
bool isLetter(std::size_t tone) { return tone >= firstLetterTone && tone < firstPunctuationTone; }
// Holds only for a tone that isLetter accepts; the word start would give -1 and shift an id into a
// neighbouring range.
int letterOf(std::size_t tone) { return static_cast<int>(tone - firstLetterTone); }

// Spells a byte as a byte-fallback piece: 46 has the high digit 2 and the low digit 14, giving
// "<0x2E>". The value must be below 256, or the first digit would index past the table.
std::string byteName(unsigned byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("<0x") + hex[byte >> 4] + hex[byte & 15] + ">";
}

// The cast to unsigned char comes before the addition because plain char may be signed, and a
// negative character would fall below the byte range.
int byteToken(char character) { return toneEncoderDecoderByteBase + static_cast<unsigned char>(character); }

// Builds the id to piece map: the control tokens at scattered ids, then the pieces that spell
// text, computed from their base ids. Ids with no piece are simply absent.
std::map<int, std::string> makeVocabulary() {
    std::map<int, std::string> vocabulary = {{0, "<unk>"},
                                             {1, "<|nospeech|>"},
                                             {2, "<pad>"},
                                             {3, "<|endoftext|>"},
                                             {4, "<|startoftranscript|>"},
                                             {5, "<|pnc|>"},
                                             {7, "<|startofcontext|>"},
                                             {9, "<|noitn|>"},
                                             {11, "<|notimestamp|>"},
                                             {13, "<|nodiarize|>"},
                                             {16, "<|emo:undefined|>"},
                                             {62, "<|en|>"},
                                             {69, "<|fr|>"},
                                             {76, "<|de|>"},
                                             {169, "<|es|>"},
                                             {97, "<|it|>"},
                                             {149, "<|pt|>"},
                                             {60, "<|nl|>"},
                                             {148, "<|pl|>"},
                                             {77, "<|el|>"},
                                             {28, "<|ar|>"},
                                             {98, "<|ja|>"},
                                             {50, "<|zh|>"},
                                             {194, "<|vi|>"},
                                             {110, "<|ko|>"},
                                             {toneEncoderDecoderWordStartToken, "\u2581"}};
    for (char punctuation : {'.', ',', '?'})
        vocabulary[byteToken(punctuation)] = byteName(static_cast<unsigned char>(punctuation));
    const auto& letters = letterPieces();
    for (int i = 0; i < 26; ++i) {
        const std::string first(letters[static_cast<std::size_t>(i)]);
        vocabulary[toneEncoderDecoderLetterBase + i] = first;
        vocabulary[toneEncoderDecoderWordLetterBase + i] = "\u2581" + first;
        // Pairs are numbered row by row, 26 to a first letter: "ca" has i = 2 and j = 0, so it
        // sits at offset 52 in both pair ranges. Each range takes 676 ids, and an overlap with
        // another would silently replace pieces, as these are plain map assignments.
        for (int j = 0; j < 26; ++j) {
            const std::string pair = first + std::string(letters[static_cast<std::size_t>(j)]);
            vocabulary[toneEncoderDecoderPairBase + 26 * i + j] = pair;
            vocabulary[toneEncoderDecoderWordPairBase + 26 * i + j] = "\u2581" + pair;
        }
    }
    return vocabulary;
}

// Each token's tones, indexed by id.
std::vector<std::vector<std::size_t>> makeTokenTones() {
    // Ids that are not set below keep an empty list, so control tokens spell nothing and leave the
    // decoder's count where it was. Each list must match what toneEncoderDecoderNextToken consumes
    // for that id, or the decoder would skip or repeat tones.
    std::vector<std::vector<std::size_t>> tonesOf(static_cast<std::size_t>(toneEncoderDecoderVocabSize));
    auto set = [&](int id, std::vector<std::size_t> spelled) {
        tonesOf[static_cast<std::size_t>(id)] = spelled;
    };
    set(toneEncoderDecoderWordStartToken, {tones::wordStartTone});
    // The lookup result is dereferenced unchecked, so these three characters have to be in the
    // tone alphabet.
    for (char punctuation : {'.', ',', '?'})
        set(byteToken(punctuation), {*tones::toneIndexOfCharacter(punctuation)});
    for (std::size_t i = 0; i < 26; ++i) {
        const std::size_t a = firstLetterTone + i;
        set(toneEncoderDecoderLetterBase + static_cast<int>(i), {a});
        set(toneEncoderDecoderWordLetterBase + static_cast<int>(i), {tones::wordStartTone, a});
        for (std::size_t j = 0; j < 26; ++j) {
            const std::size_t b = firstLetterTone + j;
            const int pair = static_cast<int>(26 * i + j);
            set(toneEncoderDecoderPairBase + pair, {a, b});
            set(toneEncoderDecoderWordPairBase + pair, {tones::wordStartTone, a, b});
        }
    }
    return tonesOf;
}

const std::vector<std::vector<std::size_t>>& tokenTones() {
    // Built on first use and then shared; a function-local static is initialised once even when
    // several threads arrive together.
    static const std::vector<std::vector<std::size_t>> table = makeTokenTones();
    return table;
}

// What a steady tone of amplitude 1 at each tone's frequency puts into its own band through the
// front end (pre-emphasis, the 512-point Hann window, |X|^2, the area-normalised Slaney bank),
// averaged over two phases so that the phase does not matter.
std::array<double, tones::toneCount> makeToneGains() {
    // The melBands + 2 band edges are evenly spaced in mel from 0 to half the sample rate, so band
    // b rises from point b, peaks at b + 1 and ends at b + 2.
    const double melMax = tones::melOfFrequency(frontSampleRate / 2);
    auto pointHz = [&](int point) { return tones::frequencyOfMel(melMax * point / (tones::melBands + 1)); };
    std::array<double, tones::toneCount> gains{};
    std::vector<double> frame(frontFft);
    for (std::size_t k = 0; k < tones::toneCount; ++k) {
        const tones::Tone& tone = tones::alphabet()[k];
        const double left = pointHz(tone.melBand), centre = pointHz(tone.melBand + 1),
                     right = pointHz(tone.melBand + 2);
        // Scales the triangle to unit area, so its peak weight is 2 / (right - left). The small
        // lower bound keeps a zero width from dividing by zero.
        const double area = 2 / std::max(right - left, 1e-10);
        double gain = 0;
        // Phases a quarter turn apart give a cosine and a sine; averaging their powers cancels the
        // part that depends on where the window falls on the wave.
        for (double phase : {0.0, std::numbers::pi / 2}) {
            auto sample = [&](int n) {
                return std::cos(2 * std::numbers::pi * tone.frequency * n / frontSampleRate + phase);
            };
            for (int n = 0; n < frontFft; ++n) {
                const double window = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (frontFft - 1)));
                // At n = 0 the pre-emphasis needs sample -1. The wave is computed rather than
                // stored, so that sample exists and the frame looks like the middle of a steady
                // tone, with no starting step.
                frame[static_cast<std::size_t>(n)] = (sample(n) - frontPreemphasis * sample(n - 1)) * window;
            }
            for (int bin = 0; bin <= frontFft / 2; ++bin) {
                const double f = frontSampleRate * bin / frontFft;
                // Bins lie 16000 / 512 = 31.25 Hz apart and few fall in one band, so the transform
                // is summed directly for those alone. At least one bin must lie strictly inside
                // each tone's band: otherwise the gain stays 0, and hearTones divides by it.
                if (f < left || f > right) continue;
                const double weight = area * (f <= centre ? (f - left) / std::max(centre - left, 1e-10)
                                                          : (right - f) / std::max(right - centre, 1e-10));
                std::complex<double> sum = 0;
                for (int n = 0; n < frontFft; ++n)
                    sum += frame[static_cast<std::size_t>(n)] *
                           std::polar(1.0, -2 * std::numbers::pi * bin * n / frontFft);
                gain += weight * std::norm(sum) / 2;
            }
        }
        gains[k] = gain;
    }
    return gains;
}

const std::array<double, tones::toneCount>& toneGains() {
    // The sums behind the gains are slow and depend on constants only, so they are worked out once
    // per process.
    static const std::array<double, tones::toneCount> gains = makeToneGains();
    return gains;
}

// A tone heard, with the frames it sounds [first, end) and the frame it reaches half its peak.
struct Heard {
    // An index into the tone alphabet, not yet raised by one as in the hidden states.
    std::size_t tone;
    std::int64_t first;
    // One past the last sounding frame. Together with the first frame it serves only to tell
    // whether a window edge cut the tone.
    std::int64_t end;
    // The frame that places the tone in the encoder's output. It lies from first up to, but not
    // including, end.
    std::int64_t onset;
};

// The tones sounding in the first `valid` frames of normalised features. Each tone band's
// normalised values are a mean subtraction scaled by about the epsilon; its quietest frame sits at
// about ln(guard), so the band's energy comes back from the difference to it.
std::vector<Heard> hearTones(const MultiArray& features, std::int64_t valid) {
    // The caller has clamped this to between 0 and the mel length; with 0 every loop below is
    // skipped and nothing is heard.
    const auto frames = static_cast<std::size_t>(valid);
    std::vector<std::vector<double>> level(tones::toneCount, std::vector<double>(frames, 0.0));
    // Dense float features are read through a pointer, bands as rows and frames as columns; any
    // other layout or type goes through the slower element access.
    const bool dense = detail::toneDenseFloat(features);
    const float* data = dense ? static_cast<const float*>(features.dataPointer()) : nullptr;
    for (std::size_t k = 0; k < tones::toneCount; ++k) {
        const std::int64_t band = tones::alphabet()[k].melBand;
        std::vector<double> values(frames);
        for (std::size_t t = 0; t < frames; ++t) {
            const auto frame = static_cast<std::int64_t>(t);
            values[t] =
                dense ? data[band * toneEncoderDecoderMelFrames + frame] : features.value({0, band, frame});
            // A NaN has no order and would upset the minimum and the median below. Zero stands in
            // for it, being the mean of a mean-subtracted band.
            if (!std::isfinite(values[t])) values[t] = 0;
        }
        // With no frames there is no minimum to dereference and no median.
        if (values.empty()) continue;
        // The reference point for the whole band: the unknown mean drops out of the difference to
        // it, so only the scale has to be undone.
        const double quietest = *std::min_element(values.begin(), values.end());
        // A band sounds its tone in far fewer than half of the frames: its median is its noise,
        // which is taken off.
        std::vector<double> sorted = values;
        // Only the middle element is needed, so a full sort is avoided. For 10 frames it is index
        // 5, the upper of the two middle values. The work is done on a copy because the frame
        // order of the values is still needed.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(frames / 2),
                         sorted.end());
        const double scale = static_cast<double>(toneEncoderDecoderCmvnEpsilon);
        // Undoes the log: with energy e and guard g, ln((e + g) / g) is the scaled difference, so
        // expm1 of it gives e / g. The cap keeps the exponential finite for extreme input.
        const double noise = std::expm1(std::min(mostExponent, (sorted[frames / 2] - quietest) * scale));
        for (std::size_t t = 0; t < frames; ++t) {
            const double above = std::expm1(std::min(mostExponent, (values[t] - quietest) * scale));
            // If a frame stands 1000 guards above the quietest one and the median 3, 997 guards
            // remain, and dividing by the gain turns them into a level where amplitude 1 is about
            // 1. Frames below the median are held at 0 so that no negative level distorts the
            // total.
            level[k][t] = toneEncoderDecoderLogZeroGuard * std::max(0.0, above - noise) / toneGains()[k];
        }
    }

    std::vector<std::size_t> loudest(frames, 0);
    std::vector<double> power(frames, 0.0), share(frames, 0.0);
    double peak = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        double total = 0;
        for (std::size_t k = 0; k < tones::toneCount; ++k) {
            total += level[k][t];
            // The strict comparison lets the lower alphabet index win a tie, and leaves a silent
            // frame with power 0 and tone 0, which the floor then rejects.
            if (level[k][t] > power[t]) {
                power[t] = level[k][t];
                loudest[t] = k;
            }
        }
        share[t] = total > 0 ? power[t] / total : 0;
        peak = std::max(peak, power[t]);
    }
    // The higher of the two limits counts: a peak of 1 gives 0.01, while a peak of 0.005 would
    // give 0.00005 and is raised to 0.0001. Silence therefore sounds nothing, however quiet the
    // whole window is.
    const double floor = std::max(quietestLevel, peak * relativeFloor);
    auto sounds = [&](std::size_t t) { return power[t] >= floor && share[t] >= leastShare; };

    std::vector<Heard> heard;
    std::size_t t = 0;
    while (t < frames) {
        if (!sounds(t)) {
            ++t;
            continue;
        }
        // The first frame always matches itself, so the run holds at least one frame and the outer
        // loop moves on. A change of loudest tone ends a run without a gap, but two equal tones
        // need a frame that does not sound between them, or they count as one.
        std::size_t end = t;
        double top = 0;
        while (end < frames && sounds(end) && loudest[end] == loudest[t]) top = std::max(top, power[end++]);
        if (end - t >= leastFrames) {
            // This search needs no bound: the frame that gave the peak lies in the run and meets
            // the condition.
            std::size_t onset = t;
            while (power[onset] < top * onsetFraction) ++onset;
            heard.push_back({loudest[t], static_cast<std::int64_t>(t), static_cast<std::int64_t>(end),
                             static_cast<std::int64_t>(onset)});
        }
        // Runs shorter than the least length are passed over as a whole, not joined to what
        // follows.
        t = end;
    }

    // A word cut by an edge is left out: at the start the tones before the first word start, at
    // the end the tones from the last word start on.
    if (!heard.empty() && heard.front().first < edgeFrames) {
        // If the first tone is itself a word start nothing goes, even close to the edge. If there
        // is no word start at all, the search returns the end and everything goes.
        auto start = std::find_if(heard.begin(), heard.end(),
                                  [](const Heard& h) { return h.tone == tones::wordStartTone; });
        heard.erase(heard.begin(), start);
    }
    if (!heard.empty() && heard.back().end > valid - edgeFrames) {
        // Searching backwards gives a reverse iterator whose base is one past the element found,
        // hence the step back, so the word start is erased along with its letters. With valid =
        // 1000, this happens when the last tone ends after frame 988.
        auto start = std::find_if(heard.rbegin(), heard.rend(),
                                  [](const Heard& h) { return h.tone == tones::wordStartTone; });
        heard.erase(start == heard.rend() ? heard.begin() : std::prev(start.base()), heard.end());
    }
    return heard;
}

// A count or id carried in an element; anything that is not a whole number in range counts as -1.
std::int64_t wholeValue(double value) {
    // The range is tested before the cast, as converting a NaN or an out-of-range double to an
    // integer is undefined. A fraction within range is cut off, so 2.7 gives 2.
    if (!std::isfinite(value) || value < 0 || value > 1e9) return -1;
    return static_cast<std::int64_t>(value);
}

std::string cacheName(const char* kind, std::int64_t layer) {
    return std::string(kind) + std::to_string(layer);
}

// The caches' input names, k_cache_0 … k_cache_7 then v_cache_0 … v_cache_7.
const std::vector<std::string>& cacheNames() {
    // The order matters: k_cache_0 has to stay first, because the decoder keeps its count in entry
    // 0 of this list.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const char* kind : {"k_cache_", "v_cache_"})
            for (std::int64_t layer = 0; layer < toneEncoderDecoderLayers; ++layer)
                out.push_back(cacheName(kind, layer));
        return out;
    }();
    return names;
}
const std::vector<std::string>& cacheOutputNames() {
    // Derived from the input names so that entry i here is always the output of cache input i;
    // predict pairs them by index.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const std::string& name : cacheNames()) out.push_back(name + "_out");
        return out;
    }();
    return names;
}

// Dimension 2 is the token position, which is why the decoder's count is addressed as {0, 0,
// position, 0}.
const std::vector<std::int64_t>& cacheShape() {
    static const std::vector<std::int64_t> shape = {1, toneEncoderDecoderHeads, toneEncoderDecoderMaxSeqLen,
                                                    toneEncoderDecoderHeadDim};
    return shape;
}
const std::vector<std::int64_t>& hiddenShape() {
    static const std::vector<std::int64_t> shape = {1, toneEncoderDecoderEncoderFrames,
                                                    toneEncoderDecoderHiddenWidth};
    return shape;
}

std::size_t elementBytes(MultiArrayDataType type) {
    switch (type) {
    case MultiArrayDataType::float16: return 2;
    case MultiArrayDataType::float32:
    case MultiArrayDataType::int32: return 4;
    case MultiArrayDataType::float64: return 8;
    }
    // Reached only by a value outside the enumeration; copyCache takes 0 as a reason to copy
    // element by element.
    return 0;
}

void copyCache(const MultiArray& from, MultiArray& to) {
    // An output may be backed by the very array that came in. It then already holds the values,
    // and memcpy must not be given overlapping ranges.
    if (&from == &to) return;
    // A byte copy is right only when both arrays have the same type and no gaps between elements;
    // otherwise copyValues does the work.
    if (from.dataType() == to.dataType() && from.isDense() && to.isDense() &&
        elementBytes(from.dataType()) > 0) {
        std::memcpy(to.dataPointer(), from.dataPointer(),
                    static_cast<std::size_t>(from.count()) * elementBytes(from.dataType()));
        return;
    }
    ml::copyValues(from, to);
}

// Reduces a window of features to a list of tones placed in time. Each tone goes into the encoder
// frame of its onset, in the order heard, so a decoder reading frames and slots in sequence gets
// the text's order back.
class ToneEncoderDecoderEncoder final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["input_features"] = detail::toneArrayFeature(
            "input_features", {1, tones::melBands, toneEncoderDecoderMelFrames}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["feature_length"] =
            detail::toneArrayFeature("feature_length", {1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["hidden_states"] =
            detail::toneArrayFeature("hidden_states", hiddenShape(), MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> features = detail::toneInput(inputs, "input_features");
        // A length beyond the window, or a negative one, is pulled into range, since hearTones
        // indexes the features by it without further checks.
        const std::int64_t length = std::clamp<std::int64_t>(
            detail::toneScalar(*detail::toneInput(inputs, "feature_length")), 0, toneEncoderDecoderMelFrames);
        std::vector<float> hidden(
            static_cast<std::size_t>(toneEncoderDecoderEncoderFrames * toneEncoderDecoderHiddenWidth), 0.0f);
        for (const Heard& tone : hearTones(*features, length)) {
            const auto frame = static_cast<std::size_t>(tone.onset / subsampling);
            // A reference to the frame's own count element, so adding to it below updates the
            // output. For two tones with onsets 83 and 87, frame 10 ends up with count 2 and the
            // tones in slots 1 and 2.
            float& count = hidden[frame * toneEncoderDecoderHiddenWidth];
            if (count >= static_cast<float>(slotsPerFrame)) continue; // tones 160 ms apart never fill it
            // Stored one higher than the index, so that a slot left at 0 cannot be taken for tone
            // 0, the word start.
            hidden[frame * toneEncoderDecoderHiddenWidth + 1 + static_cast<std::size_t>(count)] =
                static_cast<float>(tone.tone + 1);
            count += 1;
        }
        auto out = detail::toneOutput(options, "hidden_states", hiddenShape(), MultiArrayDataType::float32,
                                      outputs_);
        detail::toneStore(*out, hidden);
        return {{"hidden_states", FeatureValue::fromMultiArray(out)}};
    }

  private:
    // Mutable because predict is const yet has to pass the pool on to obtain its output arrays.
    mutable detail::ToneOutputPool outputs_;
};

// Takes one token per call and scores the one that should follow. The two bundle variants share
// this code and differ only in the self-mask shape they declare, since predict reads a mask of
// either length.
class ToneEncoderDecoderDecoder final : public ml::ModelImplementation {
  public:
    ToneEncoderDecoderDecoder(MultiArrayDataType cacheType, bool staticSelfMask)
        : cacheType_(cacheType), staticSelfMask_(staticSelfMask) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        auto input = [&](const std::string& name, std::vector<std::int64_t> shape, MultiArrayDataType type) {
            description.inputDescriptionsByName[name] =
                detail::toneArrayFeature(name, std::move(shape), type);
        };
        input("input_id", {1, 1}, MultiArrayDataType::int32);
        input("position_id", {1, 1}, MultiArrayDataType::int32);
        input("encoder_hidden_states", hiddenShape(), MultiArrayDataType::float32);
        input("cross_attention_mask", {1, 1, 1, toneEncoderDecoderEncoderFrames}, cacheType_);
        // The v1 mask grows by one position a step: any shape.
        input("attention_mask",
              staticSelfMask_ ? std::vector<std::int64_t>{1, 1, 1, toneEncoderDecoderMaxSeqLen}
                              : std::vector<std::int64_t>{},
              cacheType_);
        // All caches are declared and required, although only the first carries anything that
        // predict uses; the others are copied through.
        for (const std::string& name : cacheNames()) input(name, cacheShape(), cacheType_);
        description.outputDescriptionsByName["logits"] = detail::toneArrayFeature(
            "logits", {1, 1, toneEncoderDecoderVocabSize}, MultiArrayDataType::float32);
        for (const std::string& name : cacheOutputNames())
            description.outputDescriptionsByName[name] =
                detail::toneArrayFeature(name, cacheShape(), cacheType_);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::int64_t token = detail::toneScalar(*detail::toneInput(inputs, "input_id"));
        const std::int64_t position = detail::toneScalar(*detail::toneInput(inputs, "position_id"));
        // The position indexes the cache when the count is written further down, so it is checked
        // before anything else is read or written.
        if (position < 0 || position >= toneEncoderDecoderMaxSeqLen)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"position_id\" " + std::to_string(position) + " is outside the " +
                                 std::to_string(toneEncoderDecoderMaxSeqLen) + " cache positions");
        const std::vector<std::size_t> heard = readTones(inputs);

        // Everything is read before anything is written: an output may be backed by its input.
        std::vector<std::shared_ptr<MultiArray>> caches;
        for (const std::string& name : cacheNames()) caches.push_back(detail::toneInput(inputs, name));
        // The count restarts from 0 at position 0, or when the previous position is masked. An
        // unusable cache value, which reads as -1, is also raised to 0.
        std::int64_t spelled = 0;
        if (position > 0 && selfMaskOpen(inputs, position - 1))
            spelled = std::max<std::int64_t>(0, wholeValue(caches[0]->value({0, 0, position - 1, 0})));
        // Prompt tokens spell nothing, so counting begins after them. If the tones heard are a
        // word start, c, a and t, the last prompt step leaves 0 and names the word-start piece
        // "ca"; feeding that back makes the count 3, and the next token begins at t. A token id
        // outside the vocabulary adds nothing and cannot index the table.
        if (position >= toneEncoderDecoderPromptLength && token >= 0 && token < toneEncoderDecoderVocabSize)
            spelled += static_cast<std::int64_t>(tokenTones()[static_cast<std::size_t>(token)].size());

        std::map<std::string, FeatureValue> out;
        for (std::size_t i = 0; i < caches.size(); ++i) {
            const std::string& name = cacheOutputNames()[i];
            auto cache = detail::toneOutput(options, name, cacheShape(), cacheType_, outputs_);
            // The copy has to precede the count's write, or it would overwrite it. It also carries
            // the counts of earlier positions along, of which the next step reads the latest.
            copyCache(*caches[i], *cache);
            if (i == 0) cache->setValue({0, 0, position, 0}, static_cast<double>(spelled));
            out.emplace(name, FeatureValue::fromMultiArray(cache));
        }

        const int next = toneEncoderDecoderNextToken(heard, static_cast<std::size_t>(spelled));
        auto logits = detail::toneOutput(options, "logits", {1, 1, toneEncoderDecoderVocabSize},
                                         MultiArrayDataType::float32, outputs_);
        // One token gets the winning score and the others the same lower one, so picking the
        // highest score always yields the chosen token. The two branches give the same values; the
        // first just avoids an access call per element.
        if (detail::toneDenseFloat(*logits)) {
            auto* data = static_cast<float*>(logits->dataPointer());
            std::fill(data, data + toneEncoderDecoderVocabSize, toneEncoderDecoderOtherLogit);
            data[next] = toneEncoderDecoderWinningLogit;
        } else {
            for (std::int64_t i = 0; i < toneEncoderDecoderVocabSize; ++i)
                logits->setValue(i,
                                 i == next ? toneEncoderDecoderWinningLogit : toneEncoderDecoderOtherLogit);
        }
        out.emplace("logits", FeatureValue::fromMultiArray(logits));
        return out;
    }

  private:
    // The tones of the encoder frames the cross mask leaves open, in order.
    static std::vector<std::size_t> readTones(const ml::FeatureProvider& inputs) {
        const std::shared_ptr<MultiArray> hidden = detail::toneInput(inputs, "encoder_hidden_states");
        const std::shared_ptr<MultiArray> mask = detail::toneInput(inputs, "cross_attention_mask");
        std::vector<std::size_t> heard;
        for (std::int64_t frame = 0; frame < toneEncoderDecoderEncoderFrames; ++frame) {
            // Written as a negated comparison so that a NaN in the mask counts as masked.
            if (!(mask->value({0, 0, 0, frame}) >= openMask)) continue;
            // An unusable count is -1 and makes the slot loop run zero times, while one too large
            // is cut to the slots the frame has.
            const std::int64_t count = std::min(slotsPerFrame, wholeValue(hidden->value({0, frame, 0})));
            for (std::int64_t slot = 0; slot < count; ++slot) {
                // Undoes the encoder's shift by one. An empty slot becomes -1 and an unusable
                // value -2, and the range check below drops both.
                const std::int64_t tone = wholeValue(hidden->value({0, frame, 1 + slot})) - 1;
                if (tone >= 0 && tone < static_cast<std::int64_t>(tones::toneCount))
                    heard.push_back(static_cast<std::size_t>(tone));
            }
        }
        return heard;
    }

    static bool selfMaskOpen(const ml::FeatureProvider& inputs, std::int64_t position) {
        const std::shared_ptr<MultiArray> mask = detail::toneInput(inputs, "attention_mask");
        // The growing mask may be shorter than the position asked for; such a position counts as
        // masked instead of being read past the end.
        if (mask->shape().size() != 4 || position >= mask->shape()[3]) return false;
        return mask->value({0, 0, 0, position}) >= openMask;
    }

    MultiArrayDataType cacheType_;
    bool staticSelfMask_;
    mutable detail::ToneOutputPool outputs_;
};

// Finds the type that the install function wrote for the caches and masks. The first line with the
// prefix decides, and the type must fill the rest of that line exactly.
MultiArrayDataType readCacheType(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with(cachePrefix)) continue;
        const std::string type = line.substr(cachePrefix.size());
        if (type == ml::name(MultiArrayDataType::float16)) return MultiArrayDataType::float16;
        if (type == ml::name(MultiArrayDataType::float32)) return MultiArrayDataType::float32;
        // An unknown type ends the search and falls through to the same error as a bundle with no
        // such line.
        break;
    }
    throw ModelError(ModelErrorKind::openFailed,
                     bundle.filename().string() + " declares no cache type (float16 or float32)");
}

// Turns a failed write into an exception, so installation stops at the first file it cannot write;
// those already written stay.
void writePrivate(const fs::path& path, const std::string& content) {
    if (!system::writeFileAtomically(path, content, 0600))
        throw std::runtime_error("could not write " + path.string());
}

} // namespace

// Holds only ids that have a piece, unlike the token to tones table, which has an entry for every
// id.
const std::map<int, std::string>& toneEncoderDecoderVocabulary() {
    static const std::map<int, std::string> vocabulary = makeVocabulary();
    return vocabulary;
}

// An empty result means either an id out of range or a token that spells no tones, such as the end
// token.
std::vector<std::size_t> toneEncoderDecoderTonesOf(int tokenId) {
    if (tokenId < 0 || tokenId >= toneEncoderDecoderVocabSize) return {};
    return tokenTones()[static_cast<std::size_t>(tokenId)];
}

// Picks the longest token that spells the tones from the given index on, so a word start takes up
// to two letters with it and a lone letter one more. The tones must be valid alphabet indices, as
// readTones ensures. The end token follows once all of them are spelled, and also when nothing was
// heard.
int toneEncoderDecoderNextToken(const std::vector<std::size_t>& heard, std::size_t from) {
    if (from >= heard.size()) return toneEncoderDecoderEndToken;
    // Looking past the end gives no letter, just as a punctuation tone or a new word start does,
    // so a token never spans two words.
    auto letterAt = [&](std::size_t at) -> std::optional<int> {
        if (at < heard.size() && isLetter(heard[at])) return letterOf(heard[at]);
        return std::nullopt;
    };
    const std::size_t tone = heard[from];
    if (tone == tones::wordStartTone) {
        const auto first = letterAt(from + 1);
        if (!first) return toneEncoderDecoderWordStartToken;
        // For a word start, c and a, first is 2 and second is 0, giving the word-pair base + 52,
        // the same offset at which the vocabulary and the tones table hold that piece.
        if (const auto second = letterAt(from + 2))
            return toneEncoderDecoderWordPairBase + 26 * *first + *second;
        return toneEncoderDecoderWordLetterBase + *first;
    }
    if (isLetter(tone)) {
        const int first = letterOf(tone);
        if (const auto second = letterAt(from + 1)) return toneEncoderDecoderPairBase + 26 * first + *second;
        return toneEncoderDecoderLetterBase + first;
    }
    // What remains is neither a word start nor a letter, so it is punctuation and goes out as its
    // byte token.
    return byteToken(tones::alphabet()[tone].character);
}

fs::path installToneEncoderDecoderModels(const fs::path& store, MultiArrayDataType cacheType) {
    // Checked before any folder is made, so a wrong type leaves the store untouched. These are the
    // two types readCacheType accepts when a decoder is opened.
    if (cacheType != MultiArrayDataType::float16 && cacheType != MultiArrayDataType::float32)
        throw std::invalid_argument("the caches are float16 or float32, not " +
                                    std::string(ml::name(cacheType)));
    const fs::path folder = store / toneEncoderDecoderFolder;
    for (std::string_view bundle : {toneEncoderDecoderEncoderBundle, toneEncoderDecoderDecoderV2Bundle,
                                    toneEncoderDecoderDecoderV1Bundle}) {
        const fs::path path = folder / bundle;
        // Private, as every folder and file the program makes in the user's folders.
        if (!system::createPrivateDirectories(path))
            throw std::runtime_error("could not create " + path.string());
        // The marker lines go first and the cache line after them, ended by a newline. The encoder
        // bundle gets the cache line too, though only the decoders' factory reads it.
        writePrivate(path / "coremldata.bin", detail::toneMarkerLines(bundle, toneEncoderDecoderFamily) +
                                                  std::string(cachePrefix) +
                                                  std::string(ml::name(cacheType)) + "\n");
    }
    nlohmann::json vocabulary = nlohmann::json::object();
    // JSON object keys are strings, so the ids are written as decimal text.
    for (const auto& [id, piece] : toneEncoderDecoderVocabulary()) vocabulary[std::to_string(id)] = piece;
    writePrivate(folder / toneEncoderDecoderVocabFile, vocabulary.dump());
    return folder;
}

ToneEncoderDecoderModelRegistration::ToneEncoderDecoderModelRegistration() {
    const std::string family(toneEncoderDecoderFamily);
    // The factory runs when a bundle is opened, not here, so a bundle of another family is turned
    // down at that point.
    registrations_.emplace_back(std::string(toneEncoderDecoderEncoderBundle), family,
                                [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
                                    detail::checkToneFamily(bundle, toneEncoderDecoderFamily, false);
                                    return std::make_shared<const ToneEncoderDecoderEncoder>();
                                });
    // Both decoder bundles get the same implementation. The flag is captured by value because the
    // factory outlives this loop; true declares a self mask of full length, false one of any
    // shape.
    for (const auto& [bundleName, staticMask] : {std::pair{toneEncoderDecoderDecoderV2Bundle, true},
                                                 std::pair{toneEncoderDecoderDecoderV1Bundle, false}})
        registrations_.emplace_back(
            std::string(bundleName), family,
            [staticMask](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
                detail::checkToneFamily(bundle, toneEncoderDecoderFamily, false);
                // The cache type comes from the bundle at each opening, so a store installed with
                // the other type needs no new registration.
                return std::make_shared<const ToneEncoderDecoderDecoder>(readCacheType(bundle), staticMask);
            });
}

} // namespace platform::sim
