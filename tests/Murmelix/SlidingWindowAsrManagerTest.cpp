// The sliding-window live recogniser over a scripted Parakeet set whose encoder says, window by
// window, which tokens it heard: the window schedule, the transcripts, the update streams, error
// recovery, the lifecycle and the configurations. Boosting is in SlidingWindowBoostingTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/SlidingWindowAsrError.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/VocabularyBoosting.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "support/WindowModels.hpp"

namespace murmelix::sliding_window_manager_test {
namespace {

using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::WindowModels;
using quorvel::test::WindowModelsOptions;

// Samples per second, also used to turn seconds into sample counts. An encoder frame is 1280
// samples, or 0.08 s.
constexpr std::int64_t rate = 16000;
constexpr int tokA = 5, tokB = 6, tokC = 7, tokD = 8, tokQuiet = 9;

// The leading mark starts a new word, so the tokens tokA and tokB read "a b" in a transcript.
const Vocabulary vocabulary{{tokA, "▁a"}, {tokB, "▁b"}, {tokC, "▁c"}, {tokD, "▁d"}, {tokQuiet, "▁q"}};

// The values climb from 0 to 0.49 in 50 steps and start again at 0 with each new buffer, so the
// expected value at a stream position is worked out from its offset inside its buffer.
std::shared_ptr<platform::audio::PCMBuffer> samplesBuffer(std::int64_t count, double sampleRate = rate) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 50) / 100.0f;
    return platform::audio::PCMBuffer::makeMonoFloat(sampleRate, samples);
}

// A window after the first carries the decoder on from the frame where its left context ends (25,
// two seconds in): tokens it should say come after that.
constexpr int lateFrame = 30;
// Puts 30 entries of -1, frames without a token, before the given tokens. The first token then
// lies at frame 30, five frames past the end of the left context; one placed before frame 25 would
// be skipped by a decoder that carries on.
std::vector<int> late(std::vector<int> tokens) {
    tokens.insert(tokens.begin(), lateFrame, -1);
    return tokens;
}

// Windows scripted by their encoder run: the tokens each one hears from frame 0 on.
struct Windows {
    // Keyed by the encoder's run number from 0, not by window: a window that fails before the
    // encoder takes no number, and the flush at the finish takes one. A run without an entry hears
    // nothing.
    std::map<std::size_t, std::vector<int>> tokens;
    std::map<int, float> probability; // 1 for the others
};

// The callbacks share ownership of the script, so a test can still add windows or probabilities
// after the models are made. They look entries up with find, so asking for an unscripted run adds
// nothing to the map.
WindowModelsOptions scripted(const std::shared_ptr<Windows>& windows) {
    WindowModelsOptions options;
    options.vocabulary = vocabulary;
    options.tokensOfRun = [windows](std::size_t run) {
        auto it = windows->tokens.find(run);
        return it == windows->tokens.end() ? std::vector<int>{} : it->second;
    };
    options.tokenProbability = [windows](int token) {
        auto it = windows->probability.find(token);
        return it == windows->probability.end() ? 1.0f : it->second;
    };
    return options;
}

// Gives each test its own script and, on demand, its own models. A test fills the script, calls
// started(), feeds audio with stream() and reads the results with drained() or from the manager.
class SlidingWindowAsrManagerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        windows = std::make_shared<Windows>();
    }

    // Must come before started() when a test needs its own hooks, because started() builds the
    // plain scripted set only if no models exist yet.
    void makeModels(WindowModelsOptions options) { models.emplace(std::move(options)); }
    void makeModels() { makeModels(scripted(windows)); }

    std::unique_ptr<SlidingWindowAsrManager>
    started(const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::streaming()) {
        if (!models) makeModels();
        auto manager = std::make_unique<SlidingWindowAsrManager>(config);
        // The models have to be loaded before streaming starts, since a manager without them
        // refuses to start with notInitialized.
        manager->loadModels(models->asrModels());
        manager->startStreaming(AudioSource::microphone);
        return manager;
    }

    // Streams that many samples in buffers of `chunk` and lets the task work through them.
    static void stream(SlidingWindowAsrManager& manager, std::int64_t samples, std::int64_t chunk = 16000) {
        // The last buffer is cut to what is left: 206400 samples go out as twelve buffers of 16000
        // and one of 14400.
        for (std::int64_t sent = 0; sent < samples; sent += chunk)
            manager.streamAudio(samplesBuffer(std::min(chunk, samples - sent)));
        // Sending audio only hands it over; the recognition task works when the scheduler runs.
        // Without this call the checks that follow would look at a manager that has decoded
        // nothing.
        platform::dispatch::Scheduler::runUntilIdle();
    }

    // Takes what is waiting without blocking and leaves the stream empty, so a later call returns
    // only newer updates.
    static std::vector<SlidingWindowTranscriptionUpdate> drained(SlidingWindowUpdateStream& updates) {
        std::vector<SlidingWindowTranscriptionUpdate> out;
        while (auto next = updates.tryNext()) out.push_back(std::move(*next));
        return out;
    }

    std::shared_ptr<Windows> windows;
    std::optional<WindowModels> models;
};

