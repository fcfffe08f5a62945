// The tone CTC set: the installed folders and their vocabulary and tokenizer, the marker, and the
// two models run as the keyword spotter runs them, whose greedy reading of spoken tones gives the
// text spoken, with a blank between repeated letters whatever the tones' phase against the frames.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToneMarkerRefusal.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace tones = platform::sim::tones;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Full length of the audio window in samples, used below as the longest stretch of silence given
// to the models.
constexpr std::int64_t ctcWindow = platform::sim::toneCtcAudioSamples;
// The blank takes the id just past the last vocabulary piece. With 31 pieces, ids 0 to 30 are
// pieces and 31 is the blank, which is why the encoder gives 32 classes per frame.
const std::int64_t ctcBlank = static_cast<std::int64_t>(platform::sim::toneCtcVocabulary().size());
constexpr std::int64_t ctcFrameSamples = 1280; // 8 mel frames of 10 ms

// Log-probabilities of each frame, as the spotter makes them of the head's scores.
using CtcLogProbs = std::vector<std::vector<float>>;

// Turns one frame's raw scores into log-probabilities. The row must not be empty, since its
// largest element is dereferenced.
std::vector<float> ctcLogSoftmax(std::vector<float> row) {
    const float top = *std::max_element(row.begin(), row.end());
    double sum = 0;
    // Subtracting the largest score first keeps each exponent at or below zero, so large scores
    // can't overflow. Two equal scores of 2 give a sum of 2 and log-probabilities of about -0.69
    // each.
    for (float value : row) sum += std::exp(value - top);
    for (float& value : row) value = static_cast<float>(value - top - std::log(sum));
    return row;
}

// Gives the index of the highest score; on a tie the lowest index wins, so a piece would win over
// the blank, whose id is last.
std::int64_t bestClass(const std::vector<float>& row) {
    return std::max_element(row.begin(), row.end()) - row.begin();
}

// The greedy CTC reading: the best class of each frame, repeats merged, blanks dropped.
std::string ctcGreedyText(const CtcLogProbs& logProbs) {
    std::string text;
    // Starting from the blank lets a piece in the very first frame be appended.
    std::int64_t previous = ctcBlank;
    for (const auto& row : logProbs) {
        const std::int64_t id = bestClass(row);
        // A repeat counts as a new letter only when another class came between. Frames l, l,
        // blank, l read as "ll", while l, l, l read as a single "l".
        if (id != ctcBlank && id != previous)
            text += platform::sim::toneCtcVocabulary()[static_cast<std::size_t>(id)];
        // Updated on blank frames too, since that is what lets the same piece be appended again
        // after a blank.
        previous = id;
    }
    return text;
}

// Gives the class id of a piece by its place in the vocabulary. A piece that isn't there gives the
// vocabulary's size, which is the same number as ctcBlank, so callers must pass known pieces.
std::int64_t ctcPieceId(const std::string& piece) {
    const auto& pieces = platform::sim::toneCtcVocabulary();
    return std::find(pieces.begin(), pieces.end(), piece) - pieces.begin();
}

