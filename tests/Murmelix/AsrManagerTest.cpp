/*
 * Runs the recogniser on generated audio and scripted models, and checks which route a
 * transcription takes: one window, chunks in memory, or a disk-backed source. Up to 240000 samples
 * at 16 kHz go through one window and leave the progress session open; one sample more takes the
 * chunk path, which ends the session. Most tests take the progress stream before transcribing,
 * because an ended session is replaced by a new stream. The fixture records the log of the audio
 * source factory, which shows whether a disk-backed source was made, and holds the one model set a
 * test uses. Work put off to the background runs when a test drives the scheduler itself.
 */
#include "Murmelix/AsrManager.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "support/WindowModels.hpp"

namespace murmelix {
namespace asrmanagertest {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace fixture = quorvel::test::audio;
using quorvel::test::ScriptedJointReply;
using quorvel::test::thrown;
using quorvel::test::WindowModels;
using quorvel::test::WindowModelsOptions;

// An empty result means no ASRError came out of the call, so comparing with an expected kind also
// fails when the call succeeds.
std::optional<ASRErrorKind> failureKind(const std::function<void()>& call) {
    const auto error = thrown<ASRError>(call);
    return error ? std::optional(error->kind()) : std::nullopt;
}

// Counts the opens of one file by anyone in the process, through inotify. Opens and closes
// alternate in the queue, so consecutive opens are not folded into one event.
class OpenCounter {
  public:
    // The descriptor is non-blocking because take() reads until the queue is empty; a blocking
    // read would hang there.
    explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A failed watch marks the test as failed but lets the constructor finish, so the
        // descriptor can be negative for the rest of the object's life.
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            ADD_FAILURE() << "cannot watch " << file;
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens since the last call.
    int take() {
        int opens = 0;
        // The kernel writes event records straight into this buffer, so it needs the alignment of
        // the record type it is read as.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            // An empty queue gives -1 on a non-blocking descriptor, which is the normal way out.
            // Other read errors end the count here too.
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The closes are watched just to keep the opens apart, so they are passed over
                // here.
                if (event->mask & IN_OPEN) ++opens;
                // A record is a header followed by len bytes of name, so the step has to include
                // both to land on the next header.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

// The four flags say which model handles the recogniser gets, whatever the adopted set holds.
struct AvailabilityCase {
    const char* name;
    std::optional<AsrModelVersion> version; // the adopted set's, none for no set
    bool preprocessor, encoder, decoder, joint;
    bool available;
};

class AsrManagerAvailability : public quorvel::test::PlatformTest,
                               public ::testing::WithParamInterface<AvailabilityCase> {};

TEST_P(AsrManagerAvailability, FollowsTheModelsThere) {
    const AvailabilityCase& c = GetParam();
    // One group of handles serves all versions, since the version is a field written into a copy
    // of the set below.
    const WindowModels handles; // only their presence counts here
    AsrManager manager(ASRConfig::defaultConfig());
    if (c.version) {
        AsrModels set = handles.asrModels();
        set.version = *c.version;
        manager.setAsrModels(set);
    }
    // The single handles are set after the set is adopted, so a null here takes away a model the
    // set had brought. In the opposite order the set would have the last word.
    manager.setPreprocessorModel(c.preprocessor ? handles.preprocessor() : nullptr);
    manager.setEncoderModel(c.encoder ? handles.encoder() : nullptr);
    manager.setDecoderModel(c.decoder ? handles.decoder() : nullptr);
    manager.setJointModel(c.joint ? handles.joint() : nullptr);
    EXPECT_EQ(manager.isAvailable(), c.available);
}

// The encoder is what separates the versions: v3 is unavailable without it, while tdtCtc110m and a
// recogniser with no set at all are available as long as the preprocessor, decoder and joint are
// there.
INSTANTIATE_TEST_SUITE_P(
    Sets, AsrManagerAvailability,
    ::testing::Values(
        AvailabilityCase{"no set, all four", std::nullopt, true, true, true, true, true},
        AvailabilityCase{"no set, no encoder", std::nullopt, true, false, true, true, true},
        AvailabilityCase{"no set, no preprocessor", std::nullopt, false, true, true, true, false},
        AvailabilityCase{"v3, all four", AsrModelVersion::v3, true, true, true, true, true},
        AvailabilityCase{"v3, no encoder", AsrModelVersion::v3, true, false, true, true, false},
        AvailabilityCase{"v3, no preprocessor", AsrModelVersion::v3, false, true, true, true, false},
        AvailabilityCase{"v2, no decoder", AsrModelVersion::v2, true, true, false, true, false},
        AvailabilityCase{"tdtJa, no joint", AsrModelVersion::tdtJa, true, true, true, false, false},
        AvailabilityCase{"tdtCtc110m, no encoder", AsrModelVersion::tdtCtc110m, true, false, true, true,
                         true},
        AvailabilityCase{"tdtCtc110m, no preprocessor", AsrModelVersion::tdtCtc110m, false, true, true, true,
                         false},
        AvailabilityCase{"tdtCtc110m, no joint", AsrModelVersion::tdtCtc110m, true, false, true, false,
                         false}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

// The preset with just the two streaming fields replaced, so a test can move the threshold to suit
// the length of its audio. The constructor takes its arguments by position, so their order
// matters.
ASRConfig configWith(std::int64_t streamingThreshold, bool streamingEnabled = true) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize,
                     preset.parallelChunkConcurrency, streamingEnabled, streamingThreshold,
                     preset.melChunkContext, preset.dualDecodeArbitration);
}

// What a stream holds now: its values, and whether it has ended and with what.
struct StreamState {
    // Values are taken out of the stream as they are read, so a second reading holds just those
    // that came later.
    std::vector<double> values;
    bool finished = false;
    std::optional<std::string> error;
};

// Drains the stream without waiting. An empty tryNext() means nothing is there now, not that the
// stream has ended, so isFinished() is asked separately. A stream that ended with an error throws
// from tryNext(); the values read before that are kept.
StreamState readNow(ProgressEmitter::Stream& stream) {
    StreamState state;
    try {
        while (auto value = stream.tryNext()) state.values.push_back(*value);
    } catch (const std::exception& e) {
        state.error = e.what();
    }
    // Asked after the draining, so that it describes the stream once its values are gone.
    state.finished = stream.isFinished();
    return state;
}

// A fresh process with the factory's log recorded and its temporary folder gone afterwards.
class AsrManagerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        // The base sets up the platform before the recorder attaches to it; TearDown() undoes this
        // in the opposite order.
        PlatformTest::SetUp();
        factoryLog.emplace("AudioSourceFactory");
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a test that never made the folder
        // still tears down normally.
        std::error_code ignored;
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        factoryLog.reset();
        PlatformTest::TearDown();
    }

