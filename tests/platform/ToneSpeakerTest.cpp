// The tone speaker: the timing of tones, gaps and edges, the tones' pitches, case folding, the
// refusal that names the character, and the WAV it writes.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::sim::SpokenText;
using platform::sim::ToneSpeaker;

// One text with its expected tones and total length. Times are in milliseconds and become samples
// at 16 per millisecond.
struct TimingCase {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, int>> tones; // piece, start in ms
    int totalMs;
};

class ToneSpeakerTimings : public ::testing::TestWithParam<TimingCase> {};

TEST_P(ToneSpeakerTimings, PlacesEveryToneAndGap) {
    const TimingCase& c = GetParam();
    const SpokenText spoken = ToneSpeaker().speak(c.text);
    ASSERT_EQ(spoken.tones.size(), c.tones.size());
    // Marks the samples that belong to some tone, so that everything left unmarked can be required
    // to be silent.
    std::vector<bool> sounding(spoken.samples.size(), false);
    for (std::size_t i = 0; i < c.tones.size(); ++i) {
        SCOPED_TRACE("tone " + std::to_string(i));
        EXPECT_EQ(spoken.tones[i].piece, c.tones[i].first);
        // At 16 kHz a start of 300 ms is sample 4800.
        EXPECT_EQ(spoken.tones[i].startSample, c.tones[i].second * 16);
        for (std::int64_t s = 0; s < ToneSpeaker::toneSamples; ++s)
            sounding[static_cast<std::size_t>(spoken.tones[i].startSample + s)] = true;
    }
    EXPECT_EQ(spoken.samples.size(), static_cast<std::size_t>(c.totalMs * 16));
    // Nothing sounds outside the tones; inside, the 5 ms ramps rise to the full amplitude.
    for (std::size_t s = 0; s < spoken.samples.size(); ++s)
        if (!sounding[s]) {
            // Compared exactly, as gaps and edges are plain zeros. The assertion stops at the
            // first bad sample instead of reporting thousands.
            ASSERT_EQ(spoken.samples[s], 0.0f) << "sample " << s;
        }
    for (const auto& tone : spoken.tones) {
        float rampPeak = 0, peak = 0;
        for (std::int64_t s = 0; s < ToneSpeaker::toneSamples; ++s) {
            const float level = std::abs(spoken.samples[static_cast<std::size_t>(tone.startSample + s)]);
            // The first half of the opening ramp is measured apart from the rest of the tone. A
            // tone that started abruptly would already be loud there and fail the first check
            // below.
            float& slot = s < ToneSpeaker::rampSamples / 2 ? rampPeak : peak;
            slot = std::max(slot, level);
        }
        EXPECT_LT(rampPeak, 0.5f * ToneSpeaker::amplitude);
        EXPECT_NEAR(peak, ToneSpeaker::amplitude, 0.01f);
    }
}

// Tones within a word start 160 ms apart. A new word's start tone comes 370 ms after the last
// tone's start, as from 620 to 990, whether one space or several line breaks lie between. White
// space at either end adds nothing, and a blank text leaves 600 ms of silence.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToneSpeakerTimings,
    ::testing::Values(
        TimingCase{"one letter", "a", {{"\u2581", 300}, {"a", 460}}, 880},
        TimingCase{"two words",
                   "hi yo",
                   {{"\u2581", 300}, {"h", 460}, {"i", 620}, {"\u2581", 990}, {"y", 1150}, {"o", 1310}},
                   1730},
        TimingCase{"white space of any length and punctuation",
                   "\t it?\n\n.  ",
                   {{"\u2581", 300}, {"i", 460}, {"t", 620}, {"?", 780}, {"\u2581", 1150}, {".", 1310}},
                   1730},
        TimingCase{"nothing but silence", " ", {}, 600}),
    quorvel::test::NamedCase{});

TEST(ToneSpeaker, EachToneSoundsAtItsOwnPitch) {
    // Zero crossings over the steady part of a tone count its frequency.
    for (const auto& tone : platform::sim::tones::alphabet()) {
        // A space alone produces no tones, so there would be no tones[1] to measure.
        if (tone.character == ' ') continue;
        SCOPED_TRACE(std::string(tone.piece));
        const SpokenText spoken = ToneSpeaker().speak(std::string(1, tone.character));
        // Index 0 is the word-start tone, so the letter is at 1. Both ramps are left out of the
        // measured part.
        const std::int64_t start = spoken.tones[1].startSample + ToneSpeaker::rampSamples;
        const std::int64_t length = ToneSpeaker::toneSamples - 2 * ToneSpeaker::rampSamples;
        int crossings = 0;
        for (std::int64_t s = start + 1; s < start + length; ++s)
            if ((spoken.samples[static_cast<std::size_t>(s - 1)] < 0) !=
                (spoken.samples[static_cast<std::size_t>(s)] < 0))
                ++crossings;
        // A sine changes sign twice per cycle, so half the crossings divided by the seconds is the
        // frequency: 220 crossings in 0.11 s make 1000 Hz.
        const double measured = crossings / 2.0 / (static_cast<double>(length) / 16000.0);
        // A crossing gained or lost at the ends shifts the result by the same number of hertz at
        // any pitch, so a fixed 10 Hz is allowed on top of the 2 percent.
        EXPECT_NEAR(measured, tone.frequency, tone.frequency * 0.02 + 10);
    }
}

