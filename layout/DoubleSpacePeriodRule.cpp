/*
 * Puts the system's period back into a retyped tail; a check that fails returns the tail
 * unchanged, so the period appears only when all of them pass.
 */
#include "layout/DoubleSpacePeriodRule.hpp"

#include <cmath>

#include "platform/text/Text.hpp"

namespace quorvel::DoubleSpacePeriodRule {

namespace text = platform::text;

std::string rewrittenTail(const std::string& tail, const std::string& word, bool systemEnabled,
                          std::optional<double> doubleSpaceGap, double maximumGap) {
    if (!systemEnabled) return tail;
    // Two characters, not two bytes: a space carrying a combining mark is not a plain space.
    if (text::prefixCharacters(tail, 2) != "  ") return tail;
    if (word.empty()) return tail;
    std::string last = text::suffixCharacters(word, 1);
    if (!text::characterIsLetter(last) && !text::characterIsNumber(last)) return tail;
    if (!std::isfinite(maximumGap) || maximumGap < 0) return tail;
    if (!doubleSpaceGap || !std::isfinite(*doubleSpaceGap) || *doubleSpaceGap < 0) return tail;
    if (*doubleSpaceGap > maximumGap) return tail;
    // The two leading spaces are one byte each, so cutting two bytes is exact: "  x" becomes ".
    // x".
    std::string out = ". ";
    out.append(tail, 2, std::string::npos);
    return out;
}

} // namespace quorvel::DoubleSpacePeriodRule
