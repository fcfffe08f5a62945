/*
 * Prepares the text that vocabulary rescoring works on: token pieces become timed words, written
 * terms become normalised forms, and two strings get a similarity. The constructor walks the
 * vocabulary to fill the alias map and the key set, and asks the tokenizer for its word-start
 * piece; the methods here only read them. Keys are made by normalizeForSimilarity and then put in
 * canonical form, so a lookup has to prepare its text the same way or equal words would miss.
 * Scratch buffers are thread-local, which lets threads share one rescorer.
 */
#include "Murmelix/VocabularyRescorer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/StringUtils.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace text = platform::text;

bool rescorerIsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// White space other than line breaks: the space separators and tab.
bool rescorerIsSpaceOrTab(char32_t c) { return c == U'\t' || (text::isWhitespace(c) && !text::isNewline(c)); }

// Walks whole scalars, noting where the first one that is not a space begins and where the last
// one ends, so spaces inside stay. The result is a view into s and lives no longer than its text.
// Text made of spaces alone gives an empty view.
std::string_view rescorerTrimmedSpaces(std::string_view s) {
    std::size_t first = s.size(), last = 0, i = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        if (!rescorerIsSpaceOrTab(text::decodeScalar(s, i))) {
            if (first == s.size()) first = at;
            last = i;
        }
    }
    if (first == s.size()) return {};
    return s.substr(first, last - first);
}

// Counts the starts of runs without a space. Only the plain space separates, which is enough for
// normalised text, where tabs and line feeds have already become spaces: "new york" counts 2.
std::int64_t rescorerWordCount(std::string_view s) {
    std::int64_t count = 0;
    bool inWord = false;
    for (const char c : s) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Equal keys exactly for canonically equivalent texts.
std::string rescorerTextKey(std::string_view s) { return rescorerIsAscii(s) ? std::string(s) : text::nfc(s); }

bool rescorerKeptAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' ||
           c == '-';
}

} // namespace

bool isWordBoundary(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view piece) {
    if (!isWordBoundary(piece)) return std::string(piece);
    // The marker's length in bytes: one for a space, otherwise that of the word-boundary constant.
    const std::size_t marker = piece.front() == ' ' ? 1 : ASRConstants::sentencePieceWordBoundary.size();
    // An ASCII byte after the marker always starts a character of its own.
    if (piece.size() == marker || static_cast<unsigned char>(piece[marker]) < 0x80)
        return std::string(piece.substr(marker));
    // A combining mark after the marker belongs to the marker's character and goes with it.
    const text::CharacterViews characters(piece);
    return std::string(characters.slice(1, characters.size()));
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds || referenceTokenCount >= tokenCount) return baseCbw;
    // With a reference of 3, a term of 6 tokens has ratio 2 and gets 1.3 times the base; 12 tokens
    // give ratio 4 and 1.6 times. The division must be in float: in integers, 5 over 3 would be 1
    // and add nothing. A reference of at least 1 keeps it defined.
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
}

