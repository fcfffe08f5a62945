// The tone encoder-decoder set: the installed folder with its marked private bundles and its
// vocabulary, the declared features and cache type, the marker and family checks, the encoder
// hearing spoken tones through the recogniser's front end (words cut by the window's edges left
// out), and the decoders stepped as the cached decoding steps them: prompt, then the longest
// matching pieces, then the end token, with everything they carry in the caches.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "platform/ToneMarkerRefusal.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace quorvel::tone_encoder_decoder_models_test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace tones = platform::sim::tones;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Shape = std::vector<std::int64_t>;

// Checks synthetic encoder and decoder models from installation to decoded text. Samples go
// through the mel front end and the encoder, which writes tone numbers into its hidden states; the
// decoder is then stepped one token at a time, its cache outputs becoming the next step's inputs,
// until it gives the end token. Some tests replace the encoder with hand-made states so that
// single steps and masks can be checked exactly. The models can be opened only while the fixture's
// registration is held.
constexpr std::int64_t encoderFrames = sim::toneEncoderDecoderEncoderFrames;
constexpr std::int64_t width = sim::toneEncoderDecoderHiddenWidth;
// Written into the mask elements that are closed. Open elements keep the 0 of a fresh array.
constexpr double masked = -10000;

// Built on first use and then shared by all the tests of the process, so its settings must not be
// changed by any one of them.
murmelix::CohereMelSpectrogram& frontEnd() {
    static murmelix::CohereMelSpectrogram mel(quorvel::tools::toneEncoderDecoderFrontEnd());
    return mel;
}

// The array is int32 whatever the value's type, as the id, position and length inputs need. Only
// the first element is set, so the shape should hold just one, such as {1} or {1, 1}.
std::shared_ptr<MultiArray> scalar(Shape shape, double value) {
    auto array = MultiArray::make(std::move(shape), MultiArrayDataType::int32);
    array->setValue(std::int64_t{0}, value);
    return array;
}

// Throws when the output is absent or not an array, so callers can dereference the result without
// a check of their own.
std::shared_ptr<MultiArray> output(const std::shared_ptr<platform::ml::FeatureProvider>& outputs,
                                   const std::string& name) {
    auto value = outputs->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
    return value->multiArrayValue();
}

// The first valid frames stay open and the rest are closed: 40 opens frames 0 to 39. The minimum
// leaves the whole mask open when valid exceeds the frame count. The type has to suit the decoder
// the mask is fed to.
std::shared_ptr<MultiArray> crossMask(std::int64_t valid, MultiArrayDataType type) {
    auto mask = MultiArray::make({1, 1, 1, encoderFrames}, type);
    for (std::int64_t i = std::min(valid, encoderFrames); i < encoderFrames; ++i) mask->setValue(i, masked);
    return mask;
}

// The two decoders take different masks. At step 9 the v2 mask has its full fixed length with
// positions 0 to 9 open and the later ones closed, while the other decoder gets a mask of length
// 10 with everything open.
std::shared_ptr<MultiArray> selfMask(std::int64_t step, bool v2, MultiArrayDataType type) {
    if (!v2) return MultiArray::make({1, 1, 1, step + 1}, type);
    auto mask = MultiArray::make({1, 1, 1, sim::toneEncoderDecoderMaxSeqLen}, type);
    for (std::int64_t i = step + 1; i < sim::toneEncoderDecoderMaxSeqLen; ++i) mask->setValue(i, masked);
    return mask;
}

// The lowest index among the largest values.
std::int64_t argmax(const MultiArray& logits) {
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < logits.count(); ++i)
        if (logits.value(i) > logits.value(best)) best = i;
    return best;
}

// Fed one id per step at positions 0 to 9. The literals 9 and 10 in decode depend on this length.
const std::array<int, 10> englishPrompt = {13764, 7, 4, 16, 62, 62, 5, 9, 11, 13};

// The pieces of the ids joined: bytes as their characters, "▁" as a space, the ends trimmed.
std::string textOf(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids) {
        // An id without a piece throws here, so a decoder choosing an unassigned id fails the test
        // instead of vanishing from the text.
        const std::string& piece = sim::toneEncoderDecoderVocabulary().at(id);
        if (piece.starts_with("<0x")) {
            // The two hex digits follow "<0x": "<0x2E>" gives "2E", which is 46, the full stop.
            text += static_cast<char>(std::stoi(piece.substr(3, 2), nullptr, 16));
            continue;
        }
        for (std::size_t at = 0; at < piece.size();) {
            // "▁" is three bytes in UTF-8, so it is compared and skipped as three. Near the end of
            // the piece compare looks only at the bytes that remain.
            if (piece.compare(at, 3, "\u2581") == 0) {
                text += ' ';
                at += 3;
            } else {
                text += piece[at++];
            }
        }
    }
    const auto first = text.find_first_not_of(' ');
    // Text that is empty or all spaces gives an empty string. Otherwise the space from the first
    // word's "▁" is cut, so " hello w." becomes "hello w.".
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The tones the encoder reported in its first `valid` frames, in order.
std::vector<std::size_t> reportedTones(const MultiArray& hidden, std::int64_t valid) {
    std::vector<std::size_t> heard;
    // In each frame, element 0 holds how many tones begin there and the elements after it hold the
    // tone indexes plus one. A frame starting 2, 5, 9 reports tones 4 and 8.
    for (std::int64_t frame = 0; frame < valid; ++frame)
        for (std::int64_t slot = 0; slot < static_cast<std::int64_t>(hidden.value({0, frame, 0})); ++slot)
            heard.push_back(static_cast<std::size_t>(hidden.value({0, frame, 1 + slot})) - 1);
    return heard;
}