TEST(ToneSpeaker, FoldsLettersToLowerCase) {
    const SpokenText upper = ToneSpeaker().speak("HeLLo WORLD?");
    const SpokenText lower = ToneSpeaker().speak("hello world?");
    EXPECT_EQ(upper.samples, lower.samples);
    // Two word starts, ten letters and the question mark.
    ASSERT_EQ(upper.tones.size(), 13u);
    EXPECT_EQ(upper.tones[1].piece, "h");
}

TEST(ToneSpeaker, RefusesACharacterWithoutAToneNamingIt) {
    struct Refusal {
        std::string text;
        std::string named;
    };
    // The message names the first character without a tone. A control character is checked by its
    // code point alone, and malformed UTF-8 by its byte offset counted from 0: the six letters and
    // the space put \xff at 7.
    for (const Refusal& r : std::vector<Refusal>{{"hello world!", "\u201c!\u201d (U+0021)"},
                                                 {"caf\u00e9", "\u201c\u00e9\u201d (U+00E9)"},
                                                 {"\u043f\u0440\u0438", "(U+043F)"},
                                                 {"route 66", "\u201c6\u201d (U+0036)"},
                                                 {"a-b", "\u201c-\u201d"},
                                                 {"bell\a", "(U+0007)"},
                                                 {"broken \xff", "not valid UTF-8 at byte 7"}}) {
        SCOPED_TRACE(r.text);
        try {
            ToneSpeaker().speak(r.text);
            ADD_FAILURE() << "spoken";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(r.named), std::string::npos) << error.what();
        }
    }
}

class ToneSpeakerFiles : public quorvel::test::PlatformTest {};

TEST_F(ToneSpeakerFiles, WritesTheSamplesAsAWavFileAtTheRateAndChannelsAsked) {
    quorvel::test::TemporaryFolder folder;
    const SpokenText spoken = ToneSpeaker().speak("abc");
    struct FileCase {
        double rate;
        std::uint32_t channels;
    };
    // The first case keeps the speaker's own rate and the second needs resampling and a second
    // channel.
    for (const FileCase& c : {FileCase{16000, 1}, FileCase{44100, 2}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const auto path = folder.path() / "abc.wav";
        ToneSpeaker().writeWav("abc", path, c.rate, c.channels);
        auto file = platform::audio::AudioFile::openForReading(path);
        EXPECT_EQ(file->fileFormat().commonFormat(), platform::audio::CommonFormat::pcmFormatInt16);
        EXPECT_EQ(file->fileFormat().sampleRate(), c.rate);
        EXPECT_EQ(file->fileFormat().channelCount(), c.channels);
        // The duration stays the same while the frame count scales with the rate: 19200 samples
        // would become 52920 at 44100 Hz. Two frames of slack allow for rounding.
        const double expected = static_cast<double>(spoken.samples.size()) * c.rate / 16000.0;
        EXPECT_NEAR(static_cast<double>(file->length()), expected, 2.0);
        // At another rate the file's samples no longer correspond one to one with the spoken ones,
        // so just the 16 kHz file is compared by value.
        if (c.rate != 16000) continue;
        auto buffer = platform::audio::PCMBuffer::make(file->processingFormat(),
                                                       static_cast<std::uint32_t>(file->length()));
        file->read(*buffer);
        // Equal lengths are required before the loop indexes both sides.
        ASSERT_EQ(buffer->frameLength(), spoken.samples.size());
        // The tolerance is one 16-bit step, the most that storing the samples as integers should
        // cost.
        for (std::size_t s = 0; s < spoken.samples.size(); ++s)
            ASSERT_NEAR(buffer->floatChannelData()[0][s], spoken.samples[s], 1.0 / 32768 + 1e-6) << s;
    }
}

TEST_F(ToneSpeakerFiles, RefusesARateOrTextWithoutWritingAFile) {
    quorvel::test::TemporaryFolder folder;
    const auto path = folder.path() / "out.wav";
    // An unspeakable text, a rate of zero and a channel count of zero are each refused. All three
    // share one path, so the single check at the end shows that none of them created the file.
    EXPECT_THROW(ToneSpeaker().writeWav("abc!", path), std::invalid_argument);
    EXPECT_THROW(ToneSpeaker().writeWav("abc", path, 0, 1), std::invalid_argument);
    EXPECT_THROW(ToneSpeaker().writeWav("abc", path, 16000, 0), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