    // A 16-bit mono tone.
    fs::path wav(const std::string& name, double rate, std::int64_t frames) {
        // The file is written under the test's own folder, so equal names in different tests do
        // not meet.
        const fs::path path = folder.path() / name;
        fixture::writeWav(path, rate, 1, frames, fixture::sine(440, rate));
        return path;
    }
    // Whether the factory made a disk-backed source since the last call.
    bool madeDiskBackedSource() {
        // One log entry of the factory is enough to count as a source made. Clearing the log makes
        // each call answer for the time since the one before, so a test must call it or clear the
        // log before the part it wants to measure.
        const bool made = !factoryLog->entries.empty();
        factoryLog->clear();
        return made;
    }
    static std::vector<fs::path> temporaryFiles() {
        return quorvel::test::folderEntries(AudioSourceFactory::temporaryFolder());
    }
    // The test's one model set (the runtime registers models by bundle name), replacing any
    // earlier one.
    WindowModels& useModels(WindowModelsOptions options = {}) {
        // The old set is destroyed before the new one is built, so the two are never registered
        // together. References returned by earlier calls are dead from here on.
        models.reset();
        models.emplace(std::move(options));
        return *models;
    }
    std::unique_ptr<AsrManager> recogniser(const ASRConfig& config = ASRConfig::defaultConfig()) {
        // A test that wants its own tokens or options must call useModels() first; otherwise the
        // default set is made here.
        if (!models) useModels();
        return std::make_unique<AsrManager>(config, models->asrModels());
    }

