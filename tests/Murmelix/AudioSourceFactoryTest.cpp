#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Murmelix/AudioSourceError.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/CancellationError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/AudioFixture.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
namespace fixture = quorvel::test::audio;
using platform::system::LogType;

// "murmelix-streaming-", a random UUID in upper case, ".raw".
bool isTemporaryFileName(const std::string& name) {
    const std::string prefix = "murmelix-streaming-", suffix = ".raw";
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string uuid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (uuid[i] == '-')) return false;
        if (!dash && !std::isdigit(static_cast<unsigned char>(uuid[i])) && (uuid[i] < 'A' || uuid[i] > 'F'))
            return false;
    }
    return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos; // version 4
}

// A fresh process with the factory's log recorded (debug included) and standard error captured.
class AudioSourceFactoryTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        log.emplace("AudioSourceFactory");
    }
    void TearDown() override {
        // The next test starts without the folder, whatever this one did to it.
        std::error_code ignored;
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        log.reset();
        PlatformTest::TearDown();
    }

    std::vector<std::string> logged(LogType type) const { return log->logged(type); }
    // The factory's lines at one level as echoed to standard error ("WARN", "ERROR").
    std::vector<std::string> echoed(const std::string& level) const { return log->echoed(level); }
    // What is in the folder of the temporary sample files (nothing when it was never made).
    static std::vector<fs::path> temporaryFiles() {
        return quorvel::test::folderEntries(AudioSourceFactory::temporaryFolder());
    }
    // The error the factory threw, failing the test when it succeeded.
    std::optional<AudioSourceError> failure(const fs::path& file, std::int64_t rate) {
        try {
            auto made = AudioSourceFactory().makeDiskBackedSource(file, rate);
            made.source.cleanup();
            ADD_FAILURE() << "made a source of " << made.source.sampleCount() << " samples";
        } catch (const AudioSourceError& e) {
            return e;
        }
        return std::nullopt;
    }

    quorvel::test::TemporaryFolder folder;
    std::optional<quorvel::test::LogRecorder> log;
};

TEST_F(AudioSourceFactoryTest, StreamsTenSecondsOfStereoToSixteenKilohertzMono) {
    const fs::path wav = folder.path() / "stereo.wav";
    fixture::writeWav(wav, 44100, 2, 441000, fixture::sine(440, 44100));

    const auto made = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    const DiskBackedAudioSampleSource& source = made.source;
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 160000.0, 1.0);
    EXPECT_GE(made.loadDuration, 0.0);
    EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<std::uintmax_t>(source.sampleCount()) * 4);

    const std::string count = std::to_string(source.sampleCount());
    EXPECT_EQ(logged(LogType::debug),
              (std::vector<std::string>{
                  "Streaming conversion 44100.0Hz\u00d72ch \u2192 16000.0Hz\u00d71ch",
                  "Streaming audio temp file size=" + std::to_string(source.sampleCount() * 4) + " bytes",
                  "Streaming audio total samples=" + count}));
    EXPECT_TRUE(echoed("WARN").empty());
    EXPECT_TRUE(echoed("ERROR").empty());

    // The file holds the audio itself: the tone at its level (the mean of two equal channels).
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    EXPECT_NEAR(fixture::levelDb(samples, 16000, 440),
                fixture::levelDb(fixture::samples(fixture::sine(440, 16000), 160000), 16000, 440), 0.2);
    source.cleanup();
    EXPECT_FALSE(fs::exists(source.fileURL()));
    const std::size_t before = log->entries.size();
    source.cleanup(); // already gone: nothing thrown, nothing said
    EXPECT_EQ(log->entries.size(), before);
    EXPECT_TRUE(echoed("ERROR").empty());
}

TEST_F(AudioSourceFactoryTest, TheTemporaryFileIsNewAndPrivateInAPrivateFolder) {
    const fs::path wav = folder.path() / "mono.wav";
    fixture::writeWav(wav, 16000, 1, 20000, fixture::sine(1000, 16000));
    const auto first = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    const auto second = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    EXPECT_EQ(first.source.sampleCount(), 20000);

    const fs::path file = first.source.fileURL();
    EXPECT_NE(file, second.source.fileURL());
    // On disk under the cache folder: an hour of audio would fill a memory-backed runtime folder.
    EXPECT_EQ(file.parent_path(), platform::foundation::FileLocations::caches() / "murmelix-streaming");
    EXPECT_TRUE(isTemporaryFileName(file.filename().string())) << file.filename();
    EXPECT_EQ(platform::system::fileMode(file).value_or(0) & 0777, 0600u);
    EXPECT_EQ(platform::system::fileMode(file.parent_path()).value_or(0) & 0777, 0700u);
    first.source.cleanup();
    second.source.cleanup();
    EXPECT_TRUE(temporaryFiles().empty());
}

