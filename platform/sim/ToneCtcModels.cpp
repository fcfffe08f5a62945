#include "platform/sim/ToneCtcModels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include <nlohmann/json.hpp>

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

constexpr std::string_view ctcFamily = "parakeet ctc";
// The line of the mel bundle's "coremldata.bin" that declares its "audio" input, as a compiled
// model carries its input descriptions: "audio [1, 240000] float32". A bundle without one declares
// the real set's input.
constexpr std::string_view ctcAudioLinePrefix = "audio ";
// Ten minutes of audio: more than any declaration a test needs, so that a bundle cannot make every
// prediction allocate without bound.
constexpr std::int64_t ctcMostAudioSamples = 16000 * 600;

// Each class's score as the head gives it, before the log-softmax. A frame a tone sounds in gives
// its piece 0.4 for a barely heard tone up to 0.99 for a clear one and the blank half of the rest,
// so the piece always comes first; every piece not heard gets e^-30, as the peaky head of a trained
// model gives a sound that is not there, so a term that was not said scores far below the
// spotter's threshold; silence gives the blank all but those. A tone sounding under the loudest
// one at once (its band second loudest, above the detection floor, holding at least 7 % of the tone
// bands' power) is heard too: its piece gets that share of the heard probability, the loudest piece
// the rest, so it stays first while the quieter one keeps visible evidence.
constexpr double ctcLeastPiece = 0.4;
constexpr double ctcMostPiece = 0.99;
constexpr double ctcBlankShareOfRest = 0.5;
constexpr double ctcUnheardLogProbability = -30.0;
// How clearly a sound is heard, from 0 to 1: its clarity (the mean share of its loudest tone band)
// from 0.5, where a frame just sounds a tone, to 0.85, which any tone heard alone exceeds (in the
// low bands, narrower than the transform's bins, a tone leaks a little into its neighbours'); and
// its peak from the detection floor to 10 dB above it.
constexpr double ctcLeastClarity = 0.5;
constexpr double ctcFullClarity = 0.85;
constexpr double ctcFullLoudness = 10.0;

struct CtcAudioDeclaration {
    std::vector<std::int64_t> shape{1, toneCtcAudioSamples};
    MultiArrayDataType type = MultiArrayDataType::float32;
};

std::string ctcDeclarationText(const CtcAudioDeclaration& declaration) {
    return std::string(ctcAudioLinePrefix) + ml::shapeText(declaration.shape) + " " +
           std::string(ml::name(declaration.type));
}

[[noreturn]] void ctcBadDeclaration(const fs::path& bundle, const std::string& line) {
    throw ModelError(ModelErrorKind::openFailed,
                     bundle.filename().string() + " declares its audio input as \"" + line +
                         "\", which is not [1, n] or [n] of float32 or float16 with n from 1 to " +
                         std::to_string(ctcMostAudioSamples));
}

// "[1, 240000] float32" or "[240000] float16" after the prefix.
CtcAudioDeclaration ctcParseDeclaration(const fs::path& bundle, const std::string& line) {
    const std::string_view text = std::string_view(line).substr(ctcAudioLinePrefix.size());
    const std::size_t close = text.find(']');
    if (text.empty() || text.front() != '[' || close == std::string_view::npos || close + 1 >= text.size() ||
        text[close + 1] != ' ')
        ctcBadDeclaration(bundle, line);
    CtcAudioDeclaration declaration;
    declaration.shape.clear();
    std::string_view dims = text.substr(1, close - 1);
    while (!dims.empty()) {
        std::int64_t dim = 0;
        const auto [end, error] = std::from_chars(dims.data(), dims.data() + dims.size(), dim);
        if (error != std::errc{} || dim < 1 || dim > ctcMostAudioSamples) ctcBadDeclaration(bundle, line);
        declaration.shape.push_back(dim);
        dims.remove_prefix(static_cast<std::size_t>(end - dims.data()));
        if (dims.empty()) break;
        if (!dims.starts_with(", ") || dims.size() == 2) ctcBadDeclaration(bundle, line);
        dims.remove_prefix(2);
    }
    const bool shaped =
        (declaration.shape.size() == 2 && declaration.shape[0] == 1) || declaration.shape.size() == 1;
    const std::string_view type = text.substr(close + 2);
    if (!shaped) ctcBadDeclaration(bundle, line);
    if (type == ml::name(MultiArrayDataType::float32))
        declaration.type = MultiArrayDataType::float32;
    else if (type == ml::name(MultiArrayDataType::float16))
        declaration.type = MultiArrayDataType::float16;
    else
        ctcBadDeclaration(bundle, line);
    return declaration;
}