// Installs the model folders into a temporary store before each test and keeps the models
// registered until the test ends. The helpers open bundles from those folders and run the mel
// model and the encoder one after the other.
class ToneCtcModelsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folders_ = platform::sim::installToneCtcModels(store_.path());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, so the registration goes before the base fixture
        // is torn down.
        registration_.reset();
        PlatformTest::TearDown();
    }
    // Opens a bundle of one installed folder, the first unless told otherwise. A folder index out
    // of range throws, and a bundle that is refused throws ModelError.
    std::shared_ptr<Model> open(std::string_view bundle, std::size_t folder = 0) {
        return Model::open(folders_.at(folder) / bundle);
    }

    // The mel model on the samples padded to its declared input (the padding filled with
    // `padding`), then the encoder, as the spotter runs them.
    struct Run {
        // Mel features as the mel model gave them, shaped [1, 128, mel frames]. They cover the
        // whole declared window, not just the valid samples.
        std::shared_ptr<MultiArray> features;
        // How many of those mel frames come from valid samples.
        std::int64_t melLength;
        // Raw scores of the encoder, shaped [1, frames, classes], kept for exact comparison
        // between runs.
        std::shared_ptr<MultiArray> logits;
        CtcLogProbs logProbs;
    };
    // Opens both models anew on each call, so a test that rewrites a bundle's data sees the change
    // in its next run.
    Run run(const std::vector<float>& samples, float padding = 0.0f, std::size_t folder = 0) {
        auto mel = open(platform::sim::toneCtcMelBundle, folder);
        auto encoder = open(platform::sim::toneCtcEncoderBundle, folder);
        const auto& declared =
            *mel->modelDescription().inputDescriptionsByName.at("audio").multiArrayConstraint;
        // Built from the shape and type the bundle declares, so the same helper serves [1, 240000]
        // of float32 and [480000] of float16.
        auto audio = MultiArray::make(declared.shape, declared.dataType);
        const std::int64_t n = audio->count();
        // Samples beyond the declared window are cut off. A test that needs its whole text read
        // must keep the samples shorter than the window.
        const std::int64_t valid = std::min<std::int64_t>(n, static_cast<std::int64_t>(samples.size()));
        // Elements are set by flat index, which works for one and two dimensions alike.
        for (std::int64_t i = 0; i < n; ++i)
            audio->setValue(i, i < valid ? samples[static_cast<std::size_t>(i)] : padding);
        // The array is always full length, so audio_length is what tells the model where the
        // samples end and the padding begins.
        const auto melOut = mel->prediction(platform::ml::DictionaryFeatureProvider(
            {{"audio", FeatureValue::fromMultiArray(audio)},
             {"audio_length", FeatureValue::fromMultiArray(quorvel::test::makeTestArray(
                                  {1}, {static_cast<double>(valid)}, MultiArrayDataType::int32))}}));
        // The encoder also takes a single float16 element holding 1, in the shape it declares for
        // input_1.
        auto one = quorvel::test::makeTestArray({1, 1, 1, 1}, {1.0}, MultiArrayDataType::float16);
        // The mel outputs go to the encoder under the same names, with no conversion between the
        // two models.
        const auto encoded = encoder->prediction(platform::ml::DictionaryFeatureProvider(
            {{"melspectrogram_features", *melOut->featureValue("melspectrogram_features")},
             {"mel_length", *melOut->featureValue("mel_length")},
             {"input_1", FeatureValue::fromMultiArray(one)}}));
        Run result;
        result.features = melOut->featureValue("melspectrogram_features")->multiArrayValue();
        result.melLength =
            static_cast<std::int64_t>(melOut->featureValue("mel_length")->multiArrayValue()->value(0));
        result.logits = encoded->featureValue("ctc_head_raw_output")->multiArrayValue();
        // The first dimension is a batch of one, so frames and classes are dimensions 1 and 2, and
        // the batch index below stays 0.
        const std::int64_t frames = result.logits->shape()[1], classes = result.logits->shape()[2];
        for (std::int64_t t = 0; t < frames; ++t) {
            std::vector<float> row(static_cast<std::size_t>(classes));
            for (std::int64_t v = 0; v < classes; ++v)
                row[static_cast<std::size_t>(v)] = static_cast<float>(result.logits->value({0, t, v}));
            result.logProbs.push_back(ctcLogSoftmax(row));
        }
        return result;
    }

    quorvel::test::TemporaryFolder store_;
    std::vector<fs::path> folders_;

  private:
    // Optional so that it can be made in SetUp and dropped in TearDown, at chosen points around
    // the base fixture's own steps.
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
};

// Puts silence samples of zero before the speech. Tone positions taken from the spoken text are
// then too early by that amount, and must be shifted by it when checked.
std::vector<float> withLeadingSilence(std::vector<float> samples, std::int64_t silence) {
    samples.insert(samples.begin(), static_cast<std::size_t>(silence), 0.0f);
    return samples;
}