// The text's tones as the speaker sounds them: a word start, then each character.
std::vector<std::size_t> tonesOfText(std::string_view text) {
    std::vector<std::size_t> out;
    // Starts true so that the first word gets its word-start tone without a space before it.
    // Several spaces in a row still give a single word start.
    bool wordStart = true;
    for (char c : text) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart) out.push_back(tones::wordStartTone);
        wordStart = false;
        // The lookup is dereferenced unchecked, so the text may hold only spaces and characters
        // that have a tone.
        out.push_back(*tones::toneIndexOfCharacter(c));
    }
    return out;
}

// The greedy ids of a tone sequence, as the decoder gives them.
std::vector<int> greedyIds(const std::vector<std::size_t>& heard) {
    std::vector<int> ids;
    for (std::size_t at = 0; at < heard.size();) {
        const int id = sim::toneEncoderDecoderNextToken(heard, at);
        ids.push_back(id);
        // Moves on by as many tones as the chosen piece spells: "▁he" covers the word start, h and
        // e, so the next choice begins three tones later. The loop ends only because each piece
        // spells at least one tone.
        at += sim::toneEncoderDecoderTonesOf(id).size();
    }
    return ids;
}

// Holds what the tests share: a temporary store for the installed set, the registration of the
// models, and the steps from samples to hidden states and from hidden states to ids.
class ToneEncoderDecoderModelsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Made after the base set-up and released before the base tear-down, so the registration
        // lives entirely inside the platform fixture.
        registration_.emplace();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    // The encoder's hidden states of the samples' first 35 s, and its frames carrying audio.
    struct Encoded {
        std::shared_ptr<MultiArray> hidden;
        // Counted in mel frames, at most 3500, whereas validFrames counts the encoder's coarser
        // frames.
        std::int64_t featureLength = 0;
        std::int64_t validFrames = 0;
    };
    Encoded encode(std::span<const float> samples) {
        // The set is installed and the encoder opened on the first call, then kept for the rest of
        // the test. The hearing test relies on this call to have filled the store before it opens
        // the decoders.
        if (!encoder_)
            encoder_ = Model::open(sim::installToneEncoderDecoderModels(store_.path()) /
                                   sim::toneEncoderDecoderEncoderBundle);
        const auto computed = frontEnd().compute(samples);
        // The model takes a fixed 3500 mel frames, 35 s at 160 samples a frame. Shorter speech is
        // padded, longer speech is cut, and the returned length tells the encoder how much is
        // real.
        const auto [mel, featureLength] =
            murmelix::CohereMelSpectrogram::padOrTruncate(computed.mel, computed.validFrames, 3500);
        auto features = MultiArray::make({1, 128, 3500}, MultiArrayDataType::float32);
        auto* data = static_cast<float*>(features->dataPointer());
        // The array is laid out one mel bin after another, so bin m starts at m * 3500.
        for (std::size_t m = 0; m < 128; ++m) std::copy(mel[m].begin(), mel[m].end(), data + m * 3500);
        Encoded encoded;
        encoded.featureLength = featureLength;
        // Scales mel frames to encoder frames, rounding up so a partly filled frame counts. 1000
        // mel frames give 441499 / 3500 = 126, and the full 3500 give 438. The maximum keeps one
        // frame open even when no audio was found.
        encoded.validFrames = std::max<std::int64_t>(1, (featureLength * 438 + 3499) / 3500);
        encoded.hidden =
            output(encoder_->prediction(DictionaryFeatureProvider(
                       {{"input_features", FeatureValue::fromMultiArray(features)},
                        {"feature_length",
                         FeatureValue::fromMultiArray(scalar({1}, static_cast<double>(featureLength)))}})),
                   "hidden_states");
        return encoded;
    }

    // Greedy cached decoding as the recogniser runs it (no penalties): the prompt, then the
    // choices fed back, until the end token or the last position.
    static std::vector<int> decode(const Model& decoder, const std::shared_ptr<MultiArray>& hidden,
                                   std::int64_t valid, bool v2, MultiArrayDataType type) {
        std::map<std::string, std::shared_ptr<MultiArray>> caches;
        // Sixteen caches, one for keys and one for values in each of eight layers, start zeroed
        // and are the only state passed between steps.
        for (const char* kind : {"k_cache_", "v_cache_"})
            for (int layer = 0; layer < 8; ++layer)
                caches[kind + std::to_string(layer)] = MultiArray::make({1, 8, 108, 128}, type);
        // The audio does not change during a decoding, so one cross mask serves every step; the
        // self mask depends on the step and is made anew.
        const auto cross = crossMask(valid, type);
        std::vector<int> ids;
        int token = englishPrompt[0];
        for (std::int64_t step = 0; step < 108; ++step) {
            std::map<std::string, FeatureValue> inputs = {
                {"input_id", FeatureValue::fromMultiArray(scalar({1, 1}, token))},
                {"position_id", FeatureValue::fromMultiArray(scalar({1, 1}, static_cast<double>(step)))},
                {"encoder_hidden_states", FeatureValue::fromMultiArray(hidden)},
                {"cross_attention_mask", FeatureValue::fromMultiArray(cross)},
                {"attention_mask", FeatureValue::fromMultiArray(selfMask(step, v2, type))}};
            // The caches are added under their bare names; the decoder hands them back under the
            // same names with "_out".
            for (const auto& [name, cache] : caches)
                inputs.insert_or_assign(name, FeatureValue::fromMultiArray(cache));
            const auto outputs = decoder.prediction(DictionaryFeatureProvider(inputs));
            const auto choice = static_cast<int>(argmax(*output(outputs, "logits")));
            // Each returned cache replaces the one just fed. Without this the next step would not
            // know which tones have been spelled.
            for (auto& [name, cache] : caches) cache = output(outputs, name + "_out");
            // Choices made while the prompt is being fed are dropped. Step 9 feeds the last prompt
            // id, so its choice is the first one kept, and steps 9 to 107 can give at most 99 ids.
            if (step >= 9) {
                // The end token stops the loop before it is stored, so it never appears in the
                // returned ids.
                if (choice == sim::toneEncoderDecoderEndToken) break;
                ids.push_back(choice);
            }
            // Step 8 still takes prompt entry 9 as its next token; from step 9 on, the decoder's
            // own choice is fed back.
            token = step + 1 < 10 ? englishPrompt[static_cast<std::size_t>(step + 1)] : choice;
        }
        return ids;
    }

    quorvel::test::TemporaryFolder store_;
    // Optional, so that SetUp and TearDown can decide when the registration begins and ends
    // instead of the fixture's constructor and destructor.
    std::optional<sim::ToneEncoderDecoderModelRegistration> registration_;
    std::shared_ptr<Model> encoder_;
};

