#include "layout/NumericTypoRule.hpp"

#include "platform/text/Text.hpp"

namespace quorvel::NumericTypoRule {

namespace {

// One scalar 0-9: digits of other scripts and digits carrying a mark do not count.
bool isAsciiDigit(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

} // namespace

std::optional<std::string> suggestion(const std::string& text) {
    auto chars = platform::text::characters(text);
    if (chars.size() < 3) return std::nullopt;
    bool changed = false;
    for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
        if (chars[i] == "ю" && isAsciiDigit(chars[i - 1]) && isAsciiDigit(chars[i + 1])) {
            chars[i] = ".";
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    std::string out;
    for (auto& c : chars) out += c;
    return out;
}

} // namespace quorvel::NumericTypoRule