// Whether another open of the file could take an exclusive lock on it now (a sweep's question).
bool lockIsFree(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The file is held under a lock while any copy of its source lives, so that a sweep passes it by;
// the lock goes with the last copy.
TEST_F(AudioSourceFactoryTest, TheTemporaryFileIsLockedWhileASourceOverItLives) {
    const fs::path wav = folder.path() / "mono.wav";
    fixture::writeWav(wav, 16000, 1, 20000, fixture::sine(1000, 16000));
    fs::path file;
    {
        std::optional<DiskBackedAudioSampleSource> copy;
        {
            const auto made = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
            file = made.source.fileURL();
            copy = made.source;
            EXPECT_FALSE(lockIsFree(file));
            EXPECT_EQ(AudioSourceFactory::sweepLeftovers(), 0u);
        }
        EXPECT_FALSE(lockIsFree(file)); // the copy still holds it
        EXPECT_EQ(AudioSourceFactory::sweepLeftovers(), 0u);
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_TRUE(lockIsFree(file));
    fs::remove(file);
}

// What ended runs left is swept at the next start: files nobody holds go, a held one stays, and so
// do names that are not the factory's and entries of other kinds.
TEST_F(AudioSourceFactoryTest, TheSweepRemovesOnlyLeftoversNobodyHolds) {
    const fs::path shared = AudioSourceFactory::temporaryFolder();
    ASSERT_TRUE(platform::system::ensurePrivateFolder(shared));
    const std::string dead = "murmelix-streaming-DEAD.raw";
    std::ofstream(shared / dead) << "left by a killed run";
    std::ofstream(shared / "notes.txt") << "not ours to sweep";
    fs::create_symlink(folder.path() / "elsewhere.raw", shared / "murmelix-streaming-LINK.raw");
    ASSERT_EQ(::mkfifo((shared / "murmelix-streaming-FIFO.raw").c_str(), 0600), 0);
    const auto live = platform::system::HeldPath::createFile(shared / "murmelix-streaming-LIVE.raw");
    ASSERT_TRUE(live);

    EXPECT_EQ(AudioSourceFactory::sweepLeftovers(), 1u);
    EXPECT_FALSE(fs::exists(shared / dead));
    for (const char* kept : {"notes.txt", "murmelix-streaming-LINK.raw", "murmelix-streaming-FIFO.raw",
                             "murmelix-streaming-LIVE.raw"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(shared / kept))) << kept;

    // A new source sweeps too.
    std::ofstream(shared / dead) << "left again";
    const fs::path wav = folder.path() / "mono.wav";
    fixture::writeWav(wav, 16000, 1, 1600, fixture::sine(1000, 16000));
    AudioSourceFactory().makeDiskBackedSource(wav, 16000).source.cleanup();
    EXPECT_FALSE(fs::exists(shared / dead));
    EXPECT_TRUE(fs::exists(shared / "murmelix-streaming-LIVE.raw"));
}

TEST_F(AudioSourceFactoryTest, ACancelledConversionStopsAndLeavesNoFile) {
    const fs::path wav = folder.path() / "long.wav";
    fixture::writeWav(wav, 16000, 1, 160000, fixture::sine(1000, 16000));
    platform::dispatch::CancellationToken token;
    token.cancel();
    EXPECT_THROW(AudioSourceFactory().makeDiskBackedSource(wav, 16000, token), CancellationError);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(echoed("ERROR").empty());
}

// A file that is not audio: the message names it and says in words what is wrong; the platform's
// error, with its domain and code, is kept as the cause.
TEST_F(AudioSourceFactoryTest, AFileThatIsNotAudioIsNamedInTheMessageAndKeptAsTheCause) {
    std::ofstream(folder.path() / "notes.txt") << "plain text, not audio";
    const auto error = failure(folder.path() / "notes.txt", 16000);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Streaming audio source creation failed: The file \u201cnotes.txt\u201d "
                                "couldn\u2019t be opened because it isn\u2019t an audio file in a format "
                                "that can be read.");
    ASSERT_TRUE(error->cause());
    try {
        std::rethrow_exception(error->cause());
    } catch (const platform::foundation::DomainError& cause) {
        EXPECT_EQ(cause.domain(), platform::audio::audioFileErrorDomain);
        EXPECT_EQ(cause.code(), platform::audio::audioFileUnsupportedFileTypeError);
    }
}

TEST_F(AudioSourceFactoryTest, AFolderOthersCanEnterIsNotUsed) {
    const fs::path wav = folder.path() / "mono.wav";
    fixture::writeWav(wav, 16000, 1, 1600, fixture::sine(1000, 16000));
    const fs::path shared = AudioSourceFactory::temporaryFolder();
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    const auto error = failure(wav, 16000);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().starts_with("Failed to create temporary audio buffer at " + shared.string() +
                                             "/murmelix-streaming-"))
        << error->message();
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(platform::system::fileMode(shared).value_or(0) & 0777, 0755u); // left as it was
}