// Each spoken tone is read in the frame it covers most and the frames next to it only, there
// with its piece first near certainty; the frames of no tone read the blank as surely.
void expectEachToneHeardClearly(const platform::sim::SpokenText& spoken, const CtcLogProbs& logProbs,
                                std::int64_t shift = 0) {
    // Marks the frames that read a tone's piece, so the last loop knows which ones must be blank
    // instead.
    std::vector<bool> ofATone(logProbs.size(), false);
    for (const platform::sim::SpokenTone& tone : spoken.tones) {
        SCOPED_TRACE("the tone " + tone.piece + " at sample " + std::to_string(tone.startSample));
        const std::int64_t start = tone.startSample + shift;
        // The frame holding the tone's middle sample. A tone of 1920 samples starting at 2560 has
        // its middle at 3520, in frame 2; with a shift of 800 the middle is at 4320, in frame 3.
        const std::int64_t middle = (start + platform::sim::ToneSpeaker::toneSamples / 2) / ctcFrameSamples;
        const std::int64_t id = ctcPieceId(tone.piece);
        // A fatal check, because the frames around the middle are indexed next.
        ASSERT_LT(static_cast<std::size_t>(middle), logProbs.size());
        EXPECT_EQ(bestClass(logProbs[static_cast<std::size_t>(middle)]), id) << "frame " << middle;
        for (std::int64_t t = middle - 1; t <= middle + 1; ++t) {
            const auto& row = logProbs[static_cast<std::size_t>(t)];
            // A neighbouring frame may be blank or belong to the next tone. It is skipped here and
            // left unmarked, unless another tone claims it.
            if (bestClass(row) != id) continue;
            ofATone[static_cast<std::size_t>(t)] = true;
            // A log-probability of -0.05 is a probability of about 0.95.
            EXPECT_GE(row[static_cast<std::size_t>(id)], -0.05f) << "frame " << t;
        }
    }
    // Runs after every tone has marked its frames. A stray piece in an unmarked frame fails here
    // even if the greedy text would still come out right.
    for (std::size_t t = 0; t < logProbs.size(); ++t)
        if (!ofATone[t]) {
            EXPECT_EQ(bestClass(logProbs[t]), ctcBlank) << "frame " << t;
            EXPECT_GE(logProbs[t][static_cast<std::size_t>(ctcBlank)], -0.05f) << "frame " << t;
        }
}

