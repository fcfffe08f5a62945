// Degraded tone speech: noise at a signal-to-noise ratio, weakened characters and misread ones
// (two tones at once), as the speaker makes them and as the tone CTC head hears them: the louder
// tone's piece first, the written one's still visible on the same frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace tone_degradation_test {

namespace tones = platform::sim::tones;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::sim::SpokenText;
using platform::sim::SpokenTone;
using platform::sim::ToneDegradations;
using platform::sim::ToneSpeaker;

// Checks degraded speech twice, in the samples themselves and in what the tone CTC models read
// from them. The sample tests compare clean with degraded speech through amplitudeAt, which
// measures one frequency inside one tone, and toneOfCharacter, which finds that tone by its place
// in the text. Two parameterised suites cover the errors for bad degradations and the text forms
// that parse into them. The CTC fixture installs the models in SetUp; its logProbs turns samples
// into rows of log-probabilities, which greedy folds into text. The blank's id is the vocabulary
// size, one past the last piece.
const std::int64_t ctcBlank = static_cast<std::int64_t>(platform::sim::toneCtcVocabulary().size());
// Dividing a sample position by this gives the row of logProbs that covers it: sample 12800 falls
// in row 10.
constexpr std::int64_t ctcFrameSamples = 1280;

// The character must have a tone, as the index is dereferenced unchecked.
double frequencyOf(char character) {
    return tones::alphabet()[*tones::toneIndexOfCharacter(character)].frequency;
}

// The amplitude of a sine of that frequency within the tone's full-level part.
double amplitudeAt(const std::vector<float>& samples, const SpokenTone& tone, double frequency) {
    // Correlating with both a sine and a cosine makes the result independent of the tone's phase.
    double sine = 0, cosine = 0;
    // The ramps at both ends are left out, since their changing level would pull the measured
    // amplitude down.
    const std::int64_t first = tone.startSample + ToneSpeaker::rampSamples;
    const std::int64_t count = ToneSpeaker::toneSamples - 2 * ToneSpeaker::rampSamples;
    for (std::int64_t i = 0; i < count; ++i) {
        const double phase = 2 * std::numbers::pi * frequency *
                             static_cast<double>(i + ToneSpeaker::rampSamples) / tones::sampleRate;
        const double x = samples[static_cast<std::size_t>(first + i)];
        sine += x * std::sin(phase);
        cosine += x * std::cos(phase);
    }
    // A sine of amplitude A sums to about A * count / 2 against its own reference, so doubling and
    // dividing by count gives A back: 0.5 over 1000 samples sums to about 250, and 2 * 250 / 1000
    // is 0.5.
    return 2 * std::hypot(sine, cosine) / static_cast<double>(count);
}

// Characters count from 1 and word-start tones are skipped, so character 3 of "ab c" is the c.
// Zero or a number past the last character throws. The result refers into `spoken`, which has to
// outlive it.
const SpokenTone& toneOfCharacter(const SpokenText& spoken, std::size_t character) {
    std::size_t seen = 0;
    for (const SpokenTone& tone : spoken.tones)
        if (tone.piece != "\u2581" && ++seen == character) return tone;
    throw std::out_of_range("no such character");
}

ToneDegradations misreadKubernetes() {
    ToneDegradations degradations;
    // Character 10 of "deploy kubernetes now", spaces not counted, is the first e of "kubernetes":
    // six letters of "deploy", then k, u, b, e.
    degradations.misread.push_back({10, 'a'});
    return degradations;
}

