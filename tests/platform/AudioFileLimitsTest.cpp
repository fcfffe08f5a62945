#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/AssetReader.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test {
namespace audio_file_limits {
namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::foundation::DomainError;
using quorvel::test::audio::writeStatedWav;
namespace pa = platform::audio;

struct Refusal {
    int code = 0;
    std::string description;
};

Refusal refusalOf(const fs::path& path) {
    try {
        AudioFile::openForReading(path);
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), pa::audioFileErrorDomain);
        return {error.code(), error.localizedDescription()};
    }
    ADD_FAILURE() << "opened " << path;
    return {};
}

// What no reader may wait on or blow up: each is refused when it is opened, before a frame is
// decoded, with what is wrong in the words of the file errors.
TEST(AudioFileLimitsTest, FilesThatCannotBeReadInReasonAreRefusedAtOnce) {
    TemporaryFolder folder;
    const fs::path pipe = folder.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    writeStatedWav(folder.path() / "one-hertz.wav", 1, 3200, 3200);
    writeStatedWav(folder.path() / "below.wav", 3999, 8000, 8000);
    writeStatedWav(folder.path() / "above.wav", 768001, 8000, 8000);
    // 48 hours at 4 kHz stated, 30 KB held.
    writeStatedWav(folder.path() / "two-days.wav", 4000, 4000u * 2 * 48 * 3600, 30000);
    // Ten minutes at 16 kHz stated, 30 KB held: within a day, far beyond what the bytes hold.
    writeStatedWav(folder.path() / "swollen.wav", 16000, 16000u * 2 * 600, 30000);

    struct Row {
        fs::path path;
        int code;
        std::string because;
    };
    const std::string regular = "it isn\u2019t a regular file (a pipe, a device or a socket).";
    std::vector<Row> rows = {
        {pipe, pa::audioFileUnsupportedFileTypeError, regular},
        {folder.path() / "one-hertz.wav", pa::audioFileUnsupportedDataFormatError,
         "its sample rate of 1 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        {folder.path() / "below.wav", pa::audioFileUnsupportedDataFormatError,
         "its sample rate of 3999 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        {folder.path() / "above.wav", pa::audioFileUnsupportedDataFormatError,
         "its sample rate of 768001 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        {folder.path() / "two-days.wav", pa::audioFileInvalidFileError,
         "it states 48 hours of audio, more than the 24 hours that can be read."},
        {folder.path() / "swollen.wav", pa::audioFileInvalidFileError,
         "it states 9600000 samples, far more than its 30044 bytes can hold."},
    };
    if (fs::exists("/dev/zero"))
        rows.push_back({"/dev/zero", pa::audioFileUnsupportedFileTypeError, regular});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        const Refusal refusal = refusalOf(row.path);
        EXPECT_EQ(refusal.code, row.code);
        EXPECT_EQ(refusal.description, "The file \u201c" + row.path.filename().string() +
                                           "\u201d couldn\u2019t be opened because " + row.because);
    }
}

// The bounds themselves still open, and so does a WAV written as a stream, whose sizes are left
// at their largest value because the writer could not go back to fill them in.
TEST(AudioFileLimitsTest, FilesAtTheBoundsAndStreamedWavsStillOpen) {
    TemporaryFolder folder;
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::uint32_t statedBytes;
        std::uint32_t heldBytes;
        std::int64_t frames;
    };
    for (const Row& row :
         {Row{"lowest.wav", 4000, 8000, 8000, 4000}, Row{"highest.wav", 768000, 8000, 8000, 4000},
          Row{"streamed.wav", 16000, 0xFFFFFFFFu, 32000, 16000}}) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder.path() / row.name;
        writeStatedWav(path, row.rate, row.statedBytes, row.heldBytes);
        EXPECT_EQ(AudioFile::openForReading(path)->length(), row.frames);
    }
}

// An asset reader of the file's one audio track, as the importer makes it; none when either fails.
std::unique_ptr<pa::AssetReader> assetReaderOf(const fs::path& path) {
    const pa::MediaAsset asset(path);
    const auto loaded = asset.loadAudioProperties().get();
    if (loaded.audioTracks.size() != 1) return nullptr;
    auto reader = pa::AssetReader::make(asset);
    if (!reader || !reader->add({{loaded.audioTracks.front()}, pa::LinearPCMOutputSettings{}}))
        return nullptr;
    return reader;
}

