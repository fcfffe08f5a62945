// The tone speakers' registers and the conversations made of them: where each speaker's power
// lies, that a text lasts as long in every register, the truth of a conversation's turns and
// tones, and the turns refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dsp/PackedRealFft.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"

namespace {
namespace tone_conversation {

using platform::sim::ConversationTurn;
using platform::sim::ConversationTurnError;
using platform::sim::SpokenConversation;
using platform::sim::SpokenText;
using platform::sim::ToneConversation;
using platform::sim::ToneSpeaker;
namespace tones = platform::sim::tones;

// Holds every letter and punctuation mark of the alphabet, so each speaker uses all five tones of
// its register.
const std::string pangram = "the quick brown fox jumps over the lazy dog. is it, yes?";
// Each speaker's first tone in the alphabet ("a", "h", "o", "v"); registers are five tones wide.
constexpr std::size_t registerStart[] = {1, 8, 15, 22};

constexpr std::int64_t spectrumLength = 2048; // holds a whole tone

// The power spectrum of each tone (bins 0 to half the transform), summed over the tones.
std::vector<double> toneSpectrum(const SpokenText& spoken) {
    // One transform serves all the tones. Each tone is analysed by itself, so the gaps between
    // tones and the edges of the recording add nothing to the spectrum.
    const auto fft = platform::dsp::PackedRealFft::create(spectrumLength);
    std::vector<double> power(spectrumLength / 2, 0.0);
    std::vector<float> window(spectrumLength), real(spectrumLength / 2), imag(spectrumLength / 2);
    for (const auto& tone : spoken.tones) {
        // Clears the padding: the tone fills only the first toneSamples values and the rest of the
        // window must be zero.
        std::fill(window.begin(), window.end(), 0.0f);
        std::copy_n(spoken.samples.begin() + tone.startSample, ToneSpeaker::toneSamples, window.begin());
        platform::dsp::packSplitComplex(window, real, imag);
        fft->forward(real, imag);
        // Starts at 1 because the usual packed layout keeps the constant and the half-rate terms
        // together in slot 0, which is not an ordinary bin. power[0] therefore stays zero.
        for (std::size_t k = 1; k < power.size(); ++k) power[k] += real[k] * real[k] + imag[k] * imag[k];
    }
    return power;
}

// The power between two frequencies.
double bandPower(const std::vector<double>& power, double low, double high) {
    double sum = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        // Bin k stands for k times the sample rate over the transform length.
        const double hertz = static_cast<double>(k) * tones::sampleRate / spectrumLength;
        // The low edge is included and the high one is not, so a bin on the border of two
        // adjoining bands would be counted once.
        if (hertz >= low && hertz < high) sum += power[k];
    }
    return sum;
}

// Each speaker says the same text and its power is measured in all four bands. Nearly all must
// fall in its own and almost none in another's, which is what lets overlapping speakers be told
// apart by frequency.
TEST(ToneConversationTest, EachSpeakersPowerLiesInItsRegister) {
    const auto& alphabet = tones::alphabet();
    // A register's band reaches halfway to the unused tones on either side.
    auto bandOf = [&](std::size_t speaker) {
        // Speaker 1 has tones 1 to 5 and speaker 2 has 8 to 12, leaving 6 and 7 unused between
        // them. Looking one tone beyond each end stays inside the alphabet, as the highest index
        // needed is 22 + 4 + 1 = 27.
        const std::size_t first = registerStart[speaker], last = first + 4;
        return std::pair{(alphabet[first - 1].frequency + alphabet[first].frequency) / 2,
                         (alphabet[last].frequency + alphabet[last + 1].frequency) / 2};
    };
    for (std::size_t speaker = 0; speaker < 4; ++speaker) {
        SCOPED_TRACE("speaker " + std::to_string(speaker + 1));
        const std::vector<double> power =
            toneSpectrum(ToneSpeaker::speakingAs(static_cast<int>(speaker) + 1).speak(pangram));
        double total = 0;
        // The total covers the whole spectrum, so power that strays outside all four bands also
        // lowers the speaker's share.
        for (const double p : power) total += p;
        for (std::size_t other = 0; other < 4; ++other) {
            const auto [low, high] = bandOf(other);
            const double share = bandPower(power, low, high) / total;
            if (other == speaker)
                EXPECT_GT(share, 0.99) << low << " to " << high << " Hz";
            else
                EXPECT_LT(share, 0.01) << "in speaker " << other + 1 << "'s band";
        }
    }
}

TEST(ToneConversationTest, SoundsAlphabetPositionPAsTheRegistersToneP_Mod_5) {
    // One word of every character: the word start (position 0), then positions 1 to 29.
    const std::string everything = "abcdefghijklmnopqrstuvwxyz.,?";
    for (int speaker = 1; speaker <= 4; ++speaker) {
        SCOPED_TRACE("speaker " + std::to_string(speaker));
        const SpokenText spoken = ToneSpeaker::speakingAs(speaker).speak(everything);
        // 26 letters, three punctuation marks and the word start make 30 tones. The check has to
        // stop the test on a mismatch because the loop below takes a tone's index as its alphabet
        // position.
        ASSERT_EQ(spoken.tones.size(), tones::toneCount);
        for (std::size_t p = 0; p < spoken.tones.size(); ++p) {
            // Keeps all the samples but lists a single tone, so the spectrum helper measures that
            // tone alone.
            SpokenText one{spoken.samples, {spoken.tones[p]}};
            const std::vector<double> power = toneSpectrum(one);
            const auto peak =
                static_cast<double>(std::max_element(power.begin(), power.end()) - power.begin());
            // For speaker 2, position 7 gives 8 + 7 % 5 = 10, the third tone of the register.
            // Position 0 sounds as the register's first tone and so shares it with positions 5, 10
            // and so on.
            const double expected = tones::alphabet()[registerStart[speaker - 1] + p % 5].frequency;
            // The peak is known only to the nearest bin, so the tolerance is about one bin's
            // spacing.
            EXPECT_NEAR(peak * tones::sampleRate / spectrumLength, expected,
                        tones::sampleRate / spectrumLength)
                << "position " << p;
        }
    }
    // Speakers are numbered from 1 to 4; a number just outside is refused and not wrapped round.
    EXPECT_THROW(ToneSpeaker::speakingAs(0), std::invalid_argument);
    EXPECT_THROW(ToneSpeaker::speakingAs(5), std::invalid_argument);
}

// Folding the alphabet into five tones must change pitch alone. Start times, pieces and level are
// compared with the standard speaker, so timing worked out from one holds for the other.
TEST(ToneConversationTest, ATextLastsAsLongInEveryRegister) {
    for (const std::string& text : std::vector<std::string>{"a", "hi yo", pangram}) {
        SCOPED_TRACE(text);
        const SpokenText standard = ToneSpeaker().speak(text);
        for (int speaker = 1; speaker <= 4; ++speaker) {
            SCOPED_TRACE("speaker " + std::to_string(speaker));
            const SpokenText spoken = ToneSpeaker::speakingAs(speaker).speak(text);
            ASSERT_EQ(spoken.samples.size(), standard.samples.size());
            ASSERT_EQ(spoken.tones.size(), standard.tones.size());
            for (std::size_t t = 0; t < spoken.tones.size(); ++t) {
                EXPECT_EQ(spoken.tones[t].startSample, standard.tones[t].startSample);
                EXPECT_EQ(spoken.tones[t].piece, standard.tones[t].piece);
                // The same level: a tone's power is the same at any pitch.
                double a = 0, b = 0;
                // Sums the squares over one tone for both speakers. Both sums cover the same
                // number of samples, so their ratio is the ratio of the powers, which may differ
                // by 1%.
                for (std::int64_t s = 0; s < ToneSpeaker::toneSamples; ++s) {
                    const auto at = static_cast<std::size_t>(spoken.tones[t].startSample + s);
                    a += spoken.samples[at] * spoken.samples[at];
                    b += standard.samples[at] * standard.samples[at];
                }
                EXPECT_NEAR(a / b, 1.0, 0.01) << "tone " << t;
            }
        }
    }
}

// The seconds a text's tones last, first tone's start to last tone's end, as the standard speaker.
double textSeconds(const std::string& text) {
    const SpokenText spoken = ToneSpeaker().speak(text);
    // The recording has an edge stretch before the first tone and another after the last; both are
    // taken off.
    return static_cast<double>(spoken.samples.size() - 2 * ToneSpeaker::edgeSamples) / tones::sampleRate;
}

TEST(ToneConversationTest, TheTruthFollowsTheSpeakersTiming) {
    // Given out of order; speaker 2 overlaps speakers 1 and 3, and speaker 1 speaks twice.
    const std::vector<ConversationTurn> turns = {
        {2.0, 2, "hello there"}, {0.5, 1, "good morning"}, {4.25, 1, "fine"}, {3.0, 3, "yes"}};
    const SpokenConversation spoken = ToneConversation::speak(turns);
    const auto& truth = spoken.truth;

    // Positions in the given list, ordered by start time: 0.5, 2.0, 3.0 and 4.25 s. The truth
    // lists turns in this order but still names each by its place in the input.
    const std::vector<std::size_t> byStart = {1, 0, 3, 2};
    ASSERT_EQ(truth.turns.size(), turns.size());
    double end = 0;
    for (std::size_t i = 0; i < byStart.size(); ++i) {
        const ConversationTurn& turn = turns[byStart[i]];
        SCOPED_TRACE(turn.text);
        EXPECT_EQ(truth.turns[i].turn, byStart[i]);
        EXPECT_EQ(truth.turns[i].speaker, turn.speaker);
        EXPECT_DOUBLE_EQ(truth.turns[i].startSeconds, turn.startSeconds);
        EXPECT_NEAR(truth.turns[i].endSeconds, turn.startSeconds + textSeconds(turn.text), 1e-12);
        // Keeps the latest end seen, because with overlapping speakers the turn that starts last
        // need not be the one that ends last.
        end = std::max(end, truth.turns[i].endSeconds);
    }
    EXPECT_NEAR(truth.turns[0].endSeconds, 2.75, 1e-12); // "good morning": 13 tones and their gaps
    // The recording runs 0.3 s past the latest end, rounded to a whole sample.
    EXPECT_EQ(spoken.samples.size(), static_cast<std::size_t>(std::llround((end + 0.3) * tones::sampleRate)));
    EXPECT_DOUBLE_EQ(truth.durationSeconds, static_cast<double>(spoken.samples.size()) / tones::sampleRate);

    // The recording is every turn's speech moved to its start and added up, and each speaker's
    // tone spans are its turns' tones moved likewise.
    std::vector<float> expected(spoken.samples.size(), 0.0f);
    std::vector<std::vector<std::int64_t>> starts(4);
    for (const std::size_t i : byStart) {
        const SpokenText alone = ToneSpeaker::speakingAs(turns[i].speaker).speak(turns[i].text);
        // Lines up the turn's start with its first tone and not with the start of the separate
        // recording, which begins with the edge. The truth gives the first tone's start as the
        // turn's start.
        const std::int64_t shift =
            std::llround(turns[i].startSeconds * tones::sampleRate) - alone.tones.front().startSample;
        // Leaves out both edges, so just the stretch from the first tone to the end of the last is
        // added.
        for (std::size_t s = ToneSpeaker::edgeSamples; s + ToneSpeaker::edgeSamples < alone.samples.size();
             ++s)
            expected[static_cast<std::size_t>(static_cast<std::int64_t>(s) + shift)] += alone.samples[s];
        // Turns are visited by start time, so speaker 1's list holds the tones of "good morning"
        // and then those of "fine", ascending as the truth must have them.
        for (const auto& tone : alone.tones)
            starts[static_cast<std::size_t>(turns[i].speaker - 1)].push_back(tone.startSample + shift);
    }
    // Stops at the first wrong sample, where carrying on could print thousands of failures. The
    // comparison allows a few units of float rounding.
    for (std::size_t s = 0; s < expected.size(); ++s) ASSERT_FLOAT_EQ(spoken.samples[s], expected[s]) << s;
    // There is a list for each of the four speakers, even for speaker 4, who says nothing and has
    // an empty one.
    ASSERT_EQ(truth.tones.size(), 4u);
    for (std::size_t speaker = 0; speaker < 4; ++speaker) {
        ASSERT_EQ(truth.tones[speaker].size(), starts[speaker].size()) << "speaker " << speaker + 1;
        for (std::size_t t = 0; t < starts[speaker].size(); ++t) {
            EXPECT_EQ(truth.tones[speaker][t].startSample, starts[speaker][t]);
            // The end is exclusive: the sample it names is the first after the tone.
            EXPECT_EQ(truth.tones[speaker][t].endSample, starts[speaker][t] + ToneSpeaker::toneSamples);
        }
    }

    // The frame-level truth: speaker 1's first tone is [0.5, 0.62) s, then 40 ms of silence.
    struct Query {
        int speaker;
        double from, to;
        bool sounds;
    };
    // Intervals are half open, so [0.4, 0.5) does not touch the tone that starts at 0.5. The next
    // tone starts at 0.66, so [0.65, 0.7) reaches it while [0.62, 0.66) lies wholly in the gap. A
    // speaker who does not exist, such as 5, is answered with false and not with an exception.
    for (const Query& q : std::vector<Query>{{1, 0.4, 0.5, false},
                                             {1, 0.45, 0.55, true},
                                             {1, 0.62, 0.66, false},
                                             {1, 0.65, 0.7, true},
                                             {2, 0.0, 2.0, false},
                                             {2, 2.0, 2.01, true},
                                             {4, 0.0, 10.0, false},
                                             {5, 0.0, 10.0, false}}) {
        EXPECT_EQ(truth.sounds(q.speaker, q.from, q.to), q.sounds)
            << "speaker " << q.speaker << " in [" << q.from << ", " << q.to << ")";
    }
}

TEST(ToneConversationTest, AddsNoiseAgainstThePowerWhereTonesSound) {
    const std::vector<ConversationTurn> turns = {{0.0, 1, "hello there"}, {0.5, 2, "good morning"}};
    const SpokenConversation clean = ToneConversation::speak(turns);
    const SpokenConversation noisy = ToneConversation::speak(turns, 10.0);
    ASSERT_EQ(noisy.samples.size(), clean.samples.size());
    // Overlapping tones count once: the samples where any tone sounds.
    std::vector<bool> sounding(clean.samples.size(), false);
    // Marks the samples covered by any speaker's tone. Adding up the speakers' tone lengths would
    // count an overlap twice and give too small a mean power.
    for (const auto& spans : clean.truth.tones)
        for (const auto& span : spans)
            for (std::int64_t s = span.startSample; s < span.endSample; ++s)
                sounding[static_cast<std::size_t>(s)] = true;
    double signal = 0, noise = 0;
    std::size_t count = 0;
    for (std::size_t s = 0; s < clean.samples.size(); ++s) {
        // Subtracting the clean recording leaves the noise alone, since both were made from the
        // same turns.
        const double difference = noisy.samples[s] - clean.samples[s];
        noise += difference * difference;
        // Signal power is averaged over the sounding samples only, noise power over the whole
        // recording. If the silences counted towards the signal, the ratio would come out lower
        // than the one asked for.
        if (sounding[s]) {
            signal += clean.samples[s] * clean.samples[s];
            ++count;
        }
    }
    signal /= static_cast<double>(count);
    noise /= static_cast<double>(clean.samples.size());
    // Ten decibels means that the signal has ten times the noise's power. The tolerance covers the
    // scatter of random noise over a finite recording.
    EXPECT_NEAR(10 * std::log10(signal / noise), 10.0, 0.2);
    // The same turns and ratio must give the same noise, so that recordings can be reproduced.
    EXPECT_EQ(ToneConversation::speak(turns, 10.0).samples, noisy.samples);
    EXPECT_THROW(ToneConversation::speak(turns, 200.0), std::invalid_argument);
}

struct RefusedTurnCase {
    std::string name;
    std::vector<ConversationTurn> turns;
    // Positions count from 0 here, while the message counts turns from 1: turn 2 and otherTurn 0
    // are reported as "turns 1 and 3".
    std::size_t turn;
    // Set for overlaps only. The refused turn is the one that starts later, whatever the order
    // given, and the other is the one still speaking.
    std::optional<std::size_t> otherTurn;
    // A part of the message, not necessarily all of it.
    std::string says;
};

class ToneConversationRefusals : public ::testing::TestWithParam<RefusedTurnCase> {};

TEST_P(ToneConversationRefusals, NamesTheTurn) {
    const RefusedTurnCase& c = GetParam();
    try {
        ToneConversation::speak(c.turns);
        // Reached only when nothing was thrown, which would otherwise pass unnoticed. An exception
        // of another type is not caught here and fails the test as well.
        ADD_FAILURE() << "spoken";
    } catch (const ConversationTurnError& error) {
        EXPECT_EQ(error.turn(), c.turn);
        EXPECT_EQ(error.otherTurn(), c.otherTurn);
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
}

// "hi" lasts 0.44 s: from 0.5 s it ends at 0.94 s.
INSTANTIATE_TEST_SUITE_P(
    ToneConversationTest, ToneConversationRefusals,
    ::testing::Values(
        RefusedTurnCase{
            "one speakers turns overlap",
            {{0.5, 1, "hi"}, {0.7, 2, "yo"}, {0.9, 1, "hello"}},
            2,
            0,
            "turns 1 and 3 overlap: speaker 1 still speaks until 0.940 s when the turn at 0.900 s starts"},
        RefusedTurnCase{
            "the later turn given first", {{0.9, 3, "hello"}, {0.5, 3, "hi"}}, 0, 1, "turns 2 and 1 overlap"},
        RefusedTurnCase{"no speaker 0",
                        {{0.5, 1, "hi"}, {1.0, 0, "hi"}},
                        1,
                        std::nullopt,
                        "turn 2: there is no speaker 0"},
        RefusedTurnCase{"no speaker 5", {{0.5, 5, "hi"}}, 0, std::nullopt, "there is no speaker 5"},
        RefusedTurnCase{"a negative start", {{-0.1, 1, "hi"}}, 0, std::nullopt, "a turn starts from 0"},
        RefusedTurnCase{
            "a start beyond an hour", {{3600.5, 1, "hi"}}, 0, std::nullopt, "a turn starts from 0"},
        RefusedTurnCase{"a character without a tone", {{0.5, 1, "hi!"}}, 0, std::nullopt, "(U+0021)"},
        RefusedTurnCase{"nothing to speak", {{0.5, 1, " "}}, 0, std::nullopt, "nothing to speak"}),
    quorvel::test::NamedCase{});

// The first turn ends at 0.5 + 0.44 = 0.94 s, just where the next begins. Touching is no overlap,
// so rounding in that sum must not get the second turn refused.
TEST(ToneConversationTest, TakesATurnThatStartsAsTheSpeakersLastEnds) {
    const SpokenConversation spoken = ToneConversation::speak({{0.5, 1, "hi"}, {0.94, 1, "yo"}});
    ASSERT_EQ(spoken.truth.turns.size(), 2u);
    EXPECT_DOUBLE_EQ(spoken.truth.turns[1].startSeconds, spoken.truth.turns[0].endSeconds);
    // A conversation without turns is refused, and not answered with an empty recording.
    EXPECT_THROW(ToneConversation::speak({}), std::invalid_argument);
}

} // namespace tone_conversation
} // namespace
