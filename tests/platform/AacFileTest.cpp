#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::audio::AudioFileSettings;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using platform::foundation::DomainError;
namespace pa = platform::audio;

// What the history's clips are written with.
AudioFileSettings clipSettings() { return {pa::audioFormatMPEG4AAC, 16000, 1, 16000}; }

// Writes `frames` of the signal in writes of the given sizes, taken in turn; the file is finished by
// the destructor.
void writeWithSettings(const fs::path& path, const AudioFileSettings& settings, std::int64_t frames,
                       const audio::Signal& signal,
                       const std::vector<std::uint32_t>& writeSizes = {1u << 20}) {
    auto file = AudioFile::openForWriting(path, settings);
    auto whole = audio::makeBuffer(CommonFormat::pcmFormatFloat32, settings.sampleRate, settings.channels,
                                   false, static_cast<std::uint32_t>(frames), signal);
    const auto largest = *std::max_element(writeSizes.begin(), writeSizes.end());
    auto piece = PCMBuffer::make(file->processingFormat(),
                                 static_cast<std::uint32_t>(std::clamp<std::int64_t>(largest, 1, frames)));
    std::int64_t done = 0;
    for (std::size_t i = 0; done < frames; ++i) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::int64_t>(writeSizes[i % writeSizes.size()], frames - done));
        for (std::uint32_t c = 0; c < settings.channels; ++c)
            std::copy_n(whole->floatChannelData()[c] + done, n, piece->floatChannelData()[c]);
        piece->setFrameLength(n);
        file->write(*piece);
        done += n;
        ASSERT_EQ(file->length(), done);
        ASSERT_EQ(file->framePosition(), done);
    }
}

// Every frame the file delivers, channel by channel.
std::vector<std::vector<float>> readChannelsOf(const fs::path& path) {
    auto file = AudioFile::openForReading(path);
    std::vector<std::vector<float>> channels(file->processingFormat().channelCount());
    auto buffer = PCMBuffer::make(file->processingFormat(), 4096);
    for (file->read(*buffer); buffer->frameLength() > 0; file->read(*buffer))
        for (std::size_t c = 0; c < channels.size(); ++c)
            channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                               buffer->floatChannelData()[c] + buffer->frameLength());
    return channels;
}

// The stream as the demuxer sees it, independently of AudioFile.
struct AacStreamFacts {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
    std::string brand;
};

AacStreamFacts probeAacStream(const fs::path& path) {
    AacStreamFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return facts;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        const AVCodecParameters& codec = *format->streams[0]->codecpar;
        facts.codec = codec.codec_id;
        facts.sampleRate = codec.sample_rate;
        facts.channels = codec.ch_layout.nb_channels;
    }
    avformat_close_input(&format);
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    if (std::string(head + 4, 4) == "ftyp") facts.brand.assign(head + 8, 4);
    return facts;
}

int aacOpenErrorCode(const fs::path& path, const AudioFileSettings& settings) {
    try {
        AudioFile::openForWriting(path, settings);
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), pa::audioFileErrorDomain);
        return error.code();
    }
    ADD_FAILURE() << "opened " << path;
    return 0;
}

double largestMagnitude(std::span<const float> samples) {
    double most = 0;
    for (float v : samples) most = std::max(most, std::fabs(static_cast<double>(v)));
    return most;
}

struct AacRoundTripCase {
    std::string name;
    AudioFileSettings settings;
    std::int64_t frames;
    // Per channel: the sine's frequency, or 0 for silence.
    std::vector<double> tones;
};

class AacRoundTrip : public ::testing::TestWithParam<AacRoundTripCase> {};

