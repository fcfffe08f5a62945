// The encoder-decoder pipeline's steps on their own, then the whole pipeline on small registered
// models that record what they are fed and answer from a script.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/CoherePipeline.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::cohere_pipeline_test {
namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::TemporaryFolder;
using quorvel::test::thrown;
using Language = CohereAsrConfig::Language;

// The values are positional: rate, window, hop, mel bands, lowest and highest frequency, then
// pre-emphasis, exponent, log guard and normalisation epsilon. At hop 160 one second gives 100
// frames, which the expected lengths below rely on.
CohereMelSpectrogram::Config melConfig() {
    return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.960464477539063e-08f, 1e-5f};
}

// A small linear congruential generator, so the samples are the same with each standard library.
// The unsigned state wraps modulo 2^32 by design.
std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and subtracting
        // 0.5 gives values from -0.5 up to, but not including, 0.5.
        s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return samples;
}

// ---- The steps ---------------------------------------------------------------------------------

TEST(CoherePipelineStepsTest, TheStaticSelfMaskHidesTheLaterPositionsExactlyInBothTypes) {
    for (const auto type : {MultiArrayDataType::float16, MultiArrayDataType::float32}) {
        // Step 0 leaves one position open, 9 is the last prompt step, and 107 is the last cache
        // slot, where nothing is hidden any more.
        for (const int step : {0, 9, 50, 107}) {
            const auto mask = CoherePipeline::buildSelfAttentionMask(step, true, type);
            ASSERT_EQ(mask->shape(), (std::vector<std::int64_t>{1, 1, 1, 108}));
            EXPECT_EQ(mask->dataType(), type);
            // Position p is open when p <= step, the current one included. Half precision ends at
            // 65504 and holds -10000 exactly, so equality can be asked for in both types.
            for (std::int64_t p = 0; p < 108; ++p)
                ASSERT_EQ(mask->value(p), p <= step ? 0.0 : -10000.0) << "step " << step << " position " << p;
        }
        // The growing form has length step + 1 and hides nothing, since later positions do not
        // exist in it.
        const auto grown = CoherePipeline::buildSelfAttentionMask(4, false, type);
        EXPECT_EQ(grown->shape(), (std::vector<std::int64_t>{1, 1, 1, 5}));
        EXPECT_EQ(quorvel::test::valuesOf(*grown), std::vector<double>(5, 0.0));
    }
    // Four valid frames of six stay open. A negative count hides all of them and a count beyond
    // the length opens all of them, so neither indexes outside the mask.
    const auto cross = CoherePipeline::buildCrossAttentionMask(6, 4, MultiArrayDataType::float16);
    EXPECT_EQ(quorvel::test::valuesOf(*cross), (std::vector<double>{0, 0, 0, 0, -10000, -10000}));
    EXPECT_EQ(
        quorvel::test::valuesOf(*CoherePipeline::buildCrossAttentionMask(3, -2, MultiArrayDataType::float32)),
        (std::vector<double>(3, -10000.0)));
    EXPECT_EQ(
        quorvel::test::valuesOf(*CoherePipeline::buildCrossAttentionMask(3, 9, MultiArrayDataType::float32)),
        (std::vector<double>(3, 0.0)));
}

