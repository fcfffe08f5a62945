#include "Murmelix/ChunkProcessor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace murmelix {

using Token = ChunkProcessor::Token;

// Found by the failure messages through the token's namespace.
static void PrintTo(const Token& token, std::ostream* os) {
    *os << token.token << "@" << token.timestamp << " (" << token.confidence << ", " << token.duration << ")";
}

namespace {

using Tokens = std::vector<Token>;

// The two decodings carry different confidences and durations, so every expected list also says
// which side each token was taken from, matched tokens included. Times are encoder frames of 0.08 s.
Token L(std::int64_t id, std::int64_t at) { return Token{id, at, 0.9f, 2}; }
Token R(std::int64_t id, std::int64_t at) { return Token{id, at, 0.6f, 5}; }

struct MergeCase {
    std::string name;
    double overlapSeconds;
    Tokens left;
    Tokens right;
    Tokens expected;
};

TEST(ChunkMergeTest, EachTokenOfTheOverlapOccursOnceWhereTheDecodingsAgree) {
    const Tokens fiveLeft = {L(1, 100), L(2, 110), L(3, 120), L(4, 130), L(5, 140)};
    const std::vector<MergeCase> cases = {
        {"empty left gives the right list", 2.0, {}, {R(1, 100), R(2, 110)}, {R(1, 100), R(2, 110)}},
        {"empty right gives the left list", 2.0, {L(1, 100), L(2, 110)}, {}, {L(1, 100), L(2, 110)}},
        // Frame 140 ends at 11.28 s, where frame 141 starts: no overlap, although the ids would match.
        {"right starting where the left ends is appended",
         2.0,
         fiveLeft,
         {R(5, 141), R(6, 150)},
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130), L(5, 140), R(5, 141), R(6, 150)}},
        {"a run of three keeps the left tokens",
         2.0,
         fiveLeft,
         {R(3, 121), R(4, 131), R(5, 141), R(6, 150)},
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130), L(5, 140), R(6, 150)}},
        // Each right token 1.04 s after the left one of its id: nothing matches, the cut at 10.96 s
        // keeps 4 from both sides and 5 from neither.
        {"tokens a tolerance or more apart are cut at the midpoint",
         2.0,
         fiveLeft,
         {R(3, 133), R(4, 143), R(5, 153), R(6, 160)},
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130), R(4, 143), R(5, 153), R(6, 160)}},
        // The cut at 8.0 s drops the left token starting on it and the right one before it, and
        // keeps the right one starting on it; the tokens outside the overlap stay.
        {"a single left overlap token is cut at the midpoint",
         2.0,
         {L(7, 50), L(5, 100)},
         {R(5, 99), R(6, 100), R(3, 120)},
         {L(7, 50), R(6, 100), R(3, 120)}},
        {"the first run long enough decides",
         2.0,
         {L(1, 100), L(2, 110), L(10, 115), L(11, 117), L(3, 120)},
         {R(1, 100), R(2, 110), R(20, 112), R(21, 113), R(22, 114), R(3, 120)},
         {L(1, 100), L(2, 110), R(20, 112), R(21, 113), R(22, 114), R(3, 120)}},
        {"of equally long runs the first decides",
         2.0,
         {L(1, 100), L(2, 110), L(7, 120), L(3, 130), L(4, 140)},
         {R(1, 100), R(2, 110), R(8, 120), R(3, 130), R(4, 140)},
         {L(1, 100), L(2, 110), R(8, 120), R(3, 130), R(4, 140)}},
        // Six left overlap tokens ask for a run of three; the run 3, 4 is too short.
        {"the common subsequence keeps the longer gap",
         2.0,
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(3, 108), L(4, 110)},
         {R(1, 100), R(2, 104), R(20, 105), R(21, 106), R(3, 108), R(4, 110)},
         {L(1, 100), L(9, 102), L(2, 104), R(20, 105), R(21, 106), L(3, 108), L(4, 110)}},
        {"the common subsequence keeps the left gap of equal length",
         2.0,
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(11, 107), L(3, 108), L(4, 110)},
         {R(1, 100), R(2, 104), R(20, 105), R(21, 106), R(3, 108), R(4, 110)},
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(11, 107), L(3, 108), L(4, 110)}},
        // In the four rows below the common subsequence would keep more of the left decoding than
        // the first run does.
        {"a run of one is enough for two left overlap tokens",
         2.0,
         {L(1, 100), L(2, 101)},
         {R(1, 100), R(5, 101), R(2, 102)},
         {L(1, 100), R(5, 101), R(2, 102)}},
        {"a run of one is enough for three left overlap tokens",
         2.0,
         {L(1, 100), L(2, 101), L(3, 102)},
         {R(1, 100), R(5, 101), R(3, 102)},
         {L(1, 100), R(5, 101), R(3, 102)}},
        {"a run of one is not enough for four left overlap tokens",
         2.0,
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103)},
         {R(1, 100), R(5, 101), R(3, 102), R(6, 103)},
         {L(1, 100), L(2, 101), L(3, 102), R(6, 103)}},
        {"a run of three is enough for six left overlap tokens",
         2.0,
         {L(1, 100), L(2, 101), L(3, 102), L(7, 103), L(8, 104), L(9, 105)},
         {R(1, 100), R(2, 101), R(3, 102), R(5, 103), R(8, 104), R(9, 105)},
         {L(1, 100), L(2, 101), L(3, 102), R(5, 103), R(8, 104), R(9, 105)}},
        // Frame 90 ends 2.0 s before the right start, so it is outside the overlap: three left
        // overlap tokens remain and a run of one is enough.
        {"a left token ending an overlap before the right start is outside it",
         2.0,
         {L(8, 90), L(1, 116), L(2, 117), L(3, 118)},
         {R(1, 116), R(5, 117), R(3, 118)},
         {L(8, 90), L(1, 116), R(5, 117), R(3, 118)}},
        // A 1 s overlap: tokens match when less than 0.5 s apart.
        {"tokens 0.48 s apart match in a 1 s overlap",
         1.0,
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130)},
         {R(2, 116), R(3, 126), R(4, 136), R(5, 146)},
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130), R(5, 146)}},
        {"tokens 0.56 s apart do not match in a 1 s overlap",
         1.0,
         {L(1, 100), L(2, 110), L(3, 120), L(4, 130)},
         {R(2, 117), R(3, 127), R(4, 137), R(5, 147)},
         {L(1, 100), L(2, 110), L(3, 120), R(3, 127), R(4, 137), R(5, 147)}},
        // A 1.6 s overlap: the tolerance of 0.8 s is exactly ten frames.
        {"tokens just under the tolerance apart match",
         1.6,
         {L(1, 95), L(2, 107)},
         {R(1, 104), R(4, 106), R(5, 115)},
         {L(1, 95), R(4, 106), R(5, 115)}},
        {"tokens exactly the tolerance apart do not match",
         1.6,
         {L(1, 95), L(2, 107)},
         {R(1, 105), R(4, 106), R(5, 115)},
         {L(1, 95), R(5, 115)}},
    };
    for (const MergeCase& test : cases) {
        SCOPED_TRACE(test.name);
        ChunkProcessor processor;
        processor.overlapSeconds = test.overlapSeconds;
        EXPECT_EQ(processor.mergeChunks(test.left, test.right), test.expected);
    }
}

} // namespace
} // namespace murmelix