TEST_F(ToneCtcModelsTest, InstallsBothVariantsPrivatelyWithMarkedBundles) {
    // The order matters to the other tests, which pick a variant by its index in this list.
    ASSERT_EQ(folders_, (std::vector<fs::path>{store_.path() / "parakeet-ctc-110m-coreml",
                                               store_.path() / "parakeet-ctc-0.6b-coreml"}));
    auto mode = [](const fs::path& path) {
        // Zeroed first, so a failed stat gives mode 0 and the comparison fails as well.
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Keeps the permission bits and drops the file type that st_mode also holds.
        return info.st_mode & 0777;
    };
    for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
        SCOPED_TRACE(folders_[folder].string());
        EXPECT_EQ(mode(folders_[folder]), 0700u);
        for (std::string_view bundle :
             {platform::sim::toneCtcMelBundle, platform::sim::toneCtcEncoderBundle}) {
            EXPECT_EQ(mode(folders_[folder] / bundle), 0700u);
            EXPECT_EQ(mode(folders_[folder] / bundle / "coremldata.bin"), 0600u);
            std::ifstream data(folders_[folder] / bundle / "coremldata.bin");
            // The marker is the first line of coremldata.bin; without it the bundle doesn't open.
            std::string first;
            std::getline(data, first);
            EXPECT_EQ(first, "quorvel tone model");
            EXPECT_EQ(open(bundle, folder)->name(), bundle);
        }
        EXPECT_EQ(mode(folders_[folder] / "vocab.json"), 0600u);
        EXPECT_EQ(mode(folders_[folder] / "tokenizer.json"), 0600u);
    }
    // What the spotter reads to build its inputs.
    const auto mel = open(platform::sim::toneCtcMelBundle)->modelDescription();
    // Refers into the description copied above, which outlives the temporary model pointer it was
    // read from.
    const auto& audio = *mel.inputDescriptionsByName.at("audio").multiArrayConstraint;
    // 240000 samples are 15 seconds at 16 kHz.
    EXPECT_EQ(audio.shape, (std::vector<std::int64_t>{1, 240000}));
    EXPECT_EQ(audio.dataType, MultiArrayDataType::float32);
    const auto encoder = open(platform::sim::toneCtcEncoderBundle)->modelDescription();
    const auto& one = *encoder.inputDescriptionsByName.at("input_1").multiArrayConstraint;
    EXPECT_EQ(one.shape, (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(one.dataType, MultiArrayDataType::float16);
    EXPECT_EQ(encoder.outputDescriptionsByName.count("ctc_head_raw_output"), 1u);
}

TEST_F(ToneCtcModelsTest, TheVocabularyAndTokenizerHoldTheTonePiecesAndUnknownMerges) {
    const auto& pieces = platform::sim::toneCtcVocabulary();
    ASSERT_EQ(pieces.size(), 31u);
    for (std::size_t k = 0; k < tones::toneCount; ++k) EXPECT_EQ(pieces[k], tones::alphabet()[k].piece);
    EXPECT_EQ(pieces[30], "<unk>");

    std::ifstream vocabFile(folders_[0] / "vocab.json");
    // A file that is absent or malformed makes the parse throw, which fails the test.
    const nlohmann::json vocab = nlohmann::json::parse(vocabFile);
    ASSERT_TRUE(vocab.is_object());
    ASSERT_EQ(vocab.size(), pieces.size());
    // This file maps an id, written as a string key, to its piece. The tokenizer's vocabulary
    // checked below maps the other way, from piece to numeric id.
    for (std::size_t id = 0; id < pieces.size(); ++id) EXPECT_EQ(vocab.at(std::to_string(id)), pieces[id]);
    EXPECT_EQ(vocab.at("0"), "\u2581");

    // Read from the second folder, where vocab.json was read from the first, so both variants have
    // a file checked.
    std::ifstream tokenizerFile(folders_[1] / "tokenizer.json");
    const nlohmann::json tokenizer = nlohmann::json::parse(tokenizerFile);
    const nlohmann::json& model = tokenizer.at("model");
    EXPECT_EQ(model.at("type"), "BPE");
    ASSERT_EQ(model.at("vocab").size(), pieces.size());
    for (std::size_t id = 0; id < pieces.size(); ++id) EXPECT_EQ(model.at("vocab").at(pieces[id]), id);
    const auto& merges = platform::sim::toneCtcMerges();
    ASSERT_GE(merges.size(), 3u);
    ASSERT_LE(merges.size(), 5u);
    ASSERT_EQ(model.at("merges").size(), merges.size());
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        const auto& [left, right] = merges[rank];
        // A merge is stored as its two halves with a space between, so the first one reads "x q".
        EXPECT_EQ(model.at("merges")[rank], left + " " + right);
        // Single letters whose merge is no piece: a term holding the pair encodes to "<unk>".
        EXPECT_EQ(left.size(), 1u);
        EXPECT_EQ(right.size(), 1u);
        EXPECT_EQ(std::find(pieces.begin(), pieces.end(), left + right), pieces.end());
        EXPECT_NE(std::find(pieces.begin(), pieces.end(), left), pieces.end());
    }
    EXPECT_EQ(merges[0], (std::pair<std::string, std::string>{"x", "q"}));
    const nlohmann::json& added = tokenizer.at("added_tokens");
    ASSERT_EQ(added.size(), 1u);
    // The same id that "<unk>" has in the vocabulary; the two must agree for an unknown term to
    // encode to it.
    EXPECT_EQ(added[0].at("id"), 30);
    EXPECT_EQ(added[0].at("content"), "<unk>");
}

