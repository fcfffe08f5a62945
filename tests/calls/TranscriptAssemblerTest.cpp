// Joining the chunks' texts: a paragraph break from a gap of 1.6 s on, a space below it, and blank
// pieces skipped together with their gap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/AudioImportPolicy.hpp"
#include "calls/TranscriptAssembler.hpp"

namespace quorvel::test::transcriptassembler {
namespace {

using Piece = TranscriptAssembler::Piece;

struct JoinCase {
    std::string name;
    std::vector<Piece> pieces;
    std::string joined;
};

TEST(TranscriptAssembler, JoinsTrimmedTextsWithASpaceOrAParagraphBreak) {
    const std::vector<JoinCase> cases = {
        {"a blank piece is skipped and its gap lost",
         {{"Hello", 0}, {"   ", 2.0}, {"world", 1.0}},
         "Hello world"},
        {"a gap of exactly 1.6 is a paragraph", {{"one", 0}, {"two", 1.6}}, "one\n\ntwo"},
        {"a gap just below 1.6 is a space", {{"one", 0}, {"two", 1.58}}, "one two"},
        {"the first text takes no separator", {{"\n", 3.0}, {"first", 5.0}, {"second", 0}}, "first second"},
        {"white space and line breaks of both ends go, inner ones stay",
         {{" \t Hello,  you\r\n", 0}, {"\n\nworld \n", 2.4}},
         "Hello,  you\n\nworld"},
        {"Unicode white space is trimmed too",
         {{"\u00A0Hello\u3000", 0}, {"\u2028world\u00A0", 0.2}},
         "Hello world"},
        {"nothing but blanks", {{" ", 0}, {"\n", 4.0}}, ""},
        {"no pieces", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptAssembler::join(c.pieces, AudioImportPolicy::paragraphGapSeconds), c.joined);
    }
}

} // namespace
} // namespace quorvel::test::transcriptassembler