TEST(CoherePipelineStepsTest, ThePenaltyTreatsEachDistinctIdOnceAndTheNgramBanFollowsTheHistory) {
    const std::vector<float> base{4.0f, -2.0f, 1.0f, 0.0f, 3.0f};
    std::vector<float> logits = base;
    CoherePipeline::applyRepetitionPenalty(logits, std::vector<int>{0, 1, 2}, 1.0f);
    CoherePipeline::applyNoRepeatNgram(logits, std::vector<int>{0, 1, 2}, 0);
    EXPECT_EQ(logits, base) << "penalty 1 and no n-gram leave the logits";

    logits = base;
    // A positive score is divided and a negative one multiplied, so both get less likely: 4 / 2 =
    // 2 and -2 * 2 = -4. Ids 9 and -1 lie outside the five scores and must be skipped.
    CoherePipeline::applyRepetitionPenalty(logits, std::vector<int>{0, 0, 1, 9, -1}, 2.0f);
    EXPECT_EQ(logits, (std::vector<float>{2.0f, -4.0f, 1.0f, 0.0f, 3.0f}))
        << "an id seen twice is divided once";

    struct Ban {
        std::vector<int> history;
        int n;
        std::vector<bool> banned;
    };
    // With n = 1 each id seen is banned. With n = 2 the last id is 0, which 2 and 4 followed
    // before. With n = 3 the ending 0, 2 was followed by 1. A history shorter than n bans nothing.
    for (const Ban& c : {Ban{{3, 1, 3}, 1, {false, true, false, true, false}},
                         Ban{{0, 2, 0, 4, 0}, 2, {false, false, true, false, true}},
                         Ban{{0, 2, 1, 0, 2}, 3, {false, true, false, false, false}},
                         Ban{{0}, 3, {false, false, false, false, false}}}) {
        // The ban writes into the scores, so each case needs a fresh copy.
        logits = base;
        CoherePipeline::applyNoRepeatNgram(logits, c.history, c.n);
        for (std::size_t i = 0; i < base.size(); ++i)
            EXPECT_EQ(logits[i], c.banned[i] ? -1e9f : base[i]) << "n " << c.n << " id " << i;
    }
}

TEST(CoherePipelineStepsTest, PiecesBecomeTextWithBytesJoinedAsUtf8) {
    const std::map<std::int64_t, std::string> vocabulary{{3, "<|endoftext|>"}, {4, "<|startoftranscript|>"},
                                                         {20, "\u2581the"},    {21, "<0xC3>"},
                                                         {22, "<0xA9>"},       {23, "\u2581end"},
                                                         {24, "<|en|>"},       {25, "<0xZZ>"},
                                                         {26, "<0x2e>"},       {27, ""},
                                                         {28, "\u2581\t"}};
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    // Bytes C3 and A9 come from two pieces and form one letter, so bytes must be gathered before
    // decoding; C3 alone becomes the replacement character. Pieces like <|en|>, empty pieces and
    // the unlisted id 99 add nothing, a piece with bad hex stays as text, and outer white space is
    // trimmed, tabs included.
    for (const Case& c : {Case{{20, 21, 22, 23}, "the\u00e9 end"}, Case{{20, 21}, "the\uFFFD"},
                          Case{{4, 24, 20, 3, 27, 99}, "the"}, Case{{20, 25}, "the<0xZZ>"},
                          Case{{23, 26}, "end."}, Case{{28, 20, 28}, "the"}, Case{{}, ""}})
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text);
    // Hex digits of either case count; the whole piece must have the exact form, so a lost or
    // doubled bracket, another prefix or a non-digit gives no byte.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xfF>"), std::uint8_t{0xFF});
    for (const char* piece : {"<0x2E", "<0x2E>>", "<1x2E>", "<0x G>"})
        EXPECT_FALSE(CoherePipeline::parseByteFallback(piece).has_value()) << piece;
}

TEST(CoherePipelineStepsTest, TokenStreamsSpliceOnlyOnARunOfFour) {
    using Ids = std::vector<int>;
    // The run 5 to 9 ends the first stream and opens the second, so it appears once and just 10
    // and 11 are added.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 5, 6, 7, 8, 9}, Ids{5, 6, 7, 8, 9, 10, 11}, 32, 4),
              (Ids{1, 2, 5, 6, 7, 8, 9, 10, 11}));
    // Three matching ids are one fewer than the four required, so they count as chance and the
    // streams are simply joined.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 5, 6, 7}, Ids{5, 6, 7, 10}, 32, 4),
              (Ids{1, 2, 5, 6, 7, 5, 6, 7, 10}));
    // An empty side leaves the other unchanged.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{}, Ids{4}, 32, 4), Ids{4});
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{4}, Ids{}, 32, 4), Ids{4});
    // Only the last ids of the prefix and the first of the suffix are compared.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4, 9}, Ids{1, 2, 3, 4, 8}, 2, 2),
              (Ids{1, 2, 3, 4, 9, 1, 2, 3, 4, 8}));
    // Of two equally long runs the first found wins.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4, 6, 7, 8, 9},
                                                Ids{6, 7, 8, 9, 0, 1, 2, 3, 4, 5}, 32, 4),
              (Ids{1, 2, 3, 4, 6, 7, 8, 9, 5}));
}

