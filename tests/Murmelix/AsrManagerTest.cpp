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
#include "Murmelix/MLArrayCache.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace asrmanagertest {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace fixture = quorvel::test::audio;
using quorvel::test::thrown;

std::optional<ASRErrorKind> failureKind(const std::function<void()>& call) {
    const auto error = thrown<ASRError>(call);
    return error ? std::optional(error->kind()) : std::nullopt;
}

// Counts the opens of one file by anyone in the process, through inotify. Opens and closes
// alternate in the queue, so consecutive opens are not folded into one event.
class OpenCounter {
  public:
    explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            ADD_FAILURE() << "cannot watch " << file;
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

// A model handle that is never run: for the checks that only look at which models are there.
class Handles {
  public:
    Handles() {
        for (const char* name :
             {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}) {
            registrations_.push_back(quorvel::test::registerIdentityModel(name));
            models_.push_back(ml::Model::open(quorvel::test::makeFakeBundle(store_.path(), name)));
        }
    }
    AsrManager::ModelHandle preprocessor() const { return models_[0]; }
    AsrManager::ModelHandle encoder() const { return models_[1]; }
    AsrManager::ModelHandle decoder() const { return models_[2]; }
    AsrManager::ModelHandle joint() const { return models_[3]; }

  private:
    quorvel::test::TemporaryFolder store_;
    std::vector<ml::ScopedModelRegistration> registrations_;
    std::vector<AsrManager::ModelHandle> models_;
};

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
    const Handles handles;
    AsrManager manager(ASRConfig::defaultConfig());
    if (c.version)
        manager.setAsrModels(AsrModels(handles.encoder(), handles.preprocessor(), handles.decoder(),
                                       handles.joint(), nullptr, nullptr, {}, *c.version));
    manager.setPreprocessorModel(c.preprocessor ? handles.preprocessor() : nullptr);
    manager.setEncoderModel(c.encoder ? handles.encoder() : nullptr);
    manager.setDecoderModel(c.decoder ? handles.decoder() : nullptr);
    manager.setJointModel(c.joint ? handles.joint() : nullptr);
    EXPECT_EQ(manager.isAvailable(), c.available);
}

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

ASRConfig configWith(std::int64_t streamingThreshold, bool streamingEnabled = true) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize,
                     preset.parallelChunkConcurrency, streamingEnabled, streamingThreshold,
                     preset.melChunkContext, preset.dualDecodeArbitration);
}

const std::string chunkPathMissing = "ASR processing failed: Long audio transcription is not available yet";

// What a stream holds now: its values, and whether it has ended and with what.
struct StreamState {
    std::vector<double> values;
    bool finished = false;
    std::optional<std::string> error;
};

StreamState readNow(ProgressEmitter::Stream& stream) {
    StreamState state;
    try {
        while (auto value = stream.tryNext()) state.values.push_back(*value);
    } catch (const std::exception& e) {
        state.error = e.what();
    }
    state.finished = stream.isFinished();
    return state;
}

// A fresh process with the factory's log recorded and its temporary folder gone afterwards.
class AsrManagerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        factoryLog.emplace("AudioSourceFactory");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        factoryLog.reset();
        PlatformTest::TearDown();
    }

    // A 16-bit mono tone.
    fs::path wav(const std::string& name, double rate, std::int64_t frames) {
        const fs::path path = folder.path() / name;
        fixture::writeWav(path, rate, 1, frames, fixture::sine(440, rate));
        return path;
    }
    // Whether the factory made a disk-backed source since the last call.
    bool madeDiskBackedSource() {
        const bool made = !factoryLog->entries.empty();
        factoryLog->clear();
        return made;
    }
    static std::vector<fs::path> temporaryFiles() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(AudioSourceFactory::temporaryFolder(), ec))
            out.push_back(e.path());
        return out;
    }
    // A recogniser whose set is complete but never runs: enough for every path that fails before a
    // model would.
    std::unique_ptr<AsrManager> idleRecogniser(const ASRConfig& config) {
        return std::make_unique<AsrManager>(config, AsrModels(handles.encoder(), handles.preprocessor(),
                                                              handles.decoder(), handles.joint(), nullptr,
                                                              nullptr, {}, AsrModelVersion::v3));
    }

    quorvel::test::TemporaryFolder folder;
    std::optional<quorvel::test::LogRecorder> factoryLog;
    Handles handles;
};

struct FileRouteCase {
    const char* name;
    double rate;
    std::int64_t frames;
    bool streaming;
    bool diskBacked;
};

class AsrManagerFileRoute : public AsrManagerTest, public ::testing::WithParamInterface<FileRouteCase> {};