    quorvel::test::TemporaryFolder folder;
    std::optional<quorvel::test::LogRecorder> factoryLog;
    std::optional<WindowModels> models;
};

// The rate and frame count together give the estimated length at 16 kHz, frames * 16000 / rate,
// which is what is held against the threshold.
struct FileRouteCase {
    const char* name;
    double rate;
    std::int64_t frames;
    bool streaming;
    bool diskBacked;
};

class AsrManagerFileRoute : public AsrManagerTest, public ::testing::WithParamInterface<FileRouteCase> {};

// Every case is above one window, so both routes go through the chunks and end their session; which
// route was taken shows in the factory's log and in how often the file was opened.
TEST_P(AsrManagerFileRoute, TheEstimateAboveTheThresholdGoesDiskBacked) {
    const FileRouteCase& c = GetParam();
    const fs::path file = wav("long.wav", c.rate, c.frames);
    // Created after the file is written, so the writing is not counted.
    OpenCounter opens(file);
    (void)AudioConverter().resampleAudioFile(file.string());
    // The opens of one conversion are measured rather than written down as a number, so the checks
    // below hold however often the converter opens the file. Taking them also empties the count
    // before the transcription.
    const int conversionOpens = opens.take();
    ASSERT_GT(conversionOpens, 0);
    factoryLog->clear();

    // The threshold of 480000 samples is 30 seconds at 16 kHz, twice one window.
    const auto manager = recogniser(configWith(480000, c.streaming));
    // Must be taken before the transcription: the session ends with it, and asking afterwards
    // would give a fresh stream.
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const ASRResult result = manager->transcribe(file, state);
    // One window is 240000 / 16000 = 15 seconds, so this confirms the case really went above it.
    EXPECT_GT(result.duration, 15.0);
    EXPECT_EQ(madeDiskBackedSource(), c.diskBacked);
    // With streaming off the length does not matter and no estimate is made, so the file is opened
    // exactly as often as for a plain conversion. The disk-backed route has no check on its opens,
    // as the log already shows it.
    if (!c.streaming) {
        EXPECT_EQ(opens.take(), conversionOpens); // only the conversion opened it
    } else if (!c.diskBacked) {
        EXPECT_GT(opens.take(), conversionOpens); // the estimate, then the conversion
    }
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    ASSERT_FALSE(seen.values.empty());
    EXPECT_EQ(seen.values.front(), 0.0);
    EXPECT_TRUE(seen.finished);
    // The error is read separately because a stream that failed is finished as well.
    EXPECT_EQ(seen.error, std::nullopt);
}

// The comparison is strictly above. At 8 kHz, 240000 frames give 480000 and stay in memory, while
// 240001 give 480002. At 32 kHz, 960001 frames give 480000.5, which goes to disk only because the
// estimate is rounded up to 480001.
INSTANTIATE_TEST_SUITE_P(
    Estimates, AsrManagerFileRoute,
    ::testing::Values(FileRouteCase{"16 kHz at the threshold", 16000, 480000, true, false},
                      FileRouteCase{"16 kHz one above", 16000, 480001, true, true},
                      FileRouteCase{"8 kHz estimated at the threshold", 8000, 240000, true, false},
                      FileRouteCase{"8 kHz estimated two above", 8000, 240001, true, true},
                      FileRouteCase{"32 kHz estimate rounded up past it", 32000, 960001, true, true},
                      FileRouteCase{"streaming off, above it", 16000, 480001, false, false}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

// The error is the expected description, or nothing when the transcription should succeed.
struct DiskBackedCase {
    const char* name;
    std::int64_t frames;
    std::optional<std::string> error;
};

class AsrManagerShortDiskBacked : public AsrManagerTest,
                                  public ::testing::WithParamInterface<DiskBackedCase> {};

// Up to one window no session is opened or ended, and the temporary file goes whatever the outcome.
TEST_P(AsrManagerShortDiskBacked, LeavesTheSessionAloneAndRemovesItsFile) {
    const DiskBackedCase& c = GetParam();
    const fs::path file = wav("short.wav", 16000, c.frames);
    const auto manager = recogniser(ASRConfig::defaultConfig());
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    // The disk-backed entry is called directly, so the streaming threshold plays no part and even
    // a very short file gets a source.
    const auto error = thrown<ASRError>([&] { manager->transcribeDiskBacked(file, state); });
    EXPECT_EQ(error ? std::optional(error->description()) : std::nullopt, c.error);
    EXPECT_TRUE(madeDiskBackedSource());
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    // The 0.0 is the opening value of the session itself; the transcription adds nothing to it.
    EXPECT_EQ(seen.values, std::vector<double>{0.0});
    EXPECT_FALSE(seen.finished);
    // Getting the same stream back shows that the session is still the current one and was not
    // replaced.
    EXPECT_EQ(manager->transcriptionProgressStream(), stream);
}

// The two limits are both inclusive: 4800 samples, 0.3 seconds at 16 kHz, are enough, and 240000
// still fit one window. The 4799 case fails after its source was made, which is what tests the
// removal of the file on an error.
INSTANTIATE_TEST_SUITE_P(Lengths, AsrManagerShortDiskBacked,
                         ::testing::Values(DiskBackedCase{"below the minimum", 4799,
                                                          ASRError::invalidAudioData().description()},
                                           DiskBackedCase{"at the minimum", 4800, std::nullopt},
                                           DiskBackedCase{"one window", 240000, std::nullopt}),
                         [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

// Without a complete set every entry fails the same way (the disk-backed one before making its
// source), and a transcription above one window ends its session with that error.
TEST_F(AsrManagerTest, WithoutModelsEveryTranscriptionIsNotInitialized) {
    const fs::path file = wav("short.wav", 16000, 10000);
    // 10000 samples are a valid length, so the failure can come only from the missing models.
    // 240001 is the shortest length that takes the chunk path.
    const std::vector<float> shortAudio(10000, 0.25f), longAudio(240001, 0.25f);
    const auto buffer = fixture::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false,
                                            10000, fixture::sine(440, 16000));
    // The flag tells whether the call is long enough to open a session of its own and so to end it
    // on failure.
    struct Entry {
        const char* name;
        std::function<void(AsrManager&, TdtDecoderState&)> call;
        bool endsSession;
    };
    const std::vector<Entry> entries{
        {"short samples", [&](AsrManager& m, TdtDecoderState& s) { m.transcribe(shortAudio, s); }, false},
        {"long samples", [&](AsrManager& m, TdtDecoderState& s) { m.transcribe(longAudio, s); }, true},
        {"buffer", [&](AsrManager& m, TdtDecoderState& s) { m.transcribe(*buffer, s); }, false},
        {"file", [&](AsrManager& m, TdtDecoderState& s) { m.transcribe(file, s); }, false},
        {"disk-backed", [&](AsrManager& m, TdtDecoderState& s) { m.transcribeDiskBacked(file, s); }, false},
    };
    // A recogniser that lost its models has to behave like one that never had them, so both ways
    // of having none are run through the same entries.
    for (const bool cleanedUp : {false, true}) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(cleanedUp ? "after cleanup, " : "never loaded, ") + entry.name);
            const auto manager = cleanedUp ? recogniser(ASRConfig::defaultConfig())
                                           : std::make_unique<AsrManager>(ASRConfig::defaultConfig());
            if (cleanedUp) manager->cleanup();
            // Without a set the layer count falls back to 2, and the state below is built to
            // match.
            EXPECT_EQ(manager->decoderLayerCount(), 2);
            const auto stream = manager->transcriptionProgressStream();
            TdtDecoderState state(2);
            EXPECT_EQ(failureKind([&] { entry.call(*manager, state); }), ASRErrorKind::notInitialized);
            EXPECT_FALSE(madeDiskBackedSource());
            const StreamState seen = readNow(*stream);
            // A short call fails too, but leaves the stream open and without an error.
            EXPECT_EQ(seen.finished, entry.endsSession);
            if (entry.endsSession) {
                EXPECT_EQ(seen.error, ASRError::notInitialized().description());
            }
        }
    }
}

TEST_F(AsrManagerTest, ADiskBackedFileAboveOneWindowEndsItsSessionWithTheError) {
    const fs::path file = wav("long.wav", 16000, 240001);
    // The failure comes from the model and not from the recogniser, so the test can see that the
    // foreign error reaches both the caller and the stream unchanged.
    useModels({.encoderFails = true});
    const auto manager = recogniser(ASRConfig::defaultConfig());
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const auto error = thrown<ml::ModelError>([&] { manager->transcribeDiskBacked(file, state); });
    ASSERT_TRUE(error);
    // The temporary file is removed on this path too, where an exception leaves in the middle of
    // the chunks.
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    ASSERT_FALSE(seen.values.empty());
    EXPECT_EQ(seen.values.front(), 0.0);
    EXPECT_EQ(seen.error, std::string(error->what()));
    // The next session is a new stream.
    const auto next = manager->transcriptionProgressStream();
    EXPECT_NE(next, stream);
    // The new session starts again with its own opening value and carries nothing over from the
    // failed one.
    EXPECT_EQ(next->tryNext(), 0.0);
}

// The fused set needs no encoder and decodes with one layer of state.
TEST_F(AsrManagerTest, AFusedSetHasOneDecoderLayerAndTranscribesWithoutAnEncoder) {
    WindowModels& set = useModels({.version = AsrModelVersion::tdtCtc110m,
                                   .tokens = {-1, 5, -1, 6},
                                   .vocabulary = {{5, "\u2581fused"}, {6, "\u2581set"}}});
    ASSERT_FALSE(set.encoder());
    AsrManager manager(ASRConfig::defaultConfig());
    // Checked before loading, so that the 1 below is known to come from the set and not from the
    // construction.
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    manager.loadModels(set.asrModels());
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    EXPECT_TRUE(manager.isAvailable());
    // Built after loading, because the layer count changes with the set; a state made earlier
    // would have two layers.
    TdtDecoderState state(manager.decoderLayerCount());
    // The hint reaches the window inference, which drops it for this version and says so.
    factoryLog.reset();
    // The factory's recorder is gone by now, so madeDiskBackedSource() must not be called in the
    // rest of this test.
    quorvel::test::LogRecorder recogniserLog("ASR");
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.1f), state, Language::english).text,
              "fused set");
    EXPECT_EQ(recogniserLog.logged(platform::system::LogType::debug),
              std::vector<std::string>{"Ignoring `language` hint: script filtering requires the v3 joint "
                                       "decoder; loaded model is tdtCtc110m."});
    manager.cleanup();
    EXPECT_EQ(manager.decoderLayerCount(), 2);
}

