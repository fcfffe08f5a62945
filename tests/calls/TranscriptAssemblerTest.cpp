// Joining the chunks' texts: a paragraph break from a gap of 1.6 s on, a space below it, and blank
// pieces skipped together with their gap; chunks that overlap after a hard cut merged by their
// tokens' times.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Murmelix/TokenTiming.hpp"
#include "platform/text/Text.hpp"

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

constexpr double tokenFrame = 0.08;

// The words "w0" to "w19" as a recogniser hears them, one every 10 encoder frames from frame 5,
// heard in windows of frames as the chunks of a recording: a window cut inside the audio mishears
// its first and its last word there, as a hard cut inside a word does.
struct Window {
    std::int64_t from;
    std::int64_t to;
};

murmelix::TokenTiming timing(std::string text, std::int64_t id, std::int64_t frame) {
    return {std::move(text), id, static_cast<double>(frame) * tokenFrame,
            static_cast<double>(frame + 1) * tokenFrame, 0.9f};
}

std::vector<Piece> heardIn(const std::vector<Window>& windows) {
    constexpr std::int64_t end = 200;
    std::vector<Piece> pieces;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const Window window = windows[w];
        Piece piece;
        piece.startSeconds = static_cast<double>(window.from) * tokenFrame;
        if (w > 0) piece.overlapBefore = static_cast<double>(windows[w - 1].to - window.from) * tokenFrame;
        std::vector<murmelix::TokenTiming> tokens;
        for (std::int64_t word = 0; word < 20; ++word) {
            const std::int64_t frame = 10 * word + 5;
            if (frame < window.from || frame >= window.to) continue;
            tokens.push_back(timing(" w" + std::to_string(word), word, frame - window.from));
        }
        const auto misheard = [](murmelix::TokenTiming& token, std::string text, std::int64_t id) {
            token.token = std::move(text);
            token.tokenId = id;
        };
        if (window.from > 0) misheard(tokens.front(), " x", 100);
        if (window.to < end) misheard(tokens.back(), " y", 101);
        for (const auto& token : tokens) piece.text += token.token;
        piece.tokens = std::move(tokens);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

Piece untimed(std::string text, double overlapBefore, double startSeconds) {
    Piece piece;
    piece.text = std::move(text);
    piece.overlapBefore = overlapBefore;
    piece.startSeconds = startSeconds;
    return piece;
}

struct AppendCase {
    std::string name;
    std::vector<Piece> pieces;
    std::string joined;
};

// Each piece's text goes through the cleaner once it is final: brackets show where one piece ends.
std::string bracketed(std::string_view text) {
    return "[" + std::string(platform::text::trimmedWhitespaceAndNewlines(text)) + "]";
}

TEST(TranscriptAssembler, OverlappingPiecesAreMergedByTheirTokensTimes) {
    const std::string words = "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19";
    std::vector<Piece> afterSilence = heardIn({{0, 90}, {90, 200}});
    afterSilence[1].gapBefore = 2;
    afterSilence[1].overlapBefore = 0;
    std::vector<Piece> beforeUntimed = heardIn({{0, 90}, {50, 200}});
    beforeUntimed[0].tokens.reset();
    std::vector<Piece> timedThenUntimed = heardIn({{0, 90}});
    timedThenUntimed.push_back(untimed(" w9 w10", 0, 7.2));

    const std::vector<AppendCase> cases = {
        {"one window", heardIn({{0, 200}}), "[" + words + "]"},
        {"two windows sharing four words", heardIn({{0, 90}, {50, 200}}), "[" + words + "]"},
        {"three windows: the merged piece merges again", heardIn({{0, 90}, {50, 150}, {110, 200}}),
         "[" + words + "]"},
        {"windows sharing a single word both heard whole", heardIn({{0, 70}, {40, 130}, {100, 200}}),
         "[" + words + "]"},
        {"a window after a silence is joined, not merged", afterSilence,
         "[w0 w1 w2 w3 w4 w5 w6 w7 y]\n\n[x w10 w11 w12 w13 w14 w15 w16 w17 w18 w19]"},
        {"the piece before without timings keeps the overlap", beforeUntimed,
         "[w0 w1 w2 w3 w4 w5 w6 w7 y] [w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19]"},
        {"a piece without timings is added as it is", timedThenUntimed,
         "[w0 w1 w2 w3 w4 w5 w6 w7 y] [w9 w10]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Piece> pieces;
        for (const Piece& piece : c.pieces) TranscriptAssembler::append(pieces, piece, bracketed);
        EXPECT_EQ(TranscriptAssembler::join(pieces, AudioImportPolicy::paragraphGapSeconds), c.joined);
        // Only the last piece may still be merged with: the others let their tokens go.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(pieces[i].tokens) << i;
    }
}

} // namespace
} // namespace quorvel::test::transcriptassembler
