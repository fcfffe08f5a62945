// The diarization error rate the diarizer tests score by: its three errors on the 10 ms grid, the
// best one-to-one mapping of labels, the collar, and RTTM files read as segments.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/Rttm.hpp"
#include "support/CaseNames.hpp"
#include "support/DiarizationScore.hpp"
#include "support/MlFixture.hpp"

namespace {
namespace diarization_score {

using quorvel::test::DiarizationScore;
using quorvel::test::scoreDiarization;
using quorvel::test::ScoredSegment;

// Speaker A for two seconds, then B for two: 4 s of reference speaker time.
const std::vector<ScoredSegment> twoTurns = {{"A", 0.0, 2.0}, {"B", 2.0, 4.0}};

struct ScoreCase {
    std::string name;
    std::vector<ScoredSegment> reference;
    std::vector<ScoredSegment> hypothesis;
    // Seconds left out of the scoring on each side of a reference boundary; 0 scores everything.
    double collar;
    // The table fills these by position, right after the collar, so their order matters: swapping
    // two would still compile.
    double missed, falseAlarm, confusion; // rates of the reference speaker time
};

class DiarizationScoreTable : public ::testing::TestWithParam<ScoreCase> {};

// Each rate is checked by itself before the sum, since two wrong rates could cancel out in the
// total.
TEST_P(DiarizationScoreTable, GivesEachErrorAndTheirSum) {
    const ScoreCase& c = GetParam();
    const DiarizationScore score = scoreDiarization(c.reference, c.hypothesis, c.collar);
    EXPECT_NEAR(score.missedRate(), c.missed, 1e-9);
    EXPECT_NEAR(score.falseAlarmRate(), c.falseAlarm, 1e-9);
    EXPECT_NEAR(score.confusionRate(), c.confusion, 1e-9);
    EXPECT_NEAR(score.errorRate(), c.missed + c.falseAlarm + c.confusion, 1e-9);
}

// With twoTurns the rates divide by 4 s: C's one second over silence gives 1 / 4 = 0.25, and the
// boundary moved by 0.2 s gives 0.2 / 4 = 0.05, as A's label runs on into B's turn. The overlap
// case also has 4 s of reference time, because the second both speakers share counts twice. Of it,
// 1 s is missed and 1 s confused, 0.25 each. Swapped labels cost nothing, since labels are matched
// by time and not by spelling.
INSTANTIATE_TEST_SUITE_P(
    DiarizationScoreTest, DiarizationScoreTable,
    ::testing::Values(ScoreCase{"identical", twoTurns, twoTurns, 0, 0, 0, 0},
                      ScoreCase{"an empty hypothesis misses everything", twoTurns, {}, 0, 1, 0, 0},
                      ScoreCase{"an extra speaker over silence is a false alarm only",
                                twoTurns,
                                {{"A", 0.0, 2.0}, {"B", 2.0, 4.0}, {"C", 5.0, 6.0}},
                                0,
                                0,
                                0.25,
                                0},
                      ScoreCase{"swapped labels", twoTurns, {{"B", 0.0, 2.0}, {"A", 2.0, 4.0}}, 0, 0, 0, 0},
                      // A's second half (1 s, half of A's time) under a label of its own.
                      ScoreCase{"half a speaker under a second label",
                                twoTurns,
                                {{"x", 0.0, 1.0}, {"y", 1.0, 2.0}, {"z", 2.0, 4.0}},
                                0,
                                0,
                                0,
                                0.25},
                      ScoreCase{"a boundary 0.2 s off inside the collar",
                                twoTurns,
                                {{"A", 0.0, 2.2}, {"B", 2.2, 4.0}},
                                0.25,
                                0,
                                0,
                                0},
                      ScoreCase{"a boundary 0.2 s off without a collar",
                                twoTurns,
                                {{"A", 0.0, 2.2}, {"B", 2.2, 4.0}},
                                0,
                                0,
                                0,
                                0.05},
                      // Overlap heard as one speaker: per step one missed, and after A ends the one label is
                      // another speaker's.
                      ScoreCase{"overlap heard as one speaker",
                                {{"A", 0.0, 2.0}, {"B", 1.0, 3.0}},
                                {{"x", 0.0, 3.0}},
                                0,
                                0.25,
                                0,
                                0.25}),
    quorvel::test::NamedCase{});

TEST(DiarizationScoreTest, LeavesOutTheCollarAndMapsEachLabelOnce) {
    // The collar takes 0.25 s on each side of 0, 2 and 4 s: 4 - 1 s left; one label cannot stand
    // for both speakers, so half of it is confusion.
    const DiarizationScore score = scoreDiarization(twoTurns, {{"x", 0.0, 4.0}}, 0.25);
    // The regions left out are 0 to 0.25, 1.75 to 2.25 and 3.75 to 4 s.
    EXPECT_NEAR(score.referenceSeconds, 3.0, 1e-9);
    // x covers 1.5 s of each speaker, so the confusion is the same whichever one it is mapped to.
    // The mapping's size is checked below, but not its choice, because the two are tied.
    EXPECT_NEAR(score.confusionSeconds, 1.5, 1e-9);
    ASSERT_EQ(score.mapping.size(), 1u);
}

TEST(DiarizationScoreTest, RefusesWhatItCannotScore) {
    // Five labels are refused on either side. The other inputs refused here are an empty
    // reference, which leaves no speaker time to divide by, a segment that ends before it starts,
    // and a negative collar. An empty hypothesis is valid and scores as all missed, as the table
    // shows.
    const std::vector<ScoredSegment> five = {{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}, {"d", 3, 4}, {"e", 4, 5}};
    EXPECT_THROW(scoreDiarization(five, twoTurns), std::invalid_argument);
    EXPECT_THROW(scoreDiarization(twoTurns, five), std::invalid_argument);
    EXPECT_THROW(scoreDiarization({}, twoTurns), std::invalid_argument);
    EXPECT_THROW(scoreDiarization({{"A", 2.0, 1.0}}, twoTurns), std::invalid_argument);
    EXPECT_THROW(scoreDiarization(twoTurns, twoTurns, -0.1), std::invalid_argument);
}

TEST(DiarizationScoreTest, ScoresRttmFilesAsTheirSegments) {
    quorvel::test::TemporaryFolder folder;
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is handed to a reader.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder.path() / name) << text;
        return folder.path() / name;
    };
    // Other records and comments are skipped; a recording's turns are read whatever the speaker.
    const auto reference = write("ref.rttm", ";; truth\n"
                                             "SPEAKER talk 1 0.000 2.000 <NA> <NA> speaker1 <NA> <NA>\n"
                                             "SPKR-INFO talk 1 <NA> <NA> <NA> unknown speaker1 <NA> <NA>\n"
                                             "\n"
                                             "SPEAKER talk 1 2.000 2.000 <NA> <NA> speaker2 <NA> <NA>\n");
    // RTTM gives a start and a duration, not an end: 2.200 and 1.800 make a segment from 2.2 to
    // 4.0 s. These are the turns of the table's shifted boundary case, so the same 0.05 is
    // expected.
    const auto hypothesis = write("hyp.rttm", "SPEAKER talk 1 0.000 2.200 <NA> <NA> S0 <NA> <NA>\n"
                                              "SPEAKER talk 1 2.200 1.800 <NA> <NA> S1 <NA> <NA>\n");
    const DiarizationScore score = quorvel::test::scoreDiarizationFiles(reference, hypothesis);
    EXPECT_NEAR(score.referenceSeconds, 4.0, 1e-9);
    EXPECT_NEAR(score.confusionRate(), 0.05, 1e-9);
    // Keys are the hypothesis labels, values the reference speakers they stand for.
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"S0", "speaker1"}, {"S1", "speaker2"}}));
    // The 0.2 s shift falls within the 0.25 s collar, so no error remains.
    EXPECT_NEAR(quorvel::test::scoreDiarizationFiles(reference, hypothesis, 0.25).errorRate(), 0, 1e-9);

    // The second line has a word where the start time belongs. The reader must throw and name that
    // line, so a bad file can be found and mended.
    const auto broken = write("broken.rttm", "SPEAKER talk 1 0.000 2.000 <NA> <NA> speaker1 <NA> <NA>\n"
                                             "SPEAKER talk 1 two 2.000 <NA> <NA> speaker2 <NA> <NA>\n");
    try {
        quorvel::test::rttmSegments(broken);
        // Reached only if nothing was thrown; without it a reader that accepts the bad line would
        // pass.
        ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("line 2"), std::string::npos) << error.what();
    }
}

