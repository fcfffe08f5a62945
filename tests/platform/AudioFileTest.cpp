/*
 * Checks reading and writing of audio files through AudioFile: the frames delivered, the stated
 * length, seeking, and the error codes for files that cannot be opened. Most tests write a file
 * into a temporary folder, with the audio helpers or byte by byte, open it again and compare what
 * is read with a ramp that can be computed for any frame and channel. The rule behind many of them
 * is that length() equals the number of frames that reading delivers, even where the header is cut
 * short, inconsistent or silent about its size.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/Mp4Fixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using platform::foundation::DomainError;
namespace pa = platform::audio;

// Every frame a file delivers, channel by channel, read in blocks of `block` frames.
std::vector<std::vector<float>> readWholeFile(AudioFile& file, std::uint32_t block) {
    // Each channel gets its own vector, and these stay empty when the file has no frames.
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount());
    auto buffer = PCMBuffer::make(file.processingFormat(), block);
    for (;;) {
        // Each read sets the buffer's frame length to what it delivered, so a short last block is
        // added in full and a length of zero means the end.
        file.read(*buffer);
        if (buffer->frameLength() == 0) break;
        for (std::size_t c = 0; c < channels.size(); ++c)
            channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                               buffer->floatChannelData()[c] + buffer->frameLength());
    }
    return channels;
}

// Gives the code of the error that opening raises, after checking its domain. A file that opens is
// recorded as a failure and gives 0, so the caller's comparison still runs.
int openErrorCode(const fs::path& path) {
    try {
        AudioFile::openForReading(path);
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), pa::audioFileErrorDomain);
        return error.code();
    }
    ADD_FAILURE() << "opened " << path;
    return 0;
}

struct AudioFileRoundTripCase {
    std::string name;
    double rate;
    std::uint32_t channels;
    std::int64_t frames;
    // How samples are stored in the file; reading gives separate float channels whatever this is.
    CommonFormat sampleFormat;
    // Frames asked for in each read.
    std::uint32_t block;
};

class AudioFileRoundTrip : public ::testing::TestWithParam<AudioFileRoundTripCase> {};

// What is written comes back exactly (the ramp's values are whole steps of 1/32768), with a length
// equal to what reading delivers, however the reads are cut.
TEST_P(AudioFileRoundTrip, ReadsBackWhatWasWritten) {
    const auto& c = GetParam();
    TemporaryFolder folder;
    const auto path = folder.path() / "file.wav";
    // The ramp differs by channel, so swapped or mixed channels would show in the comparison.
    audio::writeWav(path, c.rate, c.channels, c.frames, audio::channelRamp(), c.sampleFormat);

    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->url(), path);
    EXPECT_EQ(file->processingFormat(),
              *AudioFormat::make(CommonFormat::pcmFormatFloat32, c.rate, c.channels, false));
    EXPECT_EQ(file->fileFormat().commonFormat(), c.sampleFormat);
    EXPECT_EQ(file->fileFormat().sampleRate(), c.rate);
    EXPECT_EQ(file->fileFormat().channelCount(), c.channels);
    // The length is checked before anything is read, so it cannot come from frames the caller has
    // already gone through.
    EXPECT_EQ(file->length(), c.frames);
    EXPECT_EQ(file->framePosition(), 0);

    const auto channels = readWholeFile(*file, c.block);
    EXPECT_EQ(file->framePosition(), c.frames);
    ASSERT_EQ(channels.size(), c.channels);
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_EQ(channels[ch], audio::samples(audio::channelRamp(), c.frames, ch));
    }
}

// The frame counts are mostly not multiples of the block, to exercise a short last read: 88217
// frames in blocks of 44100 come as 44100, 44100 and 17, and 4801 in blocks of 1000 end with 801.
// The third case reads one frame at a time.
INSTANTIATE_TEST_SUITE_P(
    Files, AudioFileRoundTrip,
    ::testing::Values(
        AudioFileRoundTripCase{"16 kHz mono int16", 16000, 1, 16000, CommonFormat::pcmFormatInt16, 4096},
        AudioFileRoundTripCase{"44.1 kHz stereo float", 44100, 2, 44100 * 2 + 17,
                               CommonFormat::pcmFormatFloat32, 44100},
        AudioFileRoundTripCase{"8 kHz mono one frame reads", 8000, 1, 300, CommonFormat::pcmFormatInt16, 1},
        AudioFileRoundTripCase{"48 kHz 6 channels", 48000, 6, 4801, CommonFormat::pcmFormatInt16, 1000},
        AudioFileRoundTripCase{"4 kHz mono float", 4000, 1, 4000, CommonFormat::pcmFormatFloat32, 4096}),
    NamedCase{});

TEST(AudioFileTest, EmptyWavOpensWithNothingToRead) {
    TemporaryFolder folder;
    const auto path = folder.path() / "empty.wav";
    audio::writeEmptyWav(path, 16000, 1);
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->length(), 0);
    auto buffer = PCMBuffer::make(file->processingFormat(), 128);
    // The buffer starts with a false length of 5, so the read has to set it to 0 itself; a read
    // that left the buffer alone would fail.
    buffer->setFrameLength(5);
    file->read(*buffer);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

// A file whose data chunk claims more than the file holds: the length is counted by decoding, so
// it is still exactly what reading delivers.
TEST(AudioFileTest, TruncatedDataIsCountedNotTakenFromTheHeader) {
    TemporaryFolder folder;
    const auto path = folder.path() / "cut.wav";
    // A frame is two 16-bit samples, 4 bytes, so the data takes 32000 bytes. Cutting 4002 leaves
    // 27998, which is 6999 whole frames and 2 bytes that are not delivered.
    audio::writeWav(path, 8000, 2, 8000, audio::channelRamp());
    fs::resize_file(path, fs::file_size(path) - 1000 * 4 - 2); // 1000 frames and half a frame gone
    auto file = AudioFile::openForReading(path);
    const auto channels = readWholeFile(*file, 3000);
    EXPECT_EQ(static_cast<std::int64_t>(channels[0].size()), file->length());
    EXPECT_EQ(file->length(), 6999);
    // The second channel is compared because it is the one that lost its sample in the cut frame.
    EXPECT_EQ(channels[1], audio::samples(audio::channelRamp(), 6999, 1));
}

struct BlockSizeCase {
    std::string name;
    std::uint16_t channels;
    // The bytes per frame the header claims, which may differ from channels times two.
    std::uint16_t blockAlign;
    // The size written in the data chunk's header, which may be more than the bytes that follow.
    std::uint32_t statedBytes;
    std::uint32_t heldBytes;
};

class AudioFileBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

// 16-bit PCM whose header's block size is not its channels' samples (here 2 bytes for 61 channels of
// 2 bytes): the length the header gives is not what the decoder delivers, so the length is counted.
TEST_P(AudioFileBlockSize, AHeaderWhoseBlockSizeDisagreesIsCounted) {
    const auto& c = GetParam();
    std::vector<unsigned char> bytes;
    // Appends the low bytes of a value, lowest first, as RIFF stores numbers: 8000 in 4 bytes
    // becomes 40 1F 00 00 in hex.
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    // Copies exactly four characters, so "fmt " needs its trailing space.
    auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    tag("RIFF");
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // data chunk's header, then the held bytes.
    put(36 + c.heldBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // integer PCM
    put(c.channels, 2);
    put(8000, 4);
    // The byte rate follows the claimed block size, so those two fields agree with each other and
    // only the channel count contradicts them.
    put(8000u * c.blockAlign, 4);
    put(c.blockAlign, 2);
    put(16, 2);
    tag("data");
    put(c.statedBytes, 4);
    // The sample values don't matter, since the test compares counts and not content.
    for (std::uint32_t i = 0; i < c.heldBytes; ++i) bytes.push_back(static_cast<unsigned char>(i * 37));
    TemporaryFolder folder;
    const auto path = folder.path() / "block.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->processingFormat().channelCount(), c.channels);
    const auto channels = readWholeFile(*file, 4096);
    // Dividing 64 stated bytes by the 2-byte block would give 32 frames, but one frame of 61
    // channels needs 122 bytes. The test asks only that the length and the frames read agree.
    EXPECT_EQ(static_cast<std::int64_t>(channels[0].size()), file->length());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, AudioFileBlockSize,
    ::testing::Values(BlockSizeCase{"61 channels in 2-byte blocks, cut short", 61, 2, 64, 14},
                      BlockSizeCase{"61 channels in 2-byte blocks, less than a frame", 61, 2, 64, 64}),
    NamedCase{});

// Above 1 MHz a microsecond holds more than one frame, and no recording is made at such a rate:
// these files are refused when opened, before their length is taken from anywhere.
TEST(AudioFileTest, ARateAboveOneMegahertzIsRefused) {
    for (const auto& [rate, frames] : {std::pair{16821316.0, 16}, std::pair{3000000.0, 10}}) {
        SCOPED_TRACE(rate);
        TemporaryFolder folder;
        const auto path = folder.path() / "fast.wav";
        audio::writeWav(path, rate, 1, frames, audio::channelRamp(), CommonFormat::pcmFormatFloat32);
        // Adds an empty chunk after the samples. The length of 8 is given because the text holds
        // zero bytes, at which a plain string would stop.
        std::ofstream(path, std::ios::binary | std::ios::app).write("JUNK\0\0\0\0", 8);
        EXPECT_EQ(openErrorCode(path), pa::audioFileUnsupportedDataFormatError);
    }
}

// A Sun audio file of unknown data size: the container has no exact length, so it is counted.
TEST(AudioFileTest, AContainerWithoutAStatedLengthIsCounted) {
    TemporaryFolder folder;
    const auto path = folder.path() / "stream.au";
    const auto ramp = audio::samples(audio::channelRamp(), 5000);
    {
        // Sun audio numbers are stored highest byte first: the samples start at byte 24, a size of
        // all ones means unknown, encoding 3 is 16-bit linear PCM, and 0x1F40 is 8000.
        std::vector<unsigned char> bytes = {
            '.', 's', 'n', 'd', 0, 0, 0,    24,   0xFF, 0xFF, 0xFF, 0xFF,
            0,   0,   0,   3,   0, 0, 0x1F, 0x40, 0,    0,    0,    1}; // 16-bit, 8000 Hz, mono
        for (float v : ramp) {
            // The ramp's values are whole steps of 1/32768, so this conversion loses nothing and
            // the samples can be compared exactly below.
            const auto i = static_cast<std::int16_t>(v * 32768);
            bytes.push_back(static_cast<unsigned char>((i >> 8) & 0xFF));
            bytes.push_back(static_cast<unsigned char>(i & 0xFF));
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->length(), 5000);
    EXPECT_EQ(file->processingFormat().sampleRate(), 8000);
    EXPECT_EQ(readWholeFile(*file, 4096)[0], ramp);
    // Going back after the end decodes again from the top.
    file->setFramePosition(4990);
    // Ten frames are left after 4990, so exactly the ramp's last ten must come back.
    EXPECT_EQ(readWholeFile(*file, 4096)[0], std::vector<float>(ramp.end() - 10, ramp.end()));
}

TEST(AudioFileTest, ReadsUpToACountAndFromAnyPosition) {
    TemporaryFolder folder;
    const auto path = folder.path() / "ramp.wav";
    audio::writeWav(path, 16000, 2, 10000, audio::channelRamp());
    auto file = AudioFile::openForReading(path);
    auto buffer = PCMBuffer::make(file->processingFormat(), 4096);
    // The second channel's ramp is the one compared, so a read that delivered only the first
    // channel correctly would fail.
    const auto ramp = audio::samples(audio::channelRamp(), 10000, 1);

    // The buffer has room for 4096 frames; the count alone limits this read to 100.
    file->read(*buffer, 100);
    EXPECT_EQ(buffer->frameLength(), 100u);
    EXPECT_EQ(file->framePosition(), 100);

    struct Step {
        std::int64_t seek;
        std::int64_t expected;
        std::uint32_t wanted;
        std::uint32_t got;
    };
    // The steps jump forward, then back, then outside both ends: -3 is held to 0 and 20000 to the
    // end at 10000, where nothing is left to read. From 9990 only 10 of the 4096 frames wanted
    // exist.
    for (const Step& step : {Step{5000, 5000, 10, 10}, Step{20, 20, 4096, 4096}, Step{-3, 0, 1, 1},
                             Step{9990, 9990, 4096, 10}, Step{20000, 10000, 100, 0}}) {
        SCOPED_TRACE("seek to " + std::to_string(step.seek));
        file->setFramePosition(step.seek);
        EXPECT_EQ(file->framePosition(), step.expected);
        file->read(*buffer, step.wanted);
        ASSERT_EQ(buffer->frameLength(), step.got);
        EXPECT_EQ(file->framePosition(), step.expected + step.got);
        // With no frames delivered, got - 1 would wrap round and index far outside the buffer.
        if (step.got > 0) {
            EXPECT_EQ(buffer->floatChannelData()[1][0], ramp[static_cast<std::size_t>(step.expected)]);
            EXPECT_EQ(buffer->floatChannelData()[1][step.got - 1],
                      ramp[static_cast<std::size_t>(step.expected + step.got - 1)]);
        }
    }
}

TEST(AudioFileTest, ReadingIntoAnotherFormatFails) {
    TemporaryFolder folder;
    const auto path = folder.path() / "mono.wav";
    audio::writeWav(path, 16000, 1, 100, audio::channelRamp());
    auto file = AudioFile::openForReading(path);
    // The file reads as 16 kHz mono float, and each format here differs from that in one property:
    // sample type, rate or channel count.
    for (const auto& format : {*AudioFormat::make(CommonFormat::pcmFormatInt16, 16000, 1, false),
                               *AudioFormat::make(CommonFormat::pcmFormatFloat32, 8000, 1, false),
                               *AudioFormat::make(CommonFormat::pcmFormatFloat32, 16000, 2, false)}) {
        SCOPED_TRACE(format.description());
        auto buffer = PCMBuffer::make(format, 10);
        EXPECT_THROW(file->read(*buffer), DomainError);
    }
    // A refused read must not move the position.
    EXPECT_EQ(file->framePosition(), 0);
}

TEST(AudioFileTest, FilesThatAreNotAudioFailWithTheirErrors) {
    TemporaryFolder folder;
    audio::writeCorruptFile(folder.path() / "corrupt.wav");
    // This file has no bytes at all, not even a header, so it is refused, unlike a WAV with a
    // header and no samples, which opens with length 0.
    std::ofstream(folder.path() / "empty.wav").close();
    fs::create_directories(folder.path() / "folder.wav");
    {
        // A RIFF file whose format chunk names a codec nobody decodes.
        std::ofstream out(folder.path() / "unknown-codec.wav", std::ios::binary);
        // The format chunk is well formed apart from its codec number, 0x1234, so the file is
        // recognised as a WAV and only its encoding is unknown.
        const unsigned char header[] = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V', 'E',
                                        'f',  'm',  't', ' ', 16,   0,    0, 0, 0x34, 0x12, 1,   0,
                                        0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2,    0,    16,  0,
                                        'd',  'a',  't', 'a', 4,    0,    0, 0, 1,    2,    3,   4};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    // A movie with no track at all.
    mp4::write(folder.path() / "no-audio.mp4", mp4::movie(mp4::mvhd(0, 600, 6000)));
    struct Case {
        const char* name;
        int code;
    };
    // The codes tell two stages apart: a file that yields no audio container or track is an
    // unsupported file type, while a known container with an unknown codec is an unsupported data
    // format.
    for (const Case& c : {Case{"missing.wav", pa::audioFileNotFoundError},
                          Case{"no-audio.mp4", pa::audioFileUnsupportedFileTypeError},
                          Case{"corrupt.wav", pa::audioFileUnsupportedFileTypeError},
                          Case{"empty.wav", pa::audioFileUnsupportedFileTypeError},
                          Case{"folder.wav", pa::audioFileUnsupportedFileTypeError},
                          Case{"unknown-codec.wav", pa::audioFileUnsupportedDataFormatError}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openErrorCode(folder.path() / c.name), c.code);
    }
}

TEST(AudioFileTest, AnUnreadableFileIsAPermissionError) {
    // Permission bits do not keep root out, so the file would open and the test would fail for no
    // reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TemporaryFolder folder;
    const auto path = folder.path() / "locked.wav";
    // The file is a valid WAV, so only its permissions can be the reason it is refused.
    audio::writeWav(path, 16000, 1, 10, audio::channelRamp());
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(openErrorCode(path), pa::audioFilePermissionsError);
}

TEST(AudioFileTest, WritingCountsFramesAndClipsIntegerSamples) {
    TemporaryFolder folder;
    const auto path = folder.path() / "loud.wav";
    {
        auto file = AudioFile::openForWriting(path, CommonFormat::pcmFormatInt16, 8000, 1);
        EXPECT_EQ(file->fileFormat().commonFormat(), CommonFormat::pcmFormatInt16);
        auto buffer = audio::makeBuffer(CommonFormat::pcmFormatFloat32, 8000, 1, false, 4,
                                        [](std::int64_t f, std::uint32_t) {
                                            // The first two frames lie outside -1 to 1 and must be
                                            // clipped; the others are 0.25, which 16 bits hold
                                            // exactly as 8192.
                                            return f == 0 ? 2.0f : f == 1 ? -2.0f : 0.25f;
                                        });
        // The same four frames are written twice, to show that a second write adds to the first:
        // the length becomes 8 and the position moves with it.
        file->write(*buffer);
        file->write(*buffer);
        EXPECT_EQ(file->length(), 8);
        EXPECT_EQ(file->framePosition(), 8);
        // Left to the destructor to finish.
    }
    // A 44-byte header and 8 mono frames of 2 bytes each. The size is checked after the scope
    // closes, since the file is finished only then.
    EXPECT_EQ(fs::file_size(path), 44u + 16u);
    auto file = AudioFile::openForReading(path);
    const auto channels = readWholeFile(*file, 100);
    // 2.0 clips to the largest 16-bit value, 32767, just under 1 when read back; -2.0 clips to
    // -32768, which is exactly -1.
    EXPECT_EQ(channels[0],
              (std::vector<float>{32767 / 32768.0f, -1, 0.25f, 0.25f, 32767 / 32768.0f, -1, 0.25f, 0.25f}));
}

TEST(AudioFileTest, WritingRefusesWhatAWavCannotHold) {
    TemporaryFolder folder;
    const auto path = folder.path() / "out.wav";
    struct Case {
        const char* name;
        fs::path path;
        CommonFormat format;
        double rate;
        std::uint32_t channels;
        int code;
    };
    // The first four cases use a path that could be written, so their error comes from the format;
    // the last has a good format and a missing folder. A WAV header stores its rate as a whole
    // number, so 22050.5 has no place in it.
    for (const Case& c : {Case{"float64", path, CommonFormat::pcmFormatFloat64, 16000, 1,
                               pa::audioFileUnsupportedDataFormatError},
                          Case{"int32", path, CommonFormat::pcmFormatInt32, 16000, 1,
                               pa::audioFileUnsupportedDataFormatError},
                          Case{"fractional rate", path, CommonFormat::pcmFormatInt16, 22050.5, 1,
                               pa::audioFileUnsupportedDataFormatError},
                          Case{"no channels", path, CommonFormat::pcmFormatInt16, 16000, 0,
                               pa::audioFileUnsupportedDataFormatError},
                          Case{"missing folder", folder.path() / "no" / "out.wav",
                               CommonFormat::pcmFormatInt16, 16000, 1, pa::audioFileNotFoundError}}) {
        SCOPED_TRACE(c.name);
        try {
            AudioFile::openForWriting(c.path, c.format, c.rate, c.channels);
            ADD_FAILURE() << "opened";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }

    // The refused attempts used this same path, and it must still open for a valid format.
    auto file = AudioFile::openForWriting(path, CommonFormat::pcmFormatFloat32, 16000, 2);
    // The rate, channels and sample type match the file; only the interleaved layout differs, and
    // that is enough for the write to be refused.
    auto interleaved =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 2, true, 4, audio::channelRamp());
    EXPECT_THROW(file->write(*interleaved), DomainError);
    // A refused write must add no frames.
    EXPECT_EQ(file->length(), 0);
}

} // namespace
} // namespace quorvel::test