TEST(CoherePipelineStepsTest, ValidEncoderFramesScaleTheFeatureLengthUp) {
    // The length is scaled by 438 / 3500 and rounded up: 625 gives 78.2 and so 79. The result is
    // limited to the frames the encoder really returned, 100 in one case, and is at least 1 even
    // for length 0.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(625, 438, 3500, 438), 79);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 100, 3500, 438), 100);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
}

TEST(CoherePipelineStepsTest, TheVocabularyTakesDecimalKeysAndRefusesAnythingButStrings) {
    TemporaryFolder folder;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded.
    auto write = [&](const std::string& json) { std::ofstream(folder.path() / "vocab.json") << json; };
    // Signed decimal keys are read as numbers, "+5" becoming 5; "abc" and "0x8" are passed over
    // without an error.
    write(R"({"+5": "\u2581a", "-3": "b", "abc": "c", "7": "d", "0x8": "e"})");
    EXPECT_EQ(CoherePipeline::loadVocabulary(folder.path()),
              (std::map<std::int64_t, std::string>{{-3, "b"}, {5, "\u2581a"}, {7, "d"}}));
    // These three parse as JSON but are not an object of strings, which is what tells this error
    // from the parse failure tested below.
    for (const char* bad : {R"(["a"])", R"({"1": 2})", R"("x")"}) {
        write(bad);
        const auto error = thrown<CohereAsrError>([&] { CoherePipeline::loadVocabulary(folder.path()); });
        ASSERT_TRUE(error) << bad;
        EXPECT_EQ(std::string(error->what()), "Model not found: Invalid vocab.json format");
        EXPECT_EQ(error->kind(), CohereAsrErrorKind::modelNotFound);
    }
    write("{");
    // A parse error is the JSON reader's own.
    try {
        CoherePipeline::loadVocabulary(folder.path());
        ADD_FAILURE() << "no error";
    } catch (const CohereAsrError& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("isn\u2019t valid JSON"), std::string::npos) << error.what();
    }
}

// ---- The pipeline on scripted models ------------------------------------------------------------

struct Script {
    // One script serves the encoder and the decoder of a test; the models take this lock around
    // each prediction, since they both read and append to it.
    std::mutex mutex;
    // Encoder
    std::int64_t encoderFrames = 438;
    // Makes the encoder answer without its output; the feature length is still recorded first.
    bool omitHidden = false;
    // One entry for each encoder call, so its size also tells how often the encoder ran.
    std::vector<int> featureLengths;
    // Decoder
    std::optional<MultiArrayDataType> declaredCacheType = MultiArrayDataType::float32;
    // When false, the decoder's description lists no cache input, and loading must refuse it.
    bool cacheExternal = true;
    bool omitLogits = false;
    // Leaves out both the key and the value cache of this layer; empty means that all are
    // returned.
    std::optional<int> omitCacheOfLayer;
    // The id the decoder favours at each position (the rest get a lower score); 500 + position when
    // none is given.
    std::map<int, int> favourite;
    // Scores 4 against the favourite's 8, so it wins only when the favourite is banned or
    // penalised far enough.
    int runnerUp = 600;
    // Appended once for each decoder step, so index s in these lists belongs to step s.
    std::vector<int> inputIds, positions;
    std::vector<std::vector<double>> selfMasks, crossMasks;
    std::vector<double> cacheSeen; // k_cache_3 at [0, 0, position - 1, 0]: what the step before wrote
    std::vector<MultiArrayDataType> cacheTypes;
};

// Reads the feature without a presence check, so the name must be one the pipeline supplies.
std::shared_ptr<MultiArray> input(const FeatureProvider& in, const std::string& name) {
    return in.featureValue(name)->multiArrayValue();
}