TEST(DiarizationScoreTest, RttmHoldsEachTurnWithThreeDecimals) {
    // The two numbers are start and duration. The first turn fits in three decimals and survives
    // the round trip unchanged; 2.0904 is written as 2.090 and comes back as 2.09, so that turn is
    // compared with the rounded value.
    const std::vector<platform::sim::RttmTurn> turns = {{"talk", "speaker1", 0.5, 2.25},
                                                        {"talk", "speaker2", 2.0, 2.0904}};
    std::ostringstream out;
    platform::sim::writeRttm(out, turns);
    EXPECT_EQ(out.str(), "SPEAKER talk 1 0.500 2.250 <NA> <NA> speaker1 <NA> <NA>\n"
                         "SPEAKER talk 1 2.000 2.090 <NA> <NA> speaker2 <NA> <NA>\n");
    std::istringstream in(out.str());
    const std::vector<platform::sim::RttmTurn> read = platform::sim::readRttm(in);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], turns[0]);
    // Exact comparison works here, as the text 2.090 and the literal 2.09 round to the same
    // double.
    EXPECT_EQ(read[1].durationSeconds, 2.09);
    // Fields are separated by spaces, so a space inside the recording's name would shift the ones
    // after it; the writer throws instead. A negative start is refused as well.
    EXPECT_THROW(platform::sim::rttmLine({"my talk", "speaker1", 0, 1}), std::invalid_argument);
    EXPECT_THROW(platform::sim::rttmLine({"talk", "speaker1", -1, 1}), std::invalid_argument);
}

} // namespace diarization_score
} // namespace
