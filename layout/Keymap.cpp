#include "layout/Keymap.hpp"

#include <vector>

#include "layout/DynamicKeymap.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace text = platform::text;

bool hasCyrillic(std::string_view s) {
    for (char32_t c : text::toUtf32(s))
        if (c >= 0x400 && c <= 0x4FF) return true;
    return false;
}

bool hasLatinLetter(std::string_view s) {
    for (unsigned char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

namespace Keymap {

namespace {

struct Pair {
    const char* en;
    const char* ru;
};

constexpr Pair kPairs[] = {
    {"`", "ё"}, {"q", "й"}, {"w", "ц"}, {"e", "у"}, {"r", "к"}, {"t", "е"}, {"y", "н"}, {"u", "г"}, {"i", "ш"},
    {"o", "щ"}, {"p", "з"}, {"[", "х"}, {"]", "ъ"}, {"a", "ф"}, {"s", "ы"}, {"d", "в"}, {"f", "а"}, {"g", "п"},
    {"h", "р"}, {"j", "о"}, {"k", "л"}, {"l", "д"}, {";", "ж"}, {"'", "э"}, {"z", "я"}, {"x", "ч"}, {"c", "с"},
    {"v", "м"}, {"b", "и"}, {"n", "т"}, {"m", "ь"}, {",", "б"}, {".", "ю"}, {"/", "."},
};

struct Tables {
    Table enToRu, ruToEn;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        for (auto& p : kPairs) {
            t.enToRu.emplace(p.en, p.ru);
            t.ruToEn.emplace(p.ru, p.en);
            // The upper-case row follows the English side: only letter keys have one.
            std::string upperEn = text::uppercased(p.en);
            if (upperEn != p.en) {
                std::string upperRu = text::uppercased(p.ru);
                t.enToRu.emplace(upperEn, upperRu);
                t.ruToEn.emplace(upperRu, upperEn);
            }
        }
        return t;
    }();
    return t;
}

bool isAsciiDigit(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

const std::string* lookup(const Table& t, const std::string& key) {
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

} // namespace

const Table& enToRu() { return tables().enToRu; }
const Table& ruToEn() { return tables().ruToEn; }

const std::set<std::string>& trailingPunctuation() {
    static const std::set<std::string> s = {".", ",", "!", "?", ";", ":", "…"};
    return s;
}

std::string straighten(const std::string& c) {
    if (c == "\u2019" || c == "\u2018" || c == "\u00B4" || c == "\u2032") return "'";
    if (c == "\u201C" || c == "\u201D" || c == "\u201F") return "\"";
    return c;
}

const Table* liveTable(bool toCyrillic) {
    if (!DynamicKeymap::isReady()) return nullptr;
    return toCyrillic ? &DynamicKeymap::enToRu() : &DynamicKeymap::ruToEn();
}

std::string convert(const std::string& s, bool toCyrillic) { return convert(s, toCyrillic, liveTable(toCyrillic)); }

std::string convert(const std::string& s, bool toCyrillic, const Table* table) {
    const Table& builtin = toCyrillic ? enToRu() : ruToEn();
    auto chars = text::characters(s);
    std::string out;
    out.reserve(s.size() * 2);
    bool inNumber = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        bool separator = (c == "," || c == ".") && i > 0 && isAsciiDigit(chars[i - 1]) && i + 1 < chars.size() &&
                         isAsciiDigit(chars[i + 1]);
        if (separator) {
            bool decimalComma = false;
            if (!toCyrillic && c == "," && !inNumber) {
                // A thousands separator is followed by digits and another separator; else it is a
                // decimal comma, which Latin text writes as a point.
                std::size_t j = i + 1;
                while (j < chars.size() && isAsciiDigit(chars[j])) ++j;
                bool thousands = j + 1 < chars.size() && (chars[j] == "," || chars[j] == ".") && isAsciiDigit(chars[j + 1]);
                decimalComma = !thousands;
            }
            out += decimalComma ? "." : c;
            inNumber = true;
            continue;
        }
        if (table) {
            const std::string* v = table->empty() ? nullptr : lookup(*table, text::nfc(c));
            out += v ? *v : c;
        } else if (const std::string* v = lookup(builtin, c)) {
            out += *v;
        } else if (const std::string* v2 = lookup(builtin, straighten(c))) {
            out += *v2;
        } else {
            out += c;
        }
        if (!isAsciiDigit(c)) inNumber = false;
    }
    return out;
}

std::string smartConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget) {
    return smartConvert(s, toCyrillic, isValidTarget, liveTable(toCyrillic));
}

std::string smartConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget, const Table* table) {
    if (toCyrillic && isValidTarget) {
        std::string whole = convert(s, toCyrillic, table);
        if (isValidTarget(text::lowercased(whole))) return whole;
    }
    auto chars = text::characters(s);
    auto& punct = trailingPunctuation();
    std::string tail;
    while (!chars.empty() && punct.count(chars.back())) {
        std::string kept = chars.back();
        if (toCyrillic) {
            std::string converted = convert(kept, true, table);
            if (text::characterCount(converted) == 1 && converted != kept && punct.count(converted)) kept = converted;
        }
        tail = kept + tail;
        chars.pop_back();
    }
    if (chars.empty()) return s;
    std::string head;
    for (auto& c : chars) head += c;
    return convert(head, toCyrillic, table) + tail;
}

std::optional<std::string> liveConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget) {
    return liveConvert(s, toCyrillic, isValidTarget, liveTable(toCyrillic));
}

std::optional<std::string> liveConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget,
                                       const Table* table) {
    std::string smart = smartConvert(s, toCyrillic, isValidTarget, table);
    if (smart == s) return smart;
    std::string plain = convert(s, toCyrillic, table);
    if (smart == plain) return smart;
    auto a = text::characters(smart);
    auto b = text::characters(plain);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i] && text::characterIsLetter(b[i])) return std::nullopt;
    return smart;
}

std::optional<bool> symbolDirection(const std::string& s, const Table& en, const Table& ru) {
    bool englishOnly = false, russianOnly = false;
    for (auto& c : text::characters(s)) {
        if (text::characterIsLetter(c)) return std::nullopt;
        if (text::characterIsWhitespace(c) || text::characterIsNumber(c)) continue;
        std::string k = text::nfc(straighten(c));
        bool inEn = en.count(k) > 0, inRu = ru.count(k) > 0;
        if (inEn && !inRu) englishOnly = true;
        if (inRu && !inEn) russianOnly = true;
    }
    if (englishOnly == russianOnly) return std::nullopt;
    return englishOnly;
}

std::optional<bool> unambiguousSymbolDirection(const std::string& s) {
    if (!DynamicKeymap::isReady()) return std::nullopt;
    return symbolDirection(s, DynamicKeymap::enToRu(), DynamicKeymap::ruToEn());
}

std::string core(const std::string& word) {
    auto chars = text::characters(word);
    auto& punct = trailingPunctuation();
    while (!chars.empty() && punct.count(chars.back())) chars.pop_back();
    std::string out;
    for (auto& c : chars) out += c;
    return out;
}

} // namespace Keymap

} // namespace quorvel