// --- The window schedule ---

TEST_F(SlidingWindowAsrManagerTest, TheFirstWindowNeedsThirteenSecondsAndIsAlignedThenPadded) {
    // The streaming configuration has a centre of 11 s and 2 s of context on each side. The first
    // window has no left context, so it is due at 11 + 2 = 13 s, and the first call below stops
    // 0.1 s short of that.
    windows->tokens[0] = {tokA};
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 206400); // 12.9 s
    EXPECT_TRUE(drained(*updates).empty());
    EXPECT_TRUE(models->preprocessorRuns().empty());

    stream(*manager, 1600); // 13.0 s: 208000 samples
    const auto runs = models->preprocessorRuns();
    ASSERT_EQ(runs.size(), 1u);
    const auto& run = runs[0];
    // The model input has a fixed size of 15 s, 240000 samples, the length of a window with both
    // contexts. The shorter first window is padded up to it.
    EXPECT_EQ(run.audioSignalShape, (std::vector<std::int64_t>{1, 240000}));
    // 208000 / 1280 is 162.5 frames, rounded up to 163, and 163 x 1280 = 208640.
    EXPECT_EQ(run.audioLength, 208640); // 163 whole encoder frames
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "a");
    // Confirmation takes both enough audio and enough confidence. Here there are 13 s at
    // confidence 1.0, while the tests with 8 s of audio or a token at 0.3 stay volatile.
    EXPECT_TRUE(got[0].isConfirmed);
}

TEST_F(SlidingWindowAsrManagerTest, TheSecondWindowStartsAtItsLeftContextUnalignedAndShiftedInTime) {
    windows->tokens[0] = {tokA};
    // The centre of the second window is [11 s, 22 s). With its contexts it covers 15 s, so the
    // token has to lie behind the 2 s of left context to be decoded.
    windows->tokens[1] = late({tokB});
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 384000); // 24 s: the second window ends at 11 + 13 s
    const auto runs = models->preprocessorRuns();
    ASSERT_EQ(runs.size(), 2u);
    // 240000 samples are 187.5 frames; the length is passed on as it is and not rounded up as in
    // the first window.
    EXPECT_EQ(runs[1].audioLength, 240000);
    // The window is [9 s, 24 s): its first sample is the stream's sample 144000.
    EXPECT_FLOAT_EQ(runs[1].samples[0], static_cast<float>(144000 % 16000 % 50) / 100.0f);
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[1].tokenTimings.size(), 1u);
    // Frame 30 of the window is frame 142 of the stream (144000 / 1280 truncated is 112), less the
    // emission delay of one frame.
    EXPECT_DOUBLE_EQ(got[1].tokenTimings[0].startTime, (lateFrame + 112 - 1) * 0.08);
    // The next centre starts at 22 s, sample 352000, and needs 32000 samples of left context.
    // Everything before sample 320000 can go, which leaves 64000 samples, or 4 s.
    EXPECT_EQ(manager->bufferedSampleCount(), 384000u - (352000u - 32000u));
}

TEST_F(SlidingWindowAsrManagerTest, AShortStreamIsDecodedOnlyAtTheFinishAsOneVolatileLastChunk) {
    windows->tokens[0] = {tokA, tokB};
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    LogRecorder log("SlidingWindowASR");
    // Eight seconds are less than the 13 s of the first window, so nothing is decoded until
    // finish() flushes the buffer.
    stream(*manager, 8 * rate);
    EXPECT_TRUE(models->preprocessorRuns().empty());

    EXPECT_EQ(manager->finish(), "a b");
    ASSERT_EQ(models->preprocessorRuns().size(), 1u);
    EXPECT_EQ(models->preprocessorRuns()[0].audioLength, 128000); // already whole frames
    platform::dispatch::Scheduler::runUntilIdle();
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 1u);
    // The confidence is 1.0, but 8 s is less than the 10 s of context that the configuration asks
    // for before it confirms a window.
    EXPECT_FALSE(got[0].isConfirmed);
    // The text that finish() returned is still volatile; finishing does not move it to the
    // confirmed transcript.
    EXPECT_EQ(manager->volatileTranscript(), "a b");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(log.logged(LogType::debug).back(),
              "VOLATILE (1.0): insufficient context (8.0s) - updated volatile 'a b'");
}

