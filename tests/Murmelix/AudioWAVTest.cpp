/*
 * Checks the encoding of float samples as a 16-bit mono PCM WAV file in memory. Small readers pick
 * header fields and samples out of the bytes, and a table of cases compares them with exact
 * values, covering peak scaling, truncation and non-finite samples. Further tests cover rates and
 * sample counts that the 32-bit header fields cannot hold, and a round trip through the platform's
 * file reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "Murmelix/AudioWAV.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace audio_wav_test {
namespace {

using murmelix::AudioWAVError;
using murmelix::AudioWAVErrorKind;
namespace AudioWAV = murmelix::AudioWAV;
namespace audio = platform::audio;
using Bytes = std::vector<std::uint8_t>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// WAV numbers are little-endian, lowest byte first. Each byte is widened before the shift, since a
// plain int could overflow at 24 bits. Nothing checks the range, so the caller must make sure four
// bytes exist at this position.
std::uint32_t u32At(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

std::uint16_t u16At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string tagAt(const Bytes& bytes, std::size_t at) {
    return std::string(bytes.begin() + at, bytes.begin() + at + 4);
}

std::vector<std::int16_t> pcmOf(const Bytes& bytes) {
    std::vector<std::int16_t> pcm;
    // Samples follow the 44-byte header, two bytes each. Testing the second byte of the pair keeps
    // an odd byte at the end from being read past.
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2)
        pcm.push_back(static_cast<std::int16_t>(u16At(bytes, at)));
    return pcm;
}

struct WavCase {
    std::string name;
    std::vector<float> samples;
    double sampleRate;
    std::vector<std::int16_t> pcm;
    // For n samples the data size is 2n and the RIFF size 36 + 2n, the whole file without its
    // first eight bytes. Three samples give 6 and 42.
    std::uint32_t riffSize;
    std::uint32_t dataSize;
    std::uint32_t rateField;
    std::uint32_t byteRate;
};

// GoogleTest finds this through the namespace of the type, so it must stay beside it. Failures
// then show the name instead of raw bytes.
void PrintTo(const WavCase& c, std::ostream* os) { *os << c.name; }

class AudioWAVCases : public ::testing::TestWithParam<WavCase> {};

TEST_P(AudioWAVCases, HeaderAndSamples) {
    const WavCase& c = GetParam();
    const Bytes bytes = AudioWAV::data(c.samples, c.sampleRate);
    // Must stop the test on failure, because the field reads below do not check their positions.
    ASSERT_EQ(bytes.size(), 44 + 2 * c.samples.size());
    EXPECT_EQ(tagAt(bytes, 0), "RIFF");
    EXPECT_EQ(u32At(bytes, 4), c.riffSize);
    EXPECT_EQ(tagAt(bytes, 8), "WAVE");
    EXPECT_EQ(tagAt(bytes, 12), "fmt ");
    EXPECT_EQ(u32At(bytes, 16), 16u);
    EXPECT_EQ(u16At(bytes, 20), 1u);
    EXPECT_EQ(u16At(bytes, 22), 1u);
    EXPECT_EQ(u32At(bytes, 24), c.rateField);
    EXPECT_EQ(u32At(bytes, 28), c.byteRate);
    EXPECT_EQ(u16At(bytes, 32), 2u);
    EXPECT_EQ(u16At(bytes, 34), 16u);
    EXPECT_EQ(tagAt(bytes, 36), "data");
    EXPECT_EQ(u32At(bytes, 40), c.dataSize);
    EXPECT_EQ(pcmOf(bytes), c.pcm);
}

// Samples are scaled so that the largest finite magnitude becomes 32767, then cut toward zero.
// With a peak of 0.5, 0.25 gives 16383.5 and is stored as 16383. If the peak is 0 there is nothing
// to divide by, and zeros are written. The byte rate is doubled before truncation: 22050.7 * 2 =
// 44101.4 gives 44101, not 44100.
INSTANTIATE_TEST_SUITE_P(
    AudioWAV, AudioWAVCases,
    ::testing::Values(
        WavCase{"no samples", {}, 24000, {}, 36, 0, 24000, 48000},
        WavCase{"quiet audio is raised to full scale",
                {0.25f, -0.5f, 0.1f},
                24000,
                {16383, -32767, 6553},
                42,
                6,
                24000,
                48000},
        WavCase{"loud audio is brought down to full scale",
                {2.0f, -4.0f, 1.0f},
                24000,
                {16383, -32767, 8191},
                42,
                6,
                24000,
                48000},
        WavCase{"zeros are written unscaled",
                {0.0f, 0.0f, -0.0f, 0.0f},
                16000,
                {0, 0, 0, 0},
                44,
                8,
                16000,
                32000},
        WavCase{"a fractional rate is truncated", {0.5f}, 22050.7, {32767}, 38, 2, 22050, 44101},
        WavCase{
            "the largest rate that fits", {-1.0f}, 2147483647.5, {-32767}, 38, 2, 2147483647u, 4294967295u},
        WavCase{
            "NaN counts as silence", {nan, 0.25f, -0.125f}, 24000, {0, 32767, -16383}, 42, 6, 24000, 48000},
        WavCase{"infinities count as silence",
                {inf, -0.5f, -inf, 0.25f},
                24000,
                {0, -32767, 0, 16383},
                44,
                8,
                24000,
                48000},
        WavCase{"only NaN is silence", {nan, -nan}, 24000, {0, 0}, 40, 4, 24000, 48000}),
    quorvel::test::NamedCase());

TEST(AudioWAV, RatesTheHeaderCannotHoldAreRefused) {
    // The byte rate, twice the sample rate, must fit in 32 bits too. So 4294967295 is refused
    // although the rate field could hold it, and 2147483648 is the first whole rate whose double
    // is too large. Even -0.5 is refused, though truncation would make it 0.
    for (double rate :
         {-1.0, -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 4294967296.0, 4294967295.0, 2147483648.0}) {
        SCOPED_TRACE(rate);
        const auto error =
            quorvel::test::thrown<AudioWAVError>([&] { AudioWAV::data(std::vector<float>{0.5f}, rate); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), AudioWAVErrorKind::invalidSampleRate);
    }
    EXPECT_EQ(AudioWAVError::invalidSampleRate(-1).description(),
              "Sample rate not representable in a WAV file: -1 Hz");
}

TEST(AudioWAV, MoreSamplesThanTheSizeFieldsHoldAreRefused) {
    // An array one sample over the limit, mapped without memory behind it: it must be refused unread.
    const std::size_t count = AudioWAV::maxSampleCount + 1;
    void* mapped =
        ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A system that will not reserve about 8.6 GB of address space skips the test instead of
    // failing it.
    if (mapped == MAP_FAILED) GTEST_SKIP() << "no room to map the array";
    const std::span<const float> huge(static_cast<const float*>(mapped), count);
    const auto error = quorvel::test::thrown<AudioWAVError>([&] { AudioWAV::data(huge, 24000); });
    ::munmap(mapped, count * sizeof(float));
    // Checked after the unmapping, so a failed assertion does not leave the mapping behind.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioWAVErrorKind::tooManySamples);
    EXPECT_EQ(error->description(), "Too many samples for a WAV file: 2147483630 (at most 2147483629)");
}

TEST(AudioWAV, TheBytesReadBackAsAWavFile) {
    quorvel::test::TemporaryFolder folder;
    const auto path = folder.path() / "speech.wav";
    const Bytes bytes = AudioWAV::data(std::vector<float>{0.25f, -0.5f, 0.1f}, 24000);
    // The temporary stream closes at the end of this statement, so the bytes are on file before it
    // is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const auto file = audio::AudioFile::openForReading(path);
    EXPECT_EQ(file->fileFormat().commonFormat(), audio::CommonFormat::pcmFormatInt16);
    EXPECT_EQ(file->fileFormat().sampleRate(), 24000);
    EXPECT_EQ(file->fileFormat().channelCount(), 1u);
    ASSERT_EQ(file->length(), 3);
    // Room for 8 frames, more than the file has, so a frame length of 3 shows that reading stopped
    // at the end.
    auto buffer = audio::PCMBuffer::make(file->processingFormat(), 8);
    ASSERT_TRUE(buffer);
    file->read(*buffer);
    ASSERT_EQ(buffer->frameLength(), 3u);
    const float* read = buffer->floatChannelData()[0];
    // The reader divides by 32768 while the writer scales to 32767, so the peak of -0.5 comes back
    // just short of -1. Such quotients are exact in a float, which allows comparing for equality.
    EXPECT_EQ(read[0], 16383.0f / 32768.0f);
    EXPECT_EQ(read[1], -32767.0f / 32768.0f);
    EXPECT_EQ(read[2], 6553.0f / 32768.0f);
}

} // namespace
} // namespace audio_wav_test