// The two jobs run only when the scheduler does, hold nothing of the recogniser, and leave the
// window's shapes pooled and a session open.
TEST_F(AsrManagerTest, ConstructionPrewarmsTheCacheAndOpensASessionInTheBackground) {
    using ml::MultiArrayDataType;
    // A pool is found by shape and element type together, so these keys must match exactly what
    // the prewarming asks for.
    const MLArrayCache::CacheKey window{{1, 240000}, MultiArrayDataType::float32};
    const MLArrayCache::CacheKey length{{1}, MultiArrayDataType::int32};
    const MLArrayCache::CacheKey state{{2, 1, 640}, MultiArrayDataType::float32};

    auto gone = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
    // Destroyed before the scheduler has run, so its jobs are still waiting. They would touch a
    // dead object if they kept a reference to it.
    gone.reset();
    platform::dispatch::Scheduler::runUntilIdle(); // jobs of a recogniser already gone

    // The jobs of the first recogniser filled the same shared cache. Without the clearing, the
    // check for an empty pool would fail and the counts would not belong to the second one alone.
    sharedMLArrayCache().clear();
    AsrManager manager(ASRConfig::defaultConfig());
    // Nothing is pooled between construction and the scheduler's run, which shows the work is not
    // done in the constructor.
    EXPECT_FALSE(sharedMLArrayCache().pooledCount(window));
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(sharedMLArrayCache().pooledCount(window), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount(length), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount(state), 5u);
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->tryNext(), 0.0);
    // A single opening value means that asking for the stream found the session opened in the
    // background and did not open another.
    EXPECT_EQ(stream->tryNext(), std::nullopt);
    EXPECT_FALSE(stream->isFinished());
}