TEST_F(ToneEncoderDecoderModelsTest, InstallsPrivateMarkedBundlesAndTheVocabulary) {
    const fs::path folder = sim::installToneEncoderDecoderModels(store_.path());
    EXPECT_EQ(folder, store_.path() / "cohere-transcribe" / "q8");
    // Keeps only the permission bits, dropping the file type. The zeroed struct makes a failed
    // stat read as mode 0, which fails the comparisons too.
    auto mode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(store_.path() / "cohere-transcribe"), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "vocab.json"), 0600u);
    for (const char* bundle : {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc",
                               "cohere_decoder_cache_external.mlmodelc"}) {
        SCOPED_TRACE(bundle);
        EXPECT_EQ(mode(folder / bundle), 0700u);
        EXPECT_EQ(mode(folder / bundle / "coremldata.bin"), 0600u);
        std::ifstream marker(folder / bundle / "coremldata.bin");
        std::vector<std::string> lines;
        for (std::string line; std::getline(marker, line);) lines.push_back(line);
        // The whole marker is compared, so an added, missing or reordered line fails. The second
        // line names the bundle itself, so markers cannot be swapped between bundles unnoticed.
        EXPECT_EQ(lines, (std::vector<std::string>{"quorvel tone model", bundle, "family encoder-decoder",
                                                   "cache float16"}));
        EXPECT_EQ(Model::open(folder / bundle)->name(), bundle);
    }

    std::ifstream file(folder / "vocab.json");
    const nlohmann::json vocabulary = nlohmann::json::parse(file);
    ASSERT_TRUE(vocabulary.is_object());
    // The prompts' tokens, the end token and the language tags at their ids; every piece once.
    const std::map<int, std::string> specials = {{0, "<unk>"},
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
                                                 {13764, "\u2581"}};
    // A missing id yields an empty string, so it shows up as a failed comparison naming the id
    // instead of an exception.
    for (const auto& [id, piece] : specials) EXPECT_EQ(vocabulary.value(std::to_string(id), ""), piece) << id;
    for (murmelix::CohereAsrConfig::Language language : murmelix::CohereAsrConfig::allLanguages())
        EXPECT_EQ(vocabulary.value(std::to_string(murmelix::CohereAsrConfig::tokenId(language)), ""),
                  "<|" + std::string(murmelix::CohereAsrConfig::rawValue(language)) + "|>");
    std::set<std::string> pieces;
    for (const auto& [key, piece] : vocabulary.items()) {
        const int id = std::stoi(key);
        // Ids have to stay below 16384, the width of the decoders' logits, or they could never be
        // chosen.
        EXPECT_TRUE(id >= 0 && id < 16384) << key;
        // Inserting a piece a second time reports false, which catches two ids sharing one piece.
        EXPECT_TRUE(pieces.insert(piece.get<std::string>()).second) << piece;
    }
    for (const std::string piece :
         {"a", "z", "ab", "zz", "\u2581a", "\u2581ab", "\u2581zz", "<0x2E>", "<0x2C>", "<0x3F>"})
        EXPECT_EQ(pieces.count(piece), 1u) << piece;
    // 11 special tokens, 14 language tags, "▁", 3 bytes, the letters and pairs with and without "▁".
    EXPECT_EQ(pieces.size(), 11u + 14u + 1u + 3u + 2 * 26u + 2 * 26u * 26u);
}

