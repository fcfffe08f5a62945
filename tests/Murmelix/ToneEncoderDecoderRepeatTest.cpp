// The encoder-decoder recogniser's long-audio join on speech that repeats itself: a run of ids one
// period off is longer than the 5 s the windows share, yet only the ids lying in that stretch may
// match, so every word is kept; texts that never repeat splice as exactly as before.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/CoherePipeline.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace murmelix::tone_encoder_decoder_repeat_test {
namespace {

using Ids = std::vector<int>;

// Tests how the token ids of neighbouring audio windows are joined, first through the join
// function alone and then through the whole recogniser. The splice cases hand two id lists to
// spliceSharedStretch, with the number of ids each has in the shared stretch, and compare the
// joined list. The text cases are spoken by the simulated speaker, transcribed by transcribeLong
// and compared with the spoken text, so one phrase lost or doubled at a join fails. Their
// repeating texts are copies joined by single spaces; a count below one still gives the phrase
// once.
std::string repeated(const std::string& phrase, int times) {
    std::string text = phrase;
    for (int i = 1; i < times; ++i) text += " " + phrase;
    return text;
}

struct SpliceCase {
    std::string name;
    Ids prefix;
    Ids suffix;
    // Counted from the end of prefix: 4 means that its last four ids lie in the shared stretch.
    std::size_t prefixShared;
    // Counted from the start of suffix. It may differ from prefixShared, as 4 and 5 do in the
    // second case, where the later window has an extra id in the stretch.
    std::size_t suffixShared;
    Ids merged;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of a
// dump of the object.
void PrintTo(const SpliceCase& c, std::ostream* os) { *os << c.name; }

class SharedStretchSplice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(SharedStretchSplice, MatchesOnlyInsideTheStretchAtTheSamePlace) {
    const SpliceCase& c = GetParam();
    // The 4 is the shortest run that counts as a match; with only three equal ids the lists are
    // expected to be put end to end.
    EXPECT_EQ(CoherePipeline::spliceSharedStretch(c.prefix, c.suffix, c.prefixShared, c.suffixShared, 4),
              c.merged);
}

// In the first case 12 and 13 ids share six, so 12 + 13 - 6 = 19 remain; matching the longer run
// of nine would lose a period. In the second, 5 6 7 4 matches, so the suffix goes on after it with
// 10 and its leading 3 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Joins, SharedStretchSplice,
    ::testing::Values(
        // Period 1 2 3: the longest common run (1 2 3 1 2 3 1 2 3) lies a period off; the stretch
        // holds the last and first six ids.
        SpliceCase{"periodic speech keeps every period",
                   {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3},
                   {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 7},
                   6,
                   6,
                   {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 7}},
        SpliceCase{"a word only the later window heard at the edge is left out",
                   {9, 8, 5, 6, 7, 4},
                   {3, 5, 6, 7, 4, 10},
                   4,
                   5,
                   {9, 8, 5, 6, 7, 4, 10}},
        SpliceCase{"an equally long run far from the place does not match",
                   {5, 6, 7, 8, 1, 2, 3, 4, 9},
                   {2, 3, 4, 9, 5, 6, 7, 8, 11},
                   4,
                   4,
                   {5, 6, 7, 8, 1, 2, 3, 4, 9, 5, 6, 7, 8, 11}},
        SpliceCase{
            "a run shorter than four", {9, 8, 5, 6, 7}, {5, 6, 7, 10}, 3, 3, {9, 8, 5, 6, 7, 5, 6, 7, 10}},
        SpliceCase{
            "nothing heard in the stretch", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0, {1, 2, 3, 4, 1, 2, 3, 4}},
        SpliceCase{"no run found", {1, 2, 3, 4}, {5, 6, 7, 8}, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        SpliceCase{"an empty prefix", {}, {5, 6}, 2, 2, {5, 6}}),
    quorvel::test::NamedCase());

struct RepeatCase {
    std::string name;
    std::string text;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class EncoderDecoderRepeatTest : public quorvel::test::PlatformTest,
                                 public ::testing::WithParamInterface<RepeatCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Made after the base set-up and reset before the base tear-down, so the registration
        // never outlives the platform state the base class manages.
        registration_.emplace();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    std::string heardLong(const std::string& text) {
        const auto folder = platform::sim::installToneEncoderDecoderModels(store_.path());
        const auto models = CoherePipeline::loadModels(
            folder, folder, folder, CoherePipeline::DecoderVariant::v2, platform::ml::ComputeUnits::cpuOnly);
        CoherePipeline pipeline(
            std::make_shared<const CohereMelSpectrogram>(quorvel::tools::toneEncoderDecoderFrontEnd()));
        const auto samples = platform::sim::ToneSpeaker().speak(text).samples;
        // A text that fits one window would need no join, and the test would then pass without
        // exercising it.
        EXPECT_GT(samples.size(), std::size_t{CohereAsrConfig::maxSamples});
        return pipeline.transcribeLong(samples, models, CohereAsrConfig::Language::english, 200, 1.0f, 0)
            .text;
    }

  private:
    std::optional<platform::sim::ToneEncoderDecoderModelRegistration> registration_;
    quorvel::test::TemporaryFolder store_;
};

TEST_P(EncoderDecoderRepeatTest, KeepsEveryWord) {
    const RepeatCase& c = GetParam();
    // The comparison is exact, so spaces and full stops count as well as words.
    EXPECT_EQ(heardLong(c.text), c.text);
}

// The repeating texts differ in period: one word for "yes." and "go", four for "thank you very
// much." and eight for the sentence. The last two have no repeats and guard the ordinary join.
INSTANTIATE_TEST_SUITE_P(
    Texts, EncoderDecoderRepeatTest,
    ::testing::Values(RepeatCase{"yes 128 times", repeated("yes.", 128)},
                      RepeatCase{"go go go 62 times", repeated("go go go", 62)},
                      RepeatCase{"thank you very much 30 times", repeated("thank you very much.", 30)},
                      RepeatCase{"a sentence seven times",
                                 repeated("we walked along the quiet river at dawn.", 7)},
                      RepeatCase{"words that do not repeat, 100 s", quorvel::test::toneWordsText(5, 100)},
                      RepeatCase{"words that do not repeat, 130 s", quorvel::test::toneWordsText(6, 130)}),
    quorvel::test::NamedCase());

} // namespace
} // namespace murmelix::tone_encoder_decoder_repeat_test
