#include "layout/CapsLockWordFix.hpp"

#include <map>
#include <vector>

#include "layout/Keymap.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::CapsLockWordFix {

namespace text = platform::text;

namespace {

bool singleScalar(const std::string& c) { return text::toUtf32(c).size() == 1; }

bool isCased(const std::string& c) {
    char32_t s = text::toUtf32(c).front();
    return text::isUppercase(s) || text::isLowercase(s);
}

// A character counts as upper case when its one scalar says so, or when upper-casing leaves it as it
// is and it has case at all ("E" + U+0301 passes, a caseless letter does not).
bool isUpperCharacter(const std::string& c) {
    if (singleScalar(c) && text::characterIsUppercase(c)) return true;
    if (text::uppercased(c) != c) return false;
    if (singleScalar(c)) return isCased(c);
    return text::lowercased(c) != c;
}

bool isLowerCharacter(const std::string& c) {
    if (singleScalar(c) && text::characterIsLowercase(c)) return true;
    if (text::lowercased(c) != c) return false;
    if (singleScalar(c)) return isCased(c);
    return text::uppercased(c) != c;
}

} // namespace

const std::map<std::string, std::string>& brandSpelling() {
    static const std::map<std::string, std::string> table = {
        {"ios", "iOS"},   {"ipados", "iPadOS"},     {"macos", "macOS"},   {"watchos", "watchOS"},
        {"tvos", "tvOS"}, {"visionos", "visionOS"}, {"iphone", "iPhone"}, {"ipad", "iPad"},
        {"imac", "iMac"}, {"icloud", "iCloud"},     {"itunes", "iTunes"}, {"imessage", "iMessage"},
        {"ebay", "eBay"}, {"esim", "eSIM"},         {"iot", "IoT"},
    };
    return table;
}

std::optional<std::string> fixedForm(const std::string& word, const ExceptionStore& exceptions) {
    std::vector<std::string> chars = text::characters(word);
    if (chars.size() < 5) return std::nullopt;
    for (const auto& c : chars)
        if (!text::characterIsLetter(c)) return std::nullopt;
    if (!isLowerCharacter(chars.front())) return std::nullopt;
    for (std::size_t i = 1; i < chars.size(); ++i)
        if (!isUpperCharacter(chars[i])) return std::nullopt;
    if (platform::text::hasCyrillic(word) == hasLatinLetter(word)) return std::nullopt;

    std::string lower = text::lowercased(word);
    if (exceptions.ignored.count(lower)) return std::nullopt;

    std::string fixed;
    const auto& brands = brandSpelling();
    if (auto it = brands.find(lower); it != brands.end()) {
        fixed = it->second;
    } else {
        // The rest in one piece, so context-dependent lower case (final sigma) comes out right.
        fixed = text::uppercased(chars.front());
        fixed += text::lowercased(std::string_view(word).substr(chars.front().size()));
    }
    if (fixed == word) return std::nullopt;
    return fixed;
}

} // namespace quorvel::CapsLockWordFix