TEST(ToneDegradationSamples, NoiseSitsAtTheRatioBelowTheSoundingSamples) {
    const ToneSpeaker speaker;
    const SpokenText clean = speaker.speak("hello world");
    ToneDegradations degradations;
    degradations.noiseSnrDb = 20;
    const SpokenText noisy = speaker.speak("hello world", degradations);
    ASSERT_EQ(noisy.samples.size(), clean.samples.size());
    double speech = 0, noise = 0;
    std::int64_t sounding = 0;
    // Speech power is averaged over the tones' samples alone, so the silence around them does not
    // lower the level that the ratio is taken from.
    for (const SpokenTone& tone : clean.tones)
        for (std::int64_t i = 0; i < ToneSpeaker::toneSamples; ++i, ++sounding) {
            const double x = clean.samples[static_cast<std::size_t>(tone.startSample + i)];
            speech += x * x;
        }
    for (std::size_t i = 0; i < clean.samples.size(); ++i) {
        // With the same text and the same length, subtracting the clean samples leaves just the
        // noise, which is averaged over the whole signal, silence included.
        const double n = noisy.samples[i] - clean.samples[i];
        noise += n * n;
    }
    // At 20 dB the mean noise power is a hundredth of the mean speech power.
    const double snr = 10 * std::log10((speech / static_cast<double>(sounding)) /
                                       (noise / static_cast<double>(clean.samples.size())));
    EXPECT_NEAR(snr, 20, 0.1);
    // The noise repeats exactly from one call to the next, so tests built on it give the same
    // result on every run.
    EXPECT_EQ(speaker.speak("hello world", degradations).samples, noisy.samples);
    EXPECT_NE(noisy.samples, clean.samples);
    // Degradations left at their defaults must give the clean samples bit for bit.
    EXPECT_EQ(speaker.speak("hello world", {}).samples, clean.samples);
}

TEST(ToneDegradationSamples, AWeakenedCharacterSoundsThatMuchQuieterAndNothingElseChanges) {
    const ToneSpeaker speaker;
    const SpokenText clean = speaker.speak("ab c");
    ToneDegradations degradations;
    // Character 3 is listed twice on purpose: its weakenings add up, 3 + 3 = 6 dB, while character
    // 1 is left alone as the control.
    degradations.weakened = {{2, 12}, {3, 3}, {3, 3}};
    const SpokenText weak = speaker.speak("ab c", degradations);
    const std::vector<double> levels{0, -12, -6};
    for (std::size_t character = 1; character <= 3; ++character) {
        const SpokenTone& tone = toneOfCharacter(weak, character);
        EXPECT_DOUBLE_EQ(tone.levelDb, levels[character - 1]);
        // Both amplitudes are taken at the same place and frequency, so their ratio shows the
        // weakening alone; -12 dB is a ratio of about 0.25.
        const double ratio = amplitudeAt(weak.samples, tone, frequencyOf("abc"[character - 1])) /
                             amplitudeAt(clean.samples, tone, frequencyOf("abc"[character - 1]));
        EXPECT_NEAR(20 * std::log10(ratio), levels[character - 1], 0.01) << "character " << character;
    }
    for (const SpokenTone& tone : weak.tones)
        if (tone.piece == "\u2581") {
            // The word-start tones are compared sample by sample with no tolerance, because
            // weakening a character must not touch its neighbours.
            for (std::int64_t i = 0; i < ToneSpeaker::toneSamples; ++i) {
                EXPECT_EQ(weak.samples[static_cast<std::size_t>(tone.startSample + i)],
                          clean.samples[static_cast<std::size_t>(tone.startSample + i)]);
            }
        }
}

TEST(ToneDegradationSamples, AMisreadSoundsTheHeardToneFullAndTheWrittenOne8dBBelow) {
    const SpokenText spoken = ToneSpeaker().speak("deploy kubernetes now", misreadKubernetes());
    const SpokenTone& tone = toneOfCharacter(spoken, 10);
    EXPECT_EQ(tone.piece, "e");
    EXPECT_EQ(tone.misreadAs, "a");
    // The tone still carries the written piece "e" with "a" as its misreading, and both
    // frequencies sound in the same stretch of samples, so each is measured there separately.
    const double full = amplitudeAt(spoken.samples, tone, frequencyOf('a'));
    const double written = amplitudeAt(spoken.samples, tone, frequencyOf('e'));
    EXPECT_NEAR(20 * std::log10(full / ToneSpeaker::amplitude), 0, 0.05);
    // -8 dB puts the written tone at about 0.4 of the full amplitude.
    EXPECT_NEAR(20 * std::log10(written / ToneSpeaker::amplitude), -8, 0.05);
    // The o is in neither the written nor the heard tone, so almost nothing at its frequency shows
    // that the mix adds no third tone.
    EXPECT_LT(amplitudeAt(spoken.samples, tone, frequencyOf('o')), 0.005);
    EXPECT_TRUE(toneOfCharacter(spoken, 9).misreadAs.empty());
}

struct DegradationErrorCase {
    const char* name;
    const char* text;
    ToneDegradations degradations;
    const char* message; // part of the error
};