// Every frame the reader gives, once it has started and until it ends.
std::int64_t framesReadBy(pa::AssetReader& reader) {
    std::int64_t frames = 0;
    while (auto buffer = reader.copyNextSampleBuffer()) frames += buffer->numSamples;
    return frames;
}

// The asset reader the importer reads through holds files to the same bound, in the same words, and
// refuses before it resamples a frame: it says so when reading starts.
TEST(AudioFileLimitsTest, TheAssetReaderRefusesWhatTheAudioFileRefusesInItsWords) {
    TemporaryFolder folder;
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::uint32_t statedBytes;
        std::uint32_t heldBytes;
    };
    const Row rows[] = {
        {"one-hertz.wav", 1, 3200, 3200},
        {"below.wav", 3999, 8000, 8000},
        {"above.wav", 768001, 8000, 8000},
        {"two-days.wav", 4000, 4000u * 2 * 48 * 3600, 30000},
        {"swollen.wav", 16000, 16000u * 2 * 600, 30000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder.path() / row.name;
        writeStatedWav(path, row.rate, row.statedBytes, row.heldBytes);
        const Refusal refusal = refusalOf(path);
        auto reader = assetReaderOf(path);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->startReading());
        EXPECT_EQ(reader->status(), pa::AssetReaderStatus::failed);
        EXPECT_EQ(reader->error(), std::optional<std::string>(refusal.description));
        EXPECT_FALSE(reader->copyNextSampleBuffer());
    }
}

// At the bounds, and as a stream whose sizes were never filled in, the asset reader reads the whole.
TEST(AudioFileLimitsTest, TheAssetReaderReadsFilesAtTheBounds) {
    TemporaryFolder folder;
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::uint32_t statedBytes;
        std::uint32_t heldBytes;
        double seconds;
    };
    for (const Row& row :
         {Row{"lowest.wav", 4000, 8000, 8000, 1}, Row{"highest.wav", 768000, 8000, 8000, 4000 / 768000.0},
          Row{"streamed.wav", 16000, 0xFFFFFFFFu, 32000, 1}}) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder.path() / row.name;
        writeStatedWav(path, row.rate, row.statedBytes, row.heldBytes);
        auto reader = assetReaderOf(path);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->startReading()) << reader->error().value_or("");
        const std::int64_t frames = framesReadBy(*reader);
        EXPECT_EQ(reader->status(), pa::AssetReaderStatus::completed) << reader->error().value_or("");
        EXPECT_NEAR(static_cast<double>(frames), row.seconds * 16000, 2);
    }
}

// A compressed stream's bytes say little of its samples: half a minute of AAC silence packs more
// than a hundred into a byte, and both readers read all of it; only PCM is held to its bytes.
TEST(AudioFileLimitsTest, CompressedSilenceIsReadHoweverFewBytesItTakes) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "silence.m4a";
    constexpr std::int64_t frames = 30 * 16000;
    {
        auto writer =
            AudioFile::openForWriting(path, pa::AudioFileSettings{pa::audioFormatMPEG4AAC, 16000, 1, 16000});
        writer->write(*pa::PCMBuffer::makeMonoFloat(16000, std::vector<float>(frames, 0.0f)));
        writer->close();
    }
    ASSERT_GT(static_cast<double>(frames) / static_cast<double>(fs::file_size(path)), 64);

    EXPECT_NEAR(static_cast<double>(AudioFile::openForReading(path)->length()), frames, 1024);
    auto reader = assetReaderOf(path);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->startReading()) << reader->error().value_or("");
    const std::int64_t read = framesReadBy(*reader);
    EXPECT_EQ(reader->status(), pa::AssetReaderStatus::completed) << reader->error().value_or("");
    EXPECT_NEAR(static_cast<double>(read), frames, 2048);
}

} // namespace
} // namespace audio_file_limits
} // namespace quorvel::test
