/*
 * Chooses the primer text for a recognition and later uses the same text to recognise its echo.
 * The language setting and the detection result become a prompt language, which selects the blocks
 * placed around the dictionary hint; after the run the finished prompt is split back into primers
 * and remainder, and those pieces are peeled off the start of the result. Both directions rely on
 * the same primer constants, so a changed primer stays in step.
 */
#include "dictation/WhisperPrompt.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"

namespace quorvel::WhisperPrompt {

namespace {

namespace text = platform::text;

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Every occurrence of `piece` in `s` replaced by one space.
std::string replacedBySpace(std::string_view s, std::string_view piece) {
    std::string out;
    for (std::size_t at = 0;;) {
        auto found = s.find(piece, at);
        if (found == std::string_view::npos) {
            out.append(s.substr(at));
            return out;
        }
        out.append(s.substr(at, found - at));
        out += ' ';
        // Continues after the match, so the inserted space is never searched again.
        at = found + piece.size();
    }
}

// Whether the text's first characters are the piece's: a piece that ends inside a character of
// the text (a combining mark after it) is not there.
bool beginsWithPiece(std::string_view s, std::string_view piece) {
    if (!s.starts_with(piece)) return false;
    // If a combining mark follows the piece, the same number of characters takes up more bytes in
    // the text, and the sizes differ.
    return text::prefixCharacters(s, text::characterCount(piece)).size() == piece.size();
}

} // namespace

std::string promptLanguage(std::string_view setting, const std::optional<std::string>& detected, float p) {
    if (setting != "auto") return std::string(setting);
    // A probability of exactly 0.5 is enough; 0.49 gives "auto", and so both primers.
    if (detected && p >= confidentLanguage) return *detected;
    return "auto";
}

std::optional<std::pair<std::string, std::string>> blocks(std::string_view language) {
    if (language == "ru") return std::pair{std::string(ru), std::string()};
    if (language == "en") return std::pair{std::string(en), std::string()};
    // The leading space keeps the English primer apart from whatever comes before it, hint or
    // Russian primer.
    if (language == "auto") return std::pair{std::string(ru), " " + std::string(en)};
    return std::nullopt;
}

std::vector<std::string> echoPieces(std::string_view prompt) {
    std::string rest(prompt);
    std::vector<std::string> pieces;
    for (std::string_view primer : {ru, en}) {
        if (rest.find(primer) == std::string::npos) continue;
        pieces.emplace_back(primer);
        // A space takes the primer's place so that the texts on either side do not run together.
        rest = replacedBySpace(rest, primer);
    }
    if (auto left = trimmedSpacesAndTabs(rest); !left.empty()) pieces.emplace_back(left);
    // Longer pieces are tried first, so a piece that is also the beginning of a longer one cannot
    // match ahead of it and leave the rest behind.
    std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
        return text::characterCount(a) > text::characterCount(b);
    });
    return pieces;
}

Stripped stripEcho(std::string_view input, std::string_view prompt) {
    std::string_view rest = text::trimmedWhitespaceAndNewlines(input);
    if (prompt.empty()) return {std::string(rest), 0};
    const auto pieces = echoPieces(prompt);
    int removed = 0;
    // Repeats because the model may echo several pieces, or one piece more than once. Each round
    // shortens the text by a non-empty piece, so the loop ends.
    for (;;) {
        auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const std::string& p) {
            return !p.empty() && beginsWithPiece(rest, p);
        });
        if (piece == pieces.end()) break;
        rest = text::trimmedWhitespaceAndNewlines(rest.substr(piece->size()));
        ++removed;
    }
    return {std::string(rest), removed};
}

} // namespace quorvel::WhisperPrompt
