/*
 * Judges whether a word was typed on the wrong one of the Russian and Latin layouts. decide() cuts
 * the word down to its letters, converts it to the other layout and hands both forms, bundled in a
 * Word, to a chain of rules where the first verdict wins. Exceptions come first, then forced
 * swaps, known words and names, and last the dictionary and trigram scores. liveDecide() is a
 * stricter check for a word still being typed, with no context, and mixedRescue() takes words that
 * mix both scripts. Language data and exceptions are only read here; callers may pass their own.
 */
#include "layout/LayoutDetector.hpp"

#include <algorithm>

#include "layout/ExceptionStore.hpp"
#include "layout/Keymap.hpp"
#include "layout/LayoutData.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace text = platform::text;

namespace {

using Chars = std::vector<std::string>;

// The end is clamped to the size, so the default npos means "to the end"; a start at or past the
// end gives an empty string.
std::string join(const Chars& c, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string out;
    to = std::min(to, c.size());
    for (std::size_t i = from; i < to; ++i) out += c[i];
    return out;
}

bool isNumberChar(const std::string& c) { return text::characterIsNumber(c); }
bool isLetterChar(const std::string& c) { return text::characterIsLetter(c); }
std::string lower(const std::string& s) { return text::lowercased(s); }

// The shared data is touched only when the caller passes none, so a caller with its own data never
// triggers its loading from here.
const LayoutData& dataOr(const LayoutData* d) { return d ? *d : LayoutData::shared(); }

template <class Set> bool has(const Set& s, const std::string& w) { return s.find(w) != s.end(); }

bool isUpperChar(const std::string& c) { return text::characterIsUppercase(c); }

// The word closes its sentence: its last character is a full stop, "!", "?" or an ellipsis.
bool endsSentence(const std::string& word) {
    // Only the very last character counts: a closing quote or bracket after the full stop makes
    // this false.
    std::string last = text::suffixCharacters(word, 1);
    return last == "." || last == "!" || last == "?" || last == "…";
}
bool isLowerChar(const std::string& c) { return text::characterIsLowercase(c); }

} // namespace

// Cyrillic is tested first, so a previous word with both scripts counts as Cyrillic. A word of
// digits or marks alone gives none, the same as no previous word.
ContextHint ContextHints::of(const std::optional<std::string>& prev) {
    if (!prev || prev->empty()) return ContextHint::none;
    if (platform::text::hasCyrillic(*prev)) return ContextHint::cyrillic;
    if (hasLatinLetter(*prev)) return ContextHint::latin;
    return ContextHint::none;
}

// Finds the span from the first to the last accepted character or digit, then requires it to be
// non-empty segments of accepted characters joined by single hyphens. "из-за" passes whole; "из",
// "-из-за" and "из--за" give none.
std::optional<std::string> HyphenTokenShape::linguisticCore(const std::string& token,
                                                            bool (*accept)(const std::string&)) {
    if (token.empty()) return std::nullopt;
    Chars c = text::characters(token);
    // Digits count when the ends are found, so a digit at an edge stays inside the span and fails
    // the segment loop below, unless `accept` takes it, instead of being trimmed away unnoticed.
    auto ok = [&](const std::string& ch) { return accept(ch) || isNumberChar(ch); };
    std::size_t first = c.size(), last = c.size();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (ok(c[i])) {
            if (first == c.size()) first = i;
            last = i;
        }
    if (first == c.size()) return std::nullopt;
    // A hyphen outside the span means the token starts or ends with one, which makes it something
    // other than a hyphenated word.
    for (std::size_t i = 0; i < first; ++i)
        if (c[i] == "-") return std::nullopt;
    for (std::size_t i = last + 1; i < c.size(); ++i)
        if (c[i] == "-") return std::nullopt;
    bool sawHyphen = false;
    std::size_t segment = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (c[i] == "-") {
            if (segment == 0) return std::nullopt;
            sawHyphen = true;
            segment = 0;
        } else if (accept(c[i])) {
            ++segment;
        } else {
            return std::nullopt;
        }
    }
    // Without any hyphen this is an ordinary word, which the hyphen rule must not judge.
    if (!sawHyphen || segment == 0) return std::nullopt;
    return join(c, first, last + 1);
}

