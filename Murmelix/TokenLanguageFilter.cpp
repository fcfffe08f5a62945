#include "Murmelix/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

constexpr std::string_view wordBoundary = "\u2581";
constexpr char32_t wordBoundaryScalar = 0x2581;

bool isAsciiLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// Digits, spaces and ASCII punctuation (and the controls up to U+007F) belong to every script.
bool isSharedAscii(char32_t c) { return c >= 0x20 && c <= 0x7F && !isAsciiLetter(c); }

bool belongs(char32_t c, Script script) {
    switch (script) {
    case Script::latin:
        return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
               (c >= 0x1E00 && c <= 0x1EFF);
    case Script::cyrillic: return isSharedAscii(c) || (c >= 0x400 && c <= 0x4FF);
    case Script::greek: return isSharedAscii(c) || (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF);
    }
    return false;
}

} // namespace

namespace TokenLanguageFilter {

bool matches(std::string_view text, Script script) {
    // Ill-formed bytes decode to U+FFFD, which belongs to no script, so they never match.
    for (std::size_t i = 0; i < text.size();)
        if (!belongs(platform::text::decodeScalar(text, i), script)) return false;
    return true;
}

std::string withoutWordBoundary(std::string_view piece) {
    std::string result;
    result.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.substr(i, wordBoundary.size()) == wordBoundary) {
            i += wordBoundary.size();
        } else {
            result += piece[i++];
        }
    }
    return result;
}

bool fitsScript(std::string_view piece, Script script) {
    // Skipping the marker scalar by scalar needs no copy of the piece, and ill-formed bytes on both
    // sides of a marker cannot join into a letter.
    for (std::size_t i = 0; i < piece.size();) {
        const char32_t c = platform::text::decodeScalar(piece, i);
        if (c != wordBoundaryScalar && !belongs(c, script)) return false;
    }
    return true;
}

float softmaxProbability(float logit, std::span<const float> logits) {
    float m = -std::numeric_limits<float>::infinity();
    for (float l : logits)
        if (l > m) m = l;
    if (!std::isfinite(m)) return 0.0f;
    float sum = 0.0f;
    for (float l : logits) sum += std::exp(l - m);
    if (!(sum > 0.0f)) return 0.0f;
    return std::exp(logit - m) / sum;
}

std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto piece = vocabulary.find(topKIds[i]);
        if (piece == vocabulary.end()) continue;
        if (!fitsScript(piece->second, preferredScript)) continue;
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return std::nullopt;
    const float probability = softmaxProbability(topKLogits[*best], topKLogits.first(n));
    return Candidate{topKIds[*best], std::clamp(probability, 0.0f, 1.0f)};
}

} // namespace TokenLanguageFilter
} // namespace murmelix