TEST_F(ToneCtcModelsTest, BundlesWithoutTheMarkerFailToOpenSayingSo) {
    quorvel::test::expectUnmarkedBundlesRefused(
        folders_[0],
        std::array<std::string_view, 2>{platform::sim::toneCtcMelBundle, platform::sim::toneCtcEncoderBundle},
        [&](std::string_view bundle) { open(bundle); });
    // Installing again over the same store makes both bundles open once more.
    platform::sim::installToneCtcModels(store_.path());
    EXPECT_NO_THROW(open(platform::sim::toneCtcMelBundle));
    EXPECT_NO_THROW(open(platform::sim::toneCtcEncoderBundle));
}

TEST_F(ToneCtcModelsTest, GivesFramesOfTheWholeInputAndBlanksPastTheValidSamples) {
    // Five seconds of "hello" spoken into a window whose padding is loud noise the model never reads.
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("hello");
    std::vector<float> samples = spoken.samples;
    // 80000 samples are 5 seconds at 16 kHz, leaving two thirds of the window to the padding.
    samples.resize(80000, 0.0f);
    const Run noisy = run(samples, 0.9f);
    // One mel frame per 160 samples and one more: 240000 / 160 + 1 = 1501.
    EXPECT_EQ(noisy.features->shape(), (std::vector<std::int64_t>{1, 128, 1501}));
    // The same count over the valid samples alone: 80000 / 160 + 1 = 501.
    EXPECT_EQ(noisy.melLength, 501);
    // Each encoder frame takes 8 mel frames, rounded up, so 1501 give 188. The 501 valid ones give
    // 63, the bound used below.
    EXPECT_EQ(noisy.logits->shape(), (std::vector<std::int64_t>{1, 188, 32}));
    EXPECT_EQ(ctcGreedyText(noisy.logProbs), "\u2581hello");
    // 63 frames hold the valid mel frames; every one after is the blank.
    for (std::size_t t = 63; t < noisy.logProbs.size(); ++t) {
        EXPECT_EQ(bestClass(noisy.logProbs[t]), ctcBlank) << t;
        EXPECT_GE(noisy.logProbs[t][static_cast<std::size_t>(ctcBlank)], -0.05f) << t;
    }
    const Run quiet = run(samples, 0.0f);
    // Compared exactly and over the whole window, so padding that leaked into any feature would
    // show.
    for (std::int64_t i = 0; i < noisy.features->count(); ++i)
        ASSERT_EQ(noisy.features->value(i), quiet.features->value(i)) << i;
    for (std::int64_t i = 0; i < noisy.logits->count(); ++i)
        ASSERT_EQ(noisy.logits->value(i), quiet.logits->value(i));
}

TEST_F(ToneCtcModelsTest, SilenceIsAllBlank) {
    // No samples, one second, and a full window with no padding left.
    for (const std::int64_t valid : {std::int64_t{0}, std::int64_t{16000}, ctcWindow}) {
        SCOPED_TRACE(valid);
        const Run silent = run(std::vector<float>(static_cast<std::size_t>(valid), 0.0f));
        // No samples give no mel frames at all, where the usual count would give 1. For 16000
        // samples it is 101.
        EXPECT_EQ(silent.melLength, valid == 0 ? 0 : valid / 160 + 1);
        ASSERT_EQ(silent.logProbs.size(), 188u);
        for (std::size_t t = 0; t < silent.logProbs.size(); ++t) {
            EXPECT_EQ(bestClass(silent.logProbs[t]), ctcBlank) << t;
            EXPECT_GE(silent.logProbs[t][static_cast<std::size_t>(ctcBlank)], -0.05f) << t;
        }
    }
}

struct SpokenCase {
    std::string name;
    std::string text;
    std::string pieces;
};
// Makes a failing case print its name instead of the bytes of the struct.
void PrintTo(const SpokenCase& c, std::ostream* out) { *out << c.name; }