namespace LayoutDetector {

namespace {

// A letter, or a key whose counterpart in the other layout types a letter.
bool isLayoutLetterView(std::string_view c) {
    // Punctuation keys matter because some of them type letters on the Russian layout: "[" is х
    // there. Testing letters alone would cut such a key off the end of a Russian word typed on
    // Latin keys.
    if (text::characterIsLetter(c)) return true;
    std::string key(c);
    for (const Keymap::Table* t : {&Keymap::enToRu(), &Keymap::ruToEn()}) {
        auto it = t->find(key);
        // The first character's property is that of its first scalar, as is the whole text's.
        if (it != t->end() && text::characterIsLetter(it->second)) return true;
    }
    return false;
}

// Trims from both ends whatever is neither a layout letter nor a digit. Inner characters are not
// checked, and a word with nothing to keep gives "". Digits stay here because exceptions are
// compared with them; withoutEdgeDigits() drops them later.
void letterCore(std::string_view word, std::string& out) {
    text::CharacterViews c(word);
    auto keeps = [](std::string_view ch) { return isLayoutLetterView(ch) || text::characterIsNumber(ch); };
    std::size_t a = 0, b = c.size();
    while (a < b && !keeps(c[a])) ++a;
    while (b > a && !keeps(c[b - 1])) --b;
    out.assign(c.slice(a, b));
}

} // namespace

bool isLayoutLetter(const std::string& c) { return isLayoutLetterView(c); }

std::string letterCore(const std::string& word) {
    std::string out;
    letterCore(word, out);
    return out;
}

// Reads the word as eyes, an optional nose and exactly one mouth, after dropping sentence marks at
// the end. ":-)!" loses "!", then the nose "-", and ")" is a known mouth, so it is an emoticon.
bool isEmoticon(const std::string& word) {
    Chars c = text::characters(word);
    static const std::set<std::string> trailing = {".", ",", "!", "?", "…"};
    while (!c.empty() && trailing.count(c.back())) c.pop_back();
    if (c.empty()) return false;
    std::string eyes = c[0];
    Chars rest(c.begin() + 1, c.end());
    // The nose goes only when something follows it. In ":-" the "-" is left as the mouth and
    // fails.
    if (rest.size() >= 2 && (rest[0] == "-" || rest[0] == "~" || rest[0] == "^" || rest[0] == "'"))
        rest.erase(rest.begin());
    if (rest.size() != 1) return false;
    const std::string& mouth = rest[0];
    static const std::set<std::string> mouths = {")", "(", "|", "/", "\\", "*", "$",
                                                 "@", "[", "]", "{", "}",  "3"};
    if (eyes == ":" || eyes == "=") return isLetterChar(mouth) || mouths.count(mouth);
    // Here a letter must be a capital. ";" types ж on the Russian layout, so ";t" can be "же";
    // taking it for an emoticon would make decide() keep it.
    if (eyes == ";" || eyes == "8") return (isLetterChar(mouth) && isUpperChar(mouth)) || mouths.count(mouth);
    if (eyes == "X" || eyes == "x") return mouth == "D" || mouth == "d";
    return false;
}

// At least one digit is required, and otherwise only separators may appear: "12,5", "1/2" and
// "10–20" pass, while "-" and "5%" do not.
bool isNumericToken(const std::optional<std::string>& s) {
    if (!s || s->empty()) return false;
    bool number = false;
    for (auto& c : text::characters(*s)) {
        if (isNumberChar(c)) {
            number = true;
            continue;
        }
        if (c != "," && c != "." && c != "-" && c != "–" && c != "/") return false;
    }
    return number;
}

// Maps every character of `a` to the Latin character on the same key and compares the result with
// `b`: "пше" gives "git". One character without an entry fails the whole word. Only the mapped
// side is lower-cased, so `b` must already be lower-case.
bool isJCUKENSwap(const std::string& a, const std::string& b) {
    std::string mapped;
    for (auto& c : text::characters(a)) {
        auto it = Keymap::ruToEn().find(c);
        if (it == Keymap::ruToEn().end()) return false;
        mapped += it->second;
    }
    return lower(mapped) == b;
}

bool isTechTokenFromCyrillic(const std::string& a, const std::string& b) {
    return has(ExtraWords::techFromCyrillic(), b) && isJCUKENSwap(a, b);
}

// Looks for letter orders that Russian spelling does not use: ь or ы at the start, a doubled ь, ы,
// й or щ, or a vowel followed by ь or ы. "ыуф", which is "sea" on the other layout, is caught by
// its first letter.
bool isImpossibleRussianSpelling(const std::string& word) {
    Chars c = text::characters(lower(word));
    if (c.size() < 2) return false;
    // One letter repeated, such as "ыы", is not judged, although it would match the tests below.
    if (std::set<std::string>(c.begin(), c.end()).size() < 2) return false;
    if (c[0] == "ь" || c[0] == "ы") return true;
    auto& vowels = ruVowels();
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        if (c[i] == c[i + 1] && (c[i] == "ь" || c[i] == "ы" || c[i] == "й" || c[i] == "щ")) return true;
        if (vowels.count(c[i]) && (c[i + 1] == "ь" || c[i + 1] == "ы")) return true;
    }
    return false;
}