// Runs its tests once per cache type, with the set installed for that type.
class ToneEncoderDecoderCacheTypeTest : public ToneEncoderDecoderModelsTest,
                                        public ::testing::WithParamInterface<MultiArrayDataType> {};

TEST_P(ToneEncoderDecoderCacheTypeTest, DeclaresTheFeaturesWithTheInstalledCacheType) {
    const MultiArrayDataType type = GetParam();
    const fs::path folder = sim::installToneEncoderDecoderModels(store_.path(), type);
    // Looks a feature up among the inputs or the outputs. A missing name is recorded as a failure
    // and an empty constraint returned, since a lambda that returns a value cannot use a fatal
    // assertion and the end iterator must not be dereferenced.
    auto constraint = [](const Model& model, const std::string& name, bool input) {
        const auto& features = input ? model.modelDescription().inputDescriptionsByName
                                     : model.modelDescription().outputDescriptionsByName;
        const auto it = features.find(name);
        EXPECT_NE(it, features.end()) << name;
        return it == features.end() ? platform::ml::MultiArrayConstraint{} : *it->second.multiArrayConstraint;
    };
    const auto encoder = Model::open(folder / "cohere_encoder.mlmodelc");
    EXPECT_EQ(constraint(*encoder, "input_features", true).shape, (Shape{1, 128, 3500}));
    EXPECT_EQ(constraint(*encoder, "feature_length", true).dataType, MultiArrayDataType::int32);
    EXPECT_EQ(constraint(*encoder, "hidden_states", false).shape, (Shape{1, 438, width}));
    // The v2 decoder declares a fixed self mask of 108 positions. The other declares no shape for
    // it, because its mask grows by one each step.
    for (const auto& [bundle, maskShape] :
         {std::pair{"cohere_decoder_cache_external_v2.mlmodelc", Shape{1, 1, 1, 108}},
          std::pair{"cohere_decoder_cache_external.mlmodelc", Shape{}}}) {
        SCOPED_TRACE(bundle);
        const auto decoder = Model::open(folder / bundle);
        // The first and last layers stand for the eight; the feature counts below show that none
        // is missing or extra.
        for (std::string layer : {"0", "7"})
            for (std::string kind : {"k_cache_", "v_cache_"}) {
                for (bool input : {true, false}) {
                    // Inputs use the bare cache name and outputs add "_out", with the same shape
                    // and type on both sides so that an output can be fed straight back.
                    const auto cache = constraint(*decoder, kind + layer + (input ? "" : "_out"), input);
                    EXPECT_EQ(cache.dataType, type);
                    EXPECT_EQ(cache.shape, (Shape{1, 8, 108, 128}));
                }
            }
        EXPECT_EQ(constraint(*decoder, "cross_attention_mask", true).dataType, type);
        EXPECT_EQ(constraint(*decoder, "attention_mask", true).dataType, type);
        EXPECT_EQ(constraint(*decoder, "attention_mask", true).shape, maskShape);
        EXPECT_EQ(constraint(*decoder, "input_id", true).shape, (Shape{1, 1}));
        EXPECT_EQ(constraint(*decoder, "logits", false).shape, (Shape{1, 1, 16384}));
        // Five inputs for the token, position, hidden states and two masks, plus sixteen caches,
        // make 21.
        EXPECT_EQ(decoder->modelDescription().inputDescriptionsByName.size(), 21u);
        // The logits and the sixteen updated caches make 17.
        EXPECT_EQ(decoder->modelDescription().outputDescriptionsByName.size(), 17u);
    }
}

INSTANTIATE_TEST_SUITE_P(CacheTypes, ToneEncoderDecoderCacheTypeTest,
                         ::testing::Values(MultiArrayDataType::float16, MultiArrayDataType::float32),
                         [](const ::testing::TestParamInfo<MultiArrayDataType>& type) {
                             // Names each instance after its type, so a failure shows which cache
                             // type it came from.
                             return std::string(platform::ml::name(type.param));
                         });

