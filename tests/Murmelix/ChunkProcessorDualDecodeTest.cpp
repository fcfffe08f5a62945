// The dual-decode long-audio path: which chunks it decodes and how, the choice between the three
// chunkings at the bounds of its rule, the probe line, errors and cancellation, and tone speech
// through it coming out as through the ordinary chunk loop.

#include "Murmelix/ChunkProcessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioSampleSource.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"
#include "support/WindowModels.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::dual_decode_test {
namespace {

using platform::dispatch::CancellationToken;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using Tokens = std::vector<ChunkProcessor::Token>;

constexpr std::int64_t frame = 1280;
constexpr std::int64_t stride = 207360;
// Five quiet-point chunks: 4.34 strides.
constexpr std::int64_t fiveChunks = 900000;
// Where the pause after each grid position lies: 15 frames on.
constexpr std::int64_t pauseOffset = 19200;

ASRConfig dualConfig(std::int64_t workers, bool dualDecode = true) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                     preset.streamingThreshold, false, dualDecode);
}

// Loud audio whose samples hold their own positions (so a window shows what it read), with a
// silent stretch of two frames centred 15 frames after every grid position: the quiet-point plans
// start there, 15 frames off the regular grid, and as the audio right after is loud again the
// warm-up plan flags those starts.
std::vector<float> pausedAudio(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(i);
    for (std::int64_t grid = stride; grid < count; grid += stride)
        for (std::int64_t i = grid + pauseOffset - frame; i < std::min(grid + pauseOffset + frame, count);
             ++i)
            samples[static_cast<std::size_t>(i)] = 0;
    return samples;
}

ChunkProcessor processorOver(std::vector<float> samples) {
    ChunkProcessor processor;
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
    return processor;
}

// The first global frame of each variant's chunk k of the paused audio (chunk 0 starts at 0 in all).
std::int64_t startFrameA(std::int64_t k) { return (k * stride + pauseOffset) / frame; }
std::int64_t startFrameB(std::int64_t k) { return startFrameA(k) - 7; } // a warm-up of 8,960 samples
std::int64_t startFrameC(std::int64_t k) { return k * stride / frame; }

// What one decode was given.
struct Call {
    DecodeRequest request;
    std::size_t windowSize = 0;
    float lastRealSample = 0;
    bool zerosAfter = true;
    bool freshState = true;
};

// Decodes by script: the tokens answered for a chunk are looked up by its global frame offset (none
// for an offset not in the script). It dirties every state it is given, so a state carried over
// would show.
struct ScriptedDecoder {
    std::map<std::int64_t, Tokens> tokensAt;
    std::function<void(std::size_t call)> onCall;
    std::vector<Call> calls;

    ChunkProcessor::WindowDecoder decoder() {
        return [this](std::span<const float> samples, TdtDecoderState& state, const DecodeRequest& request) {
            Call call{request, samples.size(), 0, true, !state.lastToken && !state.timeJump};
            const auto count = static_cast<std::size_t>(request.originalLength.value_or(0));
            if (count > 0) call.lastRealSample = samples[count - 1];
            for (std::size_t i = count; i < samples.size(); ++i)
                call.zerosAfter = call.zerosAfter && samples[i] == 0;
            calls.push_back(call);
            state.lastToken = 42;
            state.timeJump = 3;
            if (onCall) onCall(calls.size() - 1);
            AsrManager::InferenceResult result;
            result.encoderSequenceLength = 188;
            const auto found = tokensAt.find(request.globalFrameOffset);
            if (found == tokensAt.end()) return result;
            for (const ChunkProcessor::Token& token : found->second) {
                result.hypothesis.ySequence.push_back(static_cast<int>(token.token));
                result.hypothesis.timestamps.push_back(static_cast<int>(token.timestamp));
                result.hypothesis.tokenConfidences.push_back(token.confidence);
                result.hypothesis.tokenDurations.push_back(static_cast<int>(token.duration));
            }
            return result;
        };
    }
};