CtcAudioDeclaration ctcReadDeclaration(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with(ctcAudioLinePrefix)) return ctcParseDeclaration(bundle, line);
    return {};
}

class ToneCtcMelSpectrogram final : public ml::ModelImplementation {
  public:
    explicit ToneCtcMelSpectrogram(CtcAudioDeclaration audio) : audio_(std::move(audio)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["audio"] =
            detail::toneArrayFeature("audio", audio_.shape, audio_.type);
        description.inputDescriptionsByName["audio_length"] =
            detail::toneArrayFeature("audio_length", {1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["melspectrogram_features"] =
            detail::toneArrayFeature("melspectrogram_features", {}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["mel_length"] =
            detail::toneArrayFeature("mel_length", {1}, MultiArrayDataType::int32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> audio = detail::toneInput(inputs, "audio");
        const std::vector<std::int64_t>& shape = audio->shape();
        const bool shaped = (shape.size() == 2 && shape[0] == 1) || shape.size() == 1;
        if (!shaped || (audio->dataType() != MultiArrayDataType::float32 &&
                        audio->dataType() != MultiArrayDataType::float16))
            throw ModelError(ModelErrorKind::invalidInput, "\"audio\" must be [1, n] or [n] of float32 or "
                                                           "float16, not " +
                                                               ml::shapeText(shape) + " of " +
                                                               std::string(ml::name(audio->dataType())));
        return detail::toneMelPrediction(*audio, shape.back(), inputs, options, "melspectrogram_features",
                                         outputs_, transforms_);
    }

  private:
    CtcAudioDeclaration audio_;
    mutable detail::ToneOutputPool outputs_;
    mutable detail::ToneDftPool transforms_;
};

class ToneCtcEncoder final : public ml::ModelImplementation {
  public:
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        description.inputDescriptionsByName["melspectrogram_features"] =
            detail::toneArrayFeature("melspectrogram_features", {}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["mel_length"] =
            detail::toneArrayFeature("mel_length", {1}, MultiArrayDataType::int32);
        description.inputDescriptionsByName["input_1"] =
            detail::toneArrayFeature("input_1", {1, 1, 1, 1}, MultiArrayDataType::float16);
        description.outputDescriptionsByName["ctc_head_raw_output"] =
            detail::toneArrayFeature("ctc_head_raw_output", {}, MultiArrayDataType::float32);
        // The head's pieces, the blank after them, as a converted model records its vocabulary.
        description.creatorDefinedMetadata["vocab_size"] = std::to_string(toneCtcVocabulary().size());
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions& options) const override {
        const std::shared_ptr<MultiArray> mel = detail::toneInput(inputs, "melspectrogram_features");
        const std::vector<std::int64_t>& shape = mel->shape();
        if (shape.size() != 3 || shape[0] != 1 || shape[1] != tones::melBands)
            throw ModelError(ModelErrorKind::invalidInput,
                             "\"melspectrogram_features\" must be [1, 128, F], not " + ml::shapeText(shape));
        const std::int64_t frames = shape[2];
        const std::int64_t validFrames =
            std::clamp<std::int64_t>(detail::toneScalar(*detail::toneInput(inputs, "mel_length")), 0, frames);
        // Required, as by the real encoder; its value changes nothing here.
        detail::toneInput(inputs, "input_1");
        const std::int64_t steps = (frames + tones::subsampling - 1) / tones::subsampling;
        const auto classes = static_cast<std::int64_t>(toneCtcVocabulary().size()) + 1;

        std::vector<float> out(static_cast<std::size_t>(steps * classes));
        const std::vector<Heard> heard = hear(*mel, validFrames, steps);
        for (std::int64_t t = 0; t < steps; ++t) {
            const Heard& frame = heard[static_cast<std::size_t>(t)];
            const auto piece = static_cast<std::int64_t>(frame.tone);
            const double heardProbability = frame.sounding ? frame.probability : 0;
            // A companion takes its share of the heard probability, the loudest piece the rest.
            const bool accompanied = frame.sounding && frame.companion;
            const double companionProbability = accompanied ? heardProbability * frame.companionShare : 0;
            const double pieceProbability = heardProbability - companionProbability;
            const auto companion = accompanied ? static_cast<std::int64_t>(*frame.companion) : -1;
            const double other = std::exp(ctcUnheardLogProbability);
            const double blank = frame.sounding ? (1 - heardProbability) * ctcBlankShareOfRest
                                                : 1 - other * static_cast<double>(classes - 1);
            for (std::int64_t v = 0; v < classes; ++v) {
                const double p = v == classes - 1               ? blank
                                 : frame.sounding && v == piece ? pieceProbability
                                 : v == companion               ? companionProbability
                                                                : other;
                out[static_cast<std::size_t>(t * classes + v)] = static_cast<float>(std::log(p));
            }
        }
        auto logits = detail::toneOutput(options, "ctc_head_raw_output", {1, steps, classes},
                                         MultiArrayDataType::float32, outputs_);
        detail::toneStore(*logits, out);
        return {{"ctc_head_raw_output", FeatureValue::fromMultiArray(logits)}};
    }

  private:
    mutable detail::ToneOutputPool outputs_;

    struct Heard {
        bool sounding = false;
        std::size_t tone = 0;
        double probability = 0; // the piece's
        int coverage = 0;       // mel frames of its sound in this frame
        std::size_t sound = 0;
        std::optional<std::size_t> companion{}; // a tone sounding under it, and its share
        double companionShare = 0;
    };

    // What each encoder frame hears: the tone whose sound covers more than half of its mel frames,
    // or, for a sound that covers none so, the frame it covers most. Two sounds of the same tone
    // in a row never hear in neighbouring frames: the boundary frame goes to the blank, or the
    // head's reading would merge them into one.
    static std::vector<Heard> hear(const MultiArray& mel, std::int64_t validFrames, std::int64_t steps) {
        std::vector<Heard> heard(static_cast<std::size_t>(steps));
        const detail::ToneFrames frames = detail::detectToneFrames(mel, validFrames);
        const std::vector<detail::ToneSound> sounds = detail::toneSounds(frames);
        constexpr int width = tones::subsampling;
        auto coverage = [](const detail::ToneSound& sound, std::int64_t t) {
            const std::int64_t first = std::max(sound.firstFrame, t * width);
            const std::int64_t end = std::min(sound.endFrame, (t + 1) * width);
            return static_cast<int>(std::max<std::int64_t>(0, end - first));
        };
        auto claim = [&](std::size_t s, std::int64_t t, int covered) {
            Heard& frame = heard[static_cast<std::size_t>(t)];
            if (frame.sounding && frame.coverage >= covered) return false;
            frame = {true,
                     sounds[s].tone,
                     probabilityOf(sounds[s], frames.floor),
                     covered,
                     s,
                     sounds[s].companion,
                     sounds[s].companionShare};
            return true;
        };
        for (std::size_t s = 0; s < sounds.size(); ++s) {
            const std::int64_t first = sounds[s].firstFrame / width;
            const std::int64_t last = std::min(steps - 1, (sounds[s].endFrame - 1) / width);
            std::int64_t most = first;
            bool claimed = false;
            for (std::int64_t t = first; t <= last; ++t) {
                const int covered = coverage(sounds[s], t);
                if (covered > coverage(sounds[s], most)) most = t;
                if (2 * covered > width) claimed = claim(s, t, covered) || claimed;
            }
            if (!claimed && most < steps && !heard[static_cast<std::size_t>(most)].sounding)
                claim(s, most, coverage(sounds[s], most));
        }
        // The frames each sound kept, then the boundaries between repeats.
        std::vector<std::int64_t> firstOf(sounds.size(), -1), lastOf(sounds.size(), -1);
        std::vector<int> framesOf(sounds.size(), 0);
        for (std::int64_t t = 0; t < steps; ++t) {
            const Heard& frame = heard[static_cast<std::size_t>(t)];
            if (!frame.sounding) continue;
            if (firstOf[frame.sound] < 0) firstOf[frame.sound] = t;
            lastOf[frame.sound] = t;
            ++framesOf[frame.sound];
        }
        std::optional<std::size_t> previous;
        for (std::size_t s = 0; s < sounds.size(); ++s) {
            if (framesOf[s] == 0) continue;
            if (previous && sounds[*previous].tone == sounds[s].tone && lastOf[*previous] + 1 == firstOf[s]) {
                Heard& end = heard[static_cast<std::size_t>(lastOf[*previous])];
                Heard& start = heard[static_cast<std::size_t>(firstOf[s])];
                // The one of the two frames its sound covers less, as long as that sound keeps a frame.
                const bool endGoes =
                    framesOf[*previous] > 1 && (framesOf[s] == 1 || end.coverage <= start.coverage);
                if (endGoes) {
                    end = {};
                    --framesOf[*previous];
                } else if (framesOf[s] > 1) {
                    start = {};
                    --framesOf[s];
                    ++firstOf[s];
                }
            }
            previous = s;
        }
        return heard;
    }

    static double probabilityOf(const detail::ToneSound& sound, double floor) {
        const double clarity =
            std::clamp((sound.clarity - ctcLeastClarity) / (ctcFullClarity - ctcLeastClarity), 0.0, 1.0);
        const double loudness =
            floor > 0 ? std::clamp(std::log(sound.peakPower / floor) / std::log(ctcFullLoudness), 0.0, 1.0)
                      : 1.0;
        return ctcLeastPiece + (ctcMostPiece - ctcLeastPiece) * std::min(clarity, loudness);
    }
};

template <class Implementation> ml::ModelFactory toneCtcFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        // Bundles written before families were named name none; no other family uses these names.
        detail::checkToneFamily(bundle, ctcFamily, true);
        if constexpr (std::is_same_v<Implementation, ToneCtcMelSpectrogram>)
            return std::make_shared<const Implementation>(ctcReadDeclaration(bundle));
        else
            return std::make_shared<const Implementation>();
    };
}

void ctcWrite(const fs::path& path, const std::string& content) {
    if (!system::writeFileAtomically(path, content, 0600))
        throw std::runtime_error("could not write " + path.string());
}

} // namespace

const std::vector<std::string>& toneCtcVocabulary() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> out;
        for (const tones::Tone& tone : tones::alphabet()) out.emplace_back(tone.piece);
        out.emplace_back(toneUnknownPiece);
        return out;
    }();
    return pieces;
}

