/*
 * Checks that audio formats, PCM buffers and sample buffers agree about how samples lie in memory.
 * A format is built from its parts, turned into a stream description and rebuilt from it. A buffer
 * made for a format is then read both through its channel pointers and through its buffer list,
 * and the two views have to match. The last tests pack a buffer into a sample buffer and copy
 * ranges of frames out into another buffer. That destination needs its frame length set before the
 * copy, because the sizes in its list follow the length.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"

namespace quorvel::test {
namespace {

namespace pa = platform::audio;
using pa::AudioBufferList;
using pa::AudioFormat;
using pa::AudioStreamBasicDescription;
using pa::CommonFormat;
using pa::PCMBuffer;
using pa::SampleBuffer;

// One row of the make table. When made is false the test returns right after the check on the
// optional, so description and bytesPerFrame are not read in those rows.
struct AudioFormatCase {
    std::string name;
    CommonFormat format;
    double rate;
    std::uint32_t channels;
    bool interleaved;
    bool made;
    std::string description;
    // Bytes per frame within one block. An interleaved format counts its channels together, so
    // Float32 stereo takes 2 * 4 = 8, while six non-interleaved Float64 channels also take 8,
    // because each has a block to itself.
    std::uint32_t bytesPerFrame;
};

class AudioFormatMake : public ::testing::TestWithParam<AudioFormatCase> {};

// Formats are made from their parts, describe themselves, and make themselves again from their
// stream description.
TEST_P(AudioFormatMake, FromPartsAndBackThroughTheStreamDescription) {
    const auto& c = GetParam();
    const auto format = AudioFormat::make(c.format, c.rate, c.channels, c.interleaved);
    // A row whose outcome differs from the table stops here, so the dereferences below run only on
    // a format that exists.
    ASSERT_EQ(format.has_value(), c.made);
    if (!format) return;
    EXPECT_EQ(format->description(), c.description);
    EXPECT_EQ(format->bytesPerFrame(), c.bytesPerFrame);
    const AudioStreamBasicDescription d = format->streamDescription();
    EXPECT_EQ(d.formatID, pa::audioFormatLinearPCM);
    EXPECT_EQ(d.bytesPerFrame, c.bytesPerFrame);
    EXPECT_EQ(d.bytesPerPacket, c.bytesPerFrame);
    EXPECT_EQ(d.framesPerPacket, 1u);
    EXPECT_EQ(d.channelsPerFrame, c.channels);
    // The flag marks the non-interleaved layout, hence the negation. The interleaved mono row
    // expects it clear, although one channel lies in memory the same way in both layouts.
    EXPECT_EQ((d.formatFlags & pa::audioFormatFlagIsNonInterleaved) != 0, !c.interleaved);
    // The interleaved mono row is the one that doesn't survive the trip unchanged: its expected
    // format is built with true && 1 > 1, which is false.
    const auto again = AudioFormat::make(d);
    ASSERT_TRUE(again.has_value());
    // A single channel comes back non-interleaved whatever it was made with.
    EXPECT_EQ(*again, *AudioFormat::make(c.format, c.rate, c.channels, c.interleaved && c.channels > 1));
}

// The refused rows mark the limits: the rate has to be finite and above zero, and there has to be
// at least one channel. In the last row 0x80000000 channels * 8 bytes make 2^34, which wraps to 0
// in 32 bits, so the product has to be checked before it is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFormatMake,
    ::testing::Values(
        AudioFormatCase{"float32 mono", CommonFormat::pcmFormatFloat32, 16000, 1, false, true,
                        "1 ch, 16000 Hz, Float32, non-inter", 4},
        AudioFormatCase{"float32 stereo interleaved", CommonFormat::pcmFormatFloat32, 44100, 2, true, true,
                        "2 ch, 44100 Hz, Float32, interleaved", 8},
        AudioFormatCase{"float64 six channels", CommonFormat::pcmFormatFloat64, 48000, 6, false, true,
                        "6 ch, 48000 Hz, Float64, non-inter", 8},
        AudioFormatCase{"int16 stereo", CommonFormat::pcmFormatInt16, 8000, 2, true, true,
                        "2 ch, 8000 Hz, Int16, interleaved", 4},
        AudioFormatCase{"int32 interleaved mono", CommonFormat::pcmFormatInt32, 22050.5, 1, true, true,
                        "1 ch, 22050.5 Hz, Int32, interleaved", 4},
        AudioFormatCase{"other format", CommonFormat::otherFormat, 16000, 1, false, false, "", 0},
        AudioFormatCase{"zero rate", CommonFormat::pcmFormatFloat32, 0, 1, false, false, "", 0},
        AudioFormatCase{"negative rate", CommonFormat::pcmFormatFloat32, -8000, 1, false, false, "", 0},
        AudioFormatCase{"infinite rate", CommonFormat::pcmFormatFloat32,
                        std::numeric_limits<double>::infinity(), 1, false, false, "", 0},
        AudioFormatCase{"not a number rate", CommonFormat::pcmFormatFloat32, std::nan(""), 1, false, false,
                        "", 0},
        AudioFormatCase{"no channels", CommonFormat::pcmFormatInt16, 16000, 0, false, false, "", 0},
        AudioFormatCase{"frame bytes beyond 32 bits", CommonFormat::pcmFormatFloat64, 16000, 0x80000000u,
                        true, false, "", 0}),
    NamedCase{});

// Starts from a description that is accepted and spoils one aspect of it per case, so a refusal
// can be put down to that aspect. The untouched description is tried at the end to prove the
// starting point was good.
TEST(AudioFormatTest, StreamDescriptionsThatAreNotPackedNativePcmMakeNoFormat) {
    // Interleaved Int16 stereo takes 2 * 2 = 4 bytes a frame and carries the signed integer flag.
    // The cases depend on this: 8 bytes count as padding only against 4, and clearing the flag
    // changes something only if it was set.
    const AudioStreamBasicDescription good =
        AudioFormat::make(CommonFormat::pcmFormatInt16, 48000, 2, true)->streamDescription();
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(AudioStreamBasicDescription&);
    };
    for (const Case& c : {
             Case{"not linear PCM", [](AudioStreamBasicDescription& d) { d.formatID = 0x61616320; }},
             Case{"big endian",
                  [](AudioStreamBasicDescription& d) { d.formatFlags |= pa::audioFormatFlagIsBigEndian; }},
             Case{"float and integer",
                  [](AudioStreamBasicDescription& d) { d.formatFlags |= pa::audioFormatFlagIsFloat; }},
             Case{"unsigned",
                  [](AudioStreamBasicDescription& d) {
                      d.formatFlags &= ~pa::audioFormatFlagIsSignedInteger;
                  }},
             Case{"24-bit", [](AudioStreamBasicDescription& d) { d.bitsPerChannel = 24; }},
             Case{"padded frames",
                  [](AudioStreamBasicDescription& d) { d.bytesPerFrame = d.bytesPerPacket = 8; }},
             Case{"two frames a packet", [](AudioStreamBasicDescription& d) { d.framesPerPacket = 2; }},
             Case{"no rate", [](AudioStreamBasicDescription& d) { d.sampleRate = 0; }},
             Case{"no channels", [](AudioStreamBasicDescription& d) { d.channelsPerFrame = 0; }},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the changes from adding up.
        AudioStreamBasicDescription d = good;
        c.change(d);
        EXPECT_FALSE(AudioFormat::make(d).has_value());
    }
    EXPECT_TRUE(AudioFormat::make(good).has_value());
}

// One buffer shape. The rate of 16000 and the 50 frames are the same for all rows and stand in the
// test body.
struct PCMBufferCase {
    std::string name;
    CommonFormat format;
    std::uint32_t channels;
    bool interleaved;
};

class PCMBufferLayout : public ::testing::TestWithParam<PCMBufferCase> {};

// Channel pointers reach the samples the buffer list holds: a block per channel, or one block of
// frames with the channels one sample apart; the list's sizes follow the frame length.
TEST_P(PCMBufferLayout, ChannelDataAndTheBufferListDescribeTheSameMemory) {
    const auto& c = GetParam();
    // The size checks rely on all 50 frames being filled, and the sample checks call the same ramp
    // again to work out what each sample should be.
    auto buffer = audio::makeBuffer(c.format, 16000, c.channels, c.interleaved, 50, audio::channelRamp());
    const AudioFormat& format = buffer->format();
    EXPECT_EQ(buffer->frameCapacity(), 50u);
    // The stride is the distance in samples between two frames of one channel: 3 for three
    // interleaved channels, 1 when a channel has its own block.
    EXPECT_EQ(buffer->stride(), c.interleaved ? c.channels : 1u);
    const AudioBufferList& list = buffer->audioBufferList();
    ASSERT_EQ(list.buffers.size(), c.interleaved ? 1u : c.channels);
    for (const auto& block : list.buffers) {
        EXPECT_EQ(block.numberChannels, c.interleaved ? c.channels : 1u);
        // Three Float32 channels make one block of 50 * 12 = 600 bytes when interleaved, and three
        // blocks of 50 * 4 = 200 bytes when not.
        EXPECT_EQ(block.dataByteSize, 50 * format.bytesPerFrame());
    }
    buffer->setFrameLength(7);
    // The list is a reference taken before the length changed, so the buffer has to update its
    // sizes in place. For interleaved Int16 stereo that is 7 * 4 = 28 bytes.
    for (const auto& block : list.buffers) EXPECT_EQ(block.dataByteSize, 7 * format.bytesPerFrame());
    // A length above the capacity is cut to the capacity, which also brings frame 49 back within
    // the length for the reads below.
    buffer->setFrameLength(51);
    EXPECT_EQ(buffer->frameLength(), 50u);

    const bool isFloat = c.format == CommonFormat::pcmFormatFloat32;
    // An accessor gives pointers only for its own sample type and null otherwise. The Float64 row
    // therefore expects null from all three, and the loop below compares no samples for it.
    EXPECT_EQ(buffer->floatChannelData() != nullptr, isFloat);
    EXPECT_EQ(buffer->int16ChannelData() != nullptr, c.format == CommonFormat::pcmFormatInt16);
    EXPECT_EQ(buffer->int32ChannelData() != nullptr, c.format == CommonFormat::pcmFormatInt32);
    const auto ramp = audio::channelRamp();
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        // Frame 1 shows up a wrong stride, and frame 49 is the last one in the buffer.
        for (std::uint32_t f : {0u, 1u, 49u}) {
            // One index formula serves both layouts, because an interleaved channel's pointer
            // already starts at its own sample of frame 0. With a stride of 3, frame 49 is at
            // index 147.
            const std::size_t at = f * buffer->stride();
            if (isFloat) {
                EXPECT_EQ(buffer->floatChannelData()[ch][at], ramp(f, ch));
            } else if (c.format == CommonFormat::pcmFormatInt16) {
                EXPECT_EQ(buffer->int16ChannelData()[ch][at], ramp(f, ch) * 32768);
            } else if (c.format == CommonFormat::pcmFormatInt32) {
                // The ramp is widened to double first, since a float has 24 significant bits and
                // comparing in float could round away a difference in the low bits of an Int32
                // sample.
                EXPECT_EQ(buffer->int32ChannelData()[ch][at],
                          static_cast<double>(ramp(f, ch)) * 2147483648.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, PCMBufferLayout,
    ::testing::Values(PCMBufferCase{"float32 deinterleaved", CommonFormat::pcmFormatFloat32, 3, false},
                      PCMBufferCase{"float32 interleaved", CommonFormat::pcmFormatFloat32, 3, true},
                      PCMBufferCase{"int16 interleaved", CommonFormat::pcmFormatInt16, 2, true},
                      PCMBufferCase{"int16 deinterleaved", CommonFormat::pcmFormatInt16, 2, false},
                      PCMBufferCase{"int32 interleaved", CommonFormat::pcmFormatInt32, 2, true},
                      PCMBufferCase{"float64 mono", CommonFormat::pcmFormatFloat64, 1, false}),
    NamedCase{});

TEST(PCMBufferTest, StartsZeroedAndRefusesCapacitiesBeyondThirtyTwoBitByteCounts) {
    const auto stereo = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 16000, 2, true);
    auto buffer = PCMBuffer::make(stereo, 1000);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 0u);
    // 1000 frames * 2 channels make 2000 samples, all reached through channel 0 because the block
    // is shared. The frame length is still 0, so the zeroing has to cover the whole capacity.
    for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(buffer->floatChannelData()[0][i], 0.0f);
    // 8 bytes a frame: 2^29 frames make 4 GiB, one byte over.
    EXPECT_EQ(PCMBuffer::make(stereo, 0x20000000u), nullptr);
    // A capacity of zero is a valid request and gives a real buffer, unlike the oversized one
    // above, which gives null.
    auto empty = PCMBuffer::make(stereo, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frameCapacity(), 0u);
}

TEST(PCMBufferTest, AMonoFloatBufferHoldsACopyOfTheSamplesOrIsNone) {
    const std::vector<float> samples{0.25f, -0.5f, 1.0f};
    auto buffer = PCMBuffer::makeMonoFloat(16000, samples);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format(), *AudioFormat::make(CommonFormat::pcmFormatFloat32, 16000, 1, false));
    EXPECT_EQ(buffer->frameLength(), 3u);
    EXPECT_EQ(std::vector<float>(buffer->floatChannelData()[0], buffer->floatChannelData()[0] + 3), samples);
    // A rate of 0 makes no format and so no buffer, whereas an empty list of samples still makes a
    // buffer, of length 0.
    EXPECT_EQ(PCMBuffer::makeMonoFloat(0, samples), nullptr);
    ASSERT_TRUE(PCMBuffer::makeMonoFloat(48000, {}));
    EXPECT_EQ(PCMBuffer::makeMonoFloat(48000, {})->frameLength(), 0u);
}

// Returns the list by value, so whatever a copy does to the sizes in its list stays out of the
// buffer's own list, and later cases with the same destination start from the same sizes.
AudioBufferList bufferListCopy(PCMBuffer& buffer) { return buffer.mutableAudioBufferList(); }

TEST(SampleBufferTest, CopiesFramesOfABufferBackIntoAnother) {
    for (bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "deinterleaved");
        auto source =
            audio::makeBuffer(CommonFormat::pcmFormatInt16, 48000, 3, interleaved, 40, audio::channelRamp());
        const SampleBuffer sample = SampleBuffer::fromPCM(*source);
        // Both levels are optional and are dereferenced on the next line, so the test has to stop
        // here if either is absent.
        ASSERT_TRUE(sample.formatDescription && sample.formatDescription->streamDescription);
        EXPECT_EQ(*sample.formatDescription->streamDescription, source->format().streamDescription());
        EXPECT_EQ(sample.numSamples, 40);

        auto into = PCMBuffer::make(source->format(), 40);
        // A new buffer has length 0 and its list would offer no room, so the length is raised
        // before the copy.
        into->setFrameLength(40);
        // Offset 10 and count 25 take source frames 10 to 34 and put them at the start of the
        // destination.
        EXPECT_EQ(sample.copyPCMData(10, 25, into->mutableAudioBufferList()), pa::sampleBufferNoError);
        // The length drops from the 40 that made room to the 25 that were copied, to match the 25
        // samples in each expected vector.
        into->setFrameLength(25);
        for (std::uint32_t ch = 0; ch < 3; ++ch) {
            const auto all = audio::channelSamples(*source, ch);
            EXPECT_EQ(audio::channelSamples(*into, ch),
                      std::vector<float>(all.begin() + 10, all.begin() + 35));
        }
    }
}

TEST(SampleBufferTest, CopyFailuresReportTheirStatus) {
    auto source =
        audio::makeBuffer(CommonFormat::pcmFormatFloat32, 16000, 2, false, 20, audio::channelRamp());
    const SampleBuffer good = SampleBuffer::fromPCM(*source);
    auto into = PCMBuffer::make(source->format(), 20);
    into->setFrameLength(20);
    auto mono = PCMBuffer::make(*AudioFormat::make(CommonFormat::pcmFormatFloat32, 16000, 1, false), 20);
    mono->setFrameLength(20);
    auto small = PCMBuffer::make(source->format(), 10);
    small->setFrameLength(10);

    struct Case {
        const char* name;
        SampleBuffer sample;
        std::int64_t offset;
        std::int64_t frames;
        // Not owned: it points at buffers declared above, which outlive the loop.
        PCMBuffer* into;
        std::int32_t status;
    };
    SampleBuffer noFormat = good;
    noFormat.formatDescription.reset();
    SampleBuffer noStream = good;
    // The good sample is used again in later cases, so a copied SampleBuffer has to carry a format
    // description of its own that can be changed alone.
    noStream.formatDescription->streamDescription.reset();
    SampleBuffer shortData = good;
    // Shortens the data while numSamples stays at 20, so the two disagree.
    shortData.data.erase(shortData.data.end() - 4, shortData.data.end());
    SampleBuffer notPcm = good;
    notPcm.formatDescription->streamDescription->formatID = 0x61616320;
    // Frames 5 to 20 would need 5 + 16 = 21 frames where there are 20. The mono destination has
    // one block for two channels, and the small one has room for 10 of the 20 frames.
    for (const Case& c :
         {Case{"no format description", noFormat, 0, 20, into.get(),
               pa::sampleBufferErrorRequiredParameterMissing},
          Case{"no stream description", noStream, 0, 20, into.get(),
               pa::sampleBufferErrorRequiredParameterMissing},
          Case{"not PCM", notPcm, 0, 20, into.get(), pa::sampleBufferErrorInvalidSampleData},
          Case{"data shorter than its count", shortData, 0, 20, into.get(),
               pa::sampleBufferErrorInvalidSampleData},
          Case{"frames past the end", good, 5, 16, into.get(), pa::sampleBufferErrorInvalidSampleData},
          Case{"negative offset", good, -1, 5, into.get(), pa::sampleBufferErrorInvalidSampleData},
          Case{"too few buffers", good, 0, 20, mono.get(), pa::sampleBufferErrorArrayTooSmall},
          Case{"too little room", good, 0, 20, small.get(), pa::sampleBufferErrorArrayTooSmall},
          Case{"everything", good, 0, 20, into.get(), pa::sampleBufferNoError}}) {
        SCOPED_TRACE(c.name);
        AudioBufferList list = bufferListCopy(*c.into);
        EXPECT_EQ(c.sample.copyPCMData(c.offset, c.frames, list), c.status);
    }
}

} // namespace
} // namespace quorvel::test
