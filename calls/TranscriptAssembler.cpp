/*
 * Builds the text of a recording from its chunks as they arrive. append() takes one piece at a
 * time and either adds it to the list or folds it into the last piece, and join() then strings the
 * cleaned texts together. An overlap with timings on both sides goes through a merge in encoder
 * frames, which turns the last piece into settled text plus the tokens that a further overlap may
 * still change. Pieces must be appended in recording order, since only the last one is looked at.
 */
#include "calls/TranscriptAssembler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ChunkProcessor.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/WhisperGhosts.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::TranscriptAssembler {

namespace {

using Token = murmelix::ChunkProcessor::Token;
constexpr double assemblerFrameSeconds = murmelix::ASRConstants::secondsPerEncoderFrame;

// Rounds to the nearest frame, so small floating-point errors in the seconds do not move a token
// to the frame before.
std::int64_t assemblerFrames(double seconds) { return std::llround(seconds / assemblerFrameSeconds); }

// The tokens as the merge takes them, in encoder frames shifted by `offset`; their texts by id.
std::vector<Token> assemblerTokens(const std::vector<murmelix::TokenTiming>& timings, std::int64_t offset,
                                   std::unordered_map<std::int64_t, std::string>& texts) {
    std::vector<Token> tokens;
    tokens.reserve(timings.size());
    for (const murmelix::TokenTiming& timing : timings) {
        const std::int64_t start = assemblerFrames(timing.startTime);
        tokens.push_back({timing.tokenId, offset + start, timing.confidence,
                          std::max<std::int64_t>(0, assemblerFrames(timing.endTime) - start)});
        // The first text seen for an id wins; the merge calls this for the earlier piece first, so
        // its spelling is used for both.
        texts.try_emplace(timing.tokenId, timing.token);
    }
    return tokens;
}

std::string assemblerText(const std::vector<murmelix::TokenTiming>& timings) {
    std::string text;
    for (const murmelix::TokenTiming& timing : timings) text += timing.token;
    return text;
}

// The piece before and the next one, which starts inside it, as one piece: the tokens merged by
// frame, and those before the next piece's start settled, since a later piece starts after it.
void assemblerMerge(Piece& before, const Piece& next, const Cleaner& clean) {
    std::unordered_map<std::int64_t, std::string> texts;
    const std::int64_t offset = assemblerFrames(next.startSeconds - before.startSeconds);
    const std::vector<Token> left = assemblerTokens(*before.tokens, 0, texts);
    const std::vector<Token> right = assemblerTokens(*next.tokens, offset, texts);
    std::vector<Token> merged = murmelix::ChunkProcessor{}.mergeChunks(left, right);
    // The texts are concatenated in this order below, so it must follow time; the stable sort
    // keeps the merge's order for tokens on the same frame.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Token& a, const Token& b) { return a.timestamp < b.timestamp; });

    std::vector<murmelix::TokenTiming> kept;
    for (const Token& token : merged) {
        const std::string& piece = texts[token.token];
        // With an offset of 100 frames, a token at frame 90 is added to the settled text for good,
        // while one at frame 130 is kept at frame 30 of the new start.
        if (token.timestamp < offset) {
            before.settled += piece;
            continue;
        }
        // Kept relative to the next piece's start, which becomes this piece's.
        const std::int64_t at = token.timestamp - offset;
        // A token of zero duration is given one frame, so its end lies after its start.
        kept.push_back(
            {piece, token.token, static_cast<double>(at) * assemblerFrameSeconds,
             static_cast<double>(at + std::max<std::int64_t>(1, token.duration)) * assemblerFrameSeconds,
             token.confidence});
    }
    before.startSeconds = next.startSeconds;
    before.tokens = std::move(kept);
    // Cleaning runs again over the whole uncleaned text, so a phrase that spans the settled part
    // and the kept tokens is seen in one piece. Cleaned text is not fed back into `settled`.
    before.text = clean(before.settled + assemblerText(*before.tokens));
}

} // namespace

std::string cleanChunkText(std::string_view text) {
    // Ghost phrases go first, so that whitespace left at the ends by their removal is trimmed too.
    const std::string cleaned(platform::text::trimmedWhitespaceAndNewlines(WhisperGhosts::clean(text)));
    return VoiceDictionary::shared().apply(cleaned);
}

void append(std::vector<Piece>& pieces, Piece next, const Cleaner& clean) {
    if (next.overlapBefore > 0 && !pieces.empty() && next.tokens) {
        Piece& before = pieces.back();
        if (before.tokens) return assemblerMerge(before, next, clean);
        // The piece before has no timings to merge by: the overlap is left to it.
        std::erase_if(*next.tokens, [&](const murmelix::TokenTiming& timing) {
            return timing.startTime < next.overlapBefore;
        });
        // The text that came with the piece still includes the overlap, so it is rebuilt from the
        // tokens left.
        next.text = assemblerText(*next.tokens);
    }
    // Without an overlap nothing can be merged into the piece before any more, so its timings are
    // freed; its text is already made.
    if (!pieces.empty() && next.overlapBefore <= 0) pieces.back().tokens.reset();
    next.text = clean(next.text);
    pieces.push_back(std::move(next));
}

std::string join(const std::vector<Piece>& pieces, double paragraphGap) {
    std::string text;
    bool first = true;
    for (const auto& piece : pieces) {
        const std::string_view kept = platform::text::trimmedWhitespaceAndNewlines(piece.text);
        if (kept.empty()) continue;
        // A gap equal to the limit already breaks the paragraph: with a limit of 2, a gap of 2.0
        // gives a blank line and 1.9 a space.
        if (!first) text += piece.gapBefore >= paragraphGap ? "\n\n" : " ";
        text += kept;
        first = false;
    }
    return text;
}

} // namespace quorvel::TranscriptAssembler
