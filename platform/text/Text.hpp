#pragma once
// String and Character semantics of the system's runtime, over ICU.
//
// Strings are UTF-8. A "character" is an extended grapheme cluster (root locale), so "ё" written as
// "е" + U+0308 and a family emoji joined with ZWJ are one character each. Every function accepts
// ill-formed UTF-8 and treats each maximal ill-formed subsequence as U+FFFD, as the runtime does
// when it decodes bytes; whatever comes back is well-formed.

#include <cstddef>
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
std::vector<std::string> characters(std::string_view s);
// The first / last n characters (all of them when there are fewer).
std::string prefixCharacters(std::string_view s, std::size_t n);
std::string suffixCharacters(std::string_view s, std::size_t n);

// Encodings. Unpaired surrogates and values that are not scalars become U+FFFD.
std::size_t utf16Count(std::string_view s);
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);

// Full case mapping in the root locale: "ß" uppercases to "SS", "İ" lowercases to "i" + U+0307.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// Scalar properties.
bool isLetter(char32_t c);       // General_Category L* (Lu, Ll, Lt, Lm, Lo)
bool isUppercase(char32_t c);    // the Uppercase property (Lu and Other_Uppercase, e.g. "Ⅻ")
bool isLowercase(char32_t c);    // the Lowercase property (Ll and Other_Lowercase, e.g. "ª")
bool isNumber(char32_t c);       // General_Category N* (Nd, Nl, No)
bool isDecimalDigit(char32_t c); // General_Category Nd
bool isWhitespace(char32_t c);   // the White_Space property (includes NBSP and the line separators)
bool isNewline(char32_t c);      // LF, VT, FF, CR, NEL U+0085, LS U+2028, PS U+2029
bool isPunctuation(char32_t c);  // General_Category P* (Pc, Pd, Ps, Pe, Pi, Pf, Po)
bool isSymbol(char32_t c);       // General_Category S* (Sm, Sc, Sk, So)
bool isAlphanumeric(char32_t c); // General_Category L* or N*

// Script property (not Script_Extensions): combining marks are Inherited and digits Common, so
// neither counts as Cyrillic or Latin.
bool isCyrillic(char32_t c);
bool isLatin(char32_t c);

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
std::string nfd(std::string_view s);
bool canonicallyEqual(std::string_view a, std::string_view b);

} // namespace platform::text
