/*
 * Runs ChunkProcessor over synthetic audio of mostly 37.5 s, read in three overlapping windows,
 * and checks what the windows read, how progress, errors and cancellation come out, and which
 * worker pool and decoding route are chosen. A WindowModels set supplies the models, records its
 * preprocessor runs and calls a hook in which tests block, throw or cancel to force an order of
 * chunks. The hooks tell chunks apart by their first sample. A test makes the model set, builds an
 * AsrManager from it, then calls process; the last tests enter through the manager with a WAV
 * file.
 */
#include "Murmelix/ChunkProcessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AudioSampleSource.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/CancellationError.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/AudioFixture.hpp"
#include "support/Gate.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/WindowModels.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::chunk_processor_test {
namespace {

namespace fs = std::filesystem;
using platform::dispatch::CancellationToken;
using quorvel::test::Gate;
using quorvel::test::PreprocessorRun;
using quorvel::test::WindowModels;
using quorvel::test::WindowModelsOptions;

// Each sample holds its own position, so a window shows exactly which part of the audio it read.
std::vector<float> positions(std::int64_t count) {
    // A float holds whole numbers exactly up to 16777216, so positions up to 599999 survive the
    // conversion there and back.
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    return samples;
}

// Takes the other settings from the default preset, so a test varies just the worker count, the
// mel context and dual decoding.
ASRConfig configWith(std::int64_t concurrency, bool melChunkContext, bool dualDecode = false) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, concurrency,
                     preset.streamingEnabled, preset.streamingThreshold, melChunkContext, dualDecode);
}

ChunkProcessor processorOver(std::vector<float> samples) {
    ChunkProcessor processor;
    // The size has to be taken before the move in the next statement empties the vector.
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
    return processor;
}

// The first and last sample a window read, and the samples it was given in all.
struct Read {
    // The defaulted comparison covers all four fields, so an expected Read written with three
    // values also demands zero padding through zerosAfter.
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t count = 0;
    bool zerosAfter = true; // the padding up to the window
    friend bool operator==(const Read&, const Read&) = default;
};

// The caller passes the count it expects, from 1 up to the window length. A window that read fewer
// samples shows a 0 as its last one, and a window that read more has a nonzero sample after count,
// which clears zerosAfter. For the third chunk, index 189119 must hold 599999 and the 50880
// samples up to 240000 must be zero.
Read readOf(const PreprocessorRun& run, std::int64_t count) {
    Read read{static_cast<std::int64_t>(run.samples.front()),
              static_cast<std::int64_t>(run.samples[static_cast<std::size_t>(count - 1)]), count, true};
    read.zerosAfter =
        std::all_of(run.samples.begin() + count, run.samples.end(), [](float x) { return x == 0; });
    return read;
}

std::int64_t firstSample(const PreprocessorRun& run) {
    return static_cast<std::int64_t>(run.samples.front());
}

// What two results must share whatever order their chunks finished in.
struct Outcome {
    // The processing time is left out, since it depends on the clock and not on the audio.
    std::string text;
    std::vector<std::pair<int, double>> timings;
    float confidence = 0;
    double duration = 0;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Missing token timings become an empty list and so compare equal to empty ones; a test that
// relies on timings must check that there are some.
Outcome outcomeOf(const ASRResult& result) {
    Outcome outcome{result.text, {}, result.confidence, result.duration};
    for (const TokenTiming& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
        outcome.timings.emplace_back(timing.tokenId, timing.startTime);
    return outcome;
}

// A few tokens at the start of every window; the real decoder turns them into chunk tokens.
WindowModelsOptions tokenModels() {
    // The -1 entries have no word in the vocabulary and add nothing to the text: a single window
    // reads "one two three". U+2581 marks the start of a word and comes out as a space between
    // words.
    return {.tokens = {5, -1, 6, -1, -1, 7},
            .vocabulary = {{5, "\u2581one"}, {6, "\u2581two"}, {7, "\u2581three"}}};
}

class ChunkProcessorTest : public quorvel::test::PlatformTest {
  protected:
    void TearDown() override {
        // The models go before the base class takes down the platform they were made on.
        models.reset();
        PlatformTest::TearDown();
    }
    // One set exists at a time: a second call destroys the first set, so a reference from the
    // earlier call no longer stands for it. The set lives until TearDown, longer than the locals
    // its hook refers to, so no chunk may still be running when a test body or loop pass ends.
    WindowModels& useModels(WindowModelsOptions options = tokenModels()) {
        models.reset();
        models.emplace(std::move(options));
        return *models;
    }
    std::optional<WindowModels> models;
};

TEST_F(ChunkProcessorTest, WithMelContextThreeChunksReadTheirOverlapsAndReportProgressBeforeTheLast) {
    WindowModels& set = useModels();
    AsrManager manager(configWith(4, true), set.asrModels());
    const ChunkProcessor processor = processorOver(positions(600000));
    std::vector<double> progress;
    // The callback appends without a lock, so this relies on progress being reported by one thread
    // at a time.
    const ASRResult result = processor.process(manager, 0, [&](double value) { progress.push_back(value); });

    std::vector<PreprocessorRun> runs = set.preprocessorRuns();
    // With four workers the runs are recorded in whatever order they happen; the first sample puts
    // them back in audio order.
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return firstSample(a) < firstSample(b); });
    ASSERT_EQ(runs.size(), 3u);
    // Neighbouring windows share 33280 samples, 2.08 s at 16 kHz: 238080 - 204800 and 444160 -
    // 410880. The second window is 1280 samples longer than the first, one frame of 0.08 s. The
    // third stops at the end of the audio.
    const std::vector<Read> expected{{0, 238079, 238080}, {204800, 444159, 239360}, {410880, 599999, 189120}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(runs[i].audioSignalShape, (std::vector<std::int64_t>{1, 240000}));
        EXPECT_EQ(readOf(runs[i], expected[i].count), expected[i]);
    }
    ASSERT_EQ(progress.size(), 2u);
    // The end of the chunk over the whole length: 238080 / 600000 = 0.3968, then 444160 / 600000 =
    // 0.74027. The last chunk would give 1 and is not reported.
    EXPECT_DOUBLE_EQ(progress[0], 0.3968);
    EXPECT_NEAR(progress[1], 0.74027, 1e-5);
    EXPECT_DOUBLE_EQ(result.duration, 37.5);
    EXPECT_FALSE(result.text.empty());
}

