/*
 * Converts text one character at a time into what the same keys give in the other layout, and
 * settles what to do with marks such as the comma, whose key is a letter on the Russian side. The
 * overloads without a table fetch the live one and pass it down, so that one conversion works with
 * one map. The smart conversion builds on the plain one, and the conversion for a word still being
 * typed compares the two to see whether a trailing mark is still ambiguous. The built-in tables
 * are made on first use and then stay unchanged.
 */
#include "layout/Keymap.hpp"

#include <algorithm>
#include <vector>

#include "layout/DynamicKeymap.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace text = platform::text;

// Looking at bytes is enough for UTF-8: the bytes of a non-ASCII character are 0x80 or above and
// cannot match.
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

// The full stop stands on both sides: as an English key it gives ю, as a Russian character it
// comes from the / key. A character alone does not tell the direction, so the caller has to pass
// it.
constexpr Pair kPairs[] = {
    {"`", "ё"}, {"q", "й"}, {"w", "ц"}, {"e", "у"}, {"r", "к"}, {"t", "е"}, {"y", "н"},
    {"u", "г"}, {"i", "ш"}, {"o", "щ"}, {"p", "з"}, {"[", "х"}, {"]", "ъ"}, {"a", "ф"},
    {"s", "ы"}, {"d", "в"}, {"f", "а"}, {"g", "п"}, {"h", "р"}, {"j", "о"}, {"k", "л"},
    {"l", "д"}, {";", "ж"}, {"'", "э"}, {"z", "я"}, {"x", "ч"}, {"c", "с"}, {"v", "м"},
    {"b", "и"}, {"n", "т"}, {"m", "ь"}, {",", "б"}, {".", "ю"}, {"/", "."},
};

struct Tables {
    Table enToRu, ruToEn;
};

const Tables& tables() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const Tables built = [] {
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
    return built;
}

bool isAsciiDigit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

// The pointer leads into the table and lasts as long as that entry does.
const std::string* lookup(const Table& t, const std::string& key) {
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

} // namespace

const Table& enToRu() { return tables().enToRu; }
const Table& ruToEn() { return tables().ruToEn; }

// Some of these marks share a key with a Russian letter (, with б, . with ю, ; with ж), so a mark
// at the end of a word may really be its last letter.
const std::set<std::string>& trailingPunctuation() {
    static const std::set<std::string> s = {".", ",", "!", "?", ";", ":", "…"};
    return s;
}

// Folds typographic quotes to the plain ones: ’ is not in the built-in pairs, but as ' it finds э.
// Other characters come back unchanged.
std::string straighten(const std::string& c) {
    if (c == "\u2019" || c == "\u2018" || c == "\u00B4" || c == "\u2032") return "'";
    if (c == "\u201C" || c == "\u201D" || c == "\u201F") return "\"";
    return c;
}

const Table* liveTable(bool toCyrillic) {
    if (!DynamicKeymap::isReady()) return nullptr;
    return toCyrillic ? &DynamicKeymap::enToRu() : &DynamicKeymap::ruToEn();
}

std::string convert(const std::string& s, bool toCyrillic) {
    return convert(s, toCyrillic, liveTable(toCyrillic));
}

std::string convert(const std::string& s, bool toCyrillic, const Table* table) {
    std::string out;
    convert(s, toCyrillic, table, out);
    return out;
}

void convert(std::string_view s, bool toCyrillic, const Table* table, std::string& out) {
    const Table& builtin = toCyrillic ? enToRu() : ruToEn();
    text::CharacterViews chars(s);
    // Happens before s is read, so an out that shared storage with s would lose the text.
    out.clear();
    out.reserve(s.size() * 2);
    bool inNumber = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::string_view c = chars[i];
        // A comma or point between two digits belongs to a number and bypasses the key table: 3.14
        // stays 3.14 instead of becoming 3ю14.
        bool separator = (c == "," || c == ".") && i > 0 && isAsciiDigit(chars[i - 1]) &&
                         i + 1 < chars.size() && isAsciiDigit(chars[i + 1]);
        if (separator) {
            bool decimalComma = false;
            // Decided at the first separator of a number. 3,14 becomes 3.14; in 1,234,567 the
            // digits after the first comma end at another comma with a digit behind it, so both
            // commas stay. A lone 1,234 counts as a decimal and becomes 1.234.
            if (!toCyrillic && c == "," && !inNumber) {
                // A thousands separator is followed by digits and another separator; else it is a
                // decimal comma, which Latin text writes as a point.
                std::size_t j = i + 1;
                while (j < chars.size() && isAsciiDigit(chars[j])) ++j;
                bool thousands = j + 1 < chars.size() && (chars[j] == "," || chars[j] == ".") &&
                                 isAsciiDigit(chars[j + 1]);
                decimalComma = !thousands;
            }
            if (decimalComma)
                out += '.';
            else
                out += c;
            // Later separators of this number are copied as they are, until a character that is
            // not a digit ends it.
            inNumber = true;
            continue;
        }
        std::string key(c);
        const std::string* v = nullptr;
        // Null and empty differ: null selects the built-in pairs, while an empty table leaves the
        // characters as they are.
        if (table)
            v = table->empty() ? nullptr : lookup(*table, text::nfc(key));
        else if (!(v = lookup(builtin, key)))
            v = lookup(builtin, straighten(key));
        if (v)
            out += *v;
        else
            out += c;
        if (!isAsciiDigit(c)) inNumber = false;
    }
}

