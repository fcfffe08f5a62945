/*
 * Tests turning audio of varied rates, channel counts and sample formats into one channel of float
 * samples at a target rate. Buffers, arrays, WAV files and sample buffers are made here and
 * converted. Results are compared exactly where the arithmetic can be repeated, and by length or
 * level where a filter takes part. Two paths are told apart: three or more channels are mixed and
 * interpolated by the converter's own code, while one or two go through the platform's converter.
 * Log lines are caught by a sink that lives as long as a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "Murmelix/AudioConverter.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/NumberText.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/AudioFixture.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace {

namespace audio = platform::audio;
namespace fixture = quorvel::test::audio;
using audio::CommonFormat;
using murmelix::AudioConverter;
using murmelix::AudioConverterError;
using murmelix::AudioConverterErrorKind;
using platform::system::LogEntry;
using platform::system::LogType;
namespace UnifiedLog = platform::system::UnifiedLog;

audio::AudioFormat format(CommonFormat common, double rate, std::uint32_t channels,
                          bool interleaved = false) {
    auto made = audio::AudioFormat::make(common, rate, channels, interleaved);
    EXPECT_TRUE(made.has_value());
    return *made;
}

audio::AudioFormat monoFloat(double rate) { return format(CommonFormat::pcmFormatFloat32, rate, 1); }

// A float buffer whose sample of channel c at frame f is value(c, f).
std::shared_ptr<audio::PCMBuffer>
floatBuffer(const audio::AudioFormat& fmt, std::uint32_t frames,
            const std::function<float(std::uint32_t, std::uint32_t)>& value) {
    // The number given here is the room in the buffer; how many frames are valid is set apart from
    // it on the next line.
    auto buffer = audio::PCMBuffer::make(fmt, frames);
    buffer->setFrameLength(frames);
    // One pointer per channel, with stride() samples between frames. In an interleaved buffer of 3
    // channels, frame 2 of a channel lies 6 samples after its frame 0, so the loop works for both
    // layouts.
    float* const* channels = buffer->floatChannelData();
    for (std::uint32_t c = 0; c < fmt.channelCount(); ++c)
        for (std::uint32_t f = 0; f < frames; ++f) channels[c][f * buffer->stride()] = value(c, f);
    return buffer;
}

// Channels lie 0.1 apart and frames 0.01, so a swapped channel and a shifted frame give different
// errors. Channel 2 at frame 3 is 0.23.
float channelValue(std::uint32_t c, std::uint32_t f) {
    return 0.01f * static_cast<float>(f) + 0.1f * static_cast<float>(c);
}

// The manual path's mix of one frame: the channel sum times the single-precision reciprocal.
float mixOf(std::uint32_t channels, std::uint32_t f) {
    // The sums are compared for exact equality, so the channels must be added in this order and
    // multiplied by the reciprocal, not divided. For 3 channels at frame 1 this is (0.01 + 0.11 +
    // 0.21) / 3, about 0.11.
    float sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += channelValue(c, f);
    return sum * (1.0f / static_cast<float>(channels));
}

std::vector<float> sineSamples(double frequency, double rate, std::size_t count) {
    return fixture::samples(fixture::sine(frequency, rate), static_cast<std::int64_t>(count));
}

// RMS level in dB of the samples between the fractions `from` and `to` of their length (the
// filters' edges left out).
double rmsDb(const std::vector<float>& samples, double from = 0.1, double to = 0.9) {
    // Of 16000 samples the default fractions keep 1600 up to 14400. The range must hold at least
    // one sample, as the sum is divided by its length.
    const auto begin = static_cast<std::size_t>(static_cast<double>(samples.size()) * from);
    const auto end = static_cast<std::size_t>(static_cast<double>(samples.size()) * to);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // The tiny term keeps the logarithm finite: pure silence comes out as -300 dB.
    return 10 * std::log10(sum / static_cast<double>(end - begin) + 1e-30);
}

class AudioConverterTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Debug entries must be switched on to reach the sink. Any line that is then missing was
        // held back by the converter itself.
        UnifiedLog::setEnabled(LogType::debug, true);
        // The sink holds a pointer to this fixture and fills its lines, so TearDown has to take it
        // away before the fixture goes.
        UnifiedLog::setSink([this](const LogEntry& e) {
            if (e.category == "AudioConverter") lines.push_back(e);
        });
    }
    void TearDown() override {
        UnifiedLog::setSink({});
        PlatformTest::TearDown();
    }
    std::vector<LogEntry> lines;
};

// Makes a check for exact equality, without a tolerance. The expected samples move into the
// function, which outlives the caller's list.
std::function<void(const std::vector<float>&)> equals(std::vector<float> expected) {
    return
        [expected = std::move(expected)](const std::vector<float>& actual) { EXPECT_EQ(actual, expected); };
}

struct BufferCase {
    std::string name;
    // Deferred, so that the conversion runs inside the trace of its own case and may throw there.
    std::function<std::vector<float>()> run;
    std::function<void(const std::vector<float>&)> check; // none: `error` is expected
    std::string error;
};

TEST_F(AudioConverterTest, BuffersComeBackAtTheTargetRateInOneChannel) {
    const AudioConverter converter;
    // Asks for two channels although results have one, to show which channel or mix comes back.
    const AudioConverter stereoTarget(format(CommonFormat::pcmFormatFloat32, 16000, 2));

    std::vector<float> sixChannelExpected;
    // From 48 kHz to 16 kHz the step is 3, so 30 frames give 10 samples, taken from frames 0, 3,
    // ... 27. The manual path picks the frames as they are, with no filter between.
    for (std::uint32_t i = 0; i < 30 / 3; ++i) sixChannelExpected.push_back(mixOf(6, 3 * i));
    // 8 kHz to 16 kHz: positions 0, 0.5, ... 3.5; the last two take frame 3.
    std::vector<float> upsampledExpected;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Output i lies at position i / 2. For i = 3 that is 1.5, so frames 1 and 2 count half
        // each: 0.11 and 0.12 give 0.115. At i = 7 there is no frame 4 to mix with, and frame 3
        // stands alone.
        const std::uint32_t k = i / 2;
        if (k < 3 && i % 2 == 1)
            upsampledExpected.push_back(0.5f * mixOf(3, k) + mixOf(3, k + 1) * 0.5f);
        else
            upsampledExpected.push_back(mixOf(3, k));
    }
    std::vector<float> mixedExpected;
    for (std::uint32_t f = 0; f < 7; ++f) mixedExpected.push_back(mixOf(3, f));

    // The rows cover the exact copy, the manual path and the platform path. The empty array comes
    // with a rate of 0, which could not make a source format, so its empty result shows that it
    // returns before a format is made.
    const std::vector<BufferCase> cases = {
        {"target format: an exact copy",
         [&] { return converter.resampleBuffer(*floatBuffer(monoFloat(16000), 5, channelValue)); },
         equals({channelValue(0, 0), channelValue(0, 1), channelValue(0, 2), channelValue(0, 3),
                 channelValue(0, 4)}),
         {}},
        {"target format of no frames: empty",
         [&] { return converter.resampleBuffer(*floatBuffer(monoFloat(16000), 0, channelValue)); },
         equals({}),
         {}},
        {"6 channels at 48 kHz: the mean of every third frame",
         [&] {
             return converter.resampleBuffer(
                 *floatBuffer(format(CommonFormat::pcmFormatFloat32, 48000, 6), 30, channelValue));
         },
         equals(sixChannelExpected),
         {}},
        {"3 channels at 8 kHz, 4 frames: 8 interpolated samples",
         [&] {
             return converter.resampleBuffer(
                 *floatBuffer(format(CommonFormat::pcmFormatFloat32, 8000, 3), 4, channelValue));
         },
         equals(upsampledExpected),
         {}},
        {"3 interleaved channels at the target rate: mixed only",
         [&] {
             // Equal rates leave no interpolation to do, and the interleaved layout shows that the
             // mix steps over the samples by the stride.
             return converter.resampleBuffer(
                 *floatBuffer(format(CommonFormat::pcmFormatFloat32, 16000, 3, true), 7, channelValue));
         },
         equals(mixedExpected),
         {}},
        {"3 channels of 16-bit integers: no float data",
         [&] {
             // Three channels take the manual path, which mixes float samples and finds none here,
             // so it throws instead of returning nothing.
             return converter.resampleBuffer(
                 *audio::PCMBuffer::make(format(CommonFormat::pcmFormatInt16, 16000, 3), 8));
         },
         {},
         "Failed to create conversion buffer"},
        {"an empty array never reaches the platform",
         [&] { return converter.resample(std::vector<float>{}, 0); },
         equals({}),
         {}},
        {"an array at the target rate comes back unchanged",
         [&] {
             // With a single channel at the target's rate there is nothing to filter, so even
             // these two samples come back exactly.
             return converter.resample(std::vector<float>{0.5f, -0.25f}, 16000);
         },
         equals({0.5f, -0.25f}),
         {}},
        {"two-channel target, manual path: still the mix",
         [&] {
             // The manual path mixes to one channel whatever the target asks for, so the expected
             // samples are those of the one-channel target.
             return stereoTarget.resampleBuffer(
                 *floatBuffer(format(CommonFormat::pcmFormatFloat32, 8000, 3), 4, channelValue));
         },
         equals(upsampledExpected),
         {}},
        {"two-channel target, platform path: the first converted channel",
         [&] {
             // The channels hold different constants so that the result tells its source: the
             // first channel gives 0.5, a mix would give 0.125.
             return stereoTarget.resampleBuffer(
                 *floatBuffer(format(CommonFormat::pcmFormatFloat32, 8000, 2), 800,
                              [](std::uint32_t c, std::uint32_t) { return c == 0 ? 0.5f : -0.25f; }));
         },
         [](const std::vector<float>& out) {
             // 800 frames at twice the rate make 1600. The check on the length also guards the
             // indexing below, which goes up to 1399.
             ASSERT_NEAR(static_cast<double>(out.size()), 1600, 1);
             // The first 200 samples and the last 200 or so are left out, as the filter has not
             // settled at the edges of a constant signal.
             for (std::size_t i = 200; i < 1400; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-3) << i;
         },
         {}},
        {"16-bit target, platform path: no float data to return",
         [&] {
             // Two channels take the platform path, which converts to integers. The result is then
             // empty, where missing float data in the input above was an error.
             return AudioConverter(format(CommonFormat::pcmFormatInt16, 16000, 1))
                 .resampleBuffer(
                     *floatBuffer(format(CommonFormat::pcmFormatFloat32, 8000, 2), 800, channelValue));
         },
         equals({}),
         {}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a check must throw; its text is compared in the catch.
        if (c.check) {
            c.check(c.run());
            continue;
        }
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const AudioConverterError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
    }
}

// At 16 kHz the highest frequency that can be held is 8 kHz. A tone at 7 kHz lies below it and
// must keep its level; one at 9 kHz lies above and must go, or it would fold back to 16 - 9 = 7
// kHz.
TEST_F(AudioConverterTest, ResamplingKeepsThePassbandAndRemovesWhatLiesAboveTheNewNyquist) {
    const AudioConverter converter;
    const std::vector<float> kept = fixture::samples(fixture::sine(7000, 48000), 48000);
    const std::vector<float> removed = fixture::samples(fixture::sine(9000, 48000), 48000);
    EXPECT_NEAR(fixture::levelDb(converter.resample(kept, 48000), 16000, 7000),
                fixture::levelDb(kept, 48000, 7000), 0.1);
    // Whatever is left of 9 kHz, at its alias or anywhere else.
    const std::vector<float> out = converter.resample(removed, 48000);
    // 80 dB down means a ten-thousandth of the amplitude. The level is taken over the middle of
    // the signal, since the edges hold what the filter leaves when the tone starts and stops.
    EXPECT_LE(rmsDb(out), rmsDb(removed) - 80);
    // Looks at 7 kHz in the output, which is where the 9 kHz tone would turn up, and compares it
    // with the tone's level in the input.
    EXPECT_LE(fixture::levelDb(out, 16000, 7000), fixture::levelDb(removed, 48000, 9000) - 80);
}

// When the input ends, the platform's converter still holds frames back, and they have to be drawn
// out. Stopping early would make the result shorter than its rate allows.
TEST_F(AudioConverterTest, TheDrainDeliversEveryOutputFrame) {
    const AudioConverter converter;
    struct Case {
        double inputRate;
        std::size_t frames;
        std::uint32_t channels;
    };
    // The lengths are uneven on purpose, so that the ratio does not come out whole. The last case
    // is just 10 frames long, where losing the held-back frames would take a large part of the
    // result.
    for (const Case& c : std::vector<Case>{
             {48000, 48001, 1}, {44100, 95107, 2}, {8000, 1234, 1}, {22050, 4097, 2}, {16000, 10, 2}}) {
        SCOPED_TRACE(std::to_string(c.inputRate) + " Hz, " + std::to_string(c.frames) + " frames, " +
                     std::to_string(c.channels) + " channels");
        auto input = floatBuffer(format(CommonFormat::pcmFormatFloat32, c.inputRate, c.channels),
                                 static_cast<std::uint32_t>(c.frames), [](std::uint32_t, std::uint32_t f) {
                                     return std::sin(0.01f * static_cast<float>(f));
                                 });
        // Rounds up, since a started output frame counts: 48001 frames at 48 kHz make 16000.33, so
        // 16001. The check leaves one frame of room either way.
        const double expected = std::ceil(static_cast<double>(c.frames) * 16000 / c.inputRate);
        EXPECT_NEAR(static_cast<double>(converter.resampleBuffer(*input).size()), expected, 1);
    }
}

TEST_F(AudioConverterTest, ConversionsWithDebugOnWriteOneSummaryLine) {
    const AudioConverter quiet;
    // No target given means the default of 16 kHz in one channel, as the logged text below shows.
    const AudioConverter debug(std::nullopt, true);
    auto sixChannels = floatBuffer(format(CommonFormat::pcmFormatFloat32, 48000, 6), 300, channelValue);
    auto threeAtTarget = floatBuffer(format(CommonFormat::pcmFormatFloat32, 16000, 3), 30, channelValue);
    const std::vector<float> oneSecond = sineSamples(440, 48000, 48000);

    // The quiet converter does the same work first. With debug entries reaching the sink, the lack
    // of lines comes from its own flag.
    quiet.resampleBuffer(*sixChannels);
    quiet.resample(oneSecond, 48000);
    debug.resampleBuffer(*threeAtTarget); // mixed only: nothing to report
    EXPECT_TRUE(lines.empty());

    debug.resampleBuffer(*sixChannels);
    // The count is taken from the result, because the length may be one frame off and the logged
    // ratio is worked out from it: about 16000 / 48000.
    const std::size_t count = debug.resample(oneSecond, 48000).size();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, LogType::debug);
    // The manual path reports channels and rates, while the platform path reports sample counts
    // and the ratio.
    EXPECT_EQ(lines[0].message, "Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz");
    EXPECT_EQ(lines[1].type, LogType::debug);
    EXPECT_EQ(lines[1].message,
              "Audio conversion: 48000 samples \u2192 " + std::to_string(count) +
                  " samples, ratio: " + platform::foundation::describe(static_cast<double>(count) / 48000));
}

TEST_F(AudioConverterTest, FilesAreReadInChunksOfAboutOneSecond) {
    // A chunk is one second of frames, but not fewer than 4096: 4000 is raised to 4096. A fraction
    // is cut off, not rounded, so 44100.9 gives 44100.
    EXPECT_EQ(AudioConverter::fileChunkFrames(8000), 8000u);
    EXPECT_EQ(AudioConverter::fileChunkFrames(4000), 4096u);
    EXPECT_EQ(AudioConverter::fileChunkFrames(44100.9), 44100u);

    // At the file's own rate every chunk's samples come through unchanged and in order, the last
    // chunk being a short one.
    quorvel::test::TemporaryFolder folder;
    for (double rate : {8000.0, 4000.0}) {
        SCOPED_TRACE(rate);
        const auto path = folder.path() / "chunks.wav";
        // Two and a half seconds make the last chunk short at both rates: 20000 frames are read as
        // 8000, 8000 and 4000, and 10000 as 4096, 4096 and 1808.
        const auto frames = static_cast<std::int64_t>(rate * 2.5);
        fixture::writeWav(path, rate, 1, frames, fixture::channelRamp(), CommonFormat::pcmFormatFloat32);
        // The file holds floats and keeps its rate, so exact equality is fair, and a chunk lost,
        // repeated or out of order shows in the ramp.
        EXPECT_EQ(AudioConverter(rate).resampleAudioFile(path.string()),
                  fixture::samples(fixture::channelRamp(), frames));
        // The same file at the default target: 40000 samples, whichever rate it was written at.
        EXPECT_NEAR(static_cast<double>(AudioConverter().resampleAudioFile(path.string()).size()),
                    16000 * 2.5, 1);
    }
}

TEST_F(AudioConverterTest, FilesOfSeveralChannelsAreMixedAndResampled) {
    quorvel::test::TemporaryFolder folder;
    const auto path = folder.path() / "stereo.wav";
    // The right channel is silent, so taking the left channel alone would give 0.4 instead of the
    // mean's 0.2, a difference of 6 dB.
    const auto toneOnTheLeft = [](std::int64_t f, std::uint32_t c) {
        return c == 0 ? static_cast<float>(
                            0.4 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(f) / 44100))
                      : 0.0f;
    };
    fixture::writeWav(path, 44100, 2, 44100, toneOnTheLeft, CommonFormat::pcmFormatFloat32);
    const std::vector<float> out =
        AudioConverter().resampleAudioFile(platform::foundation::URL::fileURL(path));
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 1);
    // The mean of the two channels: the tone at half its level.
    EXPECT_NEAR(fixture::levelDb(out, 16000, 1000), 20 * std::log10(0.4 / 2), 0.1);
}

// A well-formed file with no frames is no error and gives an empty result. A damaged one must fail
// with the error the audio layer itself raises for it, reworded.
TEST_F(AudioConverterTest, AnEmptyFileGivesNoSamplesAndABrokenOneItsOwnError) {
    quorvel::test::TemporaryFolder folder;
    const auto empty = folder.path() / "empty.wav";
    fixture::writeEmptyWav(empty, 16000, 1);
    EXPECT_TRUE(AudioConverter().resampleAudioFile(empty.string()).empty());

    const auto corrupt = folder.path() / "corrupt.wav";
    fixture::writeCorruptFile(corrupt);
    // The audio layer's own error for the same file, kept as the measure for the converter's, so
    // that the test need not spell out its domain and code.
    std::optional<platform::foundation::DomainError> direct;
    try {
        audio::AudioFile::openForReading(corrupt);
    } catch (const platform::foundation::DomainError& e) {
        direct = e;
    }
    ASSERT_TRUE(direct.has_value());
    const auto missing = folder.path() / "missing.wav";
    // One conversion by path text and one by URL: both ways of naming the file must end in the
    // same error.
    for (const auto& convert : std::vector<std::function<void()>>{
             [&] { AudioConverter().resampleAudioFile(corrupt.string()); },
             [&] { AudioConverter().resampleAudioFile(platform::foundation::URL::fileURL(corrupt)); }}) {
        try {
            convert();
            ADD_FAILURE() << "no error";
        } catch (const platform::foundation::DomainError& e) {
            // The platform's domain and code are kept; the description is said in words.
            EXPECT_EQ(e.domain(), direct->domain());
            EXPECT_EQ(e.code(), direct->code());
            EXPECT_EQ(e.localizedDescription(),
                      "The file \u201ccorrupt.wav\u201d couldn\u2019t be opened because "
                      "it isn\u2019t an audio file in a format that can be read.");
        }
    }
    // A missing file has a code of its own and is not taken for a damaged one.
    try {
        AudioConverter().resampleAudioFile(missing.string());
        ADD_FAILURE() << "no error";
    } catch (const platform::foundation::DomainError& e) {
        EXPECT_EQ(e.code(), audio::audioFileNotFoundError);
    }
}

// What a person reads when a file cannot be converted: the file's name and what is wrong with it,
// never the audio framework's domain or a numeric code; callers still have both, and the path.
TEST_F(AudioConverterTest, AFileErrorNamesTheFileAndSaysWhatIsWrongInWords) {
    quorvel::test::TemporaryFolder folder;
    std::ofstream(folder.path() / "notes.txt") << "plain text, not audio";
    // A folder with an audio file's extension, so that the name alone gives nothing away.
    std::filesystem::create_directories(folder.path() / "folder.wav");
    fixture::writeCorruptFile(folder.path() / "corrupt.wav");
    struct Row {
        const char* name;
        int code;
        std::string description;
    };
    // Starts with the closing quote, as the opening quote and the name stand in the rows.
    const std::string opened = "\u201d couldn\u2019t be opened because ";
    // The text file and the folder share a code but not a description, so the words can't be
    // derived from the code alone.
    const Row rows[] = {
        {"notes.txt", audio::audioFileUnsupportedFileTypeError,
         "The file \u201cnotes.txt" + opened + "it isn\u2019t an audio file in a format that can be read."},
        {"missing.wav", audio::audioFileNotFoundError,
         "The file \u201cmissing.wav" + opened + "there is no such file."},
        {"folder.wav", audio::audioFileUnsupportedFileTypeError,
         "The file \u201cfolder.wav" + opened + "it is a folder, not an audio file."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = folder.path() / row.name;
        // Opening a file directly and converting it must report the same error.
        for (const auto& convert :
             std::vector<std::function<void()>>{[&] { AudioConverter().resampleAudioFile(path.string()); },
                                                [&] { AudioConverter::openAudioFile(path); }}) {
            try {
                convert();
                ADD_FAILURE() << "no error";
            } catch (const platform::foundation::DomainError& e) {
                EXPECT_EQ(e.domain(), audio::audioFileErrorDomain);
                EXPECT_EQ(e.code(), row.code);
                // The message names the file alone; the full path travels in the user info.
                EXPECT_EQ(
                    e.userInfo().value(std::string(platform::foundation::DomainError::filePathErrorKey), ""),
                    path.string());
                EXPECT_EQ(e.localizedDescription(), row.description);
            }
        }
    }
}

// A sample buffer is first copied into a PCM buffer and then converted. The copy is checked for
// itself, and then the result against converting the source directly.
TEST_F(AudioConverterTest, SampleBuffersAreCopiedOutAndConverted) {
    const AudioConverter converter;
    auto stereo = floatBuffer(format(CommonFormat::pcmFormatFloat32, 48000, 2, true), 4800,
                              [](std::uint32_t c, std::uint32_t f) {
                                  return c == 0 ? std::sin(0.05f * static_cast<float>(f)) : 0.0f;
                              });
    const audio::SampleBuffer sample = audio::SampleBuffer::fromPCM(*stereo);
    auto copy = converter.extractAVAudioPCMBuffer(sample);
    EXPECT_EQ(copy->format(), stereo->format());
    ASSERT_EQ(copy->frameLength(), 4800u);
    // The buffer is interleaved with two channels, so index 2 * 100 is the left channel at frame
    // 100.
    EXPECT_EQ(copy->floatChannelData()[0][2 * 100], stereo->floatChannelData()[0][2 * 100]);
    // Both calls run the same steps on equal samples, so the results are compared exactly.
    EXPECT_EQ(converter.resampleSampleBuffer(sample), converter.resampleBuffer(*stereo));

    // Already in the target format, a sample buffer still goes through the converter.
    auto mono = floatBuffer(monoFloat(16000), 1600, [](std::uint32_t, std::uint32_t f) {
        return std::sin(0.05f * static_cast<float>(f));
    });
    // Unlike resampleBuffer, which returns an exact copy for this format, this way filters the
    // samples. That is why the length may be one off and the values are compared with a tolerance,
    // away from the edges.
    const std::vector<float> converted = converter.resampleSampleBuffer(audio::SampleBuffer::fromPCM(*mono));
    // Stops when the length is wrong, since the loop reads up to index 1499.
    ASSERT_NEAR(static_cast<double>(converted.size()), 1600, 1);
    for (std::size_t i = 100; i < 1500; ++i)
        ASSERT_NEAR(converted[i], mono->floatChannelData()[0][i], 1e-3) << i;
}

// Damages one part of a good sample buffer at a time. A new one is made from the same PCM buffer
// for each case, so that no damage carries over to the next.
TEST_F(AudioConverterTest, SampleBufferFailuresSayWhatWentWrong) {
    const AudioConverter converter;
    auto mono = floatBuffer(monoFloat(16000), 160, channelValue);

    audio::SampleBuffer noDescription = audio::SampleBuffer::fromPCM(*mono);
    noDescription.formatDescription.reset();
    auto missing =
        quorvel::test::thrown<AudioConverterError>([&] { converter.resampleSampleBuffer(noDescription); });
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind(), AudioConverterErrorKind::sampleBufferFormatMissing);
    EXPECT_EQ(missing->description(), "Sample buffer is missing a valid audio format description.");

    audio::SampleBuffer noStream = audio::SampleBuffer::fromPCM(*mono);
    // The description is there but says nothing about the stream, which counts the same as having
    // no description.
    noStream.formatDescription->streamDescription.reset();
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([&] {
                  converter.extractAVAudioPCMBuffer(noStream);
              })->kind(),
              AudioConverterErrorKind::sampleBufferFormatMissing);

    // The stream is described, but as something other than PCM. This fails while the source format
    // is made and has its own text, apart from a missing description.
    audio::SampleBuffer notPCM = audio::SampleBuffer::fromPCM(*mono);
    notPCM.formatDescription->streamDescription->formatID = 0x61616320; // 'aac '
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([&] {
                  converter.extractAVAudioPCMBuffer(notPCM);
              })->description(),
              "Failed to create a source audio format description for CMSampleBuffer.");

    audio::SampleBuffer truncated = audio::SampleBuffer::fromPCM(*mono);
    // Half of the bytes go, while the buffer still claims 160 frames: 320 bytes are left of the
    // 640 that the copy needs.
    truncated.data.resize(truncated.data.size() / 2);
    auto copyFailed =
        quorvel::test::thrown<AudioConverterError>([&] { converter.resampleSampleBuffer(truncated); });
    ASSERT_TRUE(copyFailed.has_value());
    EXPECT_EQ(copyFailed->kind(), AudioConverterErrorKind::sampleBufferCopyFailed);
    // The number itself is not fixed here, just that it is not 0; the text must then carry the
    // same number.
    EXPECT_NE(copyFailed->status(), 0);
    EXPECT_EQ(copyFailed->description(), "Failed to copy samples from CMSampleBuffer (status: " +
                                             std::to_string(copyFailed->status()) + ")");
    // A negative status keeps its sign in the text.
    EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-12737).description(),
              "Failed to copy samples from CMSampleBuffer (status: -12737)");
}

TEST_F(AudioConverterTest, ConversionFailedNamesItsCauseOrSaysUnknown) {
    EXPECT_EQ(AudioConverterError::conversionFailed(std::nullopt).description(),
              "Audio conversion failed: Unknown error");
    // The cause's own description goes into the message, and the cause stays available to callers
    // with its code.
    const auto cause = platform::foundation::DomainError::withDescription("test", 7, "the resampler gave up");
    const AudioConverterError withCause = AudioConverterError::conversionFailed(cause);
    EXPECT_EQ(withCause.description(), "Audio conversion failed: the resampler gave up");
    ASSERT_TRUE(withCause.underlying().has_value());
    EXPECT_EQ(withCause.underlying()->code(), 7);
}

TEST_F(AudioConverterTest, CountsThe32BitFrameCountsCannotHoldFailInsteadOfWrapping) {
    const AudioConverter converter;
    // 1000 samples at 1 Hz are 10^10 samples at 10 MHz.
    const std::vector<float> samples(1000, 0.25f);
    // A 32-bit count ends at 4,294,967,295. Wrapped, 10^10 would become 1,410,065,408, a
    // believable length for a wrong result, so the call has to fail before it makes the buffer.
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([&] {
                  converter.resampleWithAVAudio(samples, 1, 1e7);
              })->kind(),
              AudioConverterErrorKind::failedToCreateBuffer);
    // The same length over the manual path, which three channels take, so its own count is tested
    // too.
    auto threeChannels = floatBuffer(format(CommonFormat::pcmFormatFloat32, 1, 3), 1000, channelValue);
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([&] {
                  AudioConverter(1e7).resampleBuffer(*threeChannels);
              })->kind(),
              AudioConverterErrorKind::failedToCreateBuffer);

    // An array of more samples than a frame count holds, mapped without memory behind it.
    const std::size_t count = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 2;
    // Takes about 16 GiB of address space but asks for no memory to back it; the pages would read
    // as zeros if touched. Where even the space can't be had, the test is skipped.
    void* mapped =
        ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) GTEST_SKIP() << "no room to map the array";
    // The span does not own the mapping, which has to stay until the call is over and is released
    // by hand below.
    const std::span<const float> huge(static_cast<const float*>(mapped), count);
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([&] { converter.resample(huge, 48000); })->kind(),
              AudioConverterErrorKind::failedToCreateBuffer);
    ::munmap(mapped, count * sizeof(float));
}

TEST_F(AudioConverterTest, TargetsAreBuiltFromARateOrAFormat) {
    // The default target is 16 kHz, one channel, 32-bit floats, not interleaved.
    EXPECT_EQ(AudioConverter().targetFormat(), monoFloat(16000));
    EXPECT_EQ(AudioConverter(24000.0).targetFormat(), monoFloat(24000));
    EXPECT_FALSE(AudioConverter().debug());
    // A rate of 0 can't make a format and is refused when the converter is built, before any audio
    // is given. The kind speaks of the source format although it is the target that fails.
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([] { AudioConverter(0.0); })->kind(),
              AudioConverterErrorKind::failedToCreateSourceFormat);
    EXPECT_EQ(quorvel::test::thrown<AudioConverterError>([] {
                  // The array needs a sample in it: an empty one returns before its rate is looked
                  // at.
                  AudioConverter().resample(std::vector<float>{1.0f}, -5);
              })->kind(),
              AudioConverterErrorKind::failedToCreateSourceFormat);
}

} // namespace