TEST_F(AsrManagerTest, TheProgressStreamReadTwiceIsOneStream) {
    AsrManager manager(ASRConfig::defaultConfig());
    const auto first = manager.transcriptionProgressStream();
    EXPECT_EQ(manager.transcriptionProgressStream(), first);
    EXPECT_EQ(first->tryNext(), 0.0);
    EXPECT_EQ(first->tryNext(), std::nullopt); // one session, one opening value
}

// Token 1 three frames before the valid frames end and token 2 two frames after them: the decoder
// stops at the valid frames (the flush of the last chunk reads only the blank frames around the
// end), so only token 1 is decoded.
std::vector<int> tokensAround(std::int64_t validFrames) {
    // A window has 188 frames of 1280 samples: 240000 / 1280 = 187.5, rounded up.
    std::vector<int> tokens(188, -1);
    // With 8 valid frames token 1 sits at frame 5 and token 2 at frame 10. The count must be at
    // least 3, or the index would wrap round to a huge number.
    tokens[static_cast<std::size_t>(validFrames - 3)] = 1;
    // A full window has no frames after its end: for 188 the place would be 190, so token 2 is
    // left out.
    if (validFrames + 2 < 188) tokens[static_cast<std::size_t>(validFrames + 2)] = 2;
    return tokens;
}

std::vector<int> tokenIdsOf(const ASRResult& result) {
    std::vector<int> ids;
    // A result without timings gives an empty list, so the comparison with the expected ids fails
    // plainly instead of reading an absent value.
    for (const TokenTiming& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
        ids.push_back(static_cast<int>(timing.tokenId));
    return ids;
}

// A distinct ramp, so the window shows where the audio ends and the padding begins.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    // The added 0.001 keeps zero out of the ramp, so a zero in the window can only be padding. The
    // values run from 0.001 to about 1.0 and start again after 1000 samples.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
    return samples;
}

// The samples followed by zeros up to one window.
std::vector<float> paddedWindow(const std::vector<float>& samples) {
    std::vector<float> window(samples);
    // The resize would also cut a longer input, so callers pass at most one window.
    window.resize(240000, 0.0f);
    return window;
}

// The valid frame count both places the scripted tokens and follows from the sample count, so the
// two must be kept in step when a case is added.
struct WindowCase {
    const char* name;
    std::size_t samples;
    std::int64_t audioLength; // what the preprocessor is told
    std::int64_t validFrames;
};

class AsrManagerWindow : public AsrManagerTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AsrManagerWindow, PadsToOneWindowAndTellsTheAlignedLength) {
    const WindowCase& c = GetParam();
    WindowModels& set = useModels({.tokens = tokensAround(c.validFrames)});
    const auto manager = recogniser();
    const std::vector<float> audio = ramp(c.samples);
    TdtDecoderState state = set.makeState();
    const ASRResult result = manager->transcribe(audio, state);