class ToneDegradationErrors : public ::testing::TestWithParam<DegradationErrorCase> {};

// Only std::invalid_argument is caught, so an error of another type also fails the case. The
// message is matched in part, which leaves the rest of its wording free to change.
TEST_P(ToneDegradationErrors, AreRefusedNamingWhatIsWrong) {
    try {
        ToneSpeaker().speak(GetParam().text, GetParam().degradations);
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

ToneDegradations weakening(std::size_t character, double decibels) {
    ToneDegradations d;
    d.weakened.push_back({character, decibels});
    return d;
}
ToneDegradations misreading(std::vector<platform::sim::ToneMisreading> misread) {
    ToneDegradations d;
    d.misread = std::move(misread);
    return d;
}
ToneDegradations noise(double snr) {
    ToneDegradations d;
    d.noiseSnrDb = snr;
    return d;
}

// The cases sit just outside the limits: character 4 of a text with three, since the space does
// not count, and character 0, since counting starts at 1. 'B' for the b of "ab" counts as itself,
// so case is ignored. In the last case the weakening is in range and the fault is the '!' in the
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneDegradationErrors,
    ::testing::Values(
        DegradationErrorCase{"weakening_beyond_the_text", "ab c", weakening(4, 6),
                             "beyond the text's 3 characters"},
        DegradationErrorCase{"weakening_character_0", "ab", weakening(0, 6), "character 0 is beyond"},
        DegradationErrorCase{"weakening_by_a_negative_number", "ab", weakening(1, -3), "from 0 to 60"},
        DegradationErrorCase{"weakening_by_nan", "ab", weakening(1, std::nan("")), "from 0 to 60"},
        DegradationErrorCase{"misread_beyond_the_text", "ab", misreading({{3, 'c'}}), "beyond the text's 2"},
        DegradationErrorCase{"misread_as_a_character_without_a_tone", "ab", misreading({{1, '!'}}), "U+0021"},
        DegradationErrorCase{"misread_as_a_space", "ab", misreading({{1, ' '}}), "without a tone"},
        DegradationErrorCase{"misread_as_itself", "ab", misreading({{2, 'B'}}), "as itself"},
        DegradationErrorCase{"misread_twice", "ab", misreading({{1, 'c'}, {1, 'd'}}), "misread twice"},
        DegradationErrorCase{"noise_of_nan", "ab", noise(std::nan("")), "the noise takes decibels"},
        DegradationErrorCase{"a_text_without_a_tone", "a!", weakening(1, 6), "(U+0021)"}),
    quorvel::test::NamedCase());

// An empty `weakening` or `misreading` means that parser is not called for the case.
struct ParseCase {
    const char* name;
    const char* weakening; // both parsed, each where given
    const char* misreading;
    const char* message; // empty when it parses
};

class ToneDegradationParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ToneDegradationParsing, TakesTheCommandLinesFormsAndRefusesTheRest) {
    const ParseCase& c = GetParam();
    try {
        if (*c.weakening) {
            const auto parsed = ToneDegradations::parseWeakening(c.weakening);
            // The expected values are fixed here, so a case meant to parse has to spell character
            // 10 with 12.5 decibels or with the letter a.
            EXPECT_EQ(parsed.character, 10u);
            EXPECT_DOUBLE_EQ(parsed.decibels, 12.5);
        }
        if (*c.misreading) {
            const auto parsed = ToneDegradations::parseMisreading(c.misreading);
            EXPECT_EQ(parsed.character, 10u);
            // The case that parses gives "10=A", so this also checks that the letter comes back in
            // lower case.
            EXPECT_EQ(parsed.heardAs, 'a');
        }
        // Reached only when nothing was thrown, so a case that expects an error fails here if its
        // text parsed.
        EXPECT_STREQ(c.message, "");
    } catch (const std::invalid_argument& error) {
        // Needed before the search below, because an empty message is found in any string and an
        // unexpected error would pass unnoticed.
        ASSERT_STRNE(c.message, "") << error.what();
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneDegradationParsing,
                         ::testing::Values(ParseCase{"both_forms", "10=12.5", "10=A", ""},
                                           ParseCase{"no_equals", "10", "", "N=VALUE"},
                                           ParseCase{"no_number", "x=3", "", "character number"},
                                           ParseCase{"character_zero", "", "0=a", "character number"},
                                           ParseCase{"bad_decibels", "10=loud", "", "\"loud\""},
                                           ParseCase{"too_many_decibels", "10=61", "", "from 0"},
                                           ParseCase{"two_characters", "", "10=ab", "one character"},
                                           ParseCase{"no_tone", "", "10=!", "one character with a tone"}),
                         quorvel::test::NamedCase());

// A ratio may be negative, with the noise louder than the speech, but trailing text, infinity and
// 121 are refused.
TEST(ToneDegradationParsingSnr, TakesDecibelsInRange) {
    EXPECT_DOUBLE_EQ(ToneDegradations::parseSnr("20"), 20);
    EXPECT_DOUBLE_EQ(ToneDegradations::parseSnr("-3.5"), -3.5);
    EXPECT_THROW(ToneDegradations::parseSnr("20dB"), std::invalid_argument);
    EXPECT_THROW(ToneDegradations::parseSnr("inf"), std::invalid_argument);
    EXPECT_THROW(ToneDegradations::parseSnr("121"), std::invalid_argument);
}

// The tone CTC set run as the keyword spotter runs it.
class ToneDegradationCtcTest : public quorvel::test::PlatformTest {
  protected:
    // The registration is made before the models are installed and is held until TearDown, which
    // undoes the steps in reverse order. The installer returns several folders and the tests use
    // the first.
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folder_ = platform::sim::installToneCtcModels(store_.path()).at(0);
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    std::vector<std::vector<float>> logProbs(const std::vector<float>& samples) {
        auto mel = Model::open(folder_ / platform::sim::toneCtcMelBundle);
        auto encoder = Model::open(folder_ / platform::sim::toneCtcEncoderBundle);
        auto audio = MultiArray::make({1, platform::sim::toneCtcAudioSamples}, MultiArrayDataType::float32);
        // The model's input has a fixed size: longer speech is cut off at its end, and shorter
        // speech is padded with zeros while `audio_length` tells the model how much is real.
        const auto valid = std::min<std::int64_t>(audio->count(), static_cast<std::int64_t>(samples.size()));
        for (std::int64_t i = 0; i < audio->count(); ++i)
            audio->setValue(i, i < valid ? samples[static_cast<std::size_t>(i)] : 0.0f);
        const auto melOut = mel->prediction(platform::ml::DictionaryFeatureProvider(
            {{"audio", FeatureValue::fromMultiArray(audio)},
             {"audio_length", FeatureValue::fromMultiArray(quorvel::test::makeTestArray(
                                  {1}, {static_cast<double>(valid)}, MultiArrayDataType::int32))}}));
        // The encoder takes both mel outputs unchanged, plus a constant 1.0 in `input_1`.
        const auto encoded = encoder->prediction(platform::ml::DictionaryFeatureProvider(
            {{"melspectrogram_features", *melOut->featureValue("melspectrogram_features")},
             {"mel_length", *melOut->featureValue("mel_length")},
             {"input_1", FeatureValue::fromMultiArray(quorvel::test::makeTestArray(
                             {1, 1, 1, 1}, {1.0}, MultiArrayDataType::float16))}}));
        const auto logits = encoded->featureValue("ctc_head_raw_output")->multiArrayValue();
        std::vector<std::vector<float>> rows;
        // The logits are laid out as batch, frame, class; each frame becomes one row, padded
        // frames included.
        for (std::int64_t t = 0; t < logits->shape()[1]; ++t) {
            std::vector<float> row(static_cast<std::size_t>(logits->shape()[2]));
            for (std::size_t v = 0; v < row.size(); ++v)
                row[v] = static_cast<float>(logits->value({0, t, static_cast<std::int64_t>(v)}));
            // Log-softmax with the largest logit taken out first, so that no exponential exceeds 1
            // and none can overflow. For logits 2 and 0 the sum is 1 + 0.135, its log 0.127, and
            // the row becomes -0.127 and -2.127.
            const float top = *std::max_element(row.begin(), row.end());
            double sum = 0;
            for (float value : row) sum += std::exp(value - top);
            for (float& value : row) value = static_cast<float>(value - top - std::log(sum));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    static std::int64_t best(const std::vector<float>& row) {
        return std::max_element(row.begin(), row.end()) - row.begin();
    }
    // The usual CTC reading: a class repeated on adjacent frames counts once, and blanks add
    // nothing but separate repeats. The frames l, l, blank, l read as "ll", which is why
    // `previous` is updated on blanks too.
    static std::string greedy(const std::vector<std::vector<float>>& rows) {
        std::string text;
        std::int64_t previous = ctcBlank;
        for (const auto& row : rows) {
            const std::int64_t id = best(row);
            if (id != ctcBlank && id != previous)
                text += platform::sim::toneCtcVocabulary()[static_cast<std::size_t>(id)];
            previous = id;
        }
        return text;
    }
    // A tone's index in the alphabet is also its class in the CTC output.
    static std::size_t pieceId(char character) { return *tones::toneIndexOfCharacter(character); }

    quorvel::test::TemporaryFolder store_;
    std::filesystem::path folder_;

  private:
    // Optional so that it can be made after the base SetUp has run and dropped before the base
    // TearDown does.
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
};

TEST_F(ToneDegradationCtcTest, AMisreadReadsTheLouderToneWithTheWrittenOneVisibleOnItsFrames) {
    const SpokenText spoken = ToneSpeaker().speak("deploy kubernetes now", misreadKubernetes());
    const auto rows = logProbs(spoken.samples);
    EXPECT_EQ(greedy(rows), "\u2581deploy\u2581kubarnetes\u2581now");
    const SpokenTone& tone = toneOfCharacter(spoken, 10);
    int framesOfA = 0;
    // The end frame is included because a tone need not start on a frame boundary and can reach
    // into one more frame.
    for (std::int64_t t = tone.startSample / ctcFrameSamples;
         t <= (tone.startSample + ToneSpeaker::toneSamples) / ctcFrameSamples; ++t) {
        const auto& row = rows[static_cast<std::size_t>(t)];
        // Frames at the tone's edges may be won by the blank or a neighbour, and the bounds below
        // hold only where the heard tone wins.
        if (best(row) != static_cast<std::int64_t>(pieceId('a'))) continue;
        ++framesOfA;
        SCOPED_TRACE("frame " + std::to_string(t));
        // As probabilities, a has more than about 0.61 and e lies between about 0.02 and 0.37:
        // clearly second, yet far above the floor near -30 where the silent o sits.
        EXPECT_GT(row[pieceId('a')], -0.5f);
        EXPECT_GT(row[pieceId('e')], -4.0f);
        EXPECT_LT(row[pieceId('e')], -1.0f);
        EXPECT_NEAR(row[pieceId('o')], -30.0f, 0.5f);
    }
    // Without this the loop could skip all its frames and the test would pass having checked
    // nothing.
    EXPECT_GE(framesOfA, 1);
}

// Every tone heard alone keeps its piece near certain and gives no other piece anything.
TEST_F(ToneDegradationCtcTest, ATonePlayedAloneHasNoCompanion) {
    // The text holds each letter once and the three punctuation marks, so a companion added to any
    // one of their tones would show up.
    const SpokenText spoken = ToneSpeaker().speak("abcdefghijklm nopqrstuvwxyz.,?");
    const auto rows = logProbs(spoken.samples);
    for (std::size_t t = 0; t < rows.size(); ++t) {
        const std::int64_t heard = best(rows[t]);
        // The loop stops before the blank, which may share a frame with a piece; only the other
        // pieces are held to the floor.
        for (std::int64_t v = 0; v < ctcBlank; ++v)
            if (v != heard) {
                EXPECT_LT(rows[t][static_cast<std::size_t>(v)], -29.0f) << "frame " << t << " class " << v;
            }
        if (heard != ctcBlank) {
            // -0.05 is a probability of about 0.95.
            EXPECT_GT(rows[t][static_cast<std::size_t>(heard)], -0.05f) << "frame " << t;
        }
    }
}

// The weakened e is left roughly 20 - 12 = 8 dB above the noise, and the whole text must still
// come out as written.
TEST_F(ToneDegradationCtcTest, AWeakenedLetterUnderNoiseIsStillRead) {
    ToneDegradations degradations;
    degradations.weakened.push_back({10, 12});
    degradations.noiseSnrDb = 20;
    EXPECT_EQ(greedy(logProbs(ToneSpeaker().speak("deploy kubernetes now", degradations).samples)),
              "\u2581deploy\u2581kubernetes\u2581now");
}

} // namespace tone_degradation_test