// With two workers the first chunk is held until the third has started, which can only happen
// once the second has finished and given its worker back.
TEST_F(ChunkProcessorTest, ChunksFinishingOutOfOrderMergeAsInOrder) {
    const std::vector<float> audio = positions(600000);
    WindowModels& inOrderSet = useModels();
    AsrManager inOrderManager(configWith(1, true), inOrderSet.asrModels());
    const Outcome inOrder = outcomeOf(processorOver(audio).process(inOrderManager, 0));
    // Two results without timings could compare equal whatever the merge did.
    ASSERT_FALSE(inOrder.timings.empty());

    Gate thirdStarted;
    std::atomic<bool> firstHeld{false};
    WindowModelsOptions options = tokenModels();
    options.onPreprocessorRunOf = [&](const PreprocessorRun& run) {
        // firstHeld starts false and takes the result of the wait, so the check at the end also
        // fails when the hook did not meet the first chunk at all.
        if (firstSample(run) == 0) firstHeld = thirdStarted.waitOpen();
        if (firstSample(run) == 410880) thirdStarted.open();
    };
    WindowModels& set = useModels(options);
    AsrManager manager(configWith(2, true), set.asrModels());
    const Outcome outOfOrder = outcomeOf(processorOver(audio).process(manager, 0));
    EXPECT_TRUE(firstHeld);
    EXPECT_EQ(outOfOrder, inOrder);
}

// In parallel the order is fixed by gates, not by which thread the machine runs first: the second
// chunk fails only once the first is running, and the first is held until the loop has taken that
// error (it says so in its log), so the failure always meets a chunk still running and no free worker.
TEST_F(ChunkProcessorTest, AFailingChunkEndsTheCallAfterTheOthersHaveStopped) {
    for (const std::int64_t concurrency : {1, 2}) {
        SCOPED_TRACE("concurrency " + std::to_string(concurrency));
        Gate firstRunning;
        Gate loopStopping;
        // The sink is shared by the whole process and refers to a gate of this loop pass, so it is
        // replaced with an empty one before the pass ends.
        platform::system::UnifiedLog::setSink([&](const platform::system::LogEntry& entry) {
            if (entry.category == "ChunkProcessor" && entry.message.starts_with("Chunk loop ended early"))
                loopStopping.open();
        });
        std::atomic<bool> firstHeld{false};
        std::atomic<bool> firstDone{false};
        WindowModelsOptions options = tokenModels();
        options.onPreprocessorRunOf = [&](const PreprocessorRun& run) {
            if (firstSample(run) == 204800) {
                // With one worker the first chunk has already opened this gate before the second
                // starts, so the wait returns at once.
                firstRunning.waitOpen();
                throw std::runtime_error("chunk two broke");
            }
            if (firstSample(run) == 0) {
                firstRunning.open();
                // With one worker the second chunk cannot start until this hook returns, so the
                // loop could not stop early and waiting here would block the call. firstHeld then
                // stays false, as the check below expects.
                if (concurrency > 1) firstHeld = loopStopping.waitOpen();
                firstDone = true;
            }
        };
        WindowModels& set = useModels(options);
        AsrManager manager(configWith(concurrency, true), set.asrModels());
        try {
            processorOver(positions(600000)).process(manager, 0);
            ADD_FAILURE() << "no error";
        } catch (const platform::ml::ModelError& error) {
            // The hook throws a runtime_error, but the caller gets a ModelError; its message must
            // still carry the original text.
            EXPECT_NE(std::string(error.what()).find("chunk two broke"), std::string::npos) << error.what();
        }
        platform::system::UnifiedLog::setSink({});
        EXPECT_EQ(firstHeld.load(), concurrency > 1);
        // Read after process has returned, so a true value shows that the call waited for the
        // first chunk although the second had failed.
        EXPECT_TRUE(firstDone);
        // The third chunk needs a worker the failed chunk held: it is never launched.
        for (const PreprocessorRun& run : set.preprocessorRuns()) EXPECT_NE(firstSample(run), 410880);
    }
}