// A registered model whose behaviour comes from two functions. Predictions are const, so what they
// record lives in the shared script, which the test can read after the pipeline returns.
class ScriptedModel : public platform::ml::ModelImplementation {
  public:
    using Run = std::function<std::map<std::string, FeatureValue>(Script&, const FeatureProvider&)>;
    using Describe = std::function<platform::ml::ModelDescription(Script&)>;
    // The description is fixed here, so script settings that shape it must be made before loading.
    // It reads script_ and not the parameter, which has been moved from; that works because
    // script_ is declared first and so initialised first.
    ScriptedModel(std::shared_ptr<Script> script, Run run, Describe describe)
        : script_(std::move(script)), run_(std::move(run)), description_(describe(*script_)) {}
    platform::ml::ModelDescription description() const override { return description_; }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        std::lock_guard lock(script_->mutex);
        return run_(*script_, inputs);
    }

  private:
    std::shared_ptr<Script> script_;
    Run run_;
    platform::ml::ModelDescription description_;
};

std::map<std::string, FeatureValue> encode(Script& s, const FeatureProvider& in) {
    // The input shape does not depend on the audio's length: 128 bands by 3500 frames, with the
    // real length passed beside it.
    EXPECT_EQ(input(in, "input_features")->shape(), (std::vector<std::int64_t>{1, 128, 3500}));
    s.featureLengths.push_back(static_cast<int>(input(in, "feature_length")->value(std::int64_t{0})));
    if (s.omitHidden) return {};
    // The values do not matter, since the scripted decoder does not read them; the pipeline takes
    // the frame count from the shape.
    return {{"hidden_states", FeatureValue::fromMultiArray(
                                  MultiArray::make({1, s.encoderFrames, 4}, MultiArrayDataType::float32))}};
}

std::map<std::string, FeatureValue> decode(Script& s, const FeatureProvider& in) {
    const int position = static_cast<int>(input(in, "position_id")->value(std::int64_t{0}));
    s.positions.push_back(position);
    s.inputIds.push_back(static_cast<int>(input(in, "input_id")->value(std::int64_t{0})));
    s.selfMasks.push_back(quorvel::test::valuesOf(*input(in, "attention_mask")));
    s.crossMasks.push_back(quorvel::test::valuesOf(*input(in, "cross_attention_mask")));
    const auto key3 = input(in, "k_cache_3");
    s.cacheTypes.push_back(key3->dataType());
    // Read before this step writes. The step before stored its position + 1 in its slot, so at
    // position 5 the value must be 5; position 0 has no earlier slot and records -1.
    s.cacheSeen.push_back(position > 0 ? key3->value({0, 0, position - 1, 0}) : -1.0);

    std::map<std::string, FeatureValue> out;
    for (int layer = 0; layer < 8; ++layer) {
        // An empty optional is unequal to each layer number, so by default nothing is skipped.
        if (s.omitCacheOfLayer == layer) continue;
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            const std::string name = kind + std::to_string(layer);
            // Written in place and handed back, as a model updating its caches' arrays does.
            const auto cache = input(in, name);
            cache->setValue({0, 0, position, 0}, position + 1); // the position this step filled
            out.emplace(name + "_out", FeatureValue::fromMultiArray(cache));
        }
    }
    if (!s.omitLogits) {
        // 1024 scores cover the scripted ids, but not the prompt's first id, 13764, so the penalty
        // and the ban must cope with fed ids that have no score.
        auto logits = MultiArray::make({1, 1, 1024}, MultiArrayDataType::float16);
        const auto found = s.favourite.find(position);
        logits->setValue(std::int64_t{found != s.favourite.end() ? found->second : 500 + position}, 8.0);
        // Written after the favourite, so where both are the same id, as at position 100 by
        // default, that id ends up with 4.
        logits->setValue(std::int64_t{s.runnerUp}, 4.0);
        out.emplace("logits", FeatureValue::fromMultiArray(logits));
    }
    return out;
}