// Only a run of three or more equal characters marks the word as stretched. Two candidates come
// back, with runs cut to two and to one: "coool" gives "cool" and "col", while "cool" gives none.
// All runs in a candidate are cut alike.
std::optional<std::vector<std::string>> deElongated(const std::string& word) {
    Chars c = text::characters(word);
    std::string capped, single;
    bool stretched = false;
    for (std::size_t i = 0; i < c.size();) {
        std::size_t j = i;
        while (j < c.size() && c[j] == c[i]) ++j;
        std::size_t run = j - i;
        if (run >= 3) stretched = true;
        capped += c[i];
        if (run >= 2) capped += c[i];
        single += c[i];
        i = j;
    }
    if (!stretched) return std::nullopt;
    if (capped == single) return std::vector<std::string>{single};
    return std::vector<std::string>{capped, single};
}

// Answers whether the word is already right as typed once Keymap::core has taken off its marks.
// This protects "hello,": the comma key types б on the Russian layout, so the comma would
// otherwise count as one more letter. False when there was nothing to take off or fewer than two
// characters are left.
bool hasValidSourceBeforeTrailingPunctuation(const std::string& word,
                                             const std::set<std::string>& forcedSource,
                                             const LayoutData* dp) {
    text::ScratchString wl, core;
    text::lowercased(word, *wl);
    Keymap::core(*wl, *core);
    if (*core == *wl || text::characterCount(*core) < 2) return false;
    bool cyr = platform::text::hasCyrillic(*core), lat = hasLatinLetter(*core);
    if (cyr == lat) return false;
    // The forced lists hold words to swap to, so a word found in them as typed is already in its
    // right layout.
    if (has(LayoutDetector::forceSwap(), *core) || has(forcedSource, *core)) return true;
    if (lat) {
        if (has(ExtraWords::techLatinTokens(), *core)) return true;
        // These Latin words are not accepted on dictionary evidence, which leaves their Russian
        // reading open to the later rules.
        if (has(ExtraWords::forceRuAmb(), *core)) return false;
    }
    const LayoutData& d = dataOr(dp);
    const WordList& words = cyr ? d.wordsRu() : d.wordsEn();
    if (words.count(*core)) return true;
    if (auto candidates = deElongated(*core))
        for (auto& w : *candidates)
            if (words.count(w)) return true;
    return false;
}