// n confidences whose sum, taken in order in 32-bit floats, divided by n gives exactly `mean`: all
// `mean` but the last, which takes up the rounding.
std::vector<float> confidencesWithMean(std::int64_t n, float mean) {
    std::vector<float> values(static_cast<std::size_t>(n), mean);
    if (n == 0) return values;
    float partial = 0;
    for (std::int64_t i = 0; i + 1 < n; ++i) partial += mean;
    float sum = mean * static_cast<float>(n);
    for (int step = 0; step < 256 && sum / static_cast<float>(n) != mean; ++step)
        sum = std::nextafter(sum, sum / static_cast<float>(n) < mean ? HUGE_VALF : -HUGE_VALF);
    values.back() = sum - partial;
    float check = 0;
    for (const float value : values) check += value;
    EXPECT_EQ(check / static_cast<float>(n), mean) << "no exact confidences for " << n << " tokens";
    return values;
}

// n tokens with ids from `firstId` at frames from `firstFrame`, of the given mean confidence.
Tokens tokensOf(std::int64_t n, std::int64_t firstId, std::int64_t firstFrame, float mean) {
    const std::vector<float> confidences = confidencesWithMean(n, mean);
    Tokens tokens;
    for (std::int64_t i = 0; i < n; ++i)
        tokens.push_back({firstId + i, firstFrame + i, confidences[static_cast<std::size_t>(i)], 1});
    return tokens;
}

std::optional<std::string> probeLine(const LogRecorder& log) {
    for (const std::string& line : log.logged(LogType::debug))
        if (line.starts_with("[dual-decode probe]")) return line;
    return std::nullopt;
}

class DualDecodeTest : public quorvel::test::PlatformTest {
  protected:
    // A recogniser without models: it only turns the tokens into the result.
    AsrManager& textManager() {
        if (!manager_) manager_ = std::make_unique<AsrManager>(dualConfig(1));
        return *manager_;
    }

  private:
    std::unique_ptr<AsrManager> manager_;
};

TEST_F(DualDecodeTest, ThePausedAudioGivesThreeDifferentPlans) {
    const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
    using D = ChunkProcessor::ChunkStartDecision;
    const std::vector<D> a{{0, false}, {226560, false}, {433920, false}, {641280, false}, {848640, false}};
    const std::vector<D> b{{0, false}, {226560, true}, {433920, true}, {641280, true}, {848640, true}};
    EXPECT_EQ(processor.strideSamples(239360), stride);
    EXPECT_EQ(processor.silenceAlignedChunkStarts(239360, stride, false), a);
    EXPECT_EQ(processor.silenceAlignedChunkStarts(239360, stride, true), b);
    EXPECT_EQ(processor.regularChunkStarts(stride).size(), 5u);
}