const std::vector<std::pair<std::string, std::string>>& toneCtcMerges() {
    // Pairs ordinary words hardly hold, merged into pieces the vocabulary lacks: a term holding one
    // encodes to the unknown piece.
    static const std::vector<std::pair<std::string, std::string>> merges = {
        {"x", "q"}, {"q", "j"}, {"q", "z"}, {"z", "x"}, {"j", "x"}};
    return merges;
}

std::vector<fs::path> installToneCtcModels(const fs::path& store) {
    const std::vector<std::string>& pieces = toneCtcVocabulary();
    nlohmann::json vocabulary = nlohmann::json::object();
    nlohmann::json pieceIds = nlohmann::json::object();
    for (std::size_t id = 0; id < pieces.size(); ++id) {
        vocabulary[std::to_string(id)] = pieces[id];
        pieceIds[pieces[id]] = id;
    }
    nlohmann::json merges = nlohmann::json::array();
    for (const auto& [left, right] : toneCtcMerges()) merges.push_back(left + " " + right);
    const nlohmann::json tokenizer = {
        {"version", "1.0"},
        {"normalizer", nullptr},
        {"pre_tokenizer", nullptr},
        {"added_tokens", nlohmann::json::array({{{"id", pieces.size() - 1},
                                                 {"content", toneUnknownPiece},
                                                 {"single_word", false},
                                                 {"lstrip", false},
                                                 {"rstrip", false},
                                                 {"normalized", false},
                                                 {"special", true}}})},
        {"model",
         {{"type", "BPE"}, {"unk_token", toneUnknownPiece}, {"vocab", pieceIds}, {"merges", merges}}}};

    std::vector<fs::path> folders;
    for (std::string_view name : {toneCtc110mFolder, toneCtc06bFolder}) {
        const fs::path folder = store / name;
        for (std::string_view bundle : {toneCtcMelBundle, toneCtcEncoderBundle}) {
            const fs::path path = folder / bundle;
            // Private, as every folder and file the program makes in the user's folders.
            if (!system::createPrivateDirectories(path))
                throw std::runtime_error("could not create " + path.string());
            std::string marker = detail::toneMarkerLines(bundle, ctcFamily);
            if (bundle == toneCtcMelBundle) marker += ctcDeclarationText({}) + "\n";
            ctcWrite(path / "coremldata.bin", marker);
        }
        ctcWrite(folder / toneCtcVocabularyFile, vocabulary.dump());
        ctcWrite(folder / toneCtcTokenizerFile, tokenizer.dump(2));
        folders.push_back(folder);
    }
    return folders;
}

ToneCtcModelRegistration::ToneCtcModelRegistration()
    : melSpectrogram_(std::string(toneCtcMelBundle), toneCtcFactory<ToneCtcMelSpectrogram>()),
      encoder_(std::string(toneCtcEncoderBundle), toneCtcFactory<ToneCtcEncoder>()) {}

} // namespace platform::sim
