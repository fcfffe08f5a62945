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
        // Both hear 3 last before frame 129 and 4 first from it, a frame apart, and nothing in frames
        // 128 and 129: the right decoding takes over there, nearest the middle of the overlap (131),
        // the earlier of 129 and 133.
        {"the decodings agreeing a frame apart are cut where neither emits",
         2.0,
         fiveLeft,
         {R(3, 121), R(4, 131), R(5, 141), R(6, 150)},
         {L(1, 100), L(2, 110), L(3, 120), R(4, 131), R(5, 141), R(6, 150)}},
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
        // The decodings agree from frame 101 to 110 and differ after 2: the cut nearest the middle
        // (110.5) is 110, where both hear 2.
        {"the frame agreed nearest the middle decides",
         2.0,
         {L(1, 100), L(2, 110), L(10, 115), L(11, 117), L(3, 120)},
         {R(1, 100), R(2, 110), R(20, 112), R(21, 113), R(22, 114), R(3, 120)},
         {L(1, 100), R(2, 110), R(20, 112), R(21, 113), R(22, 114), R(3, 120)}},
        // Agreed frames 110 and 131 lie equally far from the middle (120.5).
        {"of agreed frames equally near the middle the earlier decides",
         2.0,
         {L(1, 100), L(2, 110), L(7, 120), L(3, 130), L(4, 140)},
         {R(1, 100), R(2, 110), R(8, 120), R(3, 130), R(4, 140)},
         {L(1, 100), R(2, 110), R(8, 120), R(3, 130), R(4, 140)}},
        // They disagree between 1 and 3 and agree again at 3 and 4: the left decoding up to frame
        // 109, the right one from it.
        {"decodings that differ keep the left reading before the frame they agree on",
         2.0,
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(3, 108), L(4, 110)},
         {R(1, 100), R(2, 104), R(20, 105), R(21, 106), R(3, 108), R(4, 110)},
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(3, 108), R(4, 110)}},
        // In the next two rows the right 3 and 4 come a frame after the left ones, so that no frame
        // has the same tokens in both around it: nothing is agreed, and six left overlap tokens ask
        // for a run of three; the run 3, 4 is too short.
        {"the common subsequence keeps the longer gap",
         2.0,
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(3, 108), L(4, 110)},
         {R(1, 100), R(2, 104), R(20, 105), R(21, 106), R(3, 109), R(4, 111)},
         {L(1, 100), L(9, 102), L(2, 104), R(20, 105), R(21, 106), L(3, 108), L(4, 110)}},
        {"the common subsequence keeps the left gap of equal length",
         2.0,
         {L(1, 100), L(9, 102), L(2, 104), L(10, 106), L(11, 107), L(3, 108), L(4, 110)},
         {R(1, 100), R(2, 104), R(20, 105), R(21, 106), R(3, 109), R(4, 111)},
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
        // Frames 101 and 102 hold the same tokens in both: the cut at 102, nearest the middle (103).
        {"a cut between tokens of consecutive frames where both agree",
         2.0,
         {L(1, 100), L(2, 101), L(3, 102), L(7, 103), L(8, 104), L(9, 105)},
         {R(1, 100), R(2, 101), R(3, 102), R(5, 103), R(8, 104), R(9, 105)},
         {L(1, 100), L(2, 101), R(3, 102), R(5, 103), R(8, 104), R(9, 105)}},
        // The right decoding a frame late throughout: no frame has the same tokens in both.
        {"a run of three is enough for six left overlap tokens",
         2.0,
         {L(1, 100), L(2, 101), L(3, 102), L(7, 103), L(8, 104), L(9, 105)},
         {R(1, 101), R(2, 102), R(3, 103), R(5, 104), R(8, 105), R(9, 106)},
         {L(1, 100), L(2, 101), L(3, 102), R(5, 104), R(8, 105), R(9, 106)}},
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

// Boundaries of spoken tones, where the chunk lists came from the recogniser. Ids of the tone set:
// 1 the word start, 2 to 27 the letters a to z.
TEST(ChunkMergeTest, DoubledLettersAtARealBoundaryComeOutOnce) {
    const std::vector<MergeCase> cases = {
        // "... the quick brown bookkeeper banana": the left chunk ends inside "bookkeeper", seven
        // tokens after the right one starts; the decodings agree there frame for frame, and the
        // right one takes over at frame 291, between the two o.
        {"the left chunk ending inside bookkeeper",
         2.0,
         {L(1, 245), L(21, 247), L(9, 249),  L(6, 251),  L(1, 255),  L(18, 257), L(22, 259), L(10, 261),
          L(4, 263), L(12, 265), L(1, 270),  L(3, 272),  L(19, 274), L(16, 276), L(24, 278), L(15, 280),
          L(1, 285), L(3, 287),  L(16, 289), L(16, 291), L(12, 293), L(12, 295), L(6, 297)},
         {R(1, 285), R(3, 287), R(16, 289), R(16, 291), R(12, 293), R(12, 295), R(6, 297), R(6, 299),
          R(17, 301), R(6, 303), R(19, 305), R(1, 309), R(3, 311), R(2, 313), R(15, 315), R(2, 317),
          R(15, 319), R(2, 321), R(1, 326)},
         {L(1, 245),  L(21, 247), L(9, 249),  L(6, 251),  L(1, 255),  L(18, 257), L(22, 259),
          L(10, 261), L(4, 263),  L(12, 265), L(1, 270),  L(3, 272),  L(19, 274), L(16, 276),
          L(24, 278), L(15, 280), L(1, 285),  L(3, 287),  L(16, 289), R(16, 291), R(12, 293),
          R(12, 295), R(6, 297),  R(6, 299),  R(17, 301), R(6, 303),  R(19, 305), R(1, 309),
          R(3, 311),  R(2, 313),  R(15, 315), R(2, 317),  R(15, 319), R(2, 321),  R(1, 326)}},
        // "committee green": the right chunk begins with the word start the left one ends with, so
        // the overlap is that one frame, and the doubled e of both words are a second apart.
        {"the right chunk beginning with the left one's last token",
         2.0,
         {L(1, 598), L(4, 600), L(16, 602), L(14, 604), L(14, 606), L(10, 608), L(21, 610), L(21, 612),
          L(6, 614), L(6, 616), L(1, 620)},
         {R(1, 620), R(8, 622), R(19, 624), R(6, 626), R(6, 628), R(15, 630), R(1, 635)},
         {L(1, 598), L(4, 600), L(16, 602), L(14, 604), L(14, 606), L(10, 608), L(21, 610), L(21, 612),
          L(6, 614), L(6, 616), R(1, 620), R(8, 622), R(19, 624), R(6, 626), R(6, 628), R(15, 630),
          R(1, 635)}},
        // A tripled letter that the right decoding hears a frame earlier: a frame where the two
        // hear different tokens is never a cut, so the letters are not paired with their
        // neighbours and none is lost; the cut nearest the middle is 98, before them.
        {"a repeated letter a frame off is never taken for its neighbour",
         2.0,
         {L(5, 90), L(7, 100), L(7, 102), L(7, 104), L(8, 110)},
         {R(5, 90), R(7, 99), R(7, 101), R(7, 103), R(8, 110)},
         {L(5, 90), R(7, 99), R(7, 101), R(7, 103), R(8, 110)}},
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
