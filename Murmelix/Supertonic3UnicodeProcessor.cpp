/*
 * Turns texts into fixed-length rows of token ids with matching masks. encode checks each pair,
 * cleans the text, wraps it in its language tags and looks up every scalar that fits the row;
 * preprocess runs the same cleaning and tagging without the checks. The cleaning applies the
 * tables below in a fixed order, and later steps rely on what earlier ones leave behind. The
 * methods keep their working data local and share only the compiled patterns, which come from the
 * process context.
 */
#include "Murmelix/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/Supertonic3Constants.hpp"
#include "Murmelix/Supertonic3Error.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace text = platform::text;

struct Supertonic3ScalarRange {
    char32_t first, last;
};

// Emoji and pictographs, each range inclusive.
constexpr std::array<Supertonic3ScalarRange, 8> supertonic3RemovedRanges{{
    {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF},
    {0x1F700, 0x1F7FF},
    {0x1F800, 0x1F9FF},
    {0x1FA00, 0x1FAFF},
    {0x2600, 0x26FF},
    {0x2700, 0x27BF},
    {0x1F1E6, 0x1F1FF},
}};

using Supertonic3Replacement = std::pair<std::string_view, std::string_view>;

// No entry produces a character that another entry looks for, so the order inside this table does
// not change the result.
constexpr std::array<Supertonic3Replacement, 17> supertonic3SymbolReplacements{{
    {"\u2013", "-"},
    {"\u2011", "-"},
    {"\u2014", "-"},
    {"_", " "},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
    {"\u00B4", "'"},
    {"`", "'"},
    {"[", " "},
    {"]", " "},
    {"|", " "},
    {"/", " "},
    {"#", " "},
    {"\u2192", " "},
    {"\u2190", " "},
}};

// Deleted outright, not turned into a space: "a\b" becomes "ab", while "a/b" becomes "a b" through
// the table above.
constexpr std::array<std::string_view, 5> supertonic3DecorativeSymbols{"\u2665", "\u2606", "\u2661", "\u00A9",
                                                                       "\\"};

// Matched exactly, comma included, so "e.g." without its comma stays as it is. The extra spaces
// these phrases bring in are merged later by the whitespace step.
constexpr std::array<Supertonic3Replacement, 3> supertonic3ExpressionReplacements{{
    {"@", " at "},
    {"e.g.,", "for example, "},
    {"i.e.,", "that is, "},
}};

// Each entry is one space and a one-byte mark, so dropping the first byte leaves the mark that
// replaces it: "Hi !" becomes "Hi!".
constexpr std::array<std::string_view, 7> supertonic3SpacedPunctuation{" ,", " .", " !", " ?",
                                                                       " ;", " :", " '"};

constexpr std::array<Supertonic3Replacement, 3> supertonic3DoubledQuotes{{
    {"\"\"", "\""},
    {"''", "'"},
    {"``", "`"},
}};

// The two expressions, compiled once for the process. A built-in pattern that does not compile is
// a fault of the program, not of its input.
struct Supertonic3TextPatterns {
    text::Regex whitespaceRun = compiled(R"(\s+)");
    // Closing quotes and brackets count as endings as well, so a text ending in a quotation mark
    // gets no period after it. The doubled backslashes hand the escapes to the regex engine
    // instead of the C++ compiler.
    text::Regex finalPunctuation = compiled("[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}…。」』】〉》›»]$");

    static text::Regex compiled(std::string_view pattern) {
        auto regex = text::Regex::compile(pattern);
        if (!regex) {
            // A string_view need not end in a null byte, so the length is passed along with the
            // pointer.
            std::fprintf(stderr, "Supertonic3UnicodeProcessor: invalid regex %.*s\n",
                         static_cast<int>(pattern.size()), pattern.data());
            std::abort();
        }
        return std::move(*regex);
    }
};

const Supertonic3TextPatterns& supertonic3Patterns() {
    return platform::ProcessContext::current().get<Supertonic3TextPatterns>();
}

// Every non-overlapping occurrence, searched from the start; the text untouched when there is none.
void supertonic3ReplaceAll(std::string& s, std::string_view found, std::string_view by) {
    // found must not be empty: an empty one would match at the same place forever.
    std::size_t at = s.find(found);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find(found, from)) {
        out.append(s, from, at - from);
        out += by;
        // The search goes on behind the match in the old text, so inserted text is never searched
        // again. One pass therefore turns three single quotes into two, and a caller that wants
        // one has to repeat.
        from = at + found.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
}

bool supertonic3Removed(char32_t c) {
    return std::any_of(supertonic3RemovedRanges.begin(), supertonic3RemovedRanges.end(),
                       [c](const Supertonic3ScalarRange& r) { return c >= r.first && c <= r.last; });
}