// No variant hears anything, so A is kept: the opening chunk, then A, B and C of each probe index,
// then A's last chunk.
TEST_F(DualDecodeTest, EachChunkIsDecodedOnceWithItsOwnWindowAndRequest) {
    const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
    ScriptedDecoder script;
    std::vector<double> progress;
    processor.processWithDualDecodeArbitration(
        textManager(), script.decoder(), 2, 240000, 0, [&](double value) { progress.push_back(value); },
        Language::english);

    struct Expected {
        std::int64_t offset;
        std::int64_t count;
        std::int64_t frames;
        std::optional<std::int64_t> emitAfter;
        bool last;
    };
    const std::vector<Expected> expected{
        {0, 239360, 187, std::nullopt, false},
        {startFrameA(1), 239360, 187, std::nullopt, false},
        {startFrameB(1), 239360, 187, startFrameA(1), false},
        {startFrameC(1), 239360, 187, std::nullopt, false},
        {startFrameA(2), 239360, 187, std::nullopt, false},
        {startFrameB(2), 239360, 187, startFrameA(2), false},
        {startFrameC(2), 239360, 187, std::nullopt, false},
        {startFrameA(3), 239360, 187, std::nullopt, false},
        {startFrameB(3), 239360, 187, startFrameA(3), false},
        {startFrameC(3), 239360, 187, std::nullopt, false},
        // 51,360 samples to the end: 40.125 frames, rounded up.
        {startFrameA(4), fiveChunks - 848640, 41, std::nullopt, true},
    };
    ASSERT_EQ(script.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("decode " + std::to_string(i));
        const Call& call = script.calls[i];
        const DecodeRequest& request = call.request;
        EXPECT_EQ(request.globalFrameOffset, expected[i].offset);
        EXPECT_EQ(request.originalLength, expected[i].count);
        EXPECT_EQ(request.actualAudioFrames, expected[i].frames);
        EXPECT_EQ(request.emitTokensAfterGlobalFrame, expected[i].emitAfter);
        EXPECT_EQ(request.isLastChunk, expected[i].last);
        EXPECT_EQ(request.contextFrameAdjustment, 0);
        EXPECT_EQ(request.initialTimeIndexOverride, std::nullopt);
        EXPECT_EQ(request.language, Language::english);
        EXPECT_EQ(call.windowSize, 240000u);
        EXPECT_TRUE(call.zerosAfter);
        EXPECT_TRUE(call.freshState);
        // The window read from its offset on: its last real sample is the one `count` samples on.
        EXPECT_EQ(call.lastRealSample,
                  static_cast<float>(expected[i].offset * frame + expected[i].count - 1));
    }
    EXPECT_EQ(progress, (std::vector<double>{0.2, 0.8, 1.0}));
}

// A's mean, with sums of up to 23 tokens below 16, where a float sum over n tokens can hit every
// float mean near it exactly.
constexpr float meanA = 0.625f;
const float above = meanA + 0.03f;
const float below = meanA - 0.03f;
const float margin = meanA + 0.001f;

struct DecisionCase {
    std::string name;
    std::int64_t nA;
    std::int64_t nB;
    float meanB;
    std::int64_t nC;
    std::int64_t cAgreeing; // of C's tokens, how many repeat one of A's
    float meanC;
    char choice;
};

class DualDecodeDecision : public DualDecodeTest, public ::testing::WithParamInterface<DecisionCase> {};

// The probe's tokens all in the first probe chunk, A's mean confidence 0.625. The choice shows in
// the probe line and in the plan the last chunk is decoded from.
TEST_P(DualDecodeDecision, ChoosesByTheRuleAtItsBounds) {
    const DecisionCase& c = GetParam();
    const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
    ScriptedDecoder script;
    const std::int64_t at = startFrameA(1) + 3;
    const Tokens a = tokensOf(c.nA, 100, at, meanA);
    Tokens cTokens = tokensOf(c.nC, 500, at, c.meanC);
    for (std::int64_t i = 0; i < c.cAgreeing; ++i) cTokens[static_cast<std::size_t>(i)].token = 100 + i;
    script.tokensAt[startFrameA(1)] = a;
    script.tokensAt[startFrameB(1)] = tokensOf(c.nB, 300, at, c.meanB);
    script.tokensAt[startFrameC(1)] = cTokens;

    LogRecorder log("ChunkProcessor");
    processor.processWithDualDecodeArbitration(textManager(), script.decoder(), 2, 240000, 0);
    const std::optional<std::string> line = probeLine(log);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(std::string(" -> ") + c.choice)) << *line;
    const std::int64_t lastStart = c.choice == 'A'   ? startFrameA(4)
                                   : c.choice == 'B' ? startFrameB(4)
                                                     : startFrameC(4);
    ASSERT_FALSE(script.calls.empty());
    EXPECT_EQ(script.calls.back().request.globalFrameOffset, lastStart);
    EXPECT_EQ(script.calls.back().request.emitTokensAfterGlobalFrame.has_value(), c.choice == 'B');
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, DualDecodeDecision,
    ::testing::Values(
        // C also beats B when both hold.
        DecisionCase{"C at 1.15, agreement 0.75, mean plus 0.03", 20, 12, 0.75f, 23, 15, above, 'C'},
        DecisionCase{"C at 1.15, agreement 0.75, mean minus 0.03", 20, 12, 0.75f, 23, 15, below, 'C'},
        DecisionCase{"C ratio below 1.15", 20, 12, 0.75f, 22, 15, meanA, 'B'},
        DecisionCase{"C agreement below 0.75", 20, 12, 0.75f, 23, 14, meanA, 'B'},
        DecisionCase{"C mean above the band", 20, 12, 0.75f, 23, 15, std::nextafter(above, 1.0f), 'B'},
        DecisionCase{"C mean below the band", 20, 12, 0.75f, 23, 15, std::nextafter(below, 0.0f), 'B'},
        DecisionCase{"B at 0.6", 20, 12, 0.75f, 20, 20, meanA, 'B'},
        DecisionCase{"B at 0.9", 20, 18, 0.75f, 20, 20, meanA, 'B'},
        DecisionCase{"B below 0.6", 20, 11, 0.75f, 20, 20, meanA, 'A'},
        DecisionCase{"B above 0.9", 20, 19, 0.75f, 20, 20, meanA, 'A'},
        DecisionCase{"B mean exactly 0.001 above", 20, 12, margin, 20, 20, meanA, 'A'},
        DecisionCase{"B mean just over 0.001 above", 20, 12, std::nextafter(margin, 1.0f), 20, 20, meanA,
                     'B'},
        DecisionCase{"A without tokens", 0, 12, 0.75f, 23, 0, meanA, 'A'}),
    quorvel::test::NamedCase{});