namespace {

// Judges a hyphenated word as a whole, by the lists of known terms and then part by part in the
// dictionaries. "bp-pf" converts to "из-за"; it is swapped if that is a listed term, or if "из"
// and "за" are both Russian words and "bp" and "pf" are not both English ones. Trigram scores play
// no part.
SwapDecision hyphenRule(const std::string& w, const std::string& sl, const LayoutData& d) {
    auto l = HyphenTokenShape::linguisticCore(w, &isLayoutLetter);
    if (!l) return SwapDecision::keep();
    std::string ll = lower(*l);
    // The two ways of trimming must agree. If they differ, something at the edges, such as a
    // digit, was treated differently, and the word is kept.
    if (ll != sl) return SwapDecision::keep();
    bool cyr = platform::text::hasCyrillic(ll), lat = hasLatinLetter(ll);
    if (cyr == lat) return SwapDecision::keep();
    bool toCyr = !cyr;
    std::string conv = lower(Keymap::convert(*l, toCyr));
    auto known = [](const std::string& s) {
        return has(ExtraWords::hyphenTerms(), s) || has(ExtraWords::ruHyphenTerms(), s);
    };
    // The typed form is looked up before the converted one, here and in the dictionary test below,
    // so a word valid in both layouts stays as it is.
    if (known(ll)) return SwapDecision::keep();
    if (known(conv)) return SwapDecision::convert(toCyr);
    auto split = [](const std::string& s) {
        std::vector<std::string> parts;
        std::string cur;
        for (auto& c : text::characters(s)) {
            if (c == "-") {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
        return parts;
    };
    auto src = split(ll), dst = split(conv);
    if (src.size() != dst.size()) return SwapDecision::keep();
    // A one-letter part is too weak as dictionary evidence, so words like "x-ray" can be settled
    // only by the term lists above.
    for (auto& p : src)
        if (text::characterCount(p) < 2) return SwapDecision::keep();
    for (auto& p : dst) {
        auto pc = text::characters(p);
        if (pc.size() < 2) return SwapDecision::keep();
        for (auto& c : pc)
            if (!isLetterChar(c)) return SwapDecision::keep();
    }
    const WordList& srcSet = hasLatinLetter(ll) ? d.wordsEn() : d.wordsRu();
    const WordList& dstSet = hasLatinLetter(ll) ? d.wordsRu() : d.wordsEn();
    if (std::all_of(src.begin(), src.end(), [&](const std::string& p) { return srcSet.count(p) > 0; }))
        return SwapDecision::keep();
    if (std::all_of(dst.begin(), dst.end(), [&](const std::string& p) { return dstSet.count(p) > 0; }))
        return SwapDecision::convert(toCyr);
    return SwapDecision::keep();
}

// "то" typed on Latin keys after a Latin label that ends with a comma, in a Russian sentence.
SwapDecision russianNJAfterLatinLabel(const std::string& s, const std::string& sl,
                                      const std::optional<std::string>& prev,
                                      const std::optional<std::string>& earlier) {
    // The label must be ASCII letters with at least two capitals before its comma, and the word
    // before it must be purely Cyrillic. With "если" and then "API," the swap is made; "Well," has
    // one capital and is not enough. A capital in the word itself also keeps it.
    if (s != sl || !prev || !earlier) return SwapDecision::keep();
    Chars p = text::characters(*prev);
    if (p.empty() || p.back() != ",") return SwapDecision::keep();
    if (!platform::text::hasCyrillic(*earlier) || hasLatinLetter(*earlier)) return SwapDecision::keep();
    // The comma has to go before the loop, which accepts nothing but letters. A lone "," leaves no
    // label at all.
    p.pop_back();
    if (p.empty()) return SwapDecision::keep();
    int capitals = 0;
    for (auto& c : p) {
        if (c.size() != 1 || !std::isalpha(static_cast<unsigned char>(c[0]))) return SwapDecision::keep();
        if (std::isupper(static_cast<unsigned char>(c[0]))) ++capitals;
    }
    return capitals >= 2 ? SwapDecision::convert(true) : SwapDecision::keep();
}

// The last resort: compares the average trigram scores of the typed and the converted word. Fewer
// than four characters give too few trigrams to trust, so short words that reach this point are
// kept.
SwapDecision scores(const std::string& s, const std::string& sl, const std::string& conv, bool srcCyr,
                    bool toCyr, const LayoutData& d) {
    Chars slc = text::characters(sl);
    if (slc.size() < 4) return SwapDecision::keep();
    if (srcCyr) {
        Chars sc = text::characters(s);
        bool anyLower = std::any_of(sc.begin(), sc.end(), isLowerChar);
        int letters = static_cast<int>(std::count_if(sc.begin(), sc.end(), isLetterChar));
        // A Cyrillic word with no lower-case letter may be an abbreviation, so "ГОСТ" is kept.
        // "ЫУФЕ" ("SEAT") goes on to the scores because no Russian word starts with Ы in this
        // rule's terms.
        if (!anyLower && !(letters < 2 || isImpossibleRussianSpelling(sl))) return SwapDecision::keep();
    }
    double ps = d.plausibility(sl, srcCyr);
    double pd = d.plausibility(conv, toCyr);
    // The converted word must win by more than `margin`: -14 against -11 swaps, since -12 is below
    // -11.
    if (ps + margin < pd) return SwapDecision::convert(toCyr);
    // A source score near the -20 of a missing trigram needs a lead of only 1.0. With -19.5
    // against -18 the test above fails (-17.5), but -18.5 is below -18 and the word is swapped.
    if (ps + 1.0 < pd && ps <= -19.0) return SwapDecision::convert(toCyr);
    return SwapDecision::keep();
}

// The word as the later rules see it.
struct Word {
    // The members are references to locals of decide(), so a Word must not outlive that call or be
    // stored.
    const std::string& s;  // the letter core without the digits at its ends
    const std::string& sl; // lower-cased
    const Chars& slc;      // its characters
    // Exactly one of srcCyr and srcLat is true, and toCyr is the opposite of srcCyr; decide()
    // returns before building a Word otherwise.
    bool srcCyr, srcLat, toCyr;
    const std::string& conv; // typed on the other layout, lower-cased
    const Chars& convc;
};

// An exception in any of the word's three forms.
bool isException(const std::string& w, const std::string& core, const ExceptionStore& ex) {
    // Digits at the ends are still present in these forms, so an entry "word1" matches here.
    // decide() looks up the form without them, "word", later.
    std::string coreL = lower(core), kcL = lower(Keymap::core(core)), wl = lower(w);
    for (const std::string* form : {&coreL, &kcL, &wl})
        if (has(ex.ignored, *form) || has(ex.learned, *form)) return true;
    return false;
}

// Digits at the ends go; inner ones stay.
std::string withoutEdgeDigits(const std::string& core, bool& hadNumber) {
    Chars cc = text::characters(core);
    // The flag is set for inner digits too, not just those removed, because isLayoutWord() asks
    // for a longer word when it is set. A core of digits alone becomes "".
    hadNumber = std::any_of(cc.begin(), cc.end(), isNumberChar);
    if (!hadNumber) return core;
    std::size_t a = 0, b = cc.size();
    while (a < b && isNumberChar(cc[a])) ++a;
    while (b > a && isNumberChar(cc[b - 1])) --b;
    return join(cc, a, b);
}

// Long enough and made only of letters either layout types.
bool isLayoutWord(const Chars& slc, bool hadNumber) {
    // With digits around it a word needs four characters, so "h1" is left alone; without digits
    // one is enough. An empty core fails either way.
    if (slc.size() < (hadNumber ? 4u : 1u)) return false;
    return std::all_of(slc.begin(), slc.end(), [](const std::string& c) { return isLayoutLetter(c); });
}

// Marks typed on Russian keys at the end of the word: the word without them ("" when nothing else is
// left); none when the word has no such marks.
std::optional<std::string> withoutRussianKeyMarks(const Word& x, const LayoutData& d) {
    // Applies only to Cyrillic input that is not a Russian word and whose conversion ends in a
    // punctuation mark. "ьфшдю" converts to "mail.", because ю shares its key with the full stop,
    // so the result is "ьфшд".
    if (x.toCyr || d.wordsRu().count(x.sl) || x.convc.empty() ||
        !Keymap::trailingPunctuation().count(x.convc.back()))
        return std::nullopt;
    Chars sc = text::characters(x.s);
    while (!sc.empty()) {
        std::string one = Keymap::convert(sc.back(), false);
        if (one.empty()) break;
        Chars oc = text::characters(one);
        if (!Keymap::trailingPunctuation().count(oc.back())) break;
        sc.pop_back();
    }
    return join(sc);
}

// The other layout makes a different word of letters (and apostrophes).
bool convertsToLetters(const Word& x) {
    // A conversion that contains other marks or digits is no word, so no swap can follow. The
    // apostrophe is allowed for forms like "вщтэе", which is "don't".
    if (x.conv == x.sl) return false;
    return std::all_of(x.convc.begin(), x.convc.end(),
                       [](const std::string& c) { return isLetterChar(c) || c == "'"; });
}

// The word as typed is a known word, or one with a letter held down too long.
bool sourceIsKnown(const Word& x, const ExceptionStore& ex, const LayoutData& d) {
    if (hasValidSourceBeforeTrailingPunctuation(x.s, ex.forceSwap, &d) || d.wordsRu().count(x.sl) ||
        d.wordsEn().count(x.sl))
        return true;
    if (auto candidates = deElongated(x.sl))
        for (auto& c : *candidates)
            if (d.wordsRu().count(c) || d.wordsEn().count(c)) return true;
    return false;
}

// The forced swaps and keeps, built-in and learned.
std::optional<SwapDecision> forcedVerdict(const Word& x, bool srcKnown, bool jump, const ExceptionStore& ex) {
    // The order sets the priority. Built-in swaps yield to a word that is known as typed, while a
    // learned swap applies even then. Only after that does a typed word that is itself a swap
    // target stay. No match hands the word on to the next rules.
    if (!srcKnown && has(LayoutDetector::forceSwap(), x.conv)) return SwapDecision::convert(x.toCyr);
    if (!srcKnown && !x.toCyr && !jump && has(ExtraWords::techFromCyrillic(), x.conv) &&
        isJCUKENSwap(x.sl, x.conv))
        return SwapDecision::convert(false);
    if (has(ex.forceSwap, x.conv)) return SwapDecision::convert(x.toCyr);
    if (has(LayoutDetector::forceSwap(), x.sl) || has(ex.forceSwap, x.sl)) return SwapDecision::keep();
    return std::nullopt;
}

// Known words stay.
bool knownWordStays(const Word& x, bool srcKnown) {
    if (x.srcLat) {
        // A listed technical token stays even if no dictionary knows it. Other words need two
        // characters, since single letters are left to singleCharacter().
        if (has(ExtraWords::techLatinTokens(), x.sl)) return true;
        return srcKnown && x.slc.size() >= 2 && !has(ExtraWords::forceRuAmb(), x.sl);
    }
    return srcKnown && x.slc.size() >= 2;
}

// A capitalised word inside a sentence is a name. After a word that ends its sentence the capital
// only starts the next one.
bool looksLikeName(const Word& x, const std::optional<std::string>& prev) {
    // With no previous word the capital proves nothing. After "hello" the word "Ghbdtn" is kept as
    // a name, but after "hello." it goes on and can become "Привет". "GHBDTN" has no lower-case
    // letter and is not held back here.
    if (!prev || endsSentence(*prev)) return false;
    Chars sc = text::characters(x.s);
    return !sc.empty() && isUpperChar(sc[0]) && std::any_of(sc.begin() + 1, sc.end(), isLowerChar);
}

// One letter carries no evidence of its own, so the previous word decides. After a caret jump with
// no script to go by, the letter is kept.
SwapDecision singleCharacter(const Word& x, ContextHint hint, const std::optional<std::string>& prev,
                             bool jump) {
    if (jump && hint == ContextHint::none) return SwapDecision::keep();
    if (x.srcLat && has(LayoutDetector::ruSingleLetter(), x.conv)) {
        if (!prev) return SwapDecision::convert(true);
        std::string pl = lower(*prev);
        // A previous word that introduces a label, listed separately for each language, means the
        // letter is probably that label and stays. Otherwise the swap is made even after a Latin
        // word.
        if (hint == ContextHint::cyrillic)
            return has(ExtraWords::ruLabelClassifiers(), pl) ? SwapDecision::keep()
                                                             : SwapDecision::convert(true);
        if (hint == ContextHint::latin && has(ExtraWords::labelClassifiers(), pl))
            return SwapDecision::keep();
        return SwapDecision::convert(true);
    }
    // ш, г and ф share their keys with i, u and a. After a number the letter is more likely a
    // unit, so "5 г" stays.
    if (x.srcCyr && hint != ContextHint::cyrillic && (x.conv == "i" || x.conv == "u" || x.conv == "a"))
        return isNumericToken(prev) ? SwapDecision::keep() : SwapDecision::convert(false);
    return SwapDecision::keep();
}

SwapDecision fromLatin(const Word& x, ContextHint hint, const std::optional<std::string>& prev,
                       const std::optional<std::string>& earlier, const LayoutData& d) {
    // A dictionary hit is enough to swap, except for listed short words after a Latin one. Of
    // those only "nj" gets a second look, through the label rule.
    if (d.wordsRu().count(x.conv)) {
        if (hint == ContextHint::latin && has(ExtraWords::enKeepShort(), x.sl))
            return x.sl == "nj" ? russianNJAfterLatinLabel(x.s, x.sl, prev, earlier) : SwapDecision::keep();
        return SwapDecision::convert(true);
    }
    return scores(x.s, x.sl, x.conv, x.srcCyr, x.toCyr, d);
}

// The shorter the word, the more proof an English dictionary hit needs. Four characters or more
// swap at once, three need a plausibility above `shortEnSwapFloor`, and two must be on the list of
// common words. Short words that fail are then kept by scores(), which refuses anything under four
// characters.
SwapDecision fromCyrillic(const Word& x, const LayoutData& d) {
    if (has(ExtraWords::forceEnAmb(), x.conv)) return SwapDecision::convert(false);
    if (d.wordsEn().count(x.conv)) {
        if (x.slc.size() == 2) {
            if (has(LayoutDetector::commonEnTwoLetter(), x.conv)) return SwapDecision::convert(false);
        } else if (x.slc.size() >= 4) {
            return SwapDecision::convert(false);
        } else if (d.plausibility(x.conv, false) > shortEnSwapFloor) {
            return SwapDecision::convert(false);
        }
    }
    return scores(x.s, x.sl, x.conv, x.srcCyr, x.toCyr, d);
}

} // namespace

SwapDecision decide(const std::string& w, const ExceptionStore& ex, const std::optional<std::string>& prev,
                    const std::optional<std::string>& earlier, bool jump, const LayoutData* dp) {
    const LayoutData& d = dataOr(dp);
    const ContextHint hint = ContextHints::of(prev);
    const std::string core = letterCore(w);
    // Tested on the word as given, because trimming would remove the very marks that make an
    // emoticon.
    if (isException(w, core, ex) || isEmoticon(w)) return SwapDecision::keep();
    bool hadNumber = false;
    const std::string s = withoutEdgeDigits(core, hadNumber);
    const std::string sl = lower(s);
    // Hyphenated words must leave here: the letter test below would reject the hyphen. The rule
    // gets the untrimmed word to check its edges itself.
    if (sl.find('-') != std::string::npos) return hyphenRule(w, sl, d);
    const Chars slc = text::characters(sl);
    if (!isLayoutWord(slc, hadNumber)) return SwapDecision::keep();
    if (has(ex.ignored, sl) || has(ex.learned, sl) || has(ExtraWords::defaultKeep(), sl))
        return SwapDecision::keep();
    // One script only.
    const bool srcCyr = platform::text::hasCyrillic(sl), srcLat = hasLatinLetter(sl);
    // Equal flags mean both scripts or neither, such as a core of punctuation keys alone, and no
    // direction can be chosen.
    if (srcCyr == srcLat) return SwapDecision::keep();
    const bool toCyr = !srcCyr;
    const std::string conv = lower(Keymap::convert(s, toCyr));
    const Chars convc = text::characters(conv);
    const Word x{s, sl, slc, srcCyr, srcLat, toCyr, conv, convc};

    // The bare word is judged from the start, since its exceptions, conversion and dictionary hits
    // all differ from those of the marked form. Nothing but marks means there is no word to swap.
    if (auto bare = withoutRussianKeyMarks(x, d))
        return bare->empty() ? SwapDecision::keep() : decide(*bare, ex, prev, earlier, jump, dp);
    if (!convertsToLetters(x)) return SwapDecision::keep();
    const bool srcKnown = sourceIsKnown(x, ex, d);
    // Must come before the known-word test, or a learned swap could never override a dictionary
    // word.
    if (auto forced = forcedVerdict(x, srcKnown, jump, ex)) return *forced;
    if (knownWordStays(x, srcKnown) || looksLikeName(x, prev)) return SwapDecision::keep();
    if (slc.size() == 1) return singleCharacter(x, hint, prev, jump);
    return srcLat ? fromLatin(x, hint, prev, earlier, d) : fromCyrillic(x, d);
}

namespace {

// A fixed word set in sorted order, so that the entries that start with a word are found by search.
class SortedWords {
  public:
    // Only views are stored, so the set must outlive this object and keep its strings unchanged.
    explicit SortedWords(const WordSet& set) : words_(set.begin(), set.end()) {
        std::sort(words_.begin(), words_.end());
    }
    // The word itself, or a longer entry that starts with it and has more characters.
    bool hasOrExtends(std::string_view word) const {
        // In sorted order the entries that start with the word stand together from this position
        // on, so the loop can stop at the first one that does not.
        auto it = std::lower_bound(words_.begin(), words_.end(), word);
        if (it != words_.end() && *it == word) return true;
        for (; it != words_.end() && it->starts_with(word); ++it)
            if (it->size() > word.size() && text::characterCount(*it) > text::characterCount(word))
                return true;
        return false;
    }

  private:
    std::vector<std::string_view> words_;
};

} // namespace

// True for an exception and also for the beginning of one: with "hello" learned, "he" is enough.
// This stops a swap in the middle of typing it. The comparison is exact, so the word must come in
// the same case as the entries.
bool isExceptionOrPrefix(const std::string& word, bool cyrillic, const ExceptionStore* exp) {
    if (text::characterCount(word) < 2) return false;
    const ExceptionStore& ex = exp ? *exp : ExceptionStore::shared();
    // The learned and ignored sets belong to the store passed in, so they are scanned on each call
    // instead of being kept in a sorted static copy.
    auto hits = [&](const auto& set) {
        if (set.count(word)) return true;
        for (auto& entry : set)
            if (entry.size() > word.size() && entry.compare(0, word.size(), word) == 0 &&
                text::characterCount(entry) > text::characterCount(word))
                return true;
        return false;
    };
    // The built-in sets never change after they are built.
    static const SortedWords defaultKeep(ExtraWords::defaultKeep()), ru(ExtraWords::ru()),
        ruAbbr(ExtraWords::ruAbbr()), ruShort(ExtraWords::ruShort()), en(ExtraWords::en()),
        enKeepShort(ExtraWords::enKeepShort());
    if (hits(ex.learned) || hits(ex.ignored) || defaultKeep.hasOrExtends(word)) return true;
    if (cyrillic) return ru.hasOrExtends(word) || ruAbbr.hasOrExtends(word) || ruShort.hasOrExtends(word);
    return en.hasOrExtends(word) || enKeepShort.hasOrExtends(word);
}

// Acts only on strong evidence, as the word may be unfinished: at least four layout letters, one
// script, not a known word, not the start of an exception, and a clear gap in scores. Forced swaps
// are not applied here.
SwapDecision liveDecide(const std::string& w, const ExceptionStore* exp, const LayoutData* dp) {
    const ExceptionStore& ex = exp ? *exp : ExceptionStore::shared();
    const LayoutData& d = dataOr(dp);
    // Scratch buffers: this runs inside the event tap on every key.
    text::ScratchString core, kc, kcL, s, sl, conv;
    letterCore(w, *core);
    Keymap::core(*core, *kc);
    text::lowercased(*kc, *kcL);
    // These views point into `core`, as the later ones do into `sl` and `conv`; none of those
    // buffers may change while its views are in use.
    text::CharacterViews cc(*core);
    std::size_t a = 0, b = cc.size();
    while (a < b && text::characterIsNumber(cc[a])) ++a;
    while (b > a && text::characterIsNumber(cc[b - 1])) --b;
    s->assign(cc.slice(a, b));
    text::lowercased(*s, *sl);
    // Covers the form that differs from `sl`. The same test for `sl` itself waits until the
    // cheaper checks below have passed.
    if (*kcL != *sl && isExceptionOrPrefix(*kcL, platform::text::hasCyrillic(*kcL), &ex))
        return SwapDecision::keep();
    if (hasValidSourceBeforeTrailingPunctuation(*s, ex.forceSwap, &d)) return SwapDecision::keep();
    text::CharacterViews slc(*sl);
    if (slc.size() < 4) return SwapDecision::keep();
    for (std::string_view c : slc)
        if (!isLayoutLetterView(c)) return SwapDecision::keep();
    bool srcCyr = platform::text::hasCyrillic(*sl), srcLat = hasLatinLetter(*sl);
    if (srcCyr == srcLat) return SwapDecision::keep();
    // Keymap::convert of the direction, lower-cased.
    Keymap::convert(*s, !srcCyr, Keymap::liveTable(!srcCyr), *kc);
    // `kc` now holds the conversion; its earlier content was needed only to make `kcL`.
    text::lowercased(*kc, *conv);
    if (*conv == *sl) return SwapDecision::keep();
    // Stricter than decide(): even an apostrophe in the converted word prevents a live swap.
    text::CharacterViews convc(*conv);
    for (std::string_view c : convc)
        if (!text::characterIsLetter(c)) return SwapDecision::keep();
    if ((srcLat ? d.wordsEn() : d.wordsRu()).count(*sl)) return SwapDecision::keep();
    if (isExceptionOrPrefix(*sl, srcCyr, &ex)) return SwapDecision::keep();
    double ps = d.plausibility(*sl, srcCyr), pd = d.plausibility(*conv, !srcCyr);
    // Both limits must hold. -15 against -8 swaps, as -9 is below -8 and -15 is under
    // `liveImpossible`; -12 against -4 has the wider gap but is kept, because the typed form is
    // not implausible enough.
    if (ps + liveMargin < pd && ps <= liveImpossible) return SwapDecision::convert(!srcCyr);
    return SwapDecision::keep();
}

// Handles words with letters of both scripts, which decide() keeps. The core is converted in each
// direction, and only a dictionary word free of the other script counts as a result.
SwapDecision mixedRescue(const std::string& w, const LayoutData* dp) {
    if (!platform::text::hasCyrillic(w) || !hasLatinLetter(w)) return SwapDecision::keep();
    std::string core = letterCore(w);
    Chars cc = text::characters(core);
    if (cc.size() < 2) return SwapDecision::keep();
    for (auto& c : cc)
        if (!isLayoutLetter(c)) return SwapDecision::keep();
    const LayoutData& d = dataOr(dp);
    std::string toRu = Keymap::convert(core, true), toEn = Keymap::convert(core, false);
    bool ruOK = !hasLatinLetter(toRu) && d.wordsRu().count(lower(toRu));
    bool enOK = !platform::text::hasCyrillic(toEn) && d.wordsEn().count(lower(toEn));
    // Exactly one direction must succeed. If both give a known word the choice is ambiguous, and
    // the word is kept.
    if (ruOK && !enOK) return SwapDecision::convert(true);
    if (enOK && !ruOK) return SwapDecision::convert(false);
    return SwapDecision::keep();
}

} // namespace LayoutDetector

} // namespace quorvel
