/*
 * Sends one window of audio through the recogniser with scripted models and checks each stage: the
 * samples go into a pooled array, the preprocessor feeds the encoder or, in a fused set, gives the
 * encoder output itself, and the decoder turns frames into tokens. WindowModels scripts the
 * models' answers and records what they received, and the tests compare those records with the
 * result. The array cache is shared by the process, so it is cleared before each test and again
 * between cases that check pooling. Failed runs must give the audio array back too. The last two
 * tests call input preparation and frame alignment directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"
#include "support/TdtFixture.hpp"
#include "support/WindowModels.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::asr_manager_inference_test {
namespace {

using platform::dispatch::CancellationToken;
using platform::ml::MultiArrayDataType;
using platform::system::LogType;
using quorvel::test::PreprocessorRun;
using quorvel::test::ScriptedJointReply;
using quorvel::test::WindowModels;
using quorvel::test::WindowModelsOptions;
using Output = WindowModelsOptions::Output;

// At 1280 samples to an encoder frame this is 187.5 frames, hence the 188 frames of a whole window
// in the tests below.
constexpr std::int64_t window = 240000;
// Shape and element type together select a pool, so this key must match the array the recogniser
// asks for, or the pooled count would be that of another pool.
const MLArrayCache::CacheKey windowKey{{1, window}, MultiArrayDataType::float32};

// The same count gives the same samples, so a test can build the expected content again instead of
// keeping it. The values run from -0.25 to 0.5 in steps of 1/128, which float holds exactly, so
// comparing with == is sound. The period of 97 makes a shifted copy show.
std::vector<float> samplesOf(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 128.0f - 0.25f;
    return samples;
}

// Takes the default configuration and replaces the blank and the encoder width, so that a test can
// make both disagree with the loaded version. The other arguments are passed on from the preset in
// the constructor's order.
ASRConfig configWith(int blankId, std::int64_t encoderHiddenSize) {
    TdtConfig tdt = TdtConfig::defaultConfig();
    tdt.blankId = blankId;
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, tdt, encoderHiddenSize, preset.parallelChunkConcurrency,
                     preset.streamingEnabled, preset.streamingThreshold, preset.melChunkContext,
                     preset.dualDecodeArbitration);
}

// The whole window as the last chunk, unless the request says otherwise.
AsrManager::InferenceResult infer(const AsrManager& manager, TdtDecoderState& state,
                                  const DecodeRequest& request = {.isLastChunk = true}) {
    // The samples fill the window whatever the request says: a shorter length or frame count
    // travels as a field of the request and does not cut the audio.
    const std::vector<float> samples = samplesOf(window);
    return manager.executeMLInferenceWithTimings(samples, state, request);
}

// What a call threw, as the error's type and description; empty when it returned.
std::string failureOf(const std::function<void()>& body) {
    // The type in front of the text lets one string comparison check both which error was thrown
    // and what it says. Another exception type is not caught here, so it fails the test instead of
    // passing for a known error.
    try {
        body();
    } catch (const ASRError& e) {
        return std::string("ASRError: ") + e.what();
    } catch (const CancellationError& e) {
        return std::string("CancellationError: ") + e.what();
    } catch (const platform::ml::ModelError& e) {
        return std::string("ModelError: ") + e.what();
    }
    return {};
}

class AsrManagerInferenceTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The cache outlives a test, so arrays pooled by an earlier one would raise the counts
        // checked here.
        sharedMLArrayCache().clear();
    }

    // The window's audio array is pooled again, and it is the very array the preprocessor was given.
    static void expectAudioArrayPooled(const WindowModels& models) {
        // Exactly one: zero would mean the array was never given back, and two that a second array
        // of this shape was pooled or the same one was returned twice.
        EXPECT_EQ(sharedMLArrayCache().pooledCount(windowKey), 1u);
        const auto runs = models.preprocessorRuns();
        // When the call stopped before the preprocessor there is no recorded array to compare
        // with, and the count has to do.
        if (runs.empty()) return;
        // Taking the array out is the way to see which one is pooled; it goes back below so that
        // the check leaves the cache as it found it.
        auto pooled = sharedMLArrayCache().getArray(windowKey.shape, windowKey.dataType);
        EXPECT_EQ(pooled, runs.back().audioSignal);
        sharedMLArrayCache().returnArray(std::move(pooled));
    }
};

// Blank and width follow the version of the loaded set and not the configuration, whose blank is
// wrong in each case here. With v3 configured for blank 1024, for example, a frame carrying 1024
// still decodes as a token and one carrying 8192 gives nothing.
TEST_F(AsrManagerInferenceTest, DecodesWithTheBlankAndWidthOfTheLoadedVersion) {
    struct Case {
        AsrModelVersion version;
        int configuredBlank;
        std::int64_t configuredWidth;
        int carried; // the token frame 0 carries
        std::vector<int> decoded;
    };
    const Case cases[] = {
        {AsrModelVersion::tdtCtc110m, 8192, 1024, 1024, {}},
        {AsrModelVersion::tdtCtc110m, 8192, 1024, 8192, {8192}},
        {AsrModelVersion::v3, 1024, 1024, 8192, {}},
        {AsrModelVersion::v3, 1024, 512, 1024, {1024}},
        {AsrModelVersion::v2, 8192, 1024, 1024, {}},
        {AsrModelVersion::v2, 8192, 512, 8192, {8192}},
        {AsrModelVersion::tdtJa, 8192, 1024, 3072, {}},
        {AsrModelVersion::tdtJa, 1024, 1024, 1024, {1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)) + " carrying " + std::to_string(c.carried));
        sharedMLArrayCache().clear();
        WindowModels models({.version = c.version, .tokens = {c.carried}, .encoderLength = 150});
        AsrManager manager(configWith(c.configuredBlank, c.configuredWidth), models.asrModels());
        TdtDecoderState state = models.makeState();

        const auto result = infer(manager, state);

        EXPECT_EQ(result.hypothesis.ySequence, c.decoded);
        // The scripted 150 differs from the 188 frames of a full window, which shows that the
        // length is read from the encoder's output and not worked out from the samples.
        EXPECT_EQ(result.encoderSequenceLength, 150);
        ASSERT_FALSE(models.tdt().jointCalls().empty());
        // Read with the wrong width, the encoder output would put another value here, even where
        // the decoded tokens happened to agree.
        EXPECT_EQ(models.tdt().jointCalls().front().frame.at(0), c.carried);
        EXPECT_EQ(models.preprocessorRuns().size(), 1u);
        // The fused set's preprocessor gave the encoder output: no encoder ran.
        EXPECT_EQ(models.encoderRuns().size(), hasFusedEncoder(c.version) ? 0u : 1u);
        expectAudioArrayPooled(models);
    }
}

// The family's decoding is chosen with the set: a set adopted later, by loading or by the setter,
// decodes with its own family, and replacing one model of the set keeps the family. Frame 0
// carries 1024 and the rest the fixture's blank, 8192: v3 decodes 1024 alone, v2 takes 1024 for
// its blank and 8192 for a token.
TEST_F(AsrManagerInferenceTest, DecodesWithTheFamilyOfTheSetAdoptedLast) {
    using SetOf = std::function<AsrModels(AsrModelVersion)>;
    struct Case {
        const char* name;
        AsrModelVersion constructedWith;
        // Empty for the cases that decode with the set given to the constructor.
        std::function<void(AsrManager&, const SetOf&)> change;
        int firstToken;
    };
    // The last two cases hand the recogniser a model it already holds, so the outcome can change
    // just through what the setter does to the chosen family.
    const Case cases[] = {
        {"v3 as constructed", AsrModelVersion::v3, {}, 1024},
        {"v2 as constructed", AsrModelVersion::v2, {}, 8192},
        {"v2 loaded over v3", AsrModelVersion::v3,
         [](AsrManager& m, const SetOf& setOf) { m.loadModels(setOf(AsrModelVersion::v2)); }, 8192},
        {"v2 set over v3", AsrModelVersion::v3,
         [](AsrManager& m, const SetOf& setOf) { m.setAsrModels(setOf(AsrModelVersion::v2)); }, 8192},
        {"v3 set over v2", AsrModelVersion::v2,
         [](AsrManager& m, const SetOf& setOf) { m.setAsrModels(setOf(AsrModelVersion::v3)); }, 1024},
        {"v2's joint replaced", AsrModelVersion::v2,
         [](AsrManager& m, const SetOf&) { m.setJointModel(m.jointModel()); }, 8192},
        {"v3's decoder replaced", AsrModelVersion::v3,
         [](AsrManager& m, const SetOf&) { m.setDecoderModel(m.decoderModel()); }, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedMLArrayCache().clear();
        WindowModels models({.version = AsrModelVersion::v3, .tokens = {1024}, .encoderLength = 150});
        // Changes the version on a copy and leaves the models alone. As the same scripted frames
        // serve each version, a different first token can come just from the family used to decode
        // them.
        const SetOf setOf = [&](AsrModelVersion version) {
            AsrModels set = models.asrModels();
            set.version = version;
            return set;
        };
        AsrManager manager(ASRConfig::defaultConfig(), setOf(c.constructedWith));
        if (c.change) c.change(manager, setOf);
        TdtDecoderState state = models.makeState();

        const std::vector<int> decoded = infer(manager, state).hypothesis.ySequence;
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.front(), c.firstToken);
        // For v3 the frames after the first are blanks, so nothing may follow. For v2 those same
        // frames decode as tokens, and how many come out is not the point here.
        if (c.firstToken == 1024) {
            EXPECT_EQ(decoded.size(), 1u);
        }
    }
}

// The v3 family uses the hint and so has nothing to report. The others decode without it and say
// so in one debug line, whose reason differs for tdtJa, and without a hint they stay silent.
TEST_F(AsrManagerInferenceTest, LogsOnceThatAVersionWithoutFilteringDropsTheHint) {
    struct Case {
        AsrModelVersion version;
        std::optional<Language> hint;
        std::vector<std::string> debugLines;
    };
    const std::string v3Needed =
        "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is ";
    const Case cases[] = {
        {AsrModelVersion::v2, Language::german, {v3Needed + "v2."}},
        {AsrModelVersion::v2, std::nullopt, {}},
        {AsrModelVersion::tdtCtc110m, Language::english, {v3Needed + "tdtCtc110m."}},
        {AsrModelVersion::tdtJa,
         Language::english,
         {"Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
          "Japanese output is always kept."}},
        {AsrModelVersion::tdtJa, std::nullopt, {}},
        {AsrModelVersion::v3, Language::russian, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)) + (c.hint ? " with a hint" : " without a hint"));
        WindowModels models({.version = c.version, .tokens = {5}});
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        TdtDecoderState state = models.makeState();
        // Made after the recogniser, so that the lines compared are those of the inference call
        // and not of the construction.
        quorvel::test::LogRecorder log("ASR");

        infer(manager, state, {.isLastChunk = true, .language = c.hint});

        // Comparing the whole list also catches a message logged twice for one window.
        EXPECT_EQ(log.logged(LogType::debug), c.debugLines);
    }
}

// Token 5 is Latin, 6 Cyrillic; the joint answers 5 with 6 among its top-K four times, then blanks.
// Only v3 gets the Russian hint with the vocabulary (5 becomes 6), the start frame 1 and the
// emit-after frame 3.
TEST_F(AsrManagerInferenceTest, OnlyV3PassesTheHintVocabularyAndWindowPosition) {
    struct Case {
        AsrModelVersion version;
        std::vector<int> decoded;
        std::vector<int> timestamps;
    };
    // For v3 the four answers fall on frames 1 to 4; those on 1 and 2 lie before frame 3 and are
    // not emitted, which leaves 3 and 4, so the limit itself is included. The other versions start
    // at frame 0 and emit all four answers unfiltered.
    const Case cases[] = {
        {AsrModelVersion::v3, {6, 6}, {3, 4}},
        {AsrModelVersion::v2, {5, 5, 5, 5}, {0, 1, 2, 3}},
        {AsrModelVersion::tdtCtc110m, {5, 5, 5, 5}, {0, 1, 2, 3}},
        {AsrModelVersion::tdtJa, {5, 5, 5, 5}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(caseName(c.version));
        // With frame mode off the joint answers from the script below and not from tokens carried
        // by the frames, so each version is offered the same four answers.
        WindowModels models(
            {.version = c.version,
             .frameMode = false,
             .vocabulary = {{5, "\u2581hello"}, {6, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"}}});
        // The logits put 5 ahead of 6, so 6 can come out just when the language filter turns 5
        // down and looks further in the top-K list.
        const ScriptedJointReply latin{
            .token = 5, .topKIds = std::vector<int>{5, 6}, .topKLogits = std::vector<float>{2, 1}};
        models.tdt().scriptJoint({latin, latin, latin, latin});
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        TdtDecoderState state = models.makeState();

        const auto result = infer(manager, state,
                                  {.isLastChunk = true,
                                   .language = Language::russian,
                                   .emitTokensAfterGlobalFrame = 3,
                                   .initialTimeIndexOverride = 1});

        EXPECT_EQ(result.hypothesis.ySequence, c.decoded);
        EXPECT_EQ(result.hypothesis.timestamps, c.timestamps);
    }
}

// Frames 6, 7 and 186 carry tokens. The decoder stops at the valid frames, and a token whose step
// would end beyond them is not emitted, so each shows when the valid frames reach past it (no flush:
// not the last chunk).
TEST_F(AsrManagerInferenceTest, ValidFramesComeFromTheFramesGivenOrTheLength) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> originalLength;
        // Takes precedence when the decoder's limit is set, but does not change what the
        // preprocessor is told: with 9 frames and 10240 samples, the audio length stays 10240.
        std::optional<std::int64_t> actualAudioFrames;
        std::int64_t audioLength; // what the preprocessor is told
        std::vector<int> decoded;
    };
    // A part of a frame counts as a whole one: 10240 / 1280 is 8, and one sample more makes 9. In
    // these cases a token on frame f appears once f + 2 frames are valid, so frame 6 needs 8,
    // frame 7 needs 9 and frame 186 needs 188. That is why 187 given frames lose the last token.
    const Case cases[] = {
        {"10240 samples: 8 frames", 10240, std::nullopt, 10240, {60}},
        {"10241 samples: 9 frames", 10241, std::nullopt, 10241, {60, 70}},
        {"the whole window: 188 frames", std::nullopt, std::nullopt, window, {60, 70, 1860}},
        {"frames given win over the length", 10240, 9, 10240, {60, 70}},
        {"frames given without a length", std::nullopt, 187, window, {60, 70}},
    };
    std::vector<int> tokens(188, -1);
    tokens[6] = 60;
    tokens[7] = 70;
    tokens[186] = 1860;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedMLArrayCache().clear();
        WindowModels models({.tokens = tokens});
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        TdtDecoderState state = models.makeState();

        const auto result = infer(manager, state,
                                  {.originalLength = c.originalLength,
                                   .actualAudioFrames = c.actualAudioFrames,
                                   .isLastChunk = false});

        EXPECT_EQ(result.hypothesis.ySequence, c.decoded);
        // The valid frames limit the decoding and not the reported length, which remains the
        // encoder's own in each case.
        EXPECT_EQ(result.encoderSequenceLength, 188);
        const auto runs = models.preprocessorRuns();
        ASSERT_EQ(runs.size(), 1u);
        // The array has the full window's shape and content even when few samples are valid; the
        // length passed beside it is what marks the valid part.
        EXPECT_EQ(runs[0].audioSignalShape, (std::vector<std::int64_t>{1, window}));
        EXPECT_EQ(runs[0].samples, samplesOf(window));
        EXPECT_EQ(runs[0].audioLength, c.audioLength);
        expectAudioArrayPooled(models);
    }
}

// The window hands its request on to the decoder whole: the same encoder output decoded directly
// with the same request gives the same tokens, joint runs and carried state. Each request changes
// the outcome, so a field lost on the way shows. (The hint and the cancellation have tests above.)
TEST_F(AsrManagerInferenceTest, TheDecoderGetsTheWindowsRequestUnchanged) {
    struct Case {
        const char* name;
        DecodeRequest request;
    };
    const Case cases[] = {
        {"the last chunk", {.isLastChunk = true}},
        {"a chunk before the last", {}},
        {"valid frames given", {.actualAudioFrames = 9, .isLastChunk = true}},
        {"context frames", {.contextFrameAdjustment = 3, .isLastChunk = true}},
        {"a global offset", {.isLastChunk = true, .globalFrameOffset = 40}},
        {"tokens after a frame",
         {.isLastChunk = true, .emitTokensAfterGlobalFrame = 7, .initialTimeIndexOverride = 0}},
        {"a start override", {.isLastChunk = true, .initialTimeIndexOverride = 5}},
    };
    // Spread so that the requests above have something to act on: tokens on both sides of the
    // start override 5, the emit limit 7 and the 9 valid frames, and one close to the window's
    // end.
    std::vector<int> tokens(188, -1);
    tokens[2] = 20;
    tokens[6] = 60;
    tokens[7] = 70;
    tokens[12] = 120;
    tokens[186] = 1860;
    // Keeps one value of each frame the joint was given, in call order, so that two decodings can
    // be compared step by step and not just by their tokens.
    const auto framesFedTo = [](const std::vector<quorvel::test::JointCall>& calls) {
        std::vector<float> frames;
        for (const auto& call : calls) frames.push_back(call.frame.at(1));
        return frames;
    };
    // The outcome of the first case, from which each later one must differ. It holds timestamps
    // and fed frames because a request can move these without changing a single token.
    std::optional<std::pair<std::vector<int>, std::vector<float>>> plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedMLArrayCache().clear();
        WindowModels models({.tokens = tokens});
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        TdtDecoderState windowState = models.makeState();
        const TdtHypothesis viaWindow = infer(manager, windowState, c.request).hypothesis;
        const std::vector<float> windowFrames = framesFedTo(models.tdt().jointCalls());
        // Both decodings run on the same joint, so the window's calls are read out first and then
        // cleared; otherwise they would stand at the front of the direct decoding's list.
        models.tdt().clearCalls();

        const TdtDecoderV3 decoder(AppLogger("TDT"), ASRConfig::defaultConfig(), TdtModelInference());
        // A state of its own, since decoding has already changed the window's, and a reused one
        // would start from its last token.
        TdtDecoderState directState = models.makeState();
        // This is the reference: the decoder gets an encoder output built from the same tokens,
        // 1024 wide and 188 frames long, without the recogniser in between.
        const TdtHypothesis direct = decoder.decodeWithTimings(
            quorvel::test::makeTokenEncoder(tokens, 1024), 188, models.tdt().decoder(), models.tdt().joint(),
            directState, manager.vocabulary().get(), c.request);

        EXPECT_EQ(viaWindow.ySequence, direct.ySequence);
        EXPECT_EQ(viaWindow.timestamps, direct.timestamps);
        EXPECT_EQ(viaWindow.tokenDurations, direct.tokenDurations);
        EXPECT_EQ(viaWindow.tokenConfidences, direct.tokenConfidences);
        EXPECT_EQ(windowFrames, framesFedTo(models.tdt().jointCalls()));
        // The last token and the time jump are what the next chunk goes on from, so a difference
        // here would surface one chunk later even if this window's tokens agreed.
        EXPECT_EQ(windowState.lastToken, directState.lastToken);
        EXPECT_EQ(windowState.timeJump, directState.timeJump);
        if (!plain)
            plain.emplace(viaWindow.timestamps, windowFrames);
        else
            EXPECT_NE(*plain, std::make_pair(viaWindow.timestamps, windowFrames));
    }
}

// Each input the encoder declares is looked up by name, first in the preprocessor's output and
// then in what the preprocessor was given. If the output has them all, it is passed on as it is,
// extra names included; otherwise the encoder gets a provider with just the names it declares.
TEST_F(AsrManagerInferenceTest, EncoderInputsComeFromThePreprocessorOutputElseItsInput) {
    enum class From { output, input };
    struct Case {
        const char* name;
        std::vector<std::string> encoderInputs;
        std::vector<std::string> preprocessorOutputs;
        std::set<std::string> namesGiven; // of the provider the encoder received
        std::map<std::string, From> sources;
        std::string failure;
    };
    // In the last case both speaker and cache are missing. The message names cache although
    // speaker is declared first, so the names are gone through in sorted order and the text does
    // not depend on the order of declaration.
    const Case cases[] = {
        {"all in the output: the output itself",
         {"mel", "mel_length"},
         {"mel", "mel_length", "extra"},
         {"extra", "mel", "mel_length"},
         {{"mel", From::output}, {"mel_length", From::output}},
         ""},
        {"one missing: taken from the input",
         {"mel", "audio_length"},
         {"mel", "extra"},
         {"audio_length", "mel"},
         {{"mel", From::output}, {"audio_length", From::input}},
         ""},
        {"the output wins over the input",
         {"audio_signal", "audio_length"},
         {"audio_signal"},
         {"audio_length", "audio_signal"},
         {{"audio_signal", From::output}, {"audio_length", From::input}},
         ""},
        {"in neither: the first missing name and both sorted lists",
         {"mel", "speaker", "cache"},
         {"mel", "extra"},
         {},
         {},
         "ASRError: ASR processing failed: Missing required encoder input: cache. Available inputs: extra, mel, "
         "fallback inputs: audio_length, audio_signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedMLArrayCache().clear();
        WindowModels models(
            {.tokens = {5}, .encoderInputs = c.encoderInputs, .preprocessorOutputs = c.preprocessorOutputs});
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        TdtDecoderState state = models.makeState();

        EXPECT_EQ(failureOf([&] { infer(manager, state, {.originalLength = 10240, .isLastChunk = true}); }),
                  c.failure);

        // Checked before the failing case leaves the loop body: an input that cannot be found must
        // not cost the pool its array.
        expectAudioArrayPooled(models);
        const auto runs = models.encoderRuns();
        if (!c.failure.empty()) {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].featureNames, c.namesGiven);
        const PreprocessorRun preprocessed = models.preprocessorRuns().at(0);
        for (const auto& [name, from] : c.sources) {
            SCOPED_TRACE(name);
            const auto& received = runs[0].inputs.at(name).array;
            // These comparisons are of the arrays themselves, not their contents: the encoder must
            // receive the very array the preprocessor produced or was given, not a copy.
            if (from == From::output) {
                EXPECT_EQ(received, preprocessed.outputs.at(name));
            } else if (name == "audio_length") {
                EXPECT_EQ(received, preprocessed.audioLengthArray);
                // The length taken from the input is the request's 10240, not the 240000 samples
                // the array holds.
                EXPECT_EQ(runs[0].inputs.at(name).values, std::vector<double>{10240});
            } else {
                EXPECT_EQ(received, preprocessed.audioSignal);
            }
        }
    }
}

// That the set cannot be decoded this way comes out when the decoder is chosen, after preprocessor
// and encoder have both run. The joint is never asked, and the audio array is back in the pool by
// then.
TEST_F(AsrManagerInferenceTest, CtcOnlySetFailsAfterBothModelsAndPoolsTheAudio) {
    WindowModels models({.version = AsrModelVersion::ctcZhCn, .tokens = {5}});
    AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
    TdtDecoderState state = models.makeState();

    EXPECT_EQ(failureOf([&] { infer(manager, state); }),
              "ASRError: ASR processing failed: CTC-only model .ctcZhCn does not support TDT decoding. Use "
              "CtcZhCnManager instead.");

    EXPECT_EQ(models.preprocessorRuns().size(), 1u);
    EXPECT_EQ(models.encoderRuns().size(), 1u);
    EXPECT_TRUE(models.tdt().jointCalls().empty());
    expectAudioArrayPooled(models);
}

// The run counts show how far each call got: 0 and 0 for a stop before the preprocessor, 1 and 0
// for one between the two models, 1 and 1 for one after the encoder was started. A fused set has
// no encoder run, so its bad outputs count as 1 and 0.
TEST_F(AsrManagerInferenceTest, FailuresPoolTheAudioAndStopWhereTheyShould) {
    const std::string notInitialized = "ASRError: AsrManager not initialized. Call initialize() first.";
    const std::string cancelled = "CancellationError: The operation was cancelled.";
    struct Case {
        const char* name;
        WindowModelsOptions options;
        std::function<void(AsrManager&)> change; // what is taken from the recogniser
        bool cancelFirst = false;
        // Cancels from inside the preprocessor's run, so that the cancellation is noticed at the
        // next check, before the encoder starts.
        bool cancelInPreprocessor = false;
        std::string failure;
        std::size_t preprocessorRuns;
        std::size_t encoderRuns;
    };
    const std::string badEncoder = "ASRError: ASR processing failed: Invalid encoder output";
    const std::string badLength = "ASRError: ASR processing failed: Invalid encoder output length";
    const auto fused = AsrModelVersion::tdtCtc110m;
    // A missing preprocessor stops the call before a model runs, but a missing decoder, joint or
    // set is noticed once the encoder has finished. Even the calls that never reach the
    // preprocessor must leave one pooled array, so it is taken before those checks and returned on
    // the way out.
    const std::vector<Case> cases = {
        {"encoder prediction fails",
         {.encoderFails = true},
         {},
         false,
         false,
         "ModelError: the encoder's test failure",
         1,
         1},
        {"no encoder output", {.encoderOutput = Output::missing}, {}, false, false, badEncoder, 1, 1},
        {"encoder output not an array",
         {.encoderOutput = Output::notAnArray},
         {},
         false,
         false,
         badEncoder,
         1,
         1},
        {"no encoder length", {.encoderLengthOutput = Output::missing}, {}, false, false, badLength, 1, 1},
        {"encoder length not an array",
         {.encoderLengthOutput = Output::notAnArray},
         {},
         false,
         false,
         badLength,
         1,
         1},
        {"encoder length without elements",
         {.encoderLengthOutput = Output::empty},
         {},
         false,
         false,
         badLength,
         1,
         1},
        {"fused: no encoder output",
         {.version = fused, .encoderOutput = Output::missing},
         {},
         false,
         false,
         badEncoder,
         1,
         0},
        {"fused: no encoder length",
         {.version = fused, .encoderLengthOutput = Output::notAnArray},
         {},
         false,
         false,
         badLength,
         1,
         0},
        {"no preprocessor",
         {},
         [](AsrManager& m) { m.setPreprocessorModel(nullptr); },
         false,
         false,
         notInitialized,
         0,
         0},
        {"no decoder",
         {},
         [](AsrManager& m) { m.setDecoderModel(nullptr); },
         false,
         false,
         notInitialized,
         1,
         1},
        {"no joint", {}, [](AsrManager& m) { m.setJointModel(nullptr); }, false, false, notInitialized, 1, 1},
        {"no set",
         {},
         [](AsrManager& m) { m.setAsrModels(std::nullopt); },
         false,
         false,
         notInitialized,
         1,
         1},
        {"cancelled before the preprocessor", {}, {}, true, false, cancelled, 0, 0},
        {"cancelled before the encoder", {}, {}, false, true, cancelled, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedMLArrayCache().clear();
        CancellationToken token;
        WindowModelsOptions options = c.options;
        options.tokens = {5};
        // The callback holds a copy of the token, and cancelling that copy has to reach the one in
        // the request: copies share one cancelled state.
        if (c.cancelInPreprocessor) options.onPreprocessorRun = [token]() mutable { token.cancel(); };
        WindowModels models(options);
        AsrManager manager(ASRConfig::defaultConfig(), models.asrModels());
        // Applied after construction, so the recogniser starts with a complete set and then loses
        // one part of it.
        if (c.change) c.change(manager);
        if (c.cancelFirst) token.cancel();
        TdtDecoderState state = models.makeState();

        EXPECT_EQ(failureOf([&] { infer(manager, state, {.isLastChunk = true, .cancellation = token}); }),
                  c.failure);

        EXPECT_EQ(models.preprocessorRuns().size(), c.preprocessorRuns);
        EXPECT_EQ(models.encoderRuns().size(), c.encoderRuns);
        // None of these failures may get as far as decoding, whichever stage they come from.
        EXPECT_TRUE(models.tdt().jointCalls().empty());
        expectAudioArrayPooled(models);
    }
}

TEST_F(AsrManagerInferenceTest, PreprocessorInputWrapsTheSamplesInAPooledArray) {
    struct Case {
        std::int64_t count;
        std::optional<std::int64_t> actualLength;
        std::int32_t length;
    };
    // In the second case the length is 3 while the array still holds all five samples: a given
    // length is passed on beside the audio and does not shorten it. Without one, the sample count
    // is used.
    const Case cases[] = {
        {5, std::nullopt, 5}, {5, 3, 3}, {window, 10240, 10240}, {window, std::nullopt, window}};
    // Built without models, since preparing the input needs none.
    const AsrManager manager(ASRConfig::defaultConfig());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " samples");
        sharedMLArrayCache().clear();
        const std::vector<float> samples = samplesOf(c.count);
        // An array given back to the cache before is the one handed out.
        auto pooled = sharedMLArrayCache().getArray({1, c.count}, MultiArrayDataType::float32);
        // The local reference is kept after the return, so that the array handed out below can be
        // recognised as this one.
        sharedMLArrayCache().returnArray(pooled);

        const auto input = manager.preparePreprocessorInput(samples, c.actualLength);

        EXPECT_EQ(input->featureNames(), (std::set<std::string>{"audio_length", "audio_signal"}));
        const auto audio = input->featureValue("audio_signal")->multiArrayValue();
        EXPECT_EQ(audio, pooled);
        EXPECT_EQ(audio->shape(), (std::vector<std::int64_t>{1, c.count}));
        EXPECT_EQ(audio->dataType(), MultiArrayDataType::float32);
        std::vector<float> copied;
        for (std::int64_t i = 0; i < audio->count(); ++i) copied.push_back(audio->floatValue(i));
        EXPECT_EQ(copied, samples);
        const auto length = input->featureValue("audio_length")->multiArrayValue();
        EXPECT_EQ(length->shape(), std::vector<std::int64_t>{1});
        EXPECT_EQ(length->dataType(), MultiArrayDataType::int32);
        EXPECT_EQ(length->value(std::int64_t{0}), c.length);

        // Given back, the same array serves the next call.
        sharedMLArrayCache().returnArray(audio);
        // The first input still refers to the array when it is handed out again, so the cache does
        // not wait for other holders to let go. Whoever returns an array must stop using it, or
        // the next call will overwrite its samples.
        const auto next = manager.preparePreprocessorInput(samples, c.actualLength);
        EXPECT_EQ(next->featureValue("audio_signal")->multiArrayValue(), audio);
    }
}

// A window is not a whole number of 1280-sample frames, so padding can run past its end. From
// 238081 samples, one more than 186 frames, it reaches 187 frames or 239360; from 239999 it would
// reach 240640, beyond 240000, and the audio is left as it is. Empty audio gains no frame either.
TEST_F(AsrManagerInferenceTest, FrameAlignmentPadsToWholeFramesWithinOneWindow) {
    struct Case {
        const char* name;
        std::int64_t count;
        bool allowed;
        std::int64_t alignedLength;
    };
    const Case cases[] = {
        {"padded to the next frame", 1000, true, 1280},
        {"padded to the last whole frame of a window", 238081, true, 239360},
        {"already aligned", 2560, true, 2560},
        {"not allowed", 1000, false, 1000},
        {"the next frame lies beyond a window", 239999, true, 239999},
        {"longer than a window", 240001, true, 240001},
        {"empty", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = samplesOf(c.count);

        const auto aligned = AsrManager::frameAlignedAudio(samples, c.allowed);

        EXPECT_EQ(aligned.frameAlignedLength, c.alignedLength);
        std::vector<float> expected = samples;
        // The padding is silence at the end, and the samples before it stay unchanged. Where the
        // aligned length equals the count, this resize does nothing and the audio must come back
        // as given.
        expected.resize(static_cast<std::size_t>(c.alignedLength), 0.0f);
        EXPECT_EQ(aligned.samples, expected);
    }
}

} // namespace
} // namespace murmelix::asr_manager_inference_test