TEST_F(DualDecodeTest, TheProbeLineShowsCountsMeansRatiosAndAgreement) {
    struct LineCase {
        std::string name;
        std::int64_t nA, nB, nC;
        std::string expected;
    };
    const std::vector<LineCase> cases{
        {"B chosen", 20, 12, 23,
         "[dual-decode probe] A=(n=20, conf=0.5) B=(n=12, conf=0.75) C=(n=23, conf=0.875) B/A=0.6 C/A=1.15 "
         "C-agree=1.0 -> B"},
        {"A without tokens", 0, 12, 23,
         "[dual-decode probe] A=(n=0, conf=-inf) B=(n=12, conf=0.75) C=(n=23, conf=0.875) B/A=1.0 C/A=1.0 "
         "C-agree=1.0 -> A"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
        ScriptedDecoder script;
        const std::int64_t at = startFrameA(1) + 3;
        // C repeats all of A's tokens and adds three; its mean is out of the band, so B wins.
        Tokens cTokens = tokensOf(c.nC, 500, at, 0.875f);
        for (std::int64_t i = 0; i < c.nA; ++i) cTokens[static_cast<std::size_t>(i)].token = 100 + i;
        script.tokensAt[startFrameA(1)] = tokensOf(c.nA, 100, at, 0.5f);
        script.tokensAt[startFrameB(1)] = tokensOf(c.nB, 300, at, 0.75f);
        script.tokensAt[startFrameC(1)] = cTokens;
        LogRecorder log("ChunkProcessor");
        processor.processWithDualDecodeArbitration(textManager(), script.decoder(), 2, 240000, 0);
        EXPECT_EQ(probeLine(log), c.expected);
    }
}

// Same token within 12 frames either way, in the probe chunk of the same index; one token of C may
// match several of A.
TEST_F(DualDecodeTest, AgreementAllowsTwelveFramesInTheSameProbeChunk) {
    const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
    ScriptedDecoder script;
    const std::int64_t at = startFrameA(1) + 20;
    script.tokensAt[startFrameA(1)] = {{7, at, 0.5f, 1},
                                       {7, at + 5, 0.5f, 1},
                                       {8, at + 10, 0.5f, 1},
                                       {9, at + 20, 0.5f, 1},
                                       {10, at + 30, 0.5f, 1}};
    script.tokensAt[startFrameC(1)] = {{7, at + 12, 0.5f, 1}, // A's first two
                                       {8, at - 2, 0.5f, 1},  // 12 before A's 8
                                       {9, at + 33, 0.5f, 1}, // 13 after
                                       {11, at + 30, 0.5f, 1}};
    script.tokensAt[startFrameC(2)] = {{10, at + 30, 0.5f, 1}}; // another probe chunk
    LogRecorder log("ChunkProcessor");
    processor.processWithDualDecodeArbitration(textManager(), script.decoder(), 2, 240000, 0);
    const std::optional<std::string> line = probeLine(log);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" C-agree=0.6 "), std::string::npos) << *line;
}