// Every case is above one window, so both routes end at the missing chunk path; which route was
// taken shows in the factory's log and in how often the file was opened.
TEST_P(AsrManagerFileRoute, TheEstimateAboveTheThresholdGoesDiskBacked) {
    const FileRouteCase& c = GetParam();
    const fs::path file = wav("long.wav", c.rate, c.frames);
    OpenCounter opens(file);
    (void)AudioConverter().resampleAudioFile(file.string());
    const int conversionOpens = opens.take();
    ASSERT_GT(conversionOpens, 0);
    factoryLog->clear();

    const auto manager = idleRecogniser(configWith(480000, c.streaming));
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const auto error = thrown<ASRError>([&] { manager->transcribe(file, state); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), chunkPathMissing);
    EXPECT_EQ(madeDiskBackedSource(), c.diskBacked);
    if (!c.streaming) {
        EXPECT_EQ(opens.take(), conversionOpens); // only the conversion opened it
    } else if (!c.diskBacked) {
        EXPECT_GT(opens.take(), conversionOpens); // the estimate, then the conversion
    }
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    EXPECT_EQ(seen.values, std::vector<double>{0.0});
    EXPECT_EQ(seen.error, chunkPathMissing);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, AsrManagerFileRoute,
    ::testing::Values(FileRouteCase{"16 kHz at the threshold", 16000, 480000, true, false},
                      FileRouteCase{"16 kHz one above", 16000, 480001, true, true},
                      FileRouteCase{"8 kHz estimated at the threshold", 8000, 240000, true, false},
                      FileRouteCase{"8 kHz estimated two above", 8000, 240001, true, true},
                      FileRouteCase{"32 kHz estimate rounded up past it", 32000, 960001, true, true},
                      FileRouteCase{"streaming off, above it", 16000, 480001, false, false}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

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
    const auto manager = idleRecogniser(ASRConfig::defaultConfig());
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const auto error = thrown<ASRError>([&] { manager->transcribeDiskBacked(file, state); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), c.error);
    EXPECT_TRUE(madeDiskBackedSource());
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    EXPECT_EQ(seen.values, std::vector<double>{0.0});
    EXPECT_FALSE(seen.finished);
    EXPECT_EQ(manager->transcriptionProgressStream(), stream);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AsrManagerShortDiskBacked,
                         ::testing::Values(DiskBackedCase{"below the minimum", 4799,
                                                          ASRError::invalidAudioData().description()},
                                           DiskBackedCase{"at the minimum", 4800, chunkPathMissing},
                                           DiskBackedCase{"one window", 240000, chunkPathMissing}),
                         [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

// Without a complete set every entry fails the same way (the disk-backed one before making its
// source), and a transcription above one window ends its session with that error.
TEST_F(AsrManagerTest, WithoutModelsEveryTranscriptionIsNotInitialized) {
    const fs::path file = wav("short.wav", 16000, 10000);
    const std::vector<float> shortAudio(10000, 0.25f), longAudio(240001, 0.25f);
    const auto buffer = fixture::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false,
                                            10000, fixture::sine(440, 16000));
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
    for (const bool cleanedUp : {false, true}) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(cleanedUp ? "after cleanup, " : "never loaded, ") + entry.name);
            const auto manager = cleanedUp ? idleRecogniser(ASRConfig::defaultConfig())
                                           : std::make_unique<AsrManager>(ASRConfig::defaultConfig());
            if (cleanedUp) manager->cleanup();
            EXPECT_EQ(manager->decoderLayerCount(), 2);
            const auto stream = manager->transcriptionProgressStream();
            TdtDecoderState state(2);
            EXPECT_EQ(failureKind([&] { entry.call(*manager, state); }), ASRErrorKind::notInitialized);
            EXPECT_FALSE(madeDiskBackedSource());
            const StreamState seen = readNow(*stream);
            EXPECT_EQ(seen.finished, entry.endsSession);
            if (entry.endsSession) {
                EXPECT_EQ(seen.error, ASRError::notInitialized().description());
            }
        }
    }
}

TEST_F(AsrManagerTest, ADiskBackedFileAboveOneWindowEndsItsSessionWithTheError) {
    const fs::path file = wav("long.wav", 16000, 240001);
    const auto manager = idleRecogniser(ASRConfig::defaultConfig());
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const auto error = thrown<ASRError>([&] { manager->transcribeDiskBacked(file, state); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), chunkPathMissing);
    EXPECT_TRUE(temporaryFiles().empty());
    const StreamState seen = readNow(*stream);
    EXPECT_EQ(seen.values, std::vector<double>{0.0});
    EXPECT_EQ(seen.error, chunkPathMissing);
    // The next session is a new stream.
    const auto next = manager->transcriptionProgressStream();
    EXPECT_NE(next, stream);
    EXPECT_EQ(next->tryNext(), 0.0);
}

TEST_F(AsrManagerTest, TheDecoderLayersFollowTheLoadedVersion) {
    AsrManager manager(ASRConfig::defaultConfig());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    manager.loadModels(AsrModels(nullptr, handles.preprocessor(), handles.decoder(), handles.joint(), nullptr,
                                 nullptr, {}, AsrModelVersion::tdtCtc110m));
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_EQ(manager.decoderLayerCount(), 2);
}

// The two jobs run only when the scheduler does, hold nothing of the recogniser, and leave the
// window's shapes pooled and a session open.
TEST_F(AsrManagerTest, ConstructionPrewarmsTheCacheAndOpensASessionInTheBackground) {
    using ml::MultiArrayDataType;
    const MLArrayCache::CacheKey window{{1, 240000}, MultiArrayDataType::float32};
    const MLArrayCache::CacheKey length{{1}, MultiArrayDataType::int32};
    const MLArrayCache::CacheKey state{{2, 1, 640}, MultiArrayDataType::float32};

    auto gone = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
    gone.reset();
    platform::dispatch::Scheduler::runUntilIdle(); // jobs of a recogniser already gone

    sharedMLArrayCache().clear();
    AsrManager manager(ASRConfig::defaultConfig());
    EXPECT_FALSE(sharedMLArrayCache().pooledCount(window));
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(sharedMLArrayCache().pooledCount(window), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount(length), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount(state), 5u);
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->tryNext(), 0.0);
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

} // namespace
} // namespace asrmanagertest
} // namespace murmelix
