#pragma once
// Joins the recognised texts of a recording's chunks into one text: a paragraph break where the
// silence before a chunk was long, a space otherwise.

#include <string>
#include <vector>

namespace quorvel::TranscriptAssembler {

struct Piece {
    std::string text;
    double gapBefore = 0;

    bool operator==(const Piece&) const = default;
};

// Blank pieces are skipped, and their gap with them. Callers pass AudioImportPolicy::paragraphGapSeconds.
std::string join(const std::vector<Piece>& pieces, double paragraphGap);

} // namespace quorvel::TranscriptAssembler