// Through the recogniser itself: audio of no samples reads and decodes nothing; one window is
// decoded once; both report 1.0 once and write the one-chunk line.
TEST_F(DualDecodeTest, OneChunkOrNoneDecodesOnlyTheOpeningChunk) {
    for (const std::int64_t samples : {std::int64_t{0}, std::int64_t{48000}}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        quorvel::test::WindowModels models(
            {.tokens = {5, -1, 6, -1, -1, 7},
             .vocabulary = {{5, "\u2581one"}, {6, "\u2581two"}, {7, "\u2581three"}}});
        AsrManager manager(dualConfig(3), models.asrModels());
        const ChunkProcessor processor = processorOver(pausedAudio(samples));
        const std::optional<ChunkProcessor::WorkerPool> pool = processor.makeWorkerPool(manager, 3);
        ASSERT_TRUE(pool);
        std::vector<double> progress;
        LogRecorder log("ChunkProcessor");
        const ASRResult result =
            processor.processWithDualDecodeArbitration(manager, *pool, 2, 240000, AsrModelVersion::v3, 0,
                                                       [&](double value) { progress.push_back(value); });
        EXPECT_EQ(probeLine(log),
                  "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                  "B/A=1.0 C/A=1.0 C-agree=1.0 -> A");
        EXPECT_EQ(progress, std::vector<double>{1.0});
        ASSERT_EQ(models.preprocessorRuns().size(), samples > 0 ? 1u : 0u);
        EXPECT_EQ(result.text, samples > 0 ? "one two three" : "");
        EXPECT_TRUE(result.tokenTimings.has_value());
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(samples) / 16000.0);
        if (samples > 0) {
            EXPECT_EQ(models.preprocessorRuns()[0].audioLength, samples);
        }
    }
}

TEST_F(DualDecodeTest, TokenTimestampAndConfidenceListsMustPairUp) {
    struct ListCase {
        std::string name;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> durations;
        std::int64_t encoderLength;
        bool fails;
    };
    const std::vector<ListCase> cases{
        {"a timestamp short", {10}, {0.9f, 0.9f}, {1, 1}, 188, true},
        {"a confidence short", {10, 30}, {0.9f}, {1, 1}, 188, true},
        {"a duration short: no durations", {10, 30}, {0.9f, 0.9f}, {4}, 188, false},
        {"no encoder frames: nothing decoded", {10}, {0.9f, 0.9f}, {1, 1}, 0, false},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkProcessor processor = processorOver(pausedAudio(48000));
        textManager().setVocabulary(
            std::make_shared<const Vocabulary>(Vocabulary{{5, "\u2581one"}, {6, "\u2581two"}}));
        std::size_t calls = 0;
        const ChunkProcessor::WindowDecoder decoder = [&](std::span<const float>, TdtDecoderState&,
                                                          const DecodeRequest&) {
            ++calls;
            AsrManager::InferenceResult result;
            result.encoderSequenceLength = c.encoderLength;
            result.hypothesis.ySequence = {5, 6};
            result.hypothesis.timestamps = c.timestamps;
            result.hypothesis.tokenConfidences = c.confidences;
            result.hypothesis.tokenDurations = c.durations;
            return result;
        };
        try {
            const ASRResult result =
                processor.processWithDualDecodeArbitration(textManager(), decoder, 2, 240000, 0);
            EXPECT_FALSE(c.fails);
            if (c.encoderLength == 0) {
                EXPECT_EQ(result.text, "");
            } else {
                EXPECT_EQ(result.text, "one two");
                ASSERT_EQ(result.tokenTimings->size(), 2u);
                // Without a duration a token lasts until the next one starts.
                EXPECT_DOUBLE_EQ((*result.tokenTimings)[0].endTime, (*result.tokenTimings)[1].startTime);
            }
        } catch (const ASRError& error) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(error.kind(), ASRErrorKind::processingFailed);
            EXPECT_STREQ(error.what(),
                         "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
        }
        EXPECT_EQ(calls, 1u);
    }
}