TEST_F(SlidingWindowAsrManagerTest, TheFlushDecodesTheRestInCentreSizedChunksWithoutRightContext) {
    windows->tokens[0] = {tokA};
    windows->tokens[1] = late({tokB});
    windows->tokens[2] = late({tokC});
    auto manager = started();
    stream(*manager, 30 * rate); // [0 s, 13 s) and [9 s, 24 s); the centre from 22 s on is left
    // A third regular window would need its right context up to 22 + 11 + 2 = 35 s, so at 30 s
    // only two have run.
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->finish(), "a b c");
    const auto runs = models->preprocessorRuns();
    ASSERT_EQ(runs.size(), 3u);
    // The last window is [20 s, 30 s): its left context and the rest, unaligned once tokens are kept.
    EXPECT_EQ(runs[2].audioLength, 160000);
    EXPECT_FLOAT_EQ(runs[2].samples[0], static_cast<float>(320000 % 16000 % 50) / 100.0f);
    EXPECT_EQ(manager->processedChunks(), 3);
}

// --- Transcripts ---

struct TranscriptCase {
    std::string name;
    // One token list per window, in order. The test leaves the first at frame 0 and moves the
    // others behind their left context with late().
    std::vector<std::vector<int>> windowTokens;
    std::string confirmed;
    std::string pending;
};

class SlidingWindowTranscriptTest : public SlidingWindowAsrManagerTest,
                                    public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(SlidingWindowTranscriptTest, ConfirmedWindowsPromoteTheTextBeforeThem) {
    const auto& c = GetParam();
    for (std::size_t i = 0; i < c.windowTokens.size(); ++i)
        windows->tokens[i] = i == 0 ? c.windowTokens[i] : late(c.windowTokens[i]);
    // 0.3 lies below the confirmation threshold of 0.8, so a window that hears only this token
    // stays volatile however long it is.
    windows->probability[tokQuiet] = 0.3f;
    auto manager = started();
    // The first window is complete at 13 s and each further one 11 s later: two windows need 24 s,
    // three need 35 s.
    stream(*manager, static_cast<std::int64_t>(13 + 11 * (c.windowTokens.size() - 1)) * rate);
    EXPECT_EQ(manager->processedChunks(), static_cast<int>(c.windowTokens.size()));
    // A confirmed window moves the volatile text to the confirmed transcript and becomes the
    // volatile text itself. An unconfirmed one only replaces the volatile text. In the last case,
    // a is volatile first, q replaces it, then c confirms and promotes q, which ends as "q" and
    // "c".
    EXPECT_EQ(manager->confirmedTranscript(), c.confirmed);
    EXPECT_EQ(manager->volatileTranscript(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SlidingWindowTranscriptTest,
    ::testing::Values(TranscriptCase{"ConfirmedAfterAnEmptyVolatile", {{}, {tokB}}, "", "b"},
                      TranscriptCase{"TwoConfirmed", {{tokA}, {tokB}}, "a", "b"},
                      TranscriptCase{"ThreeConfirmed", {{tokA}, {tokB}, {tokC}}, "a b", "c"},
                      TranscriptCase{"LowConfidenceStaysVolatile", {{tokA}, {tokQuiet}}, "", "q"},
                      TranscriptCase{"ConfirmedAfterLowConfidence", {{tokA}, {tokQuiet}, {tokC}}, "q", "c"}),
    quorvel::test::NamedCase());

TEST_F(SlidingWindowAsrManagerTest, TokensRepeatedFromThePreviousWindowAreDroppedWithTheirTimings) {
    // The first window hears a, b, c where the second does: 112 frames on, in the 4 s both hear.
    std::vector<int> first(112, -1);
    const std::vector<int> repeated = late({tokA, tokB, tokC});
    // The tokens land at frames 142 to 144 of the first window. Frame 30 of the second window is
    // also frame 30 + 112 = 142 of the stream, so both windows report the same three tokens at the
    // same time.
    first.insert(first.end(), repeated.begin(), repeated.end());
    windows->tokens[0] = first;
    windows->tokens[1] = late({tokA, tokB, tokC, tokD});
    // A probability unlike that of the repeated tokens shows which ones count: the mean over all
    // four would be 0.975, while d alone gives 0.9.
    windows->probability[tokD] = 0.9f;
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 24 * rate);
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].tokenIds, std::vector<int>{tokD});
    EXPECT_EQ(got[1].text, "d");
    ASSERT_EQ(got[1].tokenTimings.size(), 1u);
    EXPECT_EQ(got[1].tokenTimings[0].tokenId, tokD);
    // d is the fourth token, at window frame 33. With the shift of 112 and the delay of one frame
    // that makes 144 x 0.08 = 11.52 s.
    EXPECT_DOUBLE_EQ(got[1].tokenTimings[0].startTime, (lateFrame + 3 + 112 - 1) * 0.08);
    EXPECT_FLOAT_EQ(got[1].tokenTimings[0].confidence, 0.9f);
    EXPECT_FLOAT_EQ(got[1].confidence, 0.9f);
    // The repeated tokens are kept once, so the text joined at the finish does not say a b c
    // twice.
    EXPECT_EQ(manager->accumulatedTokens(), (std::vector<int>{tokA, tokB, tokC, tokD}));
    EXPECT_EQ(manager->finish(), "a b c d");
}