// Three outcomes: no cache input at all, a cache input without a declared type, or one with a
// type. The pipeline tells a usable decoder and its number type from this.
platform::ml::ModelDescription describeDecoder(Script& s) {
    platform::ml::ModelDescription description;
    if (!s.cacheExternal) return description;
    platform::ml::FeatureDescription cache{"k_cache_0", platform::ml::FeatureType::multiArray, std::nullopt};
    if (s.declaredCacheType)
        cache.multiArrayConstraint = platform::ml::MultiArrayConstraint{{}, *s.declaredCacheType};
    description.inputDescriptionsByName["k_cache_0"] = cache;
    return description;
}

// Sets up one folder holding fake bundles and a vocabulary, and registers the scripted models
// under the bundles' names, so that the ordinary loading path finds them.
class CohereModels {
  public:
    CohereModels() {
        const auto none = [](Script&) { return platform::ml::ModelDescription{}; };
        registrations_.push_back(registration("cohere_encoder.mlmodelc", encode, none));
        // Both variants share one behaviour and differ in file name, so differences seen in the
        // recorded masks come from the pipeline.
        for (const auto variant : {CoherePipeline::DecoderVariant::v2, CoherePipeline::DecoderVariant::v1})
            registrations_.push_back(registration(std::string(CoherePipeline::compiledFileName(variant)),
                                                  decode, describeDecoder));
        quorvel::test::makeFakeBundle(folder_.path(), "cohere_encoder.mlmodelc");
        quorvel::test::makeFakeBundle(folder_.path(), "cohere_decoder_cache_external_v2.mlmodelc");
        quorvel::test::makeFakeBundle(folder_.path(), "cohere_decoder_cache_external.mlmodelc");
        // Holds just three of the ids the decoder may choose; the others add nothing to the text.
        std::ofstream(folder_.path() / "vocab.json") << R"({"500": "\u2581a", "509": "b", "510": "c"})";
    }
    CoherePipeline::LoadedModels
    load(CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2) {
        // The same folder serves as encoder, decoder and vocabulary location.
        return CoherePipeline::loadModels(folder(), folder(), folder(), variant,
                                          platform::ml::ComputeUnits::cpuOnly);
    }
    const fs::path& folder() const { return folder_.path(); }
    // Declared before the registrations and so already set when the constructor hands it to them.
    // The pointer is const, but tests change the script through it.
    const std::shared_ptr<Script> script = std::make_shared<Script>();

  private:
    platform::ml::ScopedModelRegistration registration(const std::string& name, ScriptedModel::Run run,
                                                       ScriptedModel::Describe describe) {
        // Each load builds a new model, so the description follows the script as it is at that
        // moment, while all the models write to the same script.
        return {name, [script = script, run, describe](const auto&, const auto&) {
                    return std::make_shared<ScriptedModel>(script, run, describe);
                }};
    }
    TemporaryFolder folder_;
    // Declared after the folder and so destroyed before it: the names are unregistered while the
    // bundles still exist.
    std::vector<platform::ml::ScopedModelRegistration> registrations_;
};

class CoherePipelineTest : public quorvel::test::PlatformTest {
  protected:
    // The pipeline may be used for several runs in a test; what must start fresh for each case is
    // the script in CohereModels.
    CoherePipeline pipeline{std::make_shared<CohereMelSpectrogram>(melConfig())};
};