TEST_F(AudioSourceFactoryTest, AFileThatCannotBeOpenedFailsAndIsLoggedOnce) {
    fixture::writeCorruptFile(folder.path() / "corrupt.wav");
    fs::create_directories(folder.path() / "folder.wav");
    for (const char* name : {"missing.wav", "corrupt.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        log->stderrText.clear();
        const auto error = failure(folder.path() / name, 16000);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), AudioSourceErrorKind::processingFailed);
        EXPECT_TRUE(error->message().starts_with("Streaming audio source creation failed: "))
            << error->message();
        EXPECT_GT(error->message().size(), std::string("Streaming audio source creation failed: ").size());
        EXPECT_EQ(error->description(), "Processing failed: " + error->message());
        EXPECT_EQ(echoed("ERROR"), std::vector<std::string>{error->message()});
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

TEST_F(AudioSourceFactoryTest, ATargetRateOfZeroOrLessFailsBeforeAnythingIsWritten) {
    const fs::path wav = folder.path() / "mono.wav";
    fixture::writeWav(wav, 16000, 1, 1600, fixture::sine(1000, 16000));
    for (std::int64_t rate : {0, -16000}) {
        SCOPED_TRACE(rate);
        const auto error = failure(wav, rate);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "Invalid target sample rate " + std::to_string(rate) + " Hz");
    }
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(echoed("ERROR").empty()); // the factory's own errors pass through unlogged
}

// More output per block than a 32-bit frame count holds: a failure, not a wrapped capacity.
TEST_F(AudioSourceFactoryTest, ATargetRateBeyondTheFrameCountsFailsAndLeavesNoFile) {
    const fs::path wav = folder.path() / "low.wav";
    fixture::writeWav(wav, 4000, 1, 4000, fixture::sine(500, 4000));
    const auto error = failure(wav, 2'000'000'000);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Failed to allocate output buffer (8192000000 frames)");
    EXPECT_TRUE(temporaryFiles().empty());
}

// A write refused part of the way (the file-size limit here): the error names it, and the half-written
// file of decoded audio goes.
TEST_F(AudioSourceFactoryTest, AFailedWriteRemovesTheTemporaryFile) {
    const fs::path wav = folder.path() / "long.wav";
    fixture::writeWav(wav, 16000, 1, 160000, fixture::sine(1000, 16000));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto error = failure(wav, 16000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(error);
    const std::string cause = "The operation couldn\u2019t be completed. File too large";
    EXPECT_EQ(error->message(), "Streaming audio source creation failed: " + cause);
    EXPECT_EQ(echoed("ERROR"),
              (std::vector<std::string>{"Streaming conversion failed before file mapping: " + cause,
                                        "Streaming audio source creation failed: " + cause}));
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST(AudioSourceFactoryCapacityTest, OneBlockAtTheOutputRateWithAFloorOf1024Frames) {
    struct Case {
        double input;
        double output;
        std::optional<std::uint32_t> capacity;
    };
    const Case cases[] = {
        {44100, 16000, 5945},      // 5944.4 rounded up
        {48000, 16000, 5462},      // 5461.3
        {16000, 16000, 16384},     // the block itself
        {8000, 16000, 32768},      // upsampling
        {256000, 16000, 1024},     // 16:1 lands on the floor
        {352800, 16000, 1024},     // above 16:1 the floor holds (744 frames)
        {768000, 8000, 1024},      // 171 frames
        {1, 262143, 4294950912u},  // still a 32-bit count
        {1, 262144, std::nullopt}, // 2^32 frames
        {4000, 2e9, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input) + " -> " + std::to_string(c.output));
        EXPECT_EQ(AudioSourceFactory::outputCapacity(c.input, c.output), c.capacity);
    }
    EXPECT_EQ(AudioSourceFactory::convertedBlockFrames(352800, 16000), 744u);
}

} // namespace
} // namespace murmelix
