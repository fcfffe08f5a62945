/*
 * Answers short questions about the text around the caret, each from a fresh reading of the
 * focused element under 0.05 s timeouts. caretEndsWith() builds on textBeforeCaret() and compares
 * after turning no-break spaces into plain ones.
 */
#include "keyboard/AXScreenCheck.hpp"

#include "keyboard/AXFocus.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace ax = platform::accessibility;
using AXFocus::focusedRange;

namespace {

std::string withPlainSpaces(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // U+00A0 is C2 A0 in UTF-8.
        if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
            static_cast<unsigned char>(s[i + 1]) == 0xA0) {
            out += ' ';
            // Skips the second byte of the pair, so two bytes become one space.
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::optional<bool> AXScreenCheck::hasSelection() {
    auto f = focusedRange(0.05f, true);
    if (!f) return std::nullopt;
    return f->range.length > 0;
}

std::optional<std::string> AXScreenCheck::textBeforeCaret(std::int64_t maxLen) {
    auto f = focusedRange(0.05f, true);
    if (!f || f->range.length != 0 || f->range.location < 1) return std::nullopt;
    // Clamped at the start of the text: with maxLen 20, a caret at 100 asks for 80 to 100, a caret
    // at 5 for 0 to 5.
    std::int64_t start = std::max<std::int64_t>(f->range.location - maxLen, 0);
    ax::AXValue out;
    if (f->element->copyParameterizedAttributeValue(
            "AXStringForRange", ax::Range{start, f->range.location - start}, out) != ax::AXError::success)
        return std::nullopt;
    if (auto* s = std::get_if<std::string>(&out)) return *s;
    return std::nullopt;
}

std::optional<bool> AXScreenCheck::caretEndsWith(const std::string& suffix) {
    if (suffix.empty()) return std::nullopt;
    // The suffix is counted in characters but the request in UTF-16 units, hence the 8 spare: a
    // suffix of 5 asks for 13.
    auto before = textBeforeCaret(static_cast<std::int64_t>(platform::text::characterCount(suffix)) + 8);
    if (!before) return std::nullopt;
    return withPlainSpaces(*before).ends_with(withPlainSpaces(suffix));
}

} // namespace quorvel