namespace {

bool isTrailingPunctuation(std::string_view c) { return trailingPunctuation().count(std::string(c)) > 0; }

// The number of leading characters before the trailing punctuation.
std::size_t coreLength(const text::CharacterViews& chars) {
    // Counts characters, not bytes, and gives 0 for a text of marks alone. A mark inside the word
    // stops nothing: a.b, gives 3.
    std::size_t end = chars.size();
    while (end > 0 && isTrailingPunctuation(chars[end - 1])) --end;
    return end;
}

} // namespace

std::string smartConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget) {
    return smartConvert(s, toCyrillic, isValidTarget, liveTable(toCyrillic));
}

std::string smartConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget,
                         const Table* table) {
    std::string out;
    bool wholeConverted = false;
    // Towards Cyrillic the whole word is tried first, marks included: k., gives люб, and if the
    // test accepts it the marks were letters. ghbdtn, gives приветб; if that is refused, the code
    // below converts ghbdtn alone and puts the comma back.
    if (toCyrillic && isValidTarget) {
        convert(s, toCyrillic, table, out);
        text::ScratchString lowered;
        text::lowercased(out, *lowered);
        if (isValidTarget(*lowered)) return out;
        wholeConverted = true;
    }
    text::CharacterViews chars(s);
    std::size_t end = coreLength(chars);
    if (end == 0) return s;
    // Without trailing marks the head is the whole word, already converted above.
    if (end == chars.size() && wholeConverted) return out;
    convert(chars.slice(0, end), toCyrillic, table, out);
    for (std::size_t i = end; i < chars.size(); ++i) {
        std::string kept(chars[i]);
        // A mark may change into another mark but not into a letter: with a table that maps ? to a
        // comma, ? becomes a comma, while a comma that maps to б stays a comma.
        if (toCyrillic) {
            std::string converted = convert(kept, true, table);
            if (text::characterCount(converted) == 1 && converted != kept && isTrailingPunctuation(converted))
                kept = converted;
        }
        out += kept;
    }
    return out;
}

std::optional<std::string> liveConvert(const std::string& s, bool toCyrillic,
                                       const TargetTest& isValidTarget) {
    return liveConvert(s, toCyrillic, isValidTarget, liveTable(toCyrillic));
}

std::optional<std::string> liveConvert(const std::string& s, bool toCyrillic, const TargetTest& isValidTarget,
                                       const Table* table) {
    std::string smart = smartConvert(s, toCyrillic, isValidTarget, table);
    if (smart == s) return smart;
    // Without trailing marks the smart conversion is the plain one.
    if (text::CharacterViews chars(s); coreLength(chars) == chars.size()) return smart;
    text::ScratchString plain;
    convert(s, toCyrillic, table, *plain);
    if (smart == *plain) return smart;
    text::CharacterViews a(smart), b(*plain);
    // For ghbdtn, the two results are привет, and приветб: б is a letter, so the word may still go
    // on and there is no answer yet. For привет. they are ghbdtn. and ghbdtn/, and as / is no
    // letter the smart one is returned.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i] && text::characterIsLetter(b[i])) return std::nullopt;
    return smart;
}

// A symbol found in one table alone votes for that layout; one found in both or neither says
// nothing. With the built-in tables [ gives true, while . is a key of both and gives none.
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
    // Equal flags mean no evidence at all or evidence for both layouts.
    if (englishOnly == russianOnly) return std::nullopt;
    return englishOnly;
}

// There is no fallback to the built-in pairs here: without live maps there is no answer.
std::optional<bool> unambiguousSymbolDirection(const std::string& s) {
    if (!DynamicKeymap::isReady()) return std::nullopt;
    return symbolDirection(s, DynamicKeymap::enToRu(), DynamicKeymap::ruToEn());
}

std::string core(const std::string& word) {
    std::string out;
    core(word, out);
    return out;
}

// A word made of trailing marks alone gives an empty text.
void core(std::string_view word, std::string& out) {
    text::CharacterViews chars(word);
    out.assign(chars.slice(0, coreLength(chars)));
}

} // namespace Keymap

} // namespace quorvel