// Looked at before every probe index and every later chunk, not before the opening chunk; the
// token also goes with every decode.
TEST_F(DualDecodeTest, CancellationEndsTheRunBeforeTheNextProbeIndexOrChunk) {
    struct CancelCase {
        std::string name;
        std::optional<std::size_t> cancelDuring; // none: before the call
        std::size_t decodes;
    };
    const std::vector<CancelCase> cases{
        {"before the call", std::nullopt, 1},
        {"during the opening chunk", 0, 1},
        {"during the first probe index", 2, 4},
        {"during the last probe decode", 9, 10},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkProcessor processor = processorOver(pausedAudio(fiveChunks));
        CancellationToken token;
        ScriptedDecoder script;
        script.onCall = [&](std::size_t call) {
            if (call == c.cancelDuring) token.cancel();
        };
        if (!c.cancelDuring) token.cancel();
        bool cancelled = false;
        try {
            processor.processWithDualDecodeArbitration(textManager(), script.decoder(), 2, 240000, 0, {},
                                                       std::nullopt, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(script.calls.size(), c.decodes);
        ASSERT_FALSE(script.calls.empty());
        EXPECT_TRUE(script.calls[0].request.cancellation.canBeCancelled());
    }
}

// Through the recogniser's own chunk loop with four workers: only the recogniser decodes, on the
// calling thread, one chunk after another.
TEST_F(DualDecodeTest, TheChunkLoopHandsV3WithoutMelContextToOneRecogniser) {
    std::vector<std::thread::id> threads;
    quorvel::test::WindowModelsOptions options{.tokens = {5, -1, 6},
                                               .vocabulary = {{5, "\u2581one"}, {6, "\u2581two"}}};
    options.onPreprocessorRun = [&] { threads.push_back(std::this_thread::get_id()); };
    quorvel::test::WindowModels models(options);
    AsrManager manager(dualConfig(4), models.asrModels());
    LogRecorder log("ChunkProcessor");
    const ASRResult result = processorOver(pausedAudio(fiveChunks)).process(manager, 0);
    EXPECT_TRUE(probeLine(log));
    // The opening chunk, three probe indices of three decodes each, the last chunk.
    EXPECT_EQ(threads, std::vector<std::thread::id>(11, std::this_thread::get_id()));
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(fiveChunks) / 16000.0);
}

// Tone speech of a minute, in five chunks: through the dual-decode path word for word, as through
// the ordinary chunk loop.
class DualDecodeToneTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        folder_ = platform::sim::installToneModels(store_.path());
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }
    std::string transcribe(const std::vector<float>& samples, bool dualDecode) {
        AsrManager manager(dualConfig(2, dualDecode), AsrModels::load(folder_, nullptr, AsrModelVersion::v3,
                                                                      ParakeetEncoderPrecision::int8));
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(std::span<const float>(samples), state).text;
    }

    quorvel::test::TemporaryFolder store_;
    std::filesystem::path folder_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

TEST_F(DualDecodeToneTest, AMinuteOfTonesComesOutAsThroughTheOrdinaryChunks) {
    const std::vector<float> samples =
        platform::sim::ToneSpeaker().speak(quorvel::test::toneMinuteText).samples;
    LogRecorder log("ChunkProcessor");
    const std::string dual = transcribe(samples, true);
    EXPECT_TRUE(probeLine(log));
    EXPECT_EQ(dual, quorvel::test::toneMinuteText);
    EXPECT_EQ(dual, transcribe(samples, false));
}

} // namespace
} // namespace murmelix::dual_decode_test