TEST_F(ChunkProcessorTest, ChunksDecodeOneAtATimeOnTheRecogniserAloneBelowTwoWorkers) {
    for (const std::int64_t concurrency : {0, 1}) {
        SCOPED_TRACE("concurrency " + std::to_string(concurrency));
        std::mutex mutex;
        std::set<std::thread::id> threads;
        WindowModelsOptions options = tokenModels();
        options.onPreprocessorRunOf = [&](const PreprocessorRun&) {
            // The hook may be called from several threads if the processor breaks the rule tested
            // here, so the set needs the lock even though one thread is expected.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        };
        WindowModels& set = useModels(options);
        AsrManager manager(configWith(concurrency, true), set.asrModels());
        const ChunkProcessor processor = processorOver(positions(600000));
        // A count of 1 still gives a pool, while 0 gives none and process has to manage without
        // it; both must read the three windows on a single thread.
        EXPECT_EQ(processor.makeWorkerPool(manager, concurrency).has_value(), concurrency == 1);
        processor.process(manager, 0);
        EXPECT_EQ(set.preprocessorRuns().size(), 3u);
        EXPECT_EQ(threads.size(), 1u);
    }
}

TEST_F(ChunkProcessorTest, ThePoolIsTheRecogniserAndItsClonesOrNothingWithoutModels) {
    WindowModels& set = useModels();
    AsrManager manager(configWith(4, true), set.asrModels());
    const ChunkProcessor processor = processorOver(positions(10));
    // The pool has the size asked for, not the number of chunks: ten samples would need one
    // window, yet four workers are made.
    const auto pool = processor.makeWorkerPool(manager, 4);
    ASSERT_TRUE(pool);
    ASSERT_EQ(pool->size(), 4u);
    // The caller's manager is the first worker, and four distinct pointers mean that the other
    // three are separate objects.
    EXPECT_EQ(pool->workers[0], &manager);
    EXPECT_EQ(std::set<AsrManager*>(pool->workers.begin(), pool->workers.end()).size(), 4u);

    AsrManager bare(configWith(4, true));
    EXPECT_FALSE(processor.makeWorkerPool(bare, 4));
}

struct RouteCase {
    const char* name;
    bool dualDecode;
    bool melChunkContext;
    AsrModelVersion version;
    // The expected route: true when dualDecode is set, melChunkContext is not and the version is
    // v3.
    bool dualPath;
};

class ChunkProcessorRoute : public ChunkProcessorTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ChunkProcessorRoute, DualDecodingTakesV3WithoutMelContext) {
    const RouteCase& c = GetParam();
    WindowModelsOptions options = tokenModels();
    options.version = c.version;
    WindowModels& set = useModels(options);
    AsrManager manager(configWith(3, c.melChunkContext, c.dualDecode), set.asrModels());
    const ChunkProcessor processor = processorOver(positions(600000));
    std::vector<std::string> probeLines;
    // The probe line is a debug message, so that level is switched on for the call and off again
    // afterwards; left off, the dual row would count no line.
    platform::system::UnifiedLog::setEnabled(platform::system::LogType::debug, true);
    platform::system::UnifiedLog::setSink([&](const platform::system::LogEntry& entry) {
        if (entry.category == "ChunkProcessor" && entry.message.starts_with("[dual-decode probe]"))
            probeLines.push_back(entry.message);
    });
    const ASRResult result = processor.process(manager, 12.5);
    platform::system::UnifiedLog::setSink({});
    platform::system::UnifiedLog::setEnabled(platform::system::LogType::debug, false);
    // Only the dual-decode path writes its probe line; both measure from the caller's start.
    EXPECT_EQ(probeLines.size(), c.dualPath ? 1u : 0u);
    EXPECT_FALSE(result.text.empty());
    // Equality needs a clock that stands still between the end of process and this line. The start
    // of 12.5 shows that the time runs from the caller's value and not from the moment process was
    // entered.
    EXPECT_DOUBLE_EQ(result.processingTime, platform::dispatch::Clock::secondsSince1970() - 12.5);
    EXPECT_DOUBLE_EQ(result.duration, 37.5);
    ASSERT_FALSE(set.preprocessorRuns().empty());
    for (const PreprocessorRun& run : set.preprocessorRuns())
        EXPECT_EQ(run.audioSignalShape, (std::vector<std::int64_t>{1, 240000}));
}