// Joins the fixture to a test parameter, so each case gets freshly installed folders.
class ToneCtcSpokenText : public ToneCtcModelsTest, public ::testing::WithParamInterface<SpokenCase> {};

TEST_P(ToneCtcSpokenText, ReadsGreedilyAsTheSpokenPieces) {
    const SpokenCase& c = GetParam();
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(c.text);
    for (std::size_t folder : {0u, 1u}) {
        SCOPED_TRACE(folders_[folder].filename().string());
        const Run heard = run(spoken.samples, 0.0f, folder);
        // Checks the text alone, which could be right with tones heard in the wrong frames; the
        // next call checks the frames.
        EXPECT_EQ(ctcGreedyText(heard.logProbs), c.pieces);
        expectEachToneHeardClearly(spoken, heard.logProbs);
    }
}

INSTANTIATE_TEST_SUITE_P(ToneCtcWords, ToneCtcSpokenText,
                         ::testing::Values(SpokenCase{"one word", "kubernetes", "\u2581kubernetes"},
                                           SpokenCase{"a repeated letter and two words", "hello world",
                                                      "\u2581hello\u2581world"},
                                           SpokenCase{"letters repeated thrice and punctuation", "aaa, zzz?",
                                                      "\u2581aaa,\u2581zzz?"}),
                         quorvel::test::NamedCase{});

struct PhaseCase {
    std::string name;
    std::int64_t silence; // extra leading samples
};
void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class ToneCtcPhase : public ToneCtcModelsTest, public ::testing::WithParamInterface<PhaseCase> {};

// Tones of 120 ms every 160 ms over frames of 80 ms: at some phases two tones each cover two
// frames, and the "ll" would merge without the blank between them.
TEST_P(ToneCtcPhase, KeepsABlankBetweenRepeatsWhateverThePhase) {
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("hello");
    const Run heard = run(withLeadingSilence(spoken.samples, GetParam().silence));
    EXPECT_EQ(ctcGreedyText(heard.logProbs), "\u2581hello");
    // The tone positions are those of the speech before the silence was added, so the same amount
    // is passed as the shift.
    expectEachToneHeardClearly(spoken, heard.logProbs, GetParam().silence);
}

// Steps of 10 ms cover one 80 ms frame; 80 ms would give the phase of 0 ms again. As tones come
// every two frames, a case holds its phase through the whole word.
INSTANTIATE_TEST_SUITE_P(ToneCtcLeadingSilence, ToneCtcPhase,
                         ::testing::Values(PhaseCase{"0 ms", 0}, PhaseCase{"10 ms", 160},
                                           PhaseCase{"20 ms", 320}, PhaseCase{"30 ms", 480},
                                           PhaseCase{"40 ms", 640}, PhaseCase{"50 ms", 800},
                                           PhaseCase{"60 ms", 960}, PhaseCase{"70 ms", 1120}),
                         quorvel::test::NamedCase{});

// The same tones made harder to hear: their pieces still come first, less surely.
struct HardCase {
    std::string name;
    // Changes the samples in place, with the spoken text at hand to find where each tone lies.
    std::function<void(std::vector<float>&, const platform::sim::SpokenText&)> change;
};
void PrintTo(const HardCase& c, std::ostream* out) { *out << c.name; }

class ToneCtcHardToHear : public ToneCtcModelsTest, public ::testing::WithParamInterface<HardCase> {};

