/*
 * Drives the audio converter the way a caller does: an input block supplies buffers on request,
 * and convert() is called again and again until it reports the end of the stream. The helpers
 * build formats, hand over one buffer and collect the output by channel, so most tests compare
 * whole streams instead of single calls. Covered are filter quality, frame counts, channel mixing,
 * sample formats, input that pauses, error reports and refused conversions. A converter that has
 * reached the end of its stream must be reset before it is used again.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/Converter.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"

namespace quorvel::test {
namespace {

namespace pa = platform::audio;
using pa::AudioFormat;
using pa::CommonFormat;
using pa::Converter;
using pa::ConverterInputStatus;
using pa::ConverterOutputStatus;
using pa::PCMBuffer;
using pa::SampleRateConverterAlgorithm;
using platform::foundation::DomainError;

// Dereferences the result of make() unchecked, so it is only for formats that AudioFormat accepts.
// It may still build formats that Converter refuses, which the last test relies on.
AudioFormat pcmFormat(CommonFormat common, double rate, std::uint32_t channels, bool interleaved = false) {
    return *AudioFormat::make(common, rate, channels, interleaved);
}

AudioFormat monoFloat(double rate) { return pcmFormat(CommonFormat::pcmFormatFloat32, rate, 1); }

// Hands the whole buffer over once, then ends the stream.
pa::ConverterInputBlock handOverOnce(std::shared_ptr<PCMBuffer> buffer) {
    // The flag lives on the heap and is shared by all copies of the block, so a copied block
    // cannot hand the buffer over a second time. Each call of handOverOnce makes a new flag, and
    // so a new stream.
    auto given = std::make_shared<bool>(false);
    return [buffer, given](std::uint32_t, ConverterInputStatus& status) -> std::shared_ptr<PCMBuffer> {
        if (*given) {
            status = ConverterInputStatus::endOfStream;
            return nullptr;
        }
        *given = true;
        status = ConverterInputStatus::haveData;
        return buffer;
    };
}

// Converts until the end of the stream into buffers of `capacity` frames, channel by channel.
std::vector<std::vector<float>> convertToEnd(Converter& converter, const pa::ConverterInputBlock& input,
                                             std::uint32_t capacity) {
    std::vector<std::vector<float>> out(converter.outputFormat().channelCount());
    auto buffer = PCMBuffer::make(converter.outputFormat(), capacity);
    // The bound turns a converter that never reports the end into a short result instead of a test
    // that hangs.
    for (int round = 0; round < 100000; ++round) {
        std::optional<DomainError> error;
        const auto status = converter.convert(*buffer, error, input);
        EXPECT_NE(status, ConverterOutputStatus::error) << (error ? error->what() : "");
        if (status == ConverterOutputStatus::error) break;
        // Frames are collected before the end of the stream is checked, because the call that ends
        // the stream can still deliver some. Leaving the loop first would lose that tail.
        for (std::uint32_t c = 0; c < out.size(); ++c) {
            const auto samples = audio::channelSamples(*buffer, c);
            out[c].insert(out[c].end(), samples.begin(), samples.end());
        }
        if (status == ConverterOutputStatus::endOfStream) break;
    }
    return out;
}

// The converter is used at once, so the two formats must be convertible. Algorithm and quality are
// set before the first convert() call.
std::unique_ptr<Converter> masteringConverter(const AudioFormat& in, const AudioFormat& out) {
    auto converter = Converter::make(in, out);
    converter->setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(pa::audioQualityMax);
    return converter;
}

// The middle of a conversion, clear of the filter's start and end.
std::vector<float> clearOfEdges(const std::vector<float>& samples) {
    // Drops a tenth at each end: 16000 samples lose 1600 on both sides and leave 12800. Near the
    // ends the filter has only part of its input, which would spoil a level measurement.
    const std::size_t edge = samples.size() / 10;
    return {samples.begin() + static_cast<long>(edge), samples.end() - static_cast<long>(edge)};
}

TEST(AudioConverterPlatformTest, HighQualityKeepsThePassbandAndRemovesWhatWouldAlias) {
    const double in = 48000, out = 16000;
    const auto pass =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, in, 1, false, 48000, audio::sine(7000, in));
    const auto alias =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, in, 1, false, 48000, audio::sine(9000, in));
    // Measured on the generated sine itself, so the converter is judged against its real input and
    // not against an assumed level.
    const double inputLevel = audio::levelDb(audio::samples(audio::sine(7000, in), 48000), in, 7000);

    auto converter = masteringConverter(monoFloat(in), monoFloat(out));
    const auto kept = clearOfEdges(convertToEnd(*converter, handOverOnce(pass), 16000)[0]);
    EXPECT_NEAR(audio::levelDb(kept, out, 7000), inputLevel, 0.1);

    // Without the reset the converter would stay at the end of the first stream and give no frames
    // for the second tone.
    converter->reset();
    const auto removed = clearOfEdges(convertToEnd(*converter, handOverOnce(alias), 16000)[0]);
    // 9 kHz folds onto 7 kHz at the new rate.
    EXPECT_LT(audio::levelDb(removed, out, 7000), inputLevel - 80);
}

// One row of the count test: a stream of `frames` frames is converted to mono and read through
// output buffers of `capacity` frames. `high` picks the mastering filter, otherwise the converter
// keeps its defaults.
struct ConverterCountCase {
    std::string name;
    double inRate;
    double outRate;
    std::uint32_t channels;
    std::uint32_t frames;
    bool high;
    std::uint32_t capacity;
};

class ConverterCounts : public ::testing::TestWithParam<ConverterCountCase> {};

// Over all the calls, F input frames give ceil(F * out / in) frames, give or take one, whatever the
// output buffers hold and whichever filter.
TEST_P(ConverterCounts, DeliverTheWholeStreamAfterTheDrain) {
    const auto& c = GetParam();
    const auto input = audio::makeBuffer(CommonFormat::pcmFormatFloat32, c.inRate, c.channels, false,
                                         c.frames, audio::sine(440, c.inRate));
    auto converter = c.high ? masteringConverter(input->format(), monoFloat(c.outRate))
                            : Converter::make(input->format(), monoFloat(c.outRate));
    ASSERT_TRUE(converter);
    const auto out = convertToEnd(*converter, handOverOnce(input), c.capacity);
    // For 44101 frames from 44.1 to 16 kHz this is ceil(16000.36) = 16001. With a capacity of 5945
    // that is two full buffers and a third of 4111, so the total holds only if nothing is lost
    // between calls.
    const double expected = std::ceil(static_cast<double>(c.frames) * c.outRate / c.inRate);
    EXPECT_NEAR(static_cast<double>(out[0].size()), expected, 1.0);

    // The converter stays at the end of its stream until reset.
    auto buffer = PCMBuffer::make(converter->outputFormat(), 10);
    std::optional<DomainError> error;
    // The block passed here is new and does have data, so the end of the stream must come from the
    // converter's own state, and the output buffer must be left empty.
    EXPECT_EQ(converter->convert(*buffer, error, handOverOnce(input)), ConverterOutputStatus::endOfStream);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

// The rows vary one difficulty at a time: long streams, a stereo mixdown, an input of only 4
// frames, raising the rate, and capacities that do or do not divide the output. For example, 22050
// frames become 48000, read 100 at a time.
INSTANTIATE_TEST_SUITE_P(
    Rates, ConverterCounts,
    ::testing::Values(
        ConverterCountCase{"48 kHz to 16 kHz high quality", 48000, 16000, 1, 48000, true, 16000},
        ConverterCountCase{"48 kHz to 16 kHz standard", 48000, 16000, 1, 48000, false, 16000},
        ConverterCountCase{"44.1 kHz stereo 10 s high quality", 44100, 16000, 2, 441000, true, 160000},
        ConverterCountCase{"44.1 kHz stereo standard in small buffers", 44100, 16000, 2, 44101, false, 5945},
        ConverterCountCase{"8 kHz to 16 kHz, 4 frames", 8000, 16000, 1, 4, true, 8},
        ConverterCountCase{"22.05 kHz up to 48 kHz in 100-frame buffers", 22050, 48000, 1, 22050, true, 100},
        ConverterCountCase{"16 kHz to 16 kHz in 7-frame buffers", 16000, 16000, 2, 1001, true, 7},
        ConverterCountCase{"64 kHz to 4 kHz", 64000, 4000, 1, 64000, false, 1024}),
    NamedCase{});

// Without a change of rate nothing is delayed or filtered: the mixes are exact.
TEST(AudioConverterPlatformTest, SameRateMixesWithoutDelay) {
    struct Case {
        const char* name;
        std::uint32_t inChannels;
        std::uint32_t outChannels;
    };
    // Called as ramp(frame, channel), it both fills the input and gives the expected values below.
    const auto ramp = audio::channelRamp();
    for (const Case& c : {Case{"stereo to mono", 2, 1}, Case{"six channels to mono", 6, 1},
                          Case{"mono to three", 1, 3}, Case{"stereo through", 2, 2}}) {
        SCOPED_TRACE(c.name);
        const auto input =
            audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, c.inChannels, false, 3000, ramp);
        auto converter = masteringConverter(input->format(),
                                            pcmFormat(CommonFormat::pcmFormatFloat32, 16000, c.outChannels));
        ASSERT_TRUE(converter);
        const auto out = convertToEnd(*converter, handOverOnce(input), 3000);
        ASSERT_EQ(out.size(), c.outChannels);
        for (std::uint32_t o = 0; o < c.outChannels; ++o) {
            // The exact length matters: a filter that delayed the signal would change the count or
            // shift the samples compared next.
            ASSERT_EQ(out[o].size(), 3000u);
            for (std::uint32_t f = 0; f < 3000; ++f) {
                double expected = 0;
                // Three rules are checked: a mono output is the mean of all inputs, a mono input
                // is copied to each output, and equal channel counts pass straight through,
                // channel by channel.
                if (c.outChannels == 1) {
                    for (std::uint32_t i = 0; i < c.inChannels; ++i) expected += ramp(f, i);
                    expected /= c.inChannels;
                } else {
                    expected = ramp(f, c.inChannels == 1 ? 0 : o);
                }
                // The comparison is exact where the result needs no rounding: copies, and the mean
                // of two channels. A mean of six divides by 6, which floats cannot always hold, so
                // only that case gets a tolerance.
                ASSERT_NEAR(out[o][f], expected, c.inChannels == 2 || c.outChannels > 1 ? 0.0 : 1e-7)
                    << "frame " << f;
            }
        }
    }
}

TEST(AudioConverterPlatformTest, StereoToMonoIsExactlyTheMeanOfTheTwoChannels) {
    // Computed in float throughout, so the expected mean is rounded as float arithmetic rounds it.
    // The two channels follow different curves, so using one channel twice or leaving one out
    // would show.
    const auto signal = [](std::int64_t f, std::uint32_t c) {
        return c == 0 ? std::sin(0.001f * static_cast<float>(f)) : std::cos(0.0037f * static_cast<float>(f));
    };
    const auto input = audio::makeBuffer(CommonFormat::pcmFormatFloat32, 44100, 2, true, 5000, signal);
    auto converter = Converter::make(input->format(), monoFloat(44100));
    const auto out = convertToEnd(*converter, handOverOnce(input), 5000)[0];
    ASSERT_EQ(out.size(), 5000u);
    // Equality is exact: halving a float of this size loses nothing, which leaves the addition as
    // the only step that rounds.
    for (std::uint32_t f = 0; f < 5000; ++f) ASSERT_EQ(out[f], (signal(f, 0) + signal(f, 1)) / 2) << f;
}

// One row of the sample format test: sample type and layout on each side. Rate and channel count
// are the same for all rows.
struct ConverterFormatCase {
    std::string name;
    CommonFormat in;
    bool inInterleaved;
    CommonFormat out;
    bool outInterleaved;
};

class ConverterSampleFormats : public ::testing::TestWithParam<ConverterFormatCase> {};

// Every common format, interleaved or not, converts to every other at one rate; the ramp's values
// are held exactly by all four.
TEST_P(ConverterSampleFormats, ConvertExactly) {
    const auto& c = GetParam();
    // 2500 frames read 1000 at a time need at least three calls, so the position inside the input
    // buffer must also survive from call to call in each layout.
    const auto input = audio::makeBuffer(c.in, 16000, 2, c.inInterleaved, 2500, audio::channelRamp());
    auto converter = Converter::make(input->format(), pcmFormat(c.out, 16000, 2, c.outInterleaved));
    ASSERT_TRUE(converter);
    const auto out = convertToEnd(*converter, handOverOnce(input), 1000);
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_EQ(out[ch], audio::samples(audio::channelRamp(), 2500, ch));
}

// Builds 4 formats × 2 layouts × 2 directions = 16 rows, with float32 on at least one side of
// each.
std::vector<ConverterFormatCase> converterFormatCases() {
    const std::vector<std::pair<CommonFormat, const char*>> all = {
        {CommonFormat::pcmFormatFloat32, "float32"},
        {CommonFormat::pcmFormatFloat64, "float64"},
        {CommonFormat::pcmFormatInt16, "int16"},
        {CommonFormat::pcmFormatInt32, "int32"}};
    std::vector<ConverterFormatCase> cases;
    for (const auto& [common, name] : all) {
        for (bool interleaved : {false, true}) {
            const std::string layout = interleaved ? " interleaved" : "";
            cases.push_back({std::string("from ") + name + layout, common, interleaved,
                             CommonFormat::pcmFormatFloat32, false});
            // The input takes the opposite layout, so each "to" row changes the layout as well as
            // writing the format. The "from" rows always end in float32 that is not interleaved.
            cases.push_back({std::string("to ") + name + layout, CommonFormat::pcmFormatFloat32, !interleaved,
                             common, interleaved});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, ConverterSampleFormats, ::testing::ValuesIn(converterFormatCases()),
                         NamedCase{});

TEST(AudioConverterPlatformTest, InputThatRunsDryIsPickedUpOnTheNextCall) {
    auto converter = Converter::make(monoFloat(16000), monoFloat(16000));
    auto output = PCMBuffer::make(monoFloat(16000), 100);
    auto chunk = audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 1, false, 30, audio::channelRamp());
    // The answers to the input block, in order, across several convert() calls. The first call
    // uses two, the second four and the third the last one.
    std::vector<ConverterInputStatus> script = {
        ConverterInputStatus::haveData,   ConverterInputStatus::noDataNow, ConverterInputStatus::haveData,
        ConverterInputStatus::haveData,   ConverterInputStatus::haveData,  ConverterInputStatus::haveData,
        ConverterInputStatus::endOfStream};
    std::size_t asked = 0;
    auto input = [&](std::uint32_t packets, ConverterInputStatus& status) -> std::shared_ptr<PCMBuffer> {
        EXPECT_GE(packets, 1u);
        // at() throws when the converter asks more often than the script allows, so an extra
        // request cannot pass unnoticed.
        status = script.at(asked++);
        // The same chunk is handed over each time, so the converter must start it from its first
        // frame on each occasion.
        return status == ConverterInputStatus::haveData ? chunk : nullptr;
    };
    std::optional<DomainError> error;
    // Running dry is not the end: the 30 frames received so far are delivered, and the stream
    // stays open for the next call.
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::inputRanDry);
    EXPECT_EQ(output->frameLength(), 30u);
    // 4 × 30 frames for a room of 100: full, 20 left over.
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::haveData);
    EXPECT_EQ(output->frameLength(), 100u);
    // The second chunk must follow the first directly, so frame 30 of the output is frame 0 of the
    // chunk again.
    EXPECT_EQ(output->floatChannelData()[0][30], chunk->floatChannelData()[0][0]);
    // The 20 frames kept from the second call come out together with the end of the stream, in one
    // call. With the check on `asked`, this shows that the converter asked exactly seven times.
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 20u);
    EXPECT_EQ(asked, script.size());

    converter->reset();
    // The block holds the script by reference and `asked` goes on from 7, so these two entries are
    // the next ones it reads. After the reset just the new 30 frames appear, with nothing left
    // over from before.
    script.push_back(ConverterInputStatus::haveData);
    script.push_back(ConverterInputStatus::endOfStream);
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 30u);
}

TEST(AudioConverterPlatformTest, BuffersOfTheWrongFormatAreErrors) {
    auto converter =
        Converter::make(pcmFormat(CommonFormat::pcmFormatInt16, 44100, 2, true), monoFloat(16000));
    auto good = PCMBuffer::make(monoFloat(16000), 100);
    // Differs from the converter's output format only in its rate. The input below differs from
    // the expected one only in its sample type, float32 in place of int16.
    auto wrongOutput = PCMBuffer::make(monoFloat(8000), 100);
    auto wrongInput =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, 44100, 2, true, 10, audio::channelRamp());
    std::optional<DomainError> error;

    EXPECT_EQ(converter->convert(*wrongOutput, error, handOverOnce(wrongInput)),
              ConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pa::converterErrorDomain);
    EXPECT_EQ(error->code(), pa::converterFormatNotSupportedError);

    // Cleared so that the next check proves the second call set the error itself. This time the
    // output buffer is right, which leaves the input as the only cause.
    error.reset();
    EXPECT_EQ(converter->convert(*good, error, handOverOnce(wrongInput)), ConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), pa::converterFormatNotSupportedError);

    error.reset();
    // Reports data but hands over no buffer. That contradiction has to end in an error, not in a
    // dry or finished stream; which code it carries is left open.
    auto nothing = [](std::uint32_t, ConverterInputStatus& status) -> std::shared_ptr<PCMBuffer> {
        status = ConverterInputStatus::haveData;
        return nullptr;
    };
    EXPECT_EQ(converter->convert(*good, error, nothing), ConverterOutputStatus::error);
    EXPECT_TRUE(error);
}

TEST(AudioConverterPlatformTest, MakesOnlyConversionsItCanDo) {
    EXPECT_TRUE(Converter::make(pcmFormat(CommonFormat::pcmFormatInt32, 96000, 8, true), monoFloat(16000)));
    // The refusals in turn: two channels into three, where no mix is defined, a rate that is not a
    // whole number, and 65 input channels. The accepted case above shows that many channels into
    // one is fine by itself.
    EXPECT_FALSE(Converter::make(pcmFormat(CommonFormat::pcmFormatFloat32, 16000, 2),
                                 pcmFormat(CommonFormat::pcmFormatFloat32, 16000, 3)));
    EXPECT_FALSE(Converter::make(monoFloat(22050.5), monoFloat(16000)));
    EXPECT_FALSE(Converter::make(pcmFormat(CommonFormat::pcmFormatFloat32, 16000, 65), monoFloat(16000)));

    auto converter = Converter::make(monoFloat(48000), monoFloat(16000));
    EXPECT_EQ(converter->sampleRateConverterAlgorithm(), SampleRateConverterAlgorithm::normal);
    // Values outside the range are brought to its nearest end instead of being refused, so 500
    // reads back as the maximum and -1 as the minimum.
    converter->setSampleRateConverterQuality(500);
    EXPECT_EQ(converter->sampleRateConverterQuality(), pa::audioQualityMax);
    converter->setSampleRateConverterQuality(-1);
    EXPECT_EQ(converter->sampleRateConverterQuality(), pa::audioQualityMin);
}

} // namespace
} // namespace quorvel::test