std::size_t VocabularyRescorer::NormalizedForm::Hash::operator()(const NormalizedForm& form) const {
    // Mixes in both fields that equality compares, so equal forms hash alike and forms differing
    // only in word count still tend to spread.
    const std::size_t h = std::hash<std::string>{}(form.normalized);
    return h ^ (std::hash<std::int64_t>{}(form.wordCount) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config,
                                       bool debugMode, bool useBKTree, std::optional<BKTree> bkTree,
                                       std::int64_t bkTreeMaxDistance)
    : spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)), debugMode_(debugMode), useBKTree_(useBKTree),
      bkTree_(std::move(bkTree)), bkTreeMaxDistance_(bkTreeMaxDistance), config_(config) {
    // Every CTC comparison goes through the spotter: fail here rather than in a pass.
    if (!spotter_) throw std::invalid_argument("VocabularyRescorer needs a keyword spotter");
    // Terms whose lower-cased texts are canonically equal pool their aliases under one key, in
    // vocabulary order. Terms without aliases add no entry, so the map can be empty.
    for (const auto& term : vocabulary_.terms()) {
        if (!term.aliases() || term.aliases()->empty()) continue;
        auto& aliases = aliasesByText_[rescorerTextKey(term.textLowercased())];
        aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    }
    if (ctcTokenizer_) {
        // Encodes one letter with and without the word start. If the first result is the second
        // with one id in front, such as [5, 9] against [9], that id (5) marks a word start by
        // itself. If the tokenizer merges the mark into the letter's piece, such as [7] against
        // [9], the sizes match and boundaryPiece_ stays empty. The size test comes first, so
        // marked is not empty when its first id is skipped or read.
        const std::vector<std::int64_t> marked = ctcTokenizer_->encode("a");
        const std::vector<std::int64_t> bare = ctcTokenizer_->encodeWithoutBoundary("a");
        if (marked.size() == bare.size() + 1 && std::equal(bare.begin(), bare.end(), marked.begin() + 1))
            boundaryPiece_ = marked.front();
    }
    // The canonical keys of buildVocabularyNormalizedSet(), made in one pass: a large vocabulary
    // would otherwise build and drop a set of its forms first.
    vocabularyKeys_.reserve(vocabulary_.terms().size());
    // Text that normalises to nothing, such as punctuation alone, gets no key. The steps mirror
    // buildVocabularyNormalizedSet(), so a change to which texts count belongs in both.
    const auto addKey = [this](std::string_view written) {
        std::string normalized = normalizeForSimilarity(written);
        if (normalized.empty()) return;
        // rescorerTextKey, without a copy of a form that is its own key.
        vocabularyKeys_.insert(rescorerIsAscii(normalized) ? std::move(normalized) : text::nfc(normalized));
    };
    for (const auto& term : vocabulary_.terms()) {
        addKey(term.text());
        if (term.aliases())
            for (const auto& alias : *term.aliases()) addKey(alias);
    }
}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    const std::filesystem::path folder =
        ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    // Loaded before the constructor checks the spotter, so a failure to load is reported first.
    std::shared_ptr<const CtcTokenizer> tokenizer = CtcTokenizer::load(folder);
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view input) {
    // Reused between calls on a thread to save allocations; the result is a string of its own, so
    // a later call cannot change it.
    thread_local std::string lower;
    text::lowercased(input, lower);
    std::string out;
    out.reserve(lower.size());
    // Whether, of the kept scalars and the separating white space met so far, the last was kept.
    bool afterKept = false;
    std::size_t i = 0;
    while (i < lower.size()) {
        const auto byte = static_cast<unsigned char>(lower[i]);
        if (byte < 0x80) {
            ++i;
            if (rescorerKeptAscii(byte)) {
                out += static_cast<char>(byte);
                afterKept = true;
            } else if (byte == ' ' || byte == '\t' || byte == '\n') {
                // Only the first separator after kept text writes a space. In "foo & bar" the
                // space after "foo" is written, "&" is dropped and leaves the flag alone, and the
                // next space adds nothing, giving "foo bar". Leading spaces vanish the same way,
                // and "foo.bar" becomes "foobar".
                if (afterKept) out += ' ';
                afterKept = false;
            }
            continue;
        }
        const std::size_t start = i;
        const char32_t c = text::decodeScalar(lower, i);
        // Anything else outside ASCII is dropped, a no-break space included, so it joins its
        // neighbours instead of separating them.
        if (text::isLetter(c) || text::isMark(c) || text::isNumber(c)) {
            out.append(lower, start, i - start);
            afterKept = true;
        }
    }
    // Kept scalars are never white space: only a trailing separator can be left.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    thread_local std::string lowerA, lowerB;
    thread_local std::vector<std::int64_t> rows;
    text::lowercased(a, lowerA);
    text::lowercased(b, lowerB);
    // Besides being the quick way out, this catches two empty strings, so the byte-wise branch
    // below has a length of at least 1 to divide by.
    if (lowerA == lowerB) return 1.0f;
    std::int64_t distance = 0;
    std::size_t length = 0;
    // Every ASCII byte but a CR before an LF is a character of its own.
    const bool plain = rescorerIsAscii(lowerA) && rescorerIsAscii(lowerB) &&
                       lowerA.find('\r') == std::string::npos && lowerB.find('\r') == std::string::npos;
    // Bytes can stand for characters here, which avoids building a string for each one. Both
    // branches measure distance and length in the same unit.
    if (plain) {
        length = std::max(lowerA.size(), lowerB.size());
        distance = StringUtils::levenshteinDistance(std::span<const char>(lowerA),
                                                    std::span<const char>(lowerB), rows);
    } else {
        const std::vector<std::string> left = StringUtils::comparableCharacters(lowerA);
        const std::vector<std::string> right = StringUtils::comparableCharacters(lowerB);
        length = std::max(left.size(), right.size());
        if (length == 0) return 1.0f;
        distance = StringUtils::levenshteinDistance(std::span<const std::string>(left),
                                                    std::span<const std::string>(right), rows);
    }
    // "kitten" and "sitting" differ by 3 edits over 7 characters, giving 1 - 3/7, about 0.57. The
    // distance cannot exceed the longer length, so the result stays within 0 and 1.
    return 1.0f - static_cast<float>(distance) / static_cast<float>(length);
}