    const auto runs = set.preprocessorRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].audioSignalShape, (std::vector<std::int64_t>{1, 240000}));
    // Comparing the whole window covers both the untouched audio at the front and the zeros behind
    // it.
    EXPECT_EQ(runs[0].samples, paddedWindow(audio));
    EXPECT_EQ(runs[0].audioLength, c.audioLength);
    // Token 2 lies behind the valid frames, so its absence shows that the padding was not decoded.
    EXPECT_EQ(tokenIdsOf(result), std::vector<int>{1});
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / 16000.0); // the unpadded count
    EXPECT_GE(result.processingTime, 0.0);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);
    EXPECT_FALSE(result.ctcAppliedTerms);
    // The caller's state is the one decoded with.
    EXPECT_EQ(state.lastToken, 1);
}

// The length told is rounded up to whole frames of 1280 samples: 4800 is 3.75 frames, so 4 and
// 5120; 10000 is 7.8, so 8 and 10240; 10241 is just over 8, so 9 and 11520. A full window would
// round to 240640 but is held at 240000.
INSTANTIATE_TEST_SUITE_P(Lengths, AsrManagerWindow,
                         ::testing::Values(WindowCase{"the minimum 4800 samples: 4 frames", 4800, 5120, 4},
                                           WindowCase{"10000 samples: 8 frames", 10000, 10240, 8},
                                           WindowCase{"10241 samples: 9 frames", 10241, 11520, 9},
                                           WindowCase{"a whole window: 188 frames", 240000, 240000, 188}),
                         [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

TEST_F(AsrManagerTest, BelowTheMinimumNothingRuns) {
    WindowModels& set = useModels({.tokens = tokensAround(8)});
    const auto manager = recogniser();
    TdtDecoderState state = set.makeState();
    EXPECT_EQ(failureKind([&] { manager->transcribe(ramp(4799), state); }), ASRErrorKind::invalidAudioData);
    // The length is checked before inference, so a rejected call costs no model run.
    EXPECT_TRUE(set.preprocessorRuns().empty());
}

// Above one window the chunk path is taken, each chunk with a state of its own: the session opened
// for it ends with the outcome and the caller's state is untouched.
TEST_F(AsrManagerTest, AboveOneWindowTheChunkPathEndsItsSession) {
    WindowModels& set = useModels({.tokens = tokensAround(8)});
    const auto manager = recogniser();
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state = set.makeState();
    manager->transcribe(ramp(240001), state);
    // The one sample above the window is enough to need a second chunk.
    EXPECT_EQ(set.preprocessorRuns().size(), 2u);
    EXPECT_FALSE(state.lastToken);
    const StreamState seen = readNow(*stream);
    ASSERT_FALSE(seen.values.empty());
    EXPECT_EQ(seen.values.front(), 0.0);
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(seen.error, std::nullopt);

    // One window again: the new session it does not touch stays open.
    const auto next = manager->transcriptionProgressStream();
    EXPECT_NE(next, stream);
    // Exactly one window is still not above it, so no chunks are used and the state goes back to
    // being the caller's.
    manager->transcribe(ramp(240000), state);
    const StreamState after = readNow(*next);
    EXPECT_EQ(after.values, std::vector<double>{0.0});
    EXPECT_FALSE(after.finished);
}

// The replies are what the joint model answers in turn; the other fields are what the result
// should make of them.
struct HypothesisCase {
    const char* name;
    std::vector<ScriptedJointReply> replies;
    std::vector<TokenTiming> timings;
    std::string text;
    float confidence;
};

// The text, the timings and the confidence come from the decoded tokens, their frames, durations
// and probabilities (the default emission delay of one frame).
TEST_F(AsrManagerTest, TheResultComesFromTheHypothesis) {
    // A frame is 0.08 seconds. Token 5 at frame 0 lasts 2 frames, so 0 to 0.16. Token 6 comes at
    // frame 2, starts one frame earlier at 0.08 and lasts 3 frames, to 0.32. The confidence is the
    // mean, (0.9 + 0.6) / 2 = 0.75, but just 0.1 when there is no token or only a line break, even
    // though that token has 0.8.
    const HypothesisCase cases[] = {
        {"two words",
         {{.token = 5, .probability = 0.9f, .durationBin = 2},
          {.token = 6, .probability = 0.6f, .durationBin = 3}},
         {{" Hello", 5, 0.0, 0.16, 0.9f}, {" world", 6, 0.08, 0.32, 0.6f}},
         "Hello world",
         0.75f},
        {"only a line break",
         {{.token = 9, .probability = 0.8f, .durationBin = 1}},
         {{"\n", 9, 0.0, 0.08, 0.8f}},
         "\n",
         0.1f},
        {"nothing decoded", {}, {}, "", 0.1f},
    };
    for (const HypothesisCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new set for each case, so the script and the recorded runs of one do not reach the
        // next.
        WindowModels& set = useModels({.tokens = std::vector<int>(188, 1),
                                       .frameMode = false,
                                       .vocabulary = {{5, "\u2581Hello"}, {6, "\u2581world"}, {9, "\n"}}});
        set.tdt().scriptJoint(c.replies);
        const auto manager = recogniser();
        TdtDecoderState state = set.makeState();
        const ASRResult result = manager->transcribe(ramp(16000), state);
        // The text loses the leading space that the first timing keeps, while a lone line break
        // survives.
        EXPECT_EQ(result.text, c.text);
        // The timings are present even when nothing was decoded: the list is then empty, not
        // missing.
        ASSERT_TRUE(result.tokenTimings);
        // Stops the test on a different count, since the loop below indexes the result by the
        // expected length.
        ASSERT_EQ(result.tokenTimings->size(), c.timings.size());
        for (std::size_t i = 0; i < c.timings.size(); ++i) {
            const TokenTiming& got = (*result.tokenTimings)[i];
            EXPECT_EQ(got.token, c.timings[i].token);
            EXPECT_EQ(got.tokenId, c.timings[i].tokenId);
            EXPECT_NEAR(got.startTime, c.timings[i].startTime, 1e-9);
            EXPECT_NEAR(got.endTime, c.timings[i].endTime, 1e-9);
            EXPECT_FLOAT_EQ(got.confidence, c.timings[i].confidence);
        }
        EXPECT_FLOAT_EQ(result.confidence, c.confidence);
    }
}

// The set in use when a transcription starts is the one it finishes with.
TEST_F(AsrManagerTest, ACleanupDuringATranscriptionLetsItFinish) {
    // The hook below needs the recogniser, which cannot exist before its models do. The pointer is
    // captured by reference, so the value assigned later is the one the hook sees; it must be set
    // before the first transcription.
    AsrManager* running = nullptr;
    WindowModels& set = useModels({.tokens = {-1, 5, -1, 6},
                                   .onPreprocessorRun = [&] { running->cleanup(); },
                                   .vocabulary = {{5, "\u2581still"}, {6, "\u2581here"}}});
    const auto manager = recogniser();
    running = manager.get();
    TdtDecoderState state = set.makeState();
    EXPECT_EQ(manager->transcribe(ramp(16000), state).text, "still here");
    // The encoder runs after the preprocessor, so this run happened when the recogniser had
    // already let go of its models.
    EXPECT_EQ(set.encoderRuns().size(), 1u);
    EXPECT_FALSE(manager->isAvailable());
    // The next call looks for the models again and finds none, so the cleanup did take effect and
    // was only not felt by the running call.
    EXPECT_EQ(failureKind([&] { manager->transcribe(ramp(16000), state); }), ASRErrorKind::notInitialized);
}

TEST_F(AsrManagerTest, ResetKeepsTheModelsAndCleanupKeepsTheVocabulary) {
    using ml::MultiArrayDataType;
    WindowModels& set = useModels({.tokens = {-1, 5}, .vocabulary = {{5, "\u2581kept"}}});
    const auto manager = recogniser();
    // Run before the reset, or the prewarming would still be waiting and could fill the cache
    // again after it was emptied.
    platform::dispatch::Scheduler::runUntilIdle(); // the construction jobs
    TdtDecoderState state = set.makeState();
    EXPECT_EQ(manager->transcribe(ramp(16000), state).text, "kept");

    manager->reset();
    // Whatever the reset leaves to the scheduler has to be done before the pool is looked at.
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_FALSE(sharedMLArrayCache().pooledCount({{1, 240000}, MultiArrayDataType::float32}));
    EXPECT_TRUE(manager->isAvailable());
    // The first transcription left its last token in the state, so the second starts from a new
    // one to give the same text.
    state = set.makeState();
    EXPECT_EQ(manager->transcribe(ramp(16000), state).text, "kept");

    manager->cleanup();
    EXPECT_FALSE(manager->asrModels());
    EXPECT_FALSE(manager->preprocessorModel());
    // The vocabulary outlives the models, so it can still be read after they are released.
    EXPECT_EQ(*manager->vocabulary(), (Vocabulary{{5, "\u2581kept"}}));
}

TEST_F(AsrManagerTest, AWorkerCloneSharesTheModelObjects) {
    WindowModels& set = useModels({.tokens = {-1, 5}, .vocabulary = {{5, "\u2581shared"}}});
    const auto manager = recogniser();
    // The clone gets the very same model objects, not second copies, but a progress session of its
    // own, so its progress does not mix with that of the original.
    const auto clone = manager->makeWorkerClone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->preprocessorModel(), set.preprocessor());
    EXPECT_EQ(clone->encoderModel(), set.encoder());
    EXPECT_EQ(clone->decoderModel(), set.decoder());
    EXPECT_EQ(clone->jointModel(), set.joint());
    EXPECT_EQ(clone->vocabulary(), manager->vocabulary());
    EXPECT_NE(clone->transcriptionProgressStream(), manager->transcriptionProgressStream());
    TdtDecoderState state = set.makeState();
    EXPECT_EQ(clone->transcribe(ramp(16000), state).text, "shared");

    // With no models there is nothing to share, and the result is null, so callers must check it
    // before use.
    EXPECT_FALSE(AsrManager(ASRConfig::defaultConfig()).makeWorkerClone());
}

// A 44.1 kHz stereo buffer becomes what the converter makes of it, then one window like samples.
TEST_F(AsrManagerTest, ABufferIsConvertedAndTranscribedAsSamples) {
    WindowModels& set = useModels({.tokens = tokensAround(7)});
    const auto manager = recogniser();
    const auto buffer = fixture::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 44100, 2, false,
                                            22050, fixture::sine(440, 44100));
    // The expected samples come from the same converter, so the test checks how the recogniser
    // uses it and not the quality of the conversion.
    const std::vector<float> converted = AudioConverter().resampleBuffer(*buffer);
    // Half a second of audio is about 8000 samples at 16 kHz. Anything above 6 * 1280 = 7680 and
    // up to 7 * 1280 = 8960 rounds to 7 frames, so the checks below do not hang on the converter's
    // exact count.
    ASSERT_GT(converted.size(), 7680u);
    ASSERT_LE(converted.size(), 8960u);
    TdtDecoderState state = set.makeState();
    const ASRResult result = manager->transcribe(*buffer, state);
    const auto runs = set.preprocessorRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].samples, paddedWindow(converted));
    EXPECT_EQ(runs[0].audioLength, 8960); // 7 frames
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(converted.size()) / 16000.0);
    EXPECT_EQ(tokenIdsOf(result), std::vector<int>{1});
}