TEST_F(SlidingWindowAsrManagerTest, AWindowWithoutTextGetsTheLowestConfidenceAndStaysVolatile) {
    // No run is scripted, so the encoder hears nothing. The window still yields an update, with
    // confidence 0.1, and 13 s of audio are not enough to confirm it.
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 13 * rate);
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "");
    EXPECT_FLOAT_EQ(got[0].confidence, 0.1f);
    EXPECT_FALSE(got[0].isConfirmed);
    EXPECT_TRUE(got[0].tokenTimings.empty());
}

TEST_F(SlidingWindowAsrManagerTest, FinishWithoutAudioIsEmptyAndLaterAudioIsDropped) {
    auto manager = started();
    LogRecorder log("SlidingWindowASR");
    EXPECT_EQ(manager->finish(), "");
    const auto info = log.logged(LogType::info);
    EXPECT_EQ(info.back(), "Final transcription: 0 characters");
    EXPECT_NE(std::find(info.begin(), info.end(), "Recognition task completed"), info.end());

    // Twenty seconds would complete a window if the manager still listened. After finish() the
    // audio is not even buffered.
    stream(*manager, 20 * rate);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_TRUE(models->preprocessorRuns().empty());
    EXPECT_FALSE(manager->isStreaming());
}

// --- Update streams, recovery and the lifecycle ---

TEST_F(SlidingWindowAsrManagerTest, OnlyTheLatestUpdateStreamReceivesAndEndingAnOldOneKeepsIt) {
    windows->tokens[0] = {tokA};
    windows->tokens[1] = late({tokB});
    auto manager = started();
    auto first = manager->transcriptionUpdates();
    // Asking for updates again makes the new stream the receiver in place of the first.
    auto second = manager->transcriptionUpdates();
    // The old listener leaving must not silence the new one.
    first->cancel();
    stream(*manager, 24 * rate);
    EXPECT_TRUE(drained(*first).empty());
    EXPECT_EQ(drained(*second).size(), 2u);

    second->cancel();
    windows->tokens[2] = {tokC};
    // 24 + 11 = 35 s completes the third window. It is decoded and counted although nobody listens
    // any more.
    stream(*manager, 11 * rate);
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_TRUE(drained(*second).empty());
}

TEST_F(SlidingWindowAsrManagerTest, UpdatesDeliveredToAQueueArriveInOrderAndCancelEndsTheStream) {
    windows->tokens[0] = {tokA};
    windows->tokens[1] = late({tokB});
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    std::vector<std::string> seen;
    bool ended = false;
    // The callbacks run on the main queue while the scheduler runs. They capture locals by
    // reference, so seen and ended must outlive the delivery.
    updates->deliver(
        platform::dispatch::Queue::main(), [&](const auto& update) { seen.push_back(update.text); },
        [&] { ended = true; });
    stream(*manager, 24 * rate);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    manager->cancel();
    // The end of the stream reaches its callback through the queue too, so the scheduler has to
    // run once more before ended is checked.
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(updates->isFinished());
}