// The file is AAC in an MPEG-4 audio file of the settings' rate and channels, holds exactly the frames
// written (the encoder's priming and last-frame padding are trimmed), and each channel keeps its level.
TEST_P(AacRoundTrip, ReadsBackTheLevelsWritten) {
    const auto& c = GetParam();
    const double rate = c.settings.sampleRate;
    std::vector<audio::Signal> perChannel;
    for (double tone : c.tones) perChannel.push_back(tone > 0 ? audio::sine(tone, rate) : audio::silence());
    TemporaryFolder folder;
    const auto path = folder.path() / "clip.m4a";
    writeWithSettings(path, c.settings, c.frames,
                      [&](std::int64_t f, std::uint32_t ch) { return perChannel[ch](f, 0); });

    const auto facts = probeAacStream(path);
    EXPECT_EQ(facts.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(facts.sampleRate, static_cast<int>(rate));
    EXPECT_EQ(facts.channels, static_cast<int>(c.settings.channels));
    EXPECT_EQ(facts.brand, "M4A ");

    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->processingFormat(),
              *AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, c.settings.channels, false));
    EXPECT_EQ(file->length(), c.frames);
    const auto channels = readChannelsOf(path);
    ASSERT_EQ(channels.size(), c.tones.size());
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        ASSERT_EQ(static_cast<std::int64_t>(channels[ch].size()), c.frames);
        if (c.tones[ch] > 0) {
            const auto written = audio::samples(perChannel[ch], c.frames);
            EXPECT_NEAR(audio::levelDb(channels[ch], rate, c.tones[ch]),
                        audio::levelDb(written, rate, c.tones[ch]), 1.0);
        } else {
            EXPECT_LT(largestMagnitude(channels[ch]), 0.001);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AacRoundTrip,
    ::testing::Values(AacRoundTripCase{"a second of sine", clipSettings(), 16000, {440}},
                      AacRoundTripCase{"a second of silence", clipSettings(), 16000, {0}},
                      AacRoundTripCase{"less than one encoder frame", clipSettings(), 1000, {440}},
                      AacRoundTripCase{"a frame past whole encoder frames", clipSettings(), 16385, {440}},
                      // The clips keep the band speech and the tone set use, not only its lower half.
                      AacRoundTripCase{"a 300 Hz tone", clipSettings(), 16000, {300}},
                      AacRoundTripCase{"a 4 kHz tone", clipSettings(), 16000, {4000}},
                      AacRoundTripCase{"a 6 kHz tone", clipSettings(), 16000, {6000}},
                      AacRoundTripCase{"stereo keeps its channels apart",
                                       {pa::audioFormatMPEG4AAC, 44100, 2, 96000},
                                       44100,
                                       {1000, 0}}),
    NamedCase{});

// The priming the encoder puts first is skipped on reading: a sound that starts half-way through the
// second starts there in the file read back.
TEST(AacFileTest, SoundStartsWhereItWasWritten) {
    TemporaryFolder folder;
    const auto path = folder.path() / "onset.m4a";
    const auto tone = audio::sine(440, 16000);
    writeWithSettings(path, clipSettings(), 16000,
                      [&](std::int64_t f, std::uint32_t ch) { return f < 8000 ? 0.0f : tone(f, ch); });
    const auto samples = readChannelsOf(path)[0];
    const auto onset =
        std::find_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.01f; }) -
        samples.begin();
    EXPECT_NEAR(static_cast<double>(onset), 8000, 10);
}

// 16 kbit/s is about 2 KB for every second, plus a small header.
TEST(AacFileTest, TheBitRateSetsTheSize) {
    TemporaryFolder folder;
    const auto path = folder.path() / "ten.m4a";
    writeWithSettings(path, clipSettings(), 10 * 16000, audio::sine(440, 16000));
    const double bytesPerSecond = static_cast<double>(fs::file_size(path)) / 10;
    EXPECT_GT(bytesPerSecond, 1700);
    EXPECT_LT(bytesPerSecond, 2500);
}