// At the threshold the file is converted whole and transcribed in one window; one sample more of
// estimate takes the disk-backed way, through the chunk processor.
TEST_F(AsrManagerTest, AFileAtTheThresholdIsTranscribedInMemory) {
    WindowModels& set = useModels({.tokens = {-1, 5}, .vocabulary = {{5, "\u2581file"}}});
    // A threshold far below one window lets a short file reach both routes.
    const auto manager = recogniser(configWith(10000));
    const fs::path at = wav("at.wav", 16000, 10000);
    TdtDecoderState state = set.makeState();
    const ASRResult result = manager->transcribe(at, state);
    EXPECT_EQ(result.text, "file");
    // 10000 / 16000 seconds.
    EXPECT_DOUBLE_EQ(result.duration, 0.625);
    EXPECT_FALSE(madeDiskBackedSource());
    const auto runs = set.preprocessorRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].samples, paddedWindow(AudioConverter().resampleAudioFile(at.string())));

    const fs::path above = wav("above.wav", 16000, 10001);
    EXPECT_EQ(manager->transcribe(above, state).text, "file");
    EXPECT_TRUE(madeDiskBackedSource());
    // The runs add up over the life of the set: one from the file in memory and one from this
    // file, which still fits a single chunk.
    EXPECT_EQ(set.preprocessorRuns().size(), 2u);
    EXPECT_TRUE(temporaryFiles().empty());
}