TEST_F(ToneEncoderDecoderModelsTest, RefusesBundlesNotMarkedAsItsOwn) {
    const fs::path folder = sim::installToneEncoderDecoderModels(store_.path());
    const std::array<std::string_view, 3> bundles = {"cohere_encoder.mlmodelc",
                                                     "cohere_decoder_cache_external_v2.mlmodelc",
                                                     "cohere_decoder_cache_external.mlmodelc"};
    quorvel::test::expectUnmarkedBundlesRefused(
        folder, bundles, [&](std::string_view bundle) { Model::open(folder / bundle); });

    struct Case {
        const char* rest;
        const char* message; // what the refusal of the v2 decoder says
    };
    // Each marker gets a little further than a bare header: no family, a family without models,
    // the right family without a cache type, and a cache type that is not accepted. Each refusal
    // must name its own reason.
    const Case cases[] = {
        {"", "cohere_decoder_cache_external_v2.mlmodelc is a tone model that names no family"},
        {"family nemotron streaming\ncache float16\n",
         "cohere_decoder_cache_external_v2.mlmodelc is a tone model of the \"nemotron streaming\" family, "
         "which has no tone models here"},
        {"family encoder-decoder\n", "cohere_decoder_cache_external_v2.mlmodelc declares no cache type"},
        {"family encoder-decoder\ncache int32\n",
         "cohere_decoder_cache_external_v2.mlmodelc declares no cache type"},
    };
    const fs::path decoder = folder / bundles[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        // The first two lines stay correct, so only the rest can cause the refusal. The temporary
        // stream closes at the end of this statement, so the marker is fully written before the
        // bundle is opened.
        std::ofstream(decoder / "coremldata.bin", std::ios::trunc)
            << "quorvel tone model\ncohere_decoder_cache_external_v2.mlmodelc\n"
            << c.rest;
        // Caught by hand instead of with EXPECT_THROW because both the kind and the message are
        // checked.
        try {
            Model::open(decoder);
            ADD_FAILURE() << "opened";
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), ModelErrorKind::openFailed);
            // A result of 0 means the message begins with the expected text; more may follow it.
            EXPECT_EQ(std::string(error.what()).find(c.message), 0u) << error.what();
        }
    }
    // Installing over the damaged folder has to write correct markers again, so all the bundles
    // open afterwards.
    sim::installToneEncoderDecoderModels(store_.path());
    for (std::string_view bundle : bundles) EXPECT_NO_THROW(Model::open(folder / bundle)) << bundle;
}

TEST_F(ToneEncoderDecoderModelsTest, AnotherCacheTypeIsNotInstalled) {
    EXPECT_THROW(sim::installToneEncoderDecoderModels(store_.path(), MultiArrayDataType::int32),
                 std::invalid_argument);
    // The refusal must come before anything is created, leaving no half-installed folder behind.
    EXPECT_FALSE(fs::exists(store_.path() / "cohere-transcribe"));
}

// The noise level comes last and defaults to none, so clean cases can leave it out.
struct HeardCase {
    std::string name;
    std::string text;
    std::string expected;
    std::optional<double> noiseSnrDb{};
};

class ToneEncoderDecoderHearingTest : public ToneEncoderDecoderModelsTest,
                                      public ::testing::WithParamInterface<HeardCase> {};

// Every tone once, at the encoder frame of its onset, nothing past the frames carrying audio; the
// decoders spell the text from them.
TEST_P(ToneEncoderDecoderHearingTest, TheEncoderReportsEachSpokenToneAtItsOnset) {
    const HeardCase& c = GetParam();
    sim::ToneDegradations degradations;
    degradations.noiseSnrDb = c.noiseSnrDb;
    const sim::SpokenText spoken = sim::ToneSpeaker().speak(c.text, degradations);
    const Encoded encoded = encode(spoken.samples);
    // Reads every encoder frame, including those past the audio. Getting the same list from the
    // valid frames alone, below, shows that nothing was reported in the padding.
    const auto heard = reportedTones(*encoded.hidden, encoderFrames);
    EXPECT_EQ(heard, tonesOfText(c.text));
    EXPECT_EQ(reportedTones(*encoded.hidden, encoded.validFrames), heard);
    // Onsets: the ramp's start, give or take the window's reach.
    std::vector<std::int64_t> onsets;
    // A frame is added once for each tone it reports, so entry i of the onsets belongs to tone i
    // of the speech.
    for (std::int64_t frame = 0; frame < encoderFrames; ++frame)
        for (int slot = 0; slot < static_cast<int>(encoded.hidden->value({0, frame, 0})); ++slot)
            onsets.push_back(frame);
    // Fatal, because the loop below indexes the spoken tones by the onsets' positions.
    ASSERT_EQ(onsets.size(), spoken.tones.size());
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        // Sample to mel frame is a division by 160, mel to encoder frame a division by 8. A tone
        // starting at sample 12800 is expected in frame 80 / 8 = 10.
        const double expectedFrame = static_cast<double>(spoken.tones[i].startSample) / 160 / 8;
        EXPECT_NEAR(static_cast<double>(onsets[i]), expectedFrame, 1.0) << i;
    }
    // The batch dimension is 1, so frame f starts at flat index f * width and this range is
    // exactly the frames past the audio. The fatal check stops at the first stray value instead of
    // listing thousands.
    for (std::int64_t i = encoded.validFrames * width; i < encoderFrames * width; ++i)
        ASSERT_EQ(encoded.hidden->value(i), 0.0) << i;

    // Already installed by the encode call above, with the default cache type that the decoding
    // below is told to use.
    const fs::path folder = store_.path() / "cohere-transcribe" / "q8";
    for (const char* bundle :
         {"cohere_decoder_cache_external_v2.mlmodelc", "cohere_decoder_cache_external.mlmodelc"}) {
        const auto decoder = Model::open(folder / bundle);
        EXPECT_EQ(textOf(decode(*decoder, encoded.hidden, encoded.validFrames,
                                std::string_view(bundle).find("v2") != std::string_view::npos,
                                MultiArrayDataType::float16)),
                  c.expected)
            << bundle;
    }
}