// Frames are gathered into whole encoder frames however they arrive, so small writes make the same
// audio as one large one.
TEST(AacFileTest, ManySmallWritesMakeWhatOneLargeWriteMakes) {
    TemporaryFolder folder;
    const auto once = folder.path() / "once.m4a";
    const auto pieces = folder.path() / "pieces.m4a";
    const auto tone = audio::sine(440, 16000);
    writeWithSettings(once, clipSettings(), 16000, tone);
    writeWithSettings(pieces, clipSettings(), 16000, tone, {1, 7, 333, 1024, 0, 5000});
    EXPECT_EQ(AudioFile::openForReading(pieces)->length(), 16000);
    EXPECT_EQ(readChannelsOf(pieces), readChannelsOf(once));
}

TEST(AacFileTest, CloseFinishesTheFileAndEndsWriting) {
    TemporaryFolder folder;
    const auto path = folder.path() / "closed.m4a";
    auto file = AudioFile::openForWriting(path, clipSettings());
    EXPECT_EQ(file->fileFormat().sampleRate(), 16000);
    EXPECT_EQ(file->fileFormat().channelCount(), 1u);
    auto buffer =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 1, false, 3000, audio::sine(440, 16000));
    file->write(*buffer);

    auto wrongRate = audio::makeBuffer(CommonFormat::pcmFormatFloat32, 8000, 1, false, 10, audio::silence());
    try {
        file->write(*wrongRate);
        ADD_FAILURE() << "wrote a buffer of another format";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), pa::audioFileUnsupportedDataFormatError);
    }
    EXPECT_EQ(file->length(), 3000);

    file->close();
    EXPECT_EQ(AudioFile::openForReading(path)->length(), 3000);
    EXPECT_THROW(file->write(*buffer), DomainError);
    file->close(); // a second close does nothing
    EXPECT_EQ(file->length(), 3000);
}

// A disk that fills in the middle of a long write: the write fails, and closing the file after it
// (as its owner's clean-up does) fails too, without touching memory it does not own.
TEST(AacFileTest, AWriteThatFailsPartOfTheWayLeavesAFileThatClosesCleanly) {
    TemporaryFolder folder;
    const auto path = folder.path() / "full.m4a";
    AudioFileSettings settings = clipSettings();
    settings.fragmentSeconds = 1.0;
    auto file = AudioFile::openForWriting(path, settings);
    auto buffer = audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 1, false, 16000 * 20,
                                    audio::sine(440, 16000));
    {
        FileSizeLimit full(2000);
        EXPECT_THROW(file->write(*buffer), DomainError);
        EXPECT_THROW(file->close(), DomainError);
    }
    file.reset();
}

// A file closed before any frame: the muxer leaves out a track that has no samples, so what remains
// is a file type box and an empty movie, which reads as a file with no audio in it.
TEST(AacFileTest, AFileClosedWithoutFramesHasNoAudioTrack) {
    TemporaryFolder folder;
    const auto path = folder.path() / "empty.m4a";
    auto file = AudioFile::openForWriting(path, clipSettings());
    EXPECT_NO_THROW(file->close());
    EXPECT_EQ(file->length(), 0);
    EXPECT_GT(fs::file_size(path), 0u);
    try {
        AudioFile::openForReading(path);
        ADD_FAILURE() << "opened an empty file";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), pa::audioFileUnsupportedFileTypeError);
    }
}