// A cancelled caller stops every entry at the window inference.
TEST_F(AsrManagerTest, TheCancellationReachesTheWindowInference) {
    WindowModels& set = useModels({.tokens = {-1, 5}});
    const auto manager = recogniser();
    const fs::path file = wav("short.wav", 16000, 10000);
    const auto buffer = fixture::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false,
                                            10000, fixture::sine(440, 16000));
    platform::dispatch::CancellationToken cancelled;
    // Cancelled before the first call, so the outcome does not depend on timing.
    cancelled.cancel();
    const std::vector<float> audio = ramp(10000);
    struct Entry {
        const char* name;
        std::function<void(TdtDecoderState&)> call;
    };
    // The token comes after the language hint, so an empty hint is passed to reach it.
    const Entry entries[] = {
        {"samples", [&](TdtDecoderState& s) { manager->transcribe(audio, s, std::nullopt, cancelled); }},
        {"buffer", [&](TdtDecoderState& s) { manager->transcribe(*buffer, s, std::nullopt, cancelled); }},
        {"file", [&](TdtDecoderState& s) { manager->transcribe(file, s, std::nullopt, cancelled); }},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        TdtDecoderState state = set.makeState();
        EXPECT_TRUE(thrown<CancellationError>([&] { entry.call(state); }));
        // The recorded runs are shared by all entries, so this also confirms that the ones before
        // did not start a model.
        EXPECT_TRUE(set.preprocessorRuns().empty());
    }
}

} // namespace
} // namespace asrmanagertest
} // namespace murmelix
