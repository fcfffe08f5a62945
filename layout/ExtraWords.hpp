#pragma once
// The word lists built into the program: what general word lists miss (slang, jargon, abbreviations,
// product names) and the special cases the detector tests by name. Lower-case, compared exactly.

#include <string>
#include <unordered_set>

namespace quorvel {

using WordSet = std::unordered_set<std::string>;

namespace ExtraWords {
// Russian slang, gaming and internet vocabulary, swear words and their forms.
const WordSet& ru();
// Russian software-development jargon and its inflected forms.
const WordSet& ruDev();
// Russian abbreviations written without full stops, and chat abbreviations.
const WordSet& ruAbbr();
// Russian interjections and short colloquial words.
const WordSet& ruShort();
// a common Russian verb form the word list lacks.
const WordSet& ruCommonForms();
// Russian spellings of product and service names with their case forms.
const WordSet& ruLoanNames();
// English slang and internet vocabulary.
const WordSet& en();
// Russian abbreviations that are never converted.
const WordSet& defaultKeep();
// Latin-key forms of common short Russian words.
const WordSet& forceRuAmb();
// English chat abbreviations, contractions and colloquial forms.
const WordSet& forceEnAmb();
// Latin file extensions and technical or business abbreviations kept as typed.
const WordSet& techLatinTokens();
// Latin technical tokens recognised when typed on Russian keys.
const WordSet& techFromCyrillic();
// English hyphenated terms.
const WordSet& hyphenTerms();
// Russian hyphenated words.
const WordSet& ruHyphenTerms();
// English nouns that name a labelled item (plan B, vitamin C).
const WordSet& labelClassifiers();
// Russian nouns that name a labelled item.
const WordSet& ruLabelClassifiers();
// short English words and abbreviations that stay Latin in a Latin context.
const WordSet& enKeepShort();
} // namespace ExtraWords

namespace LayoutDetector {
// Latin technical tokens a Cyrillic-typed word is always converted to.
const WordSet& forceSwap();
// two-letter English words accepted as a conversion.
const WordSet& commonEnTwoLetter();
// the Russian one-letter words.
const WordSet& ruSingleLetter();
// the Russian vowels.
const WordSet& ruVowels();
} // namespace LayoutDetector

} // namespace quorvel
