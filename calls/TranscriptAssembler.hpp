#pragma once
// Joins the recognised texts of a recording's chunks into one text: a paragraph break where the
// silence before a chunk was long, a space otherwise. A chunk that overlaps the one before (a hard
// cut in speech without a pause) is merged into it by the recogniser's token timings instead, with
// the recogniser's own merge of its chunks: one cut where both decodings agree, each token once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/TokenTiming.hpp"

namespace quorvel::TranscriptAssembler {

struct Piece {
    std::string text;
    double gapBefore = 0;
    // Seconds at the piece's start that the piece before also holds.
    double overlapBefore = 0;
    // Where the piece starts in the recording.
    double startSeconds = 0;
    // The recogniser's tokens, times in seconds from startSeconds; none when the engine gave no
    // timings. After a merge only the tokens a later merge may still change are kept.
    std::optional<std::vector<murmelix::TokenTiming>> tokens = std::nullopt;
    // After a merge: the uncleaned text of the tokens no later merge can change, before `tokens`.
    std::string settled = {};

    bool operator==(const Piece&) const = default;
};

// What every chunk's text goes through before it is joined: the engines' ghost phrases dropped,
// the ends trimmed, the user's dictionary applied.
std::string cleanChunkText(std::string_view text);

using Cleaner = std::function<std::string(std::string_view)>;

// Adds one chunk's piece, `text` as the engines gave it; `clean` makes the text that is joined.
// A piece that overlaps the one before is merged into it when both have token timings; when only
// it has them, its tokens inside the overlap are dropped; otherwise it is added as it is. A piece
// after a silence lets the piece before drop its tokens.
void append(std::vector<Piece>& pieces, Piece next, const Cleaner& clean = cleanChunkText);

// Blank pieces are skipped, and their gap with them. Callers pass AudioImportPolicy::paragraphGapSeconds.
std::string join(const std::vector<Piece>& pieces, double paragraphGap);

} // namespace quorvel::TranscriptAssembler
