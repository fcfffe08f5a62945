#pragma once
// Text typed in one keyboard layout turned into what the same keys give in the other: English (US)
// positions to Russian (ЙЦУКЕН) positions and back. Uses the live key maps of the user's layouts when
// they are ready, else 34 built-in key pairs.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvel {

// Any ASCII letter.
bool hasLatinLetter(std::string_view text);

namespace Keymap {

// Character (grapheme cluster) to character.
using Table = std::map<std::string, std::string>;
// Whether a lower-cased converted word is a known word of the target language.
using TargetTest = std::function<bool(const std::string&)>;

const Table& enToRu();
const Table& ruToEn();
const std::set<std::string>& trailingPunctuation();

std::string convert(const std::string& text, bool toCyrillic);
// A null table means the built-in one.
std::string convert(const std::string& text, bool toCyrillic, const Table* table);
// The same into `out`, whose storage is reused; `out` must not hold `text`.
void convert(std::string_view text, bool toCyrillic, const Table* table, std::string& out);
// The live table of the direction; null while the live maps are not ready.
const Table* liveTable(bool toCyrillic);
std::string straighten(const std::string& c);

// Conversion that keeps punctuation typed at the end of a word as it was typed.
std::string smartConvert(const std::string& text, bool toCyrillic, const TargetTest& isValidTarget);
std::string smartConvert(const std::string& text, bool toCyrillic, const TargetTest& isValidTarget,
                         const Table* table);
// For a word still being typed: none when a trailing mark may yet be a letter of the word.
std::optional<std::string> liveConvert(const std::string& text, bool toCyrillic,
                                       const TargetTest& isValidTarget);
std::optional<std::string> liveConvert(const std::string& text, bool toCyrillic,
                                       const TargetTest& isValidTarget, const Table* table);

// For a text without letters: true when its symbols are the English layout's only, false when the
// Russian layout's only, none otherwise.
std::optional<bool> symbolDirection(const std::string& text, const Table& enToRu, const Table& ruToEn);
std::optional<bool> unambiguousSymbolDirection(const std::string& text);

// The word without its trailing punctuation.
std::string core(const std::string& word);
// The same into `out`, which must not hold `word`.
void core(std::string_view word, std::string& out);

} // namespace Keymap

} // namespace quorvel