TEST_P(ToneCtcHardToHear, StillGivesEachPieceFirstButLessSurely) {
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("black");
    // A copy, so the unchanged samples remain for the clear run that the hard one is compared
    // with.
    std::vector<float> samples = spoken.samples;
    GetParam().change(samples, spoken);
    const Run clear = run(spoken.samples);
    const Run hard = run(samples);
    EXPECT_EQ(ctcGreedyText(hard.logProbs), "\u2581black");
    for (const platform::sim::SpokenTone& tone : spoken.tones) {
        SCOPED_TRACE(tone.piece);
        // 960 samples are half of a 120 ms tone at 16 kHz, so this is the frame holding the tone's
        // middle.
        const auto middle = static_cast<std::size_t>((tone.startSample + 960) / ctcFrameSamples);
        const auto id = static_cast<std::size_t>(ctcPieceId(tone.piece));
        EXPECT_EQ(bestClass(hard.logProbs[middle]), static_cast<std::int64_t>(id));
        // Below about 0.90 in probability, so the tone is less sure than the 0.95 that clear tones
        // must reach.
        EXPECT_LT(hard.logProbs[middle][id], -0.1f);
        // Compared with the same frame of the clear run too, so the drop must come from the change
        // made to the samples.
        EXPECT_LT(hard.logProbs[middle][id], clear.logProbs[middle][id] - 0.05f);
        // The lower bound: the piece must keep a probability above 0.35, besides being the best
        // class.
        EXPECT_GT(hard.logProbs[middle][id], std::log(0.35f));
    }
}

// Adds another tone of the alphabet, 15 places on (all higher for the tones of "black"), at a
// quarter of the power under each spoken one.
void underTones(std::vector<float>& samples, const platform::sim::SpokenText& spoken) {
    for (const platform::sim::SpokenTone& tone : spoken.tones) {
        // Dereferenced unchecked, so the token must be one of the tone alphabet's.
        const std::size_t k = *tones::toneIndexOfToken(tone.tokenId);
        // The remainder wraps places past the end of the alphabet round to its start.
        const double other = tones::alphabet()[(k + 15) % tones::toneCount].frequency;
        // Covers just the tone's own samples and adds to them, leaving the gaps between tones
        // silent. The sine starts afresh at each tone.
        for (std::int64_t i = 0; i < platform::sim::ToneSpeaker::toneSamples; ++i)
            samples[static_cast<std::size_t>(tone.startSample + i)] += static_cast<float>(
                0.25 * std::sin(2 * std::numbers::pi * other * static_cast<double>(i) / 16000));
    }
}

INSTANTIATE_TEST_SUITE_P(ToneCtcHardTones, ToneCtcHardToHear,
                         ::testing::Values(HardCase{"quiet, a little above the quietest tone heard",
                                                    [](std::vector<float>& samples, const auto&) {
                                                        // Scaling the amplitude by 0.03 leaves 0.0009 of the
                                                        // power.
                                                        for (float& s : samples) s *= 0.03f;
                                                    }},
                                           HardCase{"with another tone under each", underTones}),
                         quorvel::test::NamedCase{});

TEST_F(ToneCtcModelsTest, AMelBundleDeclaringLongerOneDimensionalHalfFloatAudioTakesIt) {
    // As a real bundle declares its input: the spotter then makes [n] of float16.
    const fs::path data = folders_[0] / platform::sim::toneCtcMelBundle / "coremldata.bin";
    // The stream is a temporary, closed at the end of the statement, so the new text is on disk
    // before the bundle is opened. The marker line is written again, since the bundle is refused
    // without it.
    std::ofstream(data, std::ios::trunc)
        << "quorvel tone model\nMelSpectrogram.mlmodelc\naudio [480000] float16\n";
    const auto mel = open(platform::sim::toneCtcMelBundle);
    const auto& audio = *mel->modelDescription().inputDescriptionsByName.at("audio").multiArrayConstraint;
    EXPECT_EQ(audio.shape, (std::vector<std::int64_t>{480000}));
    EXPECT_EQ(audio.dataType, MultiArrayDataType::float16);

    std::string text, pieces;
    for (int i = 0; i < 6; ++i) {
        text += "kubernetes hello world ";
        pieces += "\u2581kubernetes\u2581hello\u2581world";
    }
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(text);
    // More than the usual window of 240000 samples, so the text is read whole only if the longer
    // declared input is used. The upper bound makes sure that run cuts nothing off.
    ASSERT_GT(spoken.samples.size(), 300000u);
    ASSERT_LT(spoken.samples.size(), 480000u);
    const Run heard = run(spoken.samples);
    // 480000 / 160 + 1 = 3001 mel frames, and an eighth of that rounded up gives the 376 encoder
    // frames below.
    EXPECT_EQ(heard.features->shape(), (std::vector<std::int64_t>{1, 128, 3001}));
    EXPECT_EQ(heard.logits->shape(), (std::vector<std::int64_t>{1, 376, 32}));
    EXPECT_EQ(ctcGreedyText(heard.logProbs), pieces);
    expectEachToneHeardClearly(spoken, heard.logProbs);
}