// Steps up to the closing period; the tags are added by the callers.
std::string supertonic3Normalized(std::string_view input) {
    // Decomposition comes first so that the tables see plain forms: a full-width @ becomes "@" and
    // then " at ", and an ellipsis character becomes three periods. Accented letters may come
    // apart into a letter and a combining mark, which take two positions in the row.
    const std::string decomposed = text::nfkd(input);
    std::string s;
    s.reserve(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size();) {
        const std::size_t at = i;
        // decodeScalar moves i past the scalar, so the bytes from at to i are that scalar and are
        // copied unchanged.
        if (!supertonic3Removed(text::decodeScalar(decomposed, i))) s.append(decomposed, at, i - at);
    }
    // Symbols go before spaced punctuation because they can create the spaces it looks for: "a_!"
    // becomes "a !" here and "a!" below.
    for (const auto& [found, by] : supertonic3SymbolReplacements) supertonic3ReplaceAll(s, found, by);
    for (const std::string_view symbol : supertonic3DecorativeSymbols) supertonic3ReplaceAll(s, symbol, "");
    for (const auto& [found, by] : supertonic3ExpressionReplacements) supertonic3ReplaceAll(s, found, by);
    for (const std::string_view spaced : supertonic3SpacedPunctuation)
        supertonic3ReplaceAll(s, spaced, spaced.substr(1));
    // Repeated until no pair is left: four quotes become two, then one. Each pass shortens the
    // text, so the loop ends.
    for (const auto& [doubled, single] : supertonic3DoubledQuotes)
        while (s.find(doubled) != std::string::npos) supertonic3ReplaceAll(s, doubled, single);

    const Supertonic3TextPatterns& patterns = supertonic3Patterns();
    // Comes after the replacements, which leave runs of spaces: "[a] b" has become " a  b", turns
    // into " a b" here and is trimmed to "a b".
    s = patterns.whitespaceRun.replacingMatches(
        s, [](const std::vector<std::string>&) { return std::string(" "); });
    std::string trimmed(text::trimmedWhitespaceAndNewlines(s));
    // Tested after trimming, since trailing space would hide the last mark. An empty text stays
    // empty, which is how encode recognises it.
    if (!trimmed.empty() && !patterns.finalPunctuation.find(trimmed)) trimmed += '.';
    return trimmed;
}

// Tags go on after the cleaning, which would otherwise turn the slash of the closing tag into a
// space.
std::string supertonic3Tagged(std::string_view normalized, std::string_view lang) {
    return fmt::format("<{0}>{1}</{0}>", lang, normalized);
}

} // namespace

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return supertonic3Tagged(supertonic3Normalized(text), lang);
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                    const std::vector<std::string>& languages) const {
    // Checked before the loop, which uses one index for both lists.
    if (texts.size() != languages.size())
        throw std::invalid_argument(fmt::format(
            "Supertonic3UnicodeProcessor.encode: {} texts but {} languages", texts.size(), languages.size()));
    const auto& available = Supertonic3Constants::availableLanguages;
    std::vector<std::string> tagged;
    tagged.reserve(texts.size());
    // All pairs are checked before any ids are made. Within a pair the language comes first, so an
    // unknown language is reported even when the text is empty too.
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (std::find(available.begin(), available.end(), languages[k]) == available.end())
            throw Supertonic3Error::unsupportedLanguage(languages[k]);
        const std::string normalized = supertonic3Normalized(texts[k]);
        // Has to happen before tagging, as a tagged text is never empty. A text of nothing but
        // emoji ends here.
        if (normalized.empty()) throw Supertonic3Error::emptyText();
        tagged.push_back(supertonic3Tagged(normalized, languages[k]));
    }

    constexpr auto positions = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    Encoded encoded;
    encoded.ids.reserve(tagged.size());
    std::vector<std::int64_t> lengths;
    lengths.reserve(tagged.size());
    for (const std::string& t : tagged) {
        // Filled with zeros up front, so the positions behind the text need no further work.
        std::vector<std::int64_t>& row = encoded.ids.emplace_back(positions, 0);
        std::size_t length = 0;
        // length counts scalars while i counts bytes: "<en>Hi.</en>" fills 12 positions if the row
        // has room for them.
        for (std::size_t i = 0; i < t.size() && length < positions; ++length) {
            const char32_t scalar = text::decodeScalar(t, i);
            row[length] = scalar < indexer_.size() ? indexer_[scalar] : -1;
        }
        lengths.push_back(static_cast<std::int64_t>(length));
    }
    encoded.mask = mask(lengths, Supertonic3Constants::textTFixed);
    return encoded;
}

std::vector<std::vector<std::vector<float>>>
Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    // Raised to zero first: a negative value would become a huge size below and give clamp an
    // upper bound under its lower one.
    const std::int64_t rowLength = std::max<std::int64_t>(maxLen, 0);
    std::vector<std::vector<std::vector<float>>> masks;
    masks.reserve(lengths.size());
    for (const std::int64_t length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(rowLength), 0.0f);
        // With a row of 5, length 3 gives 1 1 1 0 0 and length 7 gives five ones.
        std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, rowLength), 1.0f);
        // The braces add the middle level of size one, so the result is indexed by text, then 0,
        // then position.
        masks.push_back({std::move(row)});
    }
    return masks;
}

} // namespace murmelix