// The expected text equals the spoken one in every case, with noise or without, so nothing may be
// lost or invented on the way.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToneEncoderDecoderHearingTest,
    ::testing::Values(HeardCase{"HelloWorld", "hello world", "hello world"},
                      HeardCase{"Punctuation", "abc, def.", "abc, def."},
                      HeardCase{"LowAndHighTonesAndDoubles", "a aa zz? ok.", "a aa zz? ok."},
                      HeardCase{"Sentence", "the quick brown fox jumps over the lazy dog.",
                                "the quick brown fox jumps over the lazy dog."},
                      // Each band's noise is taken off: white noise as loud as the tones still
                      // leaves them heard.
                      HeardCase{"NoiseAt10Db", "the quick brown fox.", "the quick brown fox.", 10.0},
                      HeardCase{"NoiseAt0Db", "jumps over the lazy dog?", "jumps over the lazy dog?", 0.0}),
    quorvel::test::NamedCase());

// Heard alone, a window of 35 s cut out of longer speech leaves out the words its edges cut; the
// words it holds whole are read as in the whole speech.
TEST_F(ToneEncoderDecoderModelsTest, WordsCutByTheWindowsEdgesAreLeftOut) {
    const std::string text = "one two three four five six";
    const sim::SpokenText spoken = sim::ToneSpeaker().speak(text);
    // The samples of the second tone of "two" and of the third tone of "five".
    const auto toneStart = [&](std::size_t word, std::size_t tone) {
        std::size_t index = 0, seenWords = 0;
        for (; index < spoken.tones.size(); ++index) {
            if (spoken.tones[index].piece == "\u2581" && seenWords++ == word) break;
        }
        return static_cast<std::size_t>(spoken.tones[index + tone].startSample);
    };
    struct Cut {
        std::size_t from, to;
        std::string expected;
    };
    const std::size_t end = spoken.samples.size();
    // Offsets are in samples at 16 kHz: 600 is 37.5 ms into a tone and 200 is 12.5 ms before one.
    // Each partial cut falls inside "two" or "five", so that word has to vanish whole while its
    // neighbours stay. The last entry cuts nothing, showing that the full text is read when no
    // edge interferes.
    const Cut cuts[] = {
        {toneStart(1, 2) + 600, end, "three four five six"}, // mid-tone at the start
        {toneStart(1, 2) - 200, end, "three four five six"}, // in a gap between a word's tones
        {0, toneStart(4, 3) + 900, "one two three four"},    // mid-tone at the end
        {0, toneStart(4, 3) - 300, "one two three four"},    // before a tone at the end
        {toneStart(1, 2) + 600, toneStart(4, 3) + 900, "three four"},
        {0, end, text},
    };
    const auto decoder = Model::open(sim::installToneEncoderDecoderModels(store_.path()) /
                                     "cohere_decoder_cache_external_v2.mlmodelc");
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::to_string(cut.from) + " to " + std::to_string(cut.to));
        // The piece is encoded by itself, so the encoder sees nothing of the speech outside the
        // cut.
        const Encoded encoded =
            encode(std::span<const float>(spoken.samples).subspan(cut.from, cut.to - cut.from));
        EXPECT_EQ(
            textOf(decode(*decoder, encoded.hidden, encoded.validFrames, true, MultiArrayDataType::float32)),
            cut.expected);
    }
}

// Hand-made encoder states: "▁hello ▁w." in open frames, a tone in a frame the cross mask closes.
std::shared_ptr<MultiArray> handMadeStates() {
    auto hidden = MultiArray::make({1, encoderFrames, width}, MultiArrayDataType::float32);
    const std::vector<std::size_t> heard = tonesOfText("hello w.");
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // The nine tones of "hello w." go into frames 3, 5, 7 and so on up to 19, with an empty
        // frame between neighbours.
        const auto frame = static_cast<std::int64_t>(3 + 2 * i);
        hidden->setValue({0, frame, 0}, 1);
        // Written plus one, matching what reportedTones subtracts.
        hidden->setValue({0, frame, 1}, static_cast<double>(heard[i] + 1));
    }
    // Frame 40 holds one tone, index 4 once the one is taken off, which is "d". Whether it is read
    // depends on the cross mask: 40 valid frames close it and 41 open it.
    hidden->setValue({0, 40, 0}, 1);
    hidden->setValue({0, 40, 1}, 5);
    return hidden;
}