TEST_F(SlidingWindowAsrManagerTest, ADecodeErrorResetsTheDecoderStateKeepsTheTokensAndTheNextWindowDecodes) {
    // The encoder runs for the first and the third window only.
    windows->tokens[0] = {tokA};
    windows->tokens[1] = {tokC};
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto options = scripted(windows);
    // The hook throws in the preprocessor, before the encoder. The second window therefore uses up
    // no encoder run, and the third window gets the script of run 1.
    options.onPreprocessorRunOf = [runs](const auto&) {
        if (++*runs == 2) throw std::runtime_error("the window's test failure");
    };
    makeModels(options);
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    LogRecorder log("SlidingWindowASR");
    stream(*manager, 35 * rate); // three windows; the second fails
    const std::string failure =
        "Model processing failed: the prediction of Preprocessor.mlmodelc failed: the window's test failure";
    // Warnings go to the unified log as errors.
    EXPECT_EQ(log.logged(LogType::error),
              (std::vector<std::string>{"Model processing error: " + failure,
                                        "Attempting error recovery for: " + failure}));
    const auto info = log.logged(LogType::info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Recovering from model processing error - resetting decoder state"),
              info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Successfully reset decoder state during error recovery"),
              info.end());
    const auto got = drained(*updates);
    // Three windows were due, but the failed one gives no update and is not counted in
    // processedChunks() either.
    ASSERT_EQ(got.size(), 2u);
    // A fresh state starts at the window's first frame: no left context is skipped.
    EXPECT_EQ(got[1].text, "c");
    // Recovery resets the decoder state only; the token from before the failure is still there.
    EXPECT_EQ(manager->accumulatedTokens(), (std::vector<int>{tokA, tokC}));
    EXPECT_EQ(manager->processedChunks(), 2);
}

TEST_F(SlidingWindowAsrManagerTest, ABufferThatCannotBeConvertedIsSkippedAlone) {
    windows->tokens[0] = {tokA};
    auto manager = started();
    LogRecorder log("SlidingWindowASR");
    // Six seconds before the bad buffer and seven after it make exactly the 13 s of the first
    // window. One chunk is decoded only if the bad buffer costs none of the audio around it.
    stream(*manager, 6 * rate);
    // A thousand frames at a thousandth of a hertz make more 16 kHz frames than a buffer can hold.
    manager->streamAudio(samplesBuffer(1000, 0.001));
    stream(*manager, 7 * rate);
    EXPECT_EQ(manager->processedChunks(), 1);
    const auto errors = log.logged(LogType::error);
    // One failure writes two error entries, the error itself and the recovery attempt.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Audio buffer processing error: Audio buffer processing failed: "));
    EXPECT_TRUE(errors[1].starts_with("Attempting error recovery for: Audio buffer processing failed: "));
    const auto info = log.logged(LogType::info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Recovering from audio buffer error"), info.end());
}

TEST_F(SlidingWindowAsrManagerTest, StartingNeedsModelsAndOneRunningTaskAtATime) {
    SlidingWindowAsrManager bare(SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(quorvel::test::thrown<ASRError>([&] { bare.startStreaming(); })->kind(),
              ASRErrorKind::notInitialized);

    auto manager = started();
    // The refused second start asks for another source, which shows that the check comes before
    // the source is changed: the manager still reports the microphone.
    const auto second =
        quorvel::test::thrown<SlidingWindowAsrError>([&] { manager->startStreaming(AudioSource::system); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind(), SlidingWindowAsrErrorKind::invalidConfiguration);
    EXPECT_EQ(manager->source(), AudioSource::microphone);
}

TEST_F(SlidingWindowAsrManagerTest, AResetRecogniserStreamsAgainOnAFreshInput) {
    windows->tokens[0] = {tokA};
    windows->tokens[2] = {tokB}; // the finish's flush ran the encoder's second run
    auto manager = started();
    stream(*manager, 13 * rate);
    EXPECT_EQ(manager->finish(), "a");

    // The reset clears the transcripts and the chunk count but keeps the models, so streaming can
    // start again without another load. The start is needed because finish() ended the recognition
    // task.
    manager->reset();
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->processedChunks(), 0);
    manager->startStreaming(AudioSource::system);
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 13 * rate);
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "b");
    EXPECT_EQ(manager->source(), AudioSource::system);
    EXPECT_EQ(manager->finish(), "b");
}

