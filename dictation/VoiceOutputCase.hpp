#pragma once
// Lower-case sentence starts, an output option of dictation: the first letter of each sentence's first
// word is lowered unless the word must keep its capital (an acronym, a word the caller keeps, a
// common Russian first name in any case form, or a word the same text capitalised mid-sentence).
// Pure and callable from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvel::VoiceOutputCase {

// Given the word exactly as written; true keeps its case.
using KeepsCase = std::function<bool(std::string_view word)>;

// The text with its sentence starts lowered; every other character comes back as it was. An empty
// predicate keeps nothing.
std::string lowercasedSentenceStarts(std::string_view text, const KeepsCase& keepsCase = {});

namespace detail {
// A word lowered, with "ё" as "е": what the sets below hold.
std::string wordKey(std::string_view word);
// Words after which a full stop is an abbreviation's, not a sentence's end.
const std::unordered_set<std::string>& notSentenceEnd();
// The keys of 170 common Russian first names and their case forms.
const std::unordered_set<std::string>& commonRussianPersonalNames();
} // namespace detail

} // namespace quorvel::VoiceOutputCase