TEST_F(ToneCtcModelsTest, AMelBundleDeclaringAnotherInputFailsToOpen) {
    const fs::path data = folders_[0] / platform::sim::toneCtcMelBundle / "coremldata.bin";
    // Each line breaks one part of the declaration: the batch size, the type, a length of zero,
    // below zero or too large, a type left out, or the brackets and commas.
    for (const std::string line :
         {"audio [2, 240000] float32", "audio [1, 240000] int32", "audio [0] float32", "audio [1, 240000]",
          "audio 240000 float16", "audio [1, -5] float32", "audio [99999999999] float16",
          "audio [1, ] float32"}) {
        SCOPED_TRACE(line);
        // The marker stays valid, so the refusal comes from the audio line and not from the marker
        // check.
        std::ofstream(data, std::ios::trunc) << "quorvel tone model\n" << line << "\n";
        try {
            open(platform::sim::toneCtcMelBundle);
            // Reached only if no exception was thrown. It records the failure and lets the
            // remaining lines be tried.
            ADD_FAILURE() << "opened";
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), ModelErrorKind::openFailed);
            // The message quotes the declaration exactly as written in the file, along with the
            // accepted form.
            EXPECT_EQ(std::string(error.what()),
                      "MelSpectrogram.mlmodelc declares its audio input as \"" + line +
                          "\", which is not [1, n] or [n] of float32 or float16 with n from 1 to 9600000");
        }
    }
}

TEST_F(ToneCtcModelsTest, WritesIntoBackingsAndGivesThreadsAtOnceTheSameScores) {
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("abc");
    // Run alone and without backings, to give the scores that the threads must match.
    const Run reference = run(spoken.samples);
    // One model and one set of inputs are shared by the four threads; each thread has its own
    // backing and options.
    auto encoder = open(platform::sim::toneCtcEncoderBundle);
    auto one = quorvel::test::makeTestArray({1, 1, 1, 1}, {1.0}, MultiArrayDataType::float16);
    const platform::ml::DictionaryFeatureProvider inputs(
        {{"melspectrogram_features", FeatureValue::fromMultiArray(reference.features)},
         {"mel_length", FeatureValue::fromMultiArray(quorvel::test::makeTestArray(
                            {1}, {static_cast<double>(reference.melLength)}, MultiArrayDataType::int32))},
         {"input_1", FeatureValue::fromMultiArray(one)}});
    // Sized beforehand, so each thread writes its own element and the vector never reallocates
    // under them. No lock is needed.
    std::vector<std::shared_ptr<MultiArray>> backings(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < backings.size(); ++i)
        threads.emplace_back([&, i] {
            auto backing = MultiArray::make({1, 188, 32}, MultiArrayDataType::float32);
            platform::ml::PredictionOptions options;
            options.outputBackings = {{"ctc_head_raw_output", backing}};
            const auto out = encoder->prediction(inputs, options);
            // Compares pointers, not values: the output must be the backing itself. Otherwise the
            // slot stays null and is reported after the join.
            if (out->featureValue("ctc_head_raw_output")->multiArrayValue() == backing) backings[i] = backing;
        });
    // The slots may be read only once the threads are joined.
    for (auto& thread : threads) thread.join();
    for (const auto& backing : backings) {
        ASSERT_TRUE(backing) << "not written into its backing";
        // Exact equality, so scores mixed up between concurrent predictions would be caught.
        for (std::int64_t i = 0; i < reference.logits->count(); ++i)
            ASSERT_EQ(backing->value(i), reference.logits->value(i)) << i;
    }
}

} // namespace