TEST_F(SlidingWindowAsrManagerTest, AResetDuringADecodeDropsThatWindow) {
    windows->tokens[0] = {tokA};
    windows->tokens[1] = {tokB};
    // The hook has to be handed over before the manager exists, so it reaches the manager through
    // this pointer, which is set after started().
    SlidingWindowAsrManager* target = nullptr;
    auto options = scripted(windows);
    auto resets = std::make_shared<int>(0);
    options.onPreprocessorRun = [&target, resets] {
        // Resets on the first preprocessor run only, in the middle of that window's decode; later
        // windows have to decode undisturbed.
        if (target && (*resets)++ == 0) target->reset();
    };
    makeModels(options);
    auto manager = started();
    target = manager.get();
    auto updates = manager->transcriptionUpdates();
    stream(*manager, 13 * rate);
    // The window that was being decoded belongs to the time before the reset, so its result leaves
    // no update, no token and no count. The task itself keeps running and takes the audio that
    // follows without a new start.
    EXPECT_TRUE(drained(*updates).empty());
    EXPECT_TRUE(manager->accumulatedTokens().empty());
    EXPECT_EQ(manager->processedChunks(), 0);

    // The stream after the reset counts from zero again.
    stream(*manager, 13 * rate);
    const auto got = drained(*updates);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "b");
    target = nullptr;
}

TEST_F(SlidingWindowAsrManagerTest, CancelStopsTheTaskAndCleanupReleasesTheModels) {
    windows->tokens[0] = {tokA};
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    LogRecorder log("SlidingWindowASR");
    // Sends 20 s directly instead of through stream(), which would run the scheduler. The cancel
    // thus comes while audio for a whole window is still waiting, and none of it is decoded.
    for (int i = 0; i < 20; ++i) manager->streamAudio(samplesBuffer(rate));
    manager->cancel();
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_TRUE(models->preprocessorRuns().empty());
    EXPECT_FALSE(manager->isStreaming());
    EXPECT_TRUE(updates->isFinished());

    manager->cleanup();
    const auto info = log.logged(LogType::info);
    EXPECT_EQ(info.back(), "SlidingWindowAsrManager resources cleaned up");
    // After cleanup() the manager is in the same state as one that never had models, so it needs
    // loadModels() before it can start again.
    EXPECT_EQ(quorvel::test::thrown<ASRError>([&] { manager->startStreaming(); })->kind(),
              ASRErrorKind::notInitialized);
}

TEST_F(SlidingWindowAsrManagerTest, LogsItsLifeAsItGoes) {
    // The recorder is made before the manager, because the first expected line comes from the
    // constructor.
    LogRecorder log("SlidingWindowASR");
    auto manager = started();
    // Lets the task begin and log its line before the reset; the expected list depends on this
    // order.
    platform::dispatch::Scheduler::runUntilIdle();
    manager->reset();
    manager->cancel();
    EXPECT_EQ(
        log.logged(LogType::info),
        (std::vector<std::string>{
            "Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s",
            "Loading SlidingWindowAsrManager with provided models",
            "SlidingWindowAsrManager loaded successfully",
            "Starting sliding-window ASR engine for source: microphone...",
            "Sliding-window ASR engine started successfully",
            "Recognition task started, waiting for audio...",
            "SlidingWindowAsrManager reset for source: microphone", "SlidingWindowAsrManager cancelled"}));
}

// --- Configurations ---

TEST(SlidingWindowAsrConfigTest, PresetsAndConstructors) {
    const auto& streaming = SlidingWindowAsrConfig::streaming();
    EXPECT_EQ(streaming, SlidingWindowAsrConfig(11, 1, 2, 2, 10, 0.8));
    EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig(), SlidingWindowAsrConfig(15, 2, 10, 2, 10, 0.85));
    // custom() takes the chunk length and the confirmation threshold. The hypothesis length is
    // half the chunk, 1.5 / 2 = 0.75, and the other values are those of the default configuration.
    EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7), SlidingWindowAsrConfig(1.5, 0.75, 10, 2, 10, 0.7));
    // The result is neither the 4 s asked for nor the 0.9 s of the chunk: the hypothesis length is
    // limited by the chunk but does not fall below one second.
    EXPECT_EQ(SlidingWindowAsrConfig(0.9, 4).hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(streaming.asrConfig(), ASRConfig::defaultConfig());
    TdtConfig tdt;
    tdt.boundarySearchFrames = 7;
    // Returns a changed copy: the new decoder settings are in it and the chunk length is carried
    // over.
    const auto applied = streaming.applying(tdt);
    EXPECT_EQ(applied.asrConfig().tdtConfig.boundarySearchFrames, 7);
    EXPECT_EQ(applied.chunkSeconds, 11);
}

} // namespace
} // namespace murmelix::sliding_window_manager_test