TEST_P(ToneEncoderDecoderCacheTypeTest, TheDecodersSpellTheOpenFramesTonesThenEnd) {
    const MultiArrayDataType type = GetParam();
    const fs::path folder = sim::installToneEncoderDecoderModels(store_.path(), type);
    const auto hidden = handMadeStates();
    // ▁he, ll, o, ▁w, "." as its byte; the tone of frame 40 only while it is open.
    const std::vector<int> expected = {3000 + 26 * 7 + 4, 2000 + 26 * 11 + 11, 1000 + 14, 1100 + 22,
                                       256 + 0x2E};
    for (const char* bundle :
         {"cohere_decoder_cache_external_v2.mlmodelc", "cohere_decoder_cache_external.mlmodelc"}) {
        SCOPED_TRACE(bundle);
        const bool v2 = std::string_view(bundle).find("v2") != std::string_view::npos;
        const auto decoder = Model::open(folder / bundle);
        EXPECT_EQ(decode(*decoder, hidden, 40, v2, type), expected);
        std::vector<int> opened = expected;
        opened.push_back(1000 + 3); // "d", alphabet position 4
        EXPECT_EQ(decode(*decoder, hidden, 41, v2, type), opened);
        EXPECT_EQ(textOf(opened), "hello w.d");
        // Three valid frames open 0 to 2, before the first tone at frame 3, so the end token comes
        // at once and no ids are kept.
        EXPECT_EQ(decode(*decoder, hidden, 3, v2, type), std::vector<int>{});
    }
}

// One step fed by hand: its logits, and the position written into the caches, which are otherwise
// handed back unchanged; the state is the caches' alone.
TEST_P(ToneEncoderDecoderCacheTypeTest, AStepReadsAndWritesItsPositionInTheCaches) {
    const MultiArrayDataType type = GetParam();
    const auto decoder = Model::open(sim::installToneEncoderDecoderModels(store_.path(), type) /
                                     "cohere_decoder_cache_external_v2.mlmodelc");
    const auto hidden = handMadeStates();
    std::shared_ptr<MultiArray> lastKeys; // the k_cache_0 fed last
    // Runs a single step with caches built from nothing on each call, so the outcome can depend
    // only on what is written here. spelledBefore is the count of tones already spelled, as an
    // earlier step would have left it.
    auto step = [&](std::int64_t position, int token, double spelledBefore, bool closeBefore = false) {
        auto self = selfMask(position, true, type);
        // Closes the position that holds the count, to see whether the decoder respects the mask
        // when it looks back.
        if (closeBefore) self->setValue(position - 1, masked);
        std::map<std::string, FeatureValue> inputs = {
            {"input_id", FeatureValue::fromMultiArray(scalar({1, 1}, token))},
            {"position_id", FeatureValue::fromMultiArray(scalar({1, 1}, static_cast<double>(position)))},
            {"encoder_hidden_states", FeatureValue::fromMultiArray(hidden)},
            {"cross_attention_mask", FeatureValue::fromMultiArray(crossMask(40, type))},
            {"attention_mask", FeatureValue::fromMultiArray(self)}};
        for (const char* kind : {"k_cache_", "v_cache_"})
            for (int layer = 0; layer < 8; ++layer) {
                auto cache = MultiArray::make({1, 8, 108, 128}, type);
                // A mark in every cache, away from the element that carries the count, to show
                // that the other contents come back unchanged.
                cache->setValue({0, 3, 5, 7}, 2.5);
                if (kind[0] == 'k' && layer == 0) {
                    // The count sits in the first key cache at the position before this one.
                    // Position 0 has none before it, so nothing is written.
                    if (position > 0) cache->setValue({0, 0, position - 1, 0}, spelledBefore);
                    lastKeys = cache;
                }
                inputs.insert_or_assign(kind + std::to_string(layer), FeatureValue::fromMultiArray(cache));
            }
        return decoder->prediction(DictionaryFeatureProvider(inputs));
    };

    struct Case {
        std::int64_t position;
        int token;
        double spelledBefore;
        double spelled; // written at the step's position
        int winner;
    };
    // The count written is the one before plus the tones of the token fed: "▁he" spells three, so
    // 0 becomes 3 and the next piece starts at the fourth tone, "ll". With "▁h" the count is 2 and
    // "el" follows. Prompt tokens add nothing, and once the count reaches nine the end token wins.
    const Case cases[] = {
        {0, 13764, 0, 0, 3186},                   // the prompt's "▁" spells nothing
        {9, 13, 0, 0, 3186},                      // the last prompt token: the first piece
        {10, 3186, 0, 3, 2297},                   // "▁he" fed: "ll" next
        {10, 1100 + 7, 0, 2, 2000 + 26 * 4 + 11}, // "▁h" fed instead: "el" next
        {12, 1014, 5, 6, 1122},                   // "o" after five tones
        {14, 302, 8, 9, 3},                       // all nine spelled: the end
        {20, 1000, 9, 10, 3},                     // fed past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " fed " + std::to_string(c.token));
        const auto outputs = step(c.position, c.token, c.spelledBefore);
        const auto logits = output(outputs, "logits");
        EXPECT_EQ(logits->dataType(), MultiArrayDataType::float32);
        EXPECT_EQ(argmax(*logits), c.winner);
        // The winner far above every other id, which all score alike.
        EXPECT_EQ(logits->value(static_cast<std::int64_t>(c.winner)), 10.0);
        // Samples one losing id: id 0, or id 1 if 0 were the winner.
        EXPECT_EQ(logits->value(static_cast<std::int64_t>(c.winner == 0 ? 1 : 0)), -10.0);
        const auto k0 = output(outputs, "k_cache_0_out");
        EXPECT_EQ(k0->dataType(), type);
        EXPECT_EQ(k0->value({0, 0, c.position, 0}), c.spelled);
        // Compares the pointers: the returned cache has to be another array, not the input altered
        // in place.
        EXPECT_NE(k0, lastKeys); // the inputs are left as they were
        EXPECT_EQ(lastKeys->value({0, 0, c.position, 0}), 0.0);
        EXPECT_EQ(output(outputs, "v_cache_7_out")->value({0, 3, 5, 7}), 2.5);
        // The count is written to the first key cache, so the last value cache still reads 0 at
        // the step's position.
        EXPECT_EQ(output(outputs, "v_cache_7_out")->value({0, 0, c.position, 0}), 0.0);
    }

    // A position the self mask closes is not read: the count starts again.
    const auto closed = step(12, 1014, 5, true);
    // With the earlier count of 5 hidden, "o" alone is counted, giving 1. Spelling then resumes
    // after the word-start tone, so "he" without "▁" comes next: 2000 + 182 + 4 = 2186.
    EXPECT_EQ(output(closed, "k_cache_0_out")->value({0, 0, 12, 0}), 1.0);
    EXPECT_EQ(argmax(*output(closed, "logits")), 2000 + 26 * 7 + 4); // "he"
}