// The first row meets the three conditions of the dual path, and the rows after it each break one:
// mel context on, version v2, dual decoding off.
INSTANTIATE_TEST_SUITE_P(Routes, ChunkProcessorRoute,
                         ::testing::Values(RouteCase{"DualV3NoMel", true, false, AsrModelVersion::v3, true},
                                           RouteCase{"DualV3Mel", true, true, AsrModelVersion::v3, false},
                                           RouteCase{"DualV2NoMel", true, false, AsrModelVersion::v2, false},
                                           RouteCase{"SingleV3NoMel", false, false, AsrModelVersion::v3,
                                                     false}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(ChunkProcessorTest, CancellationEndsTheCallBeforeOrDuringTheChunks) {
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "while the first chunk runs" : "before the call");
        CancellationToken token;
        WindowModelsOptions options = tokenModels();
        // Cancelling inside the first run leaves that run recorded. With one worker no other chunk
        // can have started by then, which makes the count exactly 1.
        options.onPreprocessorRunOf = [&](const PreprocessorRun&) { token.cancel(); };
        WindowModels& set = useModels(options);
        AsrManager manager(configWith(1, true), set.asrModels());
        if (!midway) token.cancel();
        bool cancelled = false;
        try {
            processorOver(positions(600000)).process(manager, 0, {}, std::nullopt, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(set.preprocessorRuns().size(), midway ? 1u : 0u);
    }
}

// Through the recogniser: a session for audio above one window, the temporary file always gone.
class ChunkProcessorRecogniserTest : public ChunkProcessorTest {
  protected:
    void TearDown() override {
        // The error code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        ChunkProcessorTest::TearDown();
    }
    // The name is fixed, so a second call in the same test would replace the first file.
    fs::path wav(std::int64_t frames) {
        const fs::path path = folder.path() / "audio.wav";
        quorvel::test::audio::writeWav(path, 16000, 1, frames, quorvel::test::audio::sine(440, 16000));
        return path;
    }
    // Holds the input file, apart from AudioSourceFactory's own temporary folder, which the tests
    // expect to be empty while the input still exists.
    quorvel::test::TemporaryFolder folder;
};

TEST_F(ChunkProcessorRecogniserTest, AChunkErrorFailsTheSessionAndRemovesTheFile) {
    WindowModelsOptions options = tokenModels();
    options.encoderFails = true;
    WindowModels& set = useModels(options);
    AsrManager manager(configWith(4, true), set.asrModels());
    // The stream is taken before the call, so that it follows the session the call opens.
    const auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    EXPECT_THROW(manager.transcribeDiskBacked(wav(600000), state), platform::ml::ModelError);
    EXPECT_TRUE(quorvel::test::folderEntries(AudioSourceFactory::temporaryFolder()).empty());
    // Progress values sent before the failure may come first, so the stream is read until it
    // throws. If it merely ended, the loop would finish and the expectation would fail.
    EXPECT_THROW(
        {
            while (stream->next()) {
            }
        },
        platform::ml::ModelError);
}

TEST_F(ChunkProcessorRecogniserTest, AShortDiskBackedFileGoesThroughTheProcessorWithoutASession) {
    WindowModels& set = useModels();
    AsrManager manager(configWith(4, true), set.asrModels());
    const auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    // 48000 frames are 3 s and fit one window of 240000 samples, hence the single run; its
    // audioLength counts the audio without the padding.
    const ASRResult result = manager.transcribeDiskBacked(wav(48000), state);
    EXPECT_EQ(result.text, "one two three");
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    ASSERT_EQ(set.preprocessorRuns().size(), 1u);
    EXPECT_EQ(set.preprocessorRuns()[0].audioLength, 48000);
    EXPECT_TRUE(quorvel::test::folderEntries(AudioSourceFactory::temporaryFolder()).empty());
    // Without a session nothing finishes the stream: it yields 0.0, stays open, and the manager
    // hands out the same stream again.
    EXPECT_EQ(stream->tryNext(), 0.0);
    EXPECT_FALSE(stream->isFinished());
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
}

} // namespace
} // namespace murmelix::chunk_processor_test