// Settings that cannot be written are refused before anything is created.
TEST(AacFileTest, SettingsItCannotWriteAreRefused) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        AudioFileSettings settings;
    };
    const auto aac = [](double rate, std::uint32_t channels, std::optional<std::int64_t> bitRate) {
        return AudioFileSettings{pa::audioFormatMPEG4AAC, rate, channels, bitRate};
    };
    for (const Case& c :
         {Case{"another format", {0x696D6134, 16000, 1, 16000}}, // 'ima4'
          Case{"rate 0", aac(0, 1, 16000)}, Case{"negative rate", aac(-16000, 1, 16000)},
          Case{"fractional rate", aac(16000.5, 1, 16000)},
          Case{"rate not a number", aac(std::numeric_limits<double>::quiet_NaN(), 1, 16000)},
          Case{"no channels", aac(16000, 0, 16000)}, Case{"bit rate 0", aac(16000, 1, 0)},
          Case{"negative bit rate", aac(16000, 1, -16000)},
          Case{"a rate AAC has no configuration for", aac(12345, 1, 16000)},
          Case{"more channels than the encoder takes", aac(16000, 100, 16000)},
          Case{"linear PCM without channels", {pa::audioFormatLinearPCM, 16000, 0, std::nullopt}}}) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / (caseName(c.name) + ".m4a");
        EXPECT_EQ(aacOpenErrorCode(path, c.settings), pa::audioFileUnsupportedDataFormatError);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(AacFileTest, AFileThatCannotBeCreatedFails) {
    TemporaryFolder folder;
    EXPECT_EQ(aacOpenErrorCode(folder.path() / "no" / "clip.m4a", clipSettings()),
              pa::audioFileNotFoundError);
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    const auto locked = folder.path() / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    EXPECT_EQ(aacOpenErrorCode(locked / "clip.m4a", clipSettings()), pa::audioFilePermissionsError);
    ::chmod(locked.c_str(), 0700);
}

// Both writers: a link in the file's place is refused and what it leads to stays as it was; a file
// made owner-only beforehand is written and stays owner-only.
TEST(AacFileTest, AWriterRefusesALinkAndKeepsAnExistingFilesPermissions) {
    struct Case {
        const char* name;
        AudioFileSettings settings;
    };
    for (const Case c :
         {Case{"aac", clipSettings()}, Case{"wav", {pa::audioFormatLinearPCM, 16000, 1, std::nullopt}}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto target = folder.path() / "elsewhere";
        { std::ofstream(target) << "kept"; }
        const auto link = folder.path() / "link.m4a";
        fs::create_symlink(target, link);
        EXPECT_EQ(aacOpenErrorCode(link, c.settings), pa::audioFileUnspecifiedError);
        EXPECT_TRUE(fs::is_symlink(link));
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

        const auto own = folder.path() / "own.m4a";
        { std::ofstream(own) << "old"; }
        ::chmod(own.c_str(), 0600);
        writeWithSettings(own, c.settings, 16000, audio::sine(440, 16000));
        struct stat st {};
        ASSERT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(AudioFile::openForReading(own)->fileFormat().sampleRate(), 16000);
    }
}

// A device with no room left: the failure surfaces when the muxer's buffer reaches the file, in a
// write or at the latest in close(), and the file is still released without a crash.
TEST(AacFileTest, AFullDiskFailsTheWritingNotTheProcess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto second =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 1, false, 16000, audio::sine(440, 16000));
    int code = 0;
    try {
        auto file = AudioFile::openForWriting("/dev/full", clipSettings());
        for (int i = 0; i < 60; ++i) file->write(*second);
        file->close();
    } catch (const DomainError& error) {
        code = error.code();
    }
    EXPECT_EQ(code, pa::audioFileUnspecifiedError);
}

// Linear PCM settings make a 16-bit WAV file.
TEST(AacFileTest, LinearPcmSettingsWriteA16BitWav) {
    TemporaryFolder folder;
    const auto path = folder.path() / "plain.wav";
    writeWithSettings(path, {pa::audioFormatLinearPCM, 16000, 2, std::nullopt}, 2000, audio::channelRamp());
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->fileFormat().commonFormat(), CommonFormat::pcmFormatInt16);
    EXPECT_EQ(file->fileFormat().sampleRate(), 16000);
    EXPECT_EQ(file->fileFormat().channelCount(), 2u);
    const auto channels = readChannelsOf(path);
    EXPECT_EQ(channels[1], audio::samples(audio::channelRamp(), 2000, 1));
}

} // namespace
} // namespace quorvel::test