// Holds the forms as normalised, not their canonical keys, so two canonically equivalent spellings
// can both be present here where vocabularyKeys_ has one.
std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> set;
    set.reserve(vocabulary_.terms().size());
    const auto add = [&set](std::string_view written) {
        std::string normalized = normalizeForSimilarity(written);
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary_.terms()) {
        add(term.text());
        if (term.aliases())
            for (const auto& alias : *term.aliases()) add(alias);
    }
    return set;
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> keys;
    const auto add = [&forms, &keys](std::string_view written) {
        std::string normalized = normalizeForSimilarity(written);
        // Duplicates are judged by canonical key, but the form stored is the first one met, as
        // normalised. A term "Foo" with the alias "foo!" yields the single form "foo".
        if (normalized.empty() || !keys.insert(rescorerTextKey(normalized)).second) return;
        const std::int64_t words = rescorerWordCount(normalized);
        forms.push_back(NormalizedForm{std::move(normalized), words});
    };
    add(term.text());
    if (!aliasesByText_.empty())
        if (const auto same = aliasesByText_.find(rescorerTextKey(term.textLowercased()));
            same != aliasesByText_.end())
            for (const auto& alias : same->second) add(alias);
    // For a term of this vocabulary the lookup above has already added these, and they drop out as
    // duplicates. They matter for a term that the alias map does not cover.
    if (term.aliases())
        for (const auto& alias : *term.aliases()) add(alias);
    return forms;
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original,
                                                       std::string_view replacement) const {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    // Works on characters, not bytes, so an accented first letter is tested and replaced whole.
    // "Foo" with "bar" gives "Bar"; "FOO" also gives "Bar", as only the first character is looked
    // at.
    const text::CharacterViews originalCharacters(original);
    if (!text::characterIsUppercase(originalCharacters[0])) return std::string(replacement);
    const text::CharacterViews replacementCharacters(replacement);
    if (!text::characterIsLowercase(replacementCharacters[0])) return std::string(replacement);
    return text::uppercased(replacementCharacters[0]) +
           std::string(replacementCharacters.slice(1, replacementCharacters.size()));
}

std::vector<VocabularyRescorer::WordTiming>
VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokenTimings) const {
    std::vector<WordTiming> words;
    WordTiming current;
    // Stores the word built so far, if there is text left after trimming. It leaves current as it
    // is, so the loop must assign a new word straight after.
    const auto flush = [&] {
        if (current.word.empty()) return;
        const std::string_view trimmed = rescorerTrimmedSpaces(current.word);
        if (!trimmed.empty())
            words.push_back(WordTiming{std::string(trimmed), current.startTime, current.endTime});
    };
    for (const auto& timing : tokenTimings) {
        const std::string& piece = timing.token;
        // Skipped before the timing is used, so a blank after a word does not stretch its end
        // time.
        if (piece.empty() || piece == "<blank>" || piece == "<pad>") continue;
        // A piece without a marker extends the open word; with none open it starts one. "▁hel" at
        // 0.0 to 0.2 and "lo" at 0.2 to 0.4 make "hello" at 0.0 to 0.4.
        if (!isWordBoundary(piece) && !current.word.empty()) {
            current.word += piece;
            current.endTime = timing.endTime;
            continue;
        }
        flush();
        // A marker standing alone leaves the word empty, so the next piece starts the word with
        // its own start time, not the marker's.
        current = WordTiming{stripWordBoundaryPrefix(piece), timing.startTime, timing.endTime};
    }
    // The last word has no marker after it to close it.
    flush();
    return words;
}

} // namespace murmelix