// Nothing but the caches carries a decoding: several at once on one decoder, on several threads,
// each read as alone.
TEST_F(ToneEncoderDecoderModelsTest, DecodingsOnSeveralThreadsAtOnceReadAsAlone) {
    const auto decoder = Model::open(sim::installToneEncoderDecoderModels(store_.path()) /
                                     "cohere_decoder_cache_external.mlmodelc");
    const auto hidden = handMadeStates();
    // Two different decodings, with frame 40 closed and open, are first run one after the other to
    // serve as the reference.
    const std::vector<int> alone[2] = {decode(*decoder, hidden, 40, false, MultiArrayDataType::float16),
                                       decode(*decoder, hidden, 41, false, MultiArrayDataType::float16)};
    // If both gave the same ids, a mix-up between threads could not be seen.
    ASSERT_NE(alone[0], alone[1]);
    // Sized beforehand, so each thread writes its own element and the vector never reallocates
    // while they run.
    std::vector<std::vector<int>> together(6);
    {
        // The threads join when this block closes, so all the results are complete before they are
        // compared below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < together.size(); ++i)
            threads.emplace_back([&, i] {
                // Even entries decode with 40 valid frames and odd ones with 41, so both kinds run
                // side by side on the shared decoder and hidden states.
                together[i] = decode(*decoder, hidden, 40 + static_cast<std::int64_t>(i % 2), false,
                                     MultiArrayDataType::float16);
            });
    }
    for (std::size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], alone[i % 2]) << i;
}

// A 35 s window of speech takes fewer ids than the decoding's 99, with room to spare.
TEST_F(ToneEncoderDecoderModelsTest, AWindowOfSpeechFitsTheStepLimit) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const std::string text = quorvel::test::toneWordsText(seed, 35);
        const sim::SpokenText spoken = sim::ToneSpeaker().speak(text);
        // 560000 samples are 35 s at 16 kHz. Longer speech would be cut by encode, and the
        // comparison with the whole text would then fail for the wrong reason.
        ASSERT_LE(spoken.samples.size(), 560000u);
        const Encoded encoded = encode(spoken.samples);
        const auto heard = reportedTones(*encoded.hidden, encoderFrames);
        EXPECT_EQ(heard, tonesOfText(text)) << seed;
        // Counts ids without running a decoder, by the same greedy choice. The bound of 95 leaves
        // four of the 99 free.
        EXPECT_LE(greedyIds(heard).size(), 95u) << seed << ": " << heard.size() << " tones";
    }
    const std::string minute = quorvel::test::toneMinuteText;
    const sim::SpokenText spoken = sim::ToneSpeaker().speak(minute);
    // Takes just the first 35 s of a longer text, so the window is filled with speech to its end.
    // The samples must number at least 560000 for this.
    const Encoded encoded = encode(std::span<const float>(spoken.samples).first(560000));
    EXPECT_LE(greedyIds(reportedTones(*encoded.hidden, encoderFrames)).size(), 95u);
}

} // namespace
} // namespace quorvel::tone_encoder_decoder_models_test
