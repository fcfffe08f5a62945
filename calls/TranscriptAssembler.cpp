#include "calls/TranscriptAssembler.hpp"

#include <string_view>

#include "platform/text/Text.hpp"

namespace quorvel::TranscriptAssembler {

std::string join(const std::vector<Piece>& pieces, double paragraphGap) {
    std::string text;
    bool first = true;
    for (const auto& piece : pieces) {
        const std::string_view kept = platform::text::trimmedWhitespaceAndNewlines(piece.text);
        if (kept.empty()) continue;
        if (!first) text += piece.gapBefore >= paragraphGap ? "\n\n" : " ";
        text += kept;
        first = false;
    }
    return text;
}

} // namespace quorvel::TranscriptAssembler
