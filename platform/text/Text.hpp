#pragma once
// String and Character semantics of the system's runtime, over ICU.
//
// Strings are UTF-8. A "character" is an extended grapheme cluster (root locale), so "ё" written as
// "е" + U+0308 and a family emoji joined with ZWJ are one character each. Every function accepts
// ill-formed UTF-8 and treats each maximal ill-formed subsequence as U+FFFD, as the runtime does
// when it decodes bytes; whatever comes back is well-formed.

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Validity and repair.
bool isValidUtf8(std::string_view bytes);
// The bytes with every maximal ill-formed subsequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

// Characters (grapheme clusters).
std::size_t characterCount(std::string_view s);
// The count, or `limit` when there are at least that many: only the start of the text is read, so
// the cost does not grow with the text.
std::size_t characterCountUpTo(std::string_view s, std::size_t limit);
std::vector<std::string> characters(std::string_view s);
// The characters of a text as views into it (into its repair when the bytes are ill-formed): the
// same characters as `characters`, without allocating for text of up to 32 characters. Neither
// copied nor moved, since the views point into it.
class CharacterViews {
  public:
    explicit CharacterViews(std::string_view s);
    CharacterViews(const CharacterViews&) = delete;
    CharacterViews& operator=(const CharacterViews&) = delete;

    std::size_t size() const { return pushed_ - 1; }
    bool empty() const { return pushed_ == 1; }
    std::string_view operator[](std::size_t i) const { return slice(i, i + 1); }
    std::string_view back() const { return (*this)[size() - 1]; }
    // The characters [from, to) as one view.
    std::string_view slice(std::size_t from, std::size_t to) const {
        return text_.substr(at(from), at(to) - at(from));
    }
    // The well-formed text the views point into.
    std::string_view text() const { return text_; }

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() = default;
        iterator(const CharacterViews* owner, std::size_t i) : owner_(owner), i_(i) {}
        std::string_view operator*() const { return (*owner_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++i_;
            return old;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }

      private:
        const CharacterViews* owner_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    static constexpr std::size_t inlineBoundaries = 33;
    std::size_t at(std::size_t k) const {
        return k < inlineBoundaries ? fixed_[k] : more_[k - inlineBoundaries];
    }
    void push(std::size_t offset);

    std::string owned_;
    std::string_view text_;
    std::array<std::size_t, inlineBoundaries> fixed_;
    std::vector<std::size_t> more_;
    std::size_t pushed_ = 0;
};

// A string whose storage the thread keeps between uses, so that work on the key path does not
// allocate once warm. Each live one has a buffer of its own.
class ScratchString {
  public:
    ScratchString();
    ~ScratchString();
    ScratchString(const ScratchString&) = delete;
    ScratchString& operator=(const ScratchString&) = delete;
    std::string& operator*() { return s_; }
    std::string* operator->() { return &s_; }

  private:
    std::string s_;
};

// The first / last n characters (all of them when there are fewer).
std::string prefixCharacters(std::string_view s, std::size_t n);
std::string suffixCharacters(std::string_view s, std::size_t n);

// Encodings. Unpaired surrogates and values that are not scalars become U+FFFD.
std::size_t utf16Count(std::string_view s);
// The scalar at byte i, moving i past it; an ill-formed subsequence yields U+FFFD.
char32_t decodeScalar(std::string_view s, std::size_t& i);
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);

// Full case mapping in the root locale: "ß" uppercases to "SS", "İ" lowercases to "i" + U+0307.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// The lower case of `s` into `out`, whose storage is reused: for callers on the key path.
void lowercased(std::string_view s, std::string& out);

// Scalar properties.
bool isLetter(char32_t c);       // General_Category L* (Lu, Ll, Lt, Lm, Lo)
bool isUppercase(char32_t c);    // the Uppercase property (Lu and Other_Uppercase, e.g. "Ⅻ")
bool isLowercase(char32_t c);    // the Lowercase property (Ll and Other_Lowercase, e.g. "ª")
bool isNumber(char32_t c);       // General_Category N* (Nd, Nl, No)
bool isDecimalDigit(char32_t c); // General_Category Nd
bool isWhitespace(char32_t c);   // the White_Space property (includes NBSP and the line separators)
bool isNewline(char32_t c);      // LF, VT, FF, CR, NEL U+0085, LS U+2028, PS U+2029
// The text without white space and line breaks at either end, as a view into it.
std::string_view trimmedWhitespaceAndNewlines(std::string_view s);
// The text without tabs and space separators (General_Category Zs) at either end: a line's own
// blanks, its line breaks kept.
std::string_view trimmedTabsAndSpaces(std::string_view s);
bool isPunctuation(char32_t c);     // General_Category P* (Pc, Pd, Ps, Pe, Pi, Pf, Po)
bool isSymbol(char32_t c);          // General_Category S* (Sm, Sc, Sk, So)
bool isAlphanumeric(char32_t c);    // General_Category L* or N*
bool isAlphabetic(char32_t c);      // the Alphabetic property (letters, Nl, Other_Alphabetic marks)
bool hasNumericType(char32_t c);    // a Numeric_Type other than None (digits, numerals, "½", "五")
bool isMark(char32_t c);            // General_Category M* (Mn, Mc, Me)
bool isControlOrFormat(char32_t c); // General_Category Cc or Cf (U+0007, U+200B, U+202E)
// The Numeric_Value of a scalar ("7" and "７" 7, "½" 0.5, "五" 5), none when it has no numeric type.
std::optional<double> numericValue(char32_t c);

// Script property (not Script_Extensions): combining marks are Inherited and digits Common, so
// neither counts as Cyrillic or Latin.
bool isCyrillic(char32_t c);
bool isLatin(char32_t c);
// Any Unicode scalar in U+0400...U+04FF (the Cyrillic block, not the script property).
bool hasCyrillic(std::string_view text);

// Character properties: those of the cluster's first scalar; false for an empty string.
bool characterIsLetter(std::string_view cluster);
bool characterIsNumber(std::string_view cluster);
bool characterIsWhitespace(std::string_view cluster);
bool characterIsPunctuation(std::string_view cluster);
bool characterIsUppercase(std::string_view cluster);
bool characterIsLowercase(std::string_view cluster);

// Normalisation, and String equality, which is canonical equivalence: precomposed "é" equals
// "e" + U+0301, while compatibility forms ("ﬁ" and "fi") stay different.
std::string nfc(std::string_view s);
// Whether the text is already in normalization form C (a malformed text is not).
bool isNfc(std::string_view s);
std::string nfd(std::string_view s);
// Compatibility decomposition: "ﬁ" becomes "fi", "é" becomes "e" + U+0301.
std::string nfkd(std::string_view s);
// Compatibility decomposition then canonical composition: "ﬁ" becomes "fi", "Ａ" becomes "A".
std::string nfkc(std::string_view s);
// The text without its diacritics, with no locale: decomposed, nonspacing marks (Mn) dropped,
// composed again. Letters that carry no separable mark ("ø", "ł") stay.
std::string diacriticFolded(std::string_view s);
bool canonicallyEqual(std::string_view a, std::string_view b);

} // namespace platform::text