TEST_F(CoherePipelineTest, ThePromptIsFedThroughTheCachedPathAndTheChoicesFollowIt) {
    CohereModels models;
    // Position 9 takes the last prompt id and gives the first choice, 509; position 10 gives 510;
    // position 11 gives the end id 3.
    models.script->favourite[11] = 3; // the end after two ids
    const auto loaded = models.load();
    const auto result = pipeline.transcribe(noise(16000), loaded, Language::english, 50, 1.0f, 0);
    // What the decoder favoured at positions 0 to 8 is dropped, since the prompt decides the next
    // input there; the end id is not returned either.
    EXPECT_EQ(result.tokenIds, (std::vector<int>{509, 510}));
    EXPECT_EQ(result.text, "bc");
    const std::vector<int> prompt{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13};
    std::vector<int> fed = prompt;
    fed.insert(fed.end(), {509, 510});
    // The end id is not fed back: ten prompt ids and two choices make twelve steps.
    EXPECT_EQ(models.script->inputIds, fed);
    EXPECT_EQ(models.script->positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Each step saw the caches the step before returned.
    for (std::size_t s = 1; s < models.script->cacheSeen.size(); ++s)
        EXPECT_EQ(models.script->cacheSeen[s], static_cast<double>(s)) << "step " << s;
    // 16000 samples at hop 160 are 100 frames.
    EXPECT_EQ(models.script->featureLengths, std::vector<int>{100});
    // At least the sum, because the total also covers the work outside the two models.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST_F(CoherePipelineTest, TheStepLimitCapsDecodingAtMaxNewTokensAndAtTheCacheLength) {
    struct Case {
        std::string name;
        int maxNewTokens;
        std::size_t steps;
        std::size_t ids;
    };
    // Steps are 10 prompt ids plus maxNewTokens, at most 108. Choices begin at step 9, so 108
    // steps give 99 ids; with a limit of 5, 15 steps could give 6 and the limit keeps 5. Negative
    // values shorten the prompt itself: -4 leaves 6 steps and -10 none.
    for (const Case& c : {Case{"none", 0, 10, 0}, Case{"one", 1, 11, 1}, Case{"five", 5, 15, 5},
                          Case{"beyondTheCache", 200, 108, 99}, Case{"fewerStepsThanThePrompt", -4, 6, 0},
                          Case{"noStep", -10, 0, 0}}) {
        SCOPED_TRACE(c.name);
        CohereModels models;
        const auto result =
            pipeline.transcribe(noise(3200), models.load(), Language::german, c.maxNewTokens, 1.0f, 0);
        EXPECT_EQ(models.script->positions.size(), c.steps);
        EXPECT_EQ(result.tokenIds.size(), c.ids);
    }
    CohereModels models;
    const auto error = thrown<CohereAsrError>(
        [&] { pipeline.transcribe(noise(3200), models.load(), Language::german, -11, 1.0f, 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CohereAsrErrorKind::invalidInput);
}

TEST_F(CoherePipelineTest, TheEndAtTheLastPromptStepGivesNoText) {
    CohereModels models;
    // Position 9 is the last prompt step, so its choice is the first that counts and it ends
    // decoding at once.
    models.script->favourite[9] = 3;
    const auto result = pipeline.transcribe(noise(3200), models.load(), Language::english, 50, 1.0f, 0);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(models.script->positions.size(), 10u);
}

TEST_F(CoherePipelineTest, MasksFollowTheVariantTheValidFramesAndTheDeclaredCacheType) {
    struct Case {
        std::string name;
        CoherePipeline::DecoderVariant variant;
        std::optional<MultiArrayDataType> declared;
        MultiArrayDataType expected;
    };
    for (const Case& c : {Case{"v2Float32", CoherePipeline::DecoderVariant::v2, MultiArrayDataType::float32,
                               MultiArrayDataType::float32},
                          Case{"v1Undeclared", CoherePipeline::DecoderVariant::v1, std::nullopt,
                               MultiArrayDataType::float16}}) {
        SCOPED_TRACE(c.name);
        CohereModels models;
        models.script->declaredCacheType = c.declared;
        // The end at position 12 fixes the run at 13 steps, three of them past the prompt, so the
        // masks are also checked on generated ids.
        models.script->favourite[12] = 3;
        pipeline.transcribe(noise(100000), models.load(c.variant), Language::english, 50, 1.0f, 0);
        ASSERT_EQ(models.script->positions.size(), 13u);
        // 100000 / 160 = 625 feature frames; scaled by 438 / 3500 and rounded up they open 79
        // encoder frames in the cross mask.
        EXPECT_EQ(models.script->featureLengths, std::vector<int>{625});
        for (std::size_t step = 0; step < 13; ++step) {
            // Without a declared type the caches fall back to half precision.
            EXPECT_EQ(models.script->cacheTypes[step], c.expected);
            const auto& self = models.script->selfMasks[step];
            // One variant always gets 108 entries with the later ones hidden; the other gets a
            // mask that grows by one entry each step.
            if (c.variant == CoherePipeline::DecoderVariant::v2) {
                ASSERT_EQ(self.size(), 108u);
                for (std::size_t p = 0; p < 108; ++p) ASSERT_EQ(self[p], p <= step ? 0.0 : -10000.0);
            } else {
                EXPECT_EQ(self, std::vector<double>(step + 1, 0.0));
            }
            const auto& cross = models.script->crossMasks[step];
            ASSERT_EQ(cross.size(), 438u);
            for (std::size_t f = 0; f < 438; ++f) ASSERT_EQ(cross[f], f < 79 ? 0.0 : -10000.0);
        }
    }
    // The shortest audio: one feature frame, one encoder frame.
    CohereModels models;
    models.script->favourite[9] = 3;
    pipeline.transcribe(noise(160), models.load(), Language::english, 50, 1.0f, 0);
    EXPECT_EQ(models.script->featureLengths, std::vector<int>{1});
    // The scaled length, 0.125, rounds up to 1, so the first encoder frame is open and the second
    // is already hidden.
    EXPECT_EQ(models.script->crossMasks[0][0], 0.0);
    EXPECT_EQ(models.script->crossMasks[0][1], -10000.0);
}

TEST_F(CoherePipelineTest, TheNgramBanAndPenaltyApplyToWhatWasFedThePromptIncluded) {
    CohereModels models;
    // The decoder favours the language tag, fed twice in the prompt: banned, the runner-up wins.
    models.script->favourite[9] = 62;
    // The end id 3 does not occur in the prompt, so neither the ban nor the penalty touches it and
    // each run stops at position 10.
    models.script->favourite[10] = 3;
    // With n = 1 each id fed so far is banned, the prompt's ids included, so 62 cannot be chosen
    // although the model prefers it.
    const auto banned = pipeline.transcribe(noise(3200), models.load(), Language::english, 50, 1.0f, 1);
    EXPECT_EQ(banned.tokenIds, (std::vector<int>{600}));
    EXPECT_EQ(models.script->positions.size(), 11u);
    models.script->positions.clear();
    const auto free = pipeline.transcribe(noise(3200), models.load(), Language::english, 50, 1.0f, 0);
    EXPECT_EQ(free.tokenIds, (std::vector<int>{62}));
    // The tag's 8 against the runner-up's 4: divided by 4 it loses, by 2 it ties and the lower id wins.
    EXPECT_EQ(pipeline.transcribe(noise(3200), models.load(), Language::english, 50, 4.0f, 0).tokenIds,
              (std::vector<int>{600}));
    // 62 stands twice in the prompt; penalised once, 8 / 2 = 4 ties with the runner-up. Penalised
    // twice it would drop to 2 and 600 would win, so this also checks that repeats count once.
    EXPECT_EQ(pipeline.transcribe(noise(3200), models.load(), Language::english, 50, 2.0f, 0).tokenIds,
              (std::vector<int>{62}));
}

TEST_F(CoherePipelineTest, ErrorsNameWhatIsMissing) {
    struct Case {
        std::string name;
        std::function<void(Script&)> arrange;
        std::size_t samples;
        CohereAsrErrorKind kind;
        std::string message;
    };
    // 159 samples are one short of a hop and give no valid frame. The other cases use 3200
    // samples, 20 frames, so the failure comes from the scripted model.
    for (const Case& c :
         {Case{"tooShort", [](Script&) {}, 159, CohereAsrErrorKind::invalidInput,
               "Invalid input: Audio too short to extract mel features"},
          Case{"noHidden", [](Script& s) { s.omitHidden = true; }, 3200, CohereAsrErrorKind::encodingFailed,
               "Encoding failed: Encoder output missing 'hidden_states'"},
          Case{"noLogits", [](Script& s) { s.omitLogits = true; }, 3200, CohereAsrErrorKind::decodingFailed,
               "Decoding failed: Decoder output missing 'logits'"},
          Case{"noCache", [](Script& s) { s.omitCacheOfLayer = 3; }, 3200, CohereAsrErrorKind::decodingFailed,
               "Decoding failed: Missing updated cache for layer 3"}}) {
        SCOPED_TRACE(c.name);
        CohereModels models;
        // Done before loading, because the decoder's description is taken from the script at that
        // point.
        c.arrange(*models.script);
        const auto loaded = models.load();
        const auto error = thrown<CohereAsrError>(
            [&] { pipeline.transcribe(noise(c.samples), loaded, Language::english, 5, 1.0f, 0); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(std::string(error->what()), c.message);
    }
}

TEST_F(CoherePipelineTest, AFrontEndOfAnotherShapeIsRefusedBeforeTheEncoder) {
    CohereModels models;
    auto config = melConfig();
    // The encoder takes 128 bands, so a front end with 64 cannot feed it.
    config.nMels = 64;
    CoherePipeline narrow(std::make_shared<CohereMelSpectrogram>(config));
    const auto error = thrown<CohereAsrError>(
        [&] { narrow.transcribe(noise(3200), models.load(), Language::english, 5, 1.0f, 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CohereAsrErrorKind::invalidInput);
    // No recorded length means that the encoder was not called: the shape is checked before the
    // model runs.
    EXPECT_TRUE(models.script->featureLengths.empty());
}

TEST_F(CoherePipelineTest, LoadingRefusesAMissingOrNonCachedDecoder) {
    CohereModels models;
    // Just this variant's bundle goes; the other stays, so the message must name the one asked for
    // and no other variant may stand in for it.
    fs::remove_all(models.folder() / "cohere_decoder_cache_external.mlmodelc");
    auto error = thrown<CohereAsrError>([&] { models.load(CoherePipeline::DecoderVariant::v1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Model not found: Decoder not found at " +
                  (models.folder() / "cohere_decoder_cache_external.mlmodelc").string() + " (variant: v1).");

    // The change takes effect because the next load builds a new decoder and describes it afresh;
    // the default variant's bundle is still there.
    models.script->cacheExternal = false;
    error = thrown<CohereAsrError>([&] { models.load(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Decoding failed: Decoder at " +
                  (models.folder() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " is not cache-external (missing k_cache_0).");
}

TEST_F(CoherePipelineTest, LongAudioIsHeardInWindowsOfThirtyFiveSecondsEveryThirty) {
    struct Case {
        std::string name;
        std::size_t samples;
        std::vector<int> featureLengths; // each window's, and after each later window its shared 5 s
        std::size_t windows;
    };
    // Windows hold 560000 samples and start 480000 apart. One sample more needs a second window
    // with 80001 samples, 500 frames. 1100000 samples leave 140000 for the third window, 875
    // frames. Each shared piece is 80000 samples, 500 frames.
    for (const Case& c :
         {Case{"oneWindow", 560000, {3500}, 1}, Case{"twoWindows", 560001, {3500, 500, 500}, 2},
          Case{"threeWindows", 1100000, {3500, 3500, 500, 875, 500}, 3}}) {
        SCOPED_TRACE(c.name);
        // A fresh script for each case, or the recorded lengths would run on from the case before.
        CohereModels models;
        models.script->favourite[10] = 3;
        const auto result =
            pipeline.transcribeLong(noise(c.samples), models.load(), Language::english, 50, 1.0f, 0);
        EXPECT_EQ(models.script->featureLengths, c.featureLengths);
        // Each window gives the one id 509: runs shorter than four are concatenated.
        EXPECT_EQ(result.tokenIds, std::vector<int>(c.windows, 509));
    }
    // transcribe hears only the first 35 s.
    CohereModels models;
    models.script->favourite[10] = 3;
    // 640000 samples are 40 s and would make 4000 frames; the single recorded length of 3500 shows
    // the cut.
    pipeline.transcribe(noise(640000), models.load(), Language::english, 50, 1.0f, 0);
    EXPECT_EQ(models.script->featureLengths, std::vector<int>{3500});
}

TEST(CohereAsrErrorTest, DescriptionsCarryTheirPrefixes) {
    // what() puts the kind's prefix before the text, while message() returns the text alone.
    EXPECT_EQ(std::string(CohereAsrError::generationFailed("x").what()), "Generation failed: x");
    EXPECT_EQ(CohereAsrError::invalidInput("y").message(), "y");
}

} // namespace
} // namespace murmelix::cohere_pipeline_test
