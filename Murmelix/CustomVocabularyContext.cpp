/*
 * Builds a vocabulary context from a file in one of two forms: a JSON object, or plain lines of
 * "term: alias, alias". Both loaders read the text through the same size and encoding checks, skip
 * terms over the length cap, clean the rest with sanitizeVocabularyTerm and drop those that end up
 * empty. Between terms they poll a cancellation token and leave by exception once it is set. The
 * JSON form brings its own weights and thresholds and logs what the cleaning noticed; the line
 * form has a fixed weight and logs only overlong terms.
 */
#include "Murmelix/CustomVocabularyContext.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/CustomVocabularyConfig.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/VocabularyJson.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

using platform::foundation::DomainError;

// readVocabularyFile looks at the file's size only for a read error with this code; one with
// another code is passed on unchanged.
constexpr int fileReadUnknownCode = 256;
constexpr int fileReadInapplicableStringEncodingCode = 261;
constexpr int fileReadTooLargeCode = 263;
// Given to each term of the line format, which has no place to write a weight.
constexpr float simpleFormatWeight = 10.0f;

// The scalar at i, moved past: a file is mostly ASCII, whose bytes are their own scalars.
char32_t vocabularyNextScalar(std::string_view s, std::size_t& i) {
    // Needs i to be inside the text. The cast matters where char is signed: a byte such as 0xC3
    // would otherwise be negative and pass as ASCII.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    return platform::text::decodeScalar(s, i);
}

// `Predicate` of the scalar, its answers for ASCII asked once: the loaders ask them of every
// character of the file.
template <bool (*Predicate)(char32_t)> bool vocabularyAsciiCached(char32_t c) {
    // Each predicate gets a table of its own, filled on first use. The predicate must therefore
    // depend on nothing but the scalar, as its answers for ASCII are never asked again.
    static const std::array<bool, 0x80> ascii = [] {
        std::array<bool, 0x80> answers{};
        for (char32_t k = 0; k < 0x80; ++k) answers[k] = Predicate(k);
        return answers;
    }();
    return c < 0x80 ? ascii[c] : Predicate(c);
}

bool vocabularyIsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void stopIfVocabularyCancelled(const platform::dispatch::CancellationToken& cancel, std::size_t index) {
    // Index 0 is included, so a load that is cancelled before it starts on the terms stops at the
    // first one. After that the token is asked once per termsPerCancellationCheck entries.
    if (index % CustomVocabularyContext::termsPerCancellationCheck == 0 && cancel.isCancelled())
        throw CancellationError();
}

// The file's text: at most maxFileBytes, UTF-8, a leading byte order mark dropped as the system's
// UTF-8 decoding does.
std::string readVocabularyFile(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = readStoreFile(path, CustomVocabularyContext::maxFileBytes, platform::system::Links::follow);
    } catch (const DomainError& error) {
        std::error_code ec;
        // The read error does not say that size was the cause, so the size is asked afterwards.
        // The message is replaced only when the code is the general one, the size can be had and
        // it is over the limit; otherwise the first error goes on as it was.
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (error.code() != fileReadUnknownCode || ec || size <= CustomVocabularyContext::maxFileBytes) throw;
        throw DomainError::cocoaFileError(
            fileReadTooLargeCode, path,
            "The file " + quotedStoreFile(path) + " couldn\u2019t be opened because it is too large (" +
                std::to_string(size) + " bytes; a vocabulary file may have " +
                std::to_string(CustomVocabularyContext::maxFileBytes) + " bytes at most).");
    }
    // The scanners further on decode scalars from this text, so bytes that are not UTF-8 are
    // refused here, before any of them runs.
    if (!platform::text::isValidUtf8(bytes)) {
        throw DomainError::cocoaFileError(fileReadInapplicableStringEncodingCode, path,
                                          "The file " + quotedStoreFile(path) +
                                              " couldn\u2019t be opened because the text encoding of its "
                                              "contents can\u2019t be determined.");
    }
    // Left in place, the mark would become part of the first line and hide a '#' at its start.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
}

// Line breaks of the line format: the scalars U+000A to U+000D, U+0085, U+2028 and U+2029. Each is
// always a character of its own (CR LF being the one pair), so scanning scalars finds the same
// breaks as scanning characters.
bool isLineFormatBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// General category Zs: the White_Space property without the tab, the line breaks and U+0085.
bool isSpaceSeparator(char32_t c) {
    return c != 0x09 && !isLineFormatBreak(c) && platform::text::isWhitespace(c);
}
// Trims the parts inside a line, where line breaks can no longer occur. It differs from
// isLineEndSpace in taking tabs.
bool isTabOrSpaceSeparator(char32_t c) { return c == 0x09 || isSpaceSeparator(c); }
// General category Z (Zs, Zl U+2028, Zp U+2029) and the line breaks.
bool isLineEndSpace(char32_t c) { return isSpaceSeparator(c) || isLineFormatBreak(c); }

template <class Predicate> std::string_view trimmedScalars(std::string_view s, Predicate trim) {
    // from equal to the size means that nothing has been kept yet. For " ab " from becomes 1 and
    // to ends at 3, which gives "ab"; when all is trimmed, to stays 0 and the result is empty. The
    // cuts fall between whole scalars, and the result points into s, so s has to outlive it.
    std::size_t from = s.size(), to = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!trim(vocabularyNextScalar(s, i))) {
            if (from == s.size()) from = at;
            to = i;
        }
    }
    return from < to ? s.substr(from, to - from) : std::string_view();
}

// The non-empty lines with their 1-based numbers.
std::vector<std::pair<std::size_t, std::string_view>> splitLines(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    std::size_t start = 0;
    std::size_t number = 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = vocabularyNextScalar(text, i);
        if (!isLineFormatBreak(c)) continue;
        // CR LF is one break. Without the extra step the LF would count as a line of its own and
        // the numbers would run ahead.
        if (c == 0x0D && i < text.size() && text[i] == '\n') ++i;
        if (at > start) lines.emplace_back(number, text.substr(start, at - start));
        start = i;
        ++number;
    }
    // The last line when no break closes it.
    if (start < text.size()) lines.emplace_back(number, text.substr(start));
    return lines;
}

std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const std::string& alias : aliases) {
        std::string sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    // A list with nothing left becomes none, so a term whose aliases were all cleaned away looks
    // the same as one that had none.
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string joinedWarnings(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

// What sanitizeVocabularyTerm asks of each scalar.
bool isRemovedControl(char32_t c) { return platform::text::isControlOrFormat(c) && !isJoiner(c); }
bool isDigitScalar(char32_t c) { return platform::text::isDecimalDigit(c); }
bool isUnusualScalar(char32_t c) {
    namespace pt = platform::text;
    // Digits, punctuation and the two joiners all count as unusual, so a term with a digit gets
    // two warnings, one for the number and one for this.
    return !(pt::isLetter(c) || pt::isMark(c) || isTabOrSpaceSeparator(c) || c == U'-' || c == U'\'');
}

bool isOverTermCap(std::string_view term) {
    // Bytes bound characters from above: only a long text is counted, and only up to the cap.
    constexpr std::size_t cap = CustomVocabularyContext::maxTermCharacters;
    // Counting to one past the cap is enough to tell a term that is too long from one exactly at
    // the cap, which is allowed.
    return term.size() > cap && platform::text::characterCountUpTo(term, cap + 1) > cap;
}

// The 1-based line of `needle` in `text`, searched from `from` on (terms come in file order), which
// moves past it; none when the file writes it otherwise (other escapes).
std::optional<std::size_t> lineOfNext(std::string_view text, std::string_view needle, std::size_t& from,
                                      std::size_t& line) {
    const std::size_t at = text.find(needle, from);
    // Leaves from and line as they were, so the next search goes on from the last place that was
    // found.
    if (at == std::string_view::npos) return std::nullopt;
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // Moving past the find lets a later term with the same text find its own line. No line feed is
    // lost by the jump, as the JSON form of a string writes it escaped.
    from = at + needle.size();
    return line;
}

} // namespace

// The terms move into a shared list that is const, so copies of the context can hold the same list
// without copying the terms.
CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha,
                                                 float minCtcScore, float minSimilarity,
                                                 float minCombinedConfidence, std::int64_t minTermLength)
    : terms_(std::make_shared<const std::vector<CustomVocabularyTerm>>(std::move(terms))), alpha_(alpha),
      minCtcScore_(minCtcScore), minSimilarity_(minSimilarity), minCombinedConfidence_(minCombinedConfidence),
      minTermLength_(minTermLength) {}

const std::vector<CustomVocabularyTerm>& CustomVocabularyContext::noTerms() {
    // Lives until the program ends, so the reference handed out does not dangle.
    static const std::vector<CustomVocabularyTerm> none;
    return none;
}

bool CustomVocabularyContext::operator==(const CustomVocabularyContext& other) const {
    // Compares the terms themselves and not the pointers, so two separate loads of the same
    // content are equal. The numbers must match exactly, and a NaN makes a context unequal even to
    // itself.
    return terms() == other.terms() && alpha_ == other.alpha_ && minCtcScore_ == other.minCtcScore_ &&
           minSimilarity_ == other.minSimilarity_ && minCombinedConfidence_ == other.minCombinedConfidence_ &&
           minTermLength_ == other.minTermLength_;
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& url) {
    // Same work as the cancellable form, with a token that is never set.
    return loadCancellable(url, platform::dispatch::CancellationToken::never());
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& url) {
    return loadFromSimpleFormatCancellable(url, platform::dispatch::CancellationToken::never());
}

CustomVocabularyContext
CustomVocabularyContext::loadCancellable(const std::filesystem::path& url,
                                         const platform::dispatch::CancellationToken& cancel) {
    const AppLogger logger("CustomVocabulary");
    // Kept after parsing, because the warnings about overlong terms look up their line numbers in
    // it.
    const std::string text = readVocabularyFile(url);
    CustomVocabularyConfig config;
    try {
        // A value nested thousands deep would recurse in every copy and comparison.
        const nlohmann::json root = platform::foundation::parseJsonWithinDepth(text);
        // Tells the reader what was found instead of an object: a file holding [] is reported as
        // "an array", and null goes without an article. It is thrown inside the try block so that
        // the handler below can add the file's name.
        if (!root.is_object()) {
            const std::string type = root.type_name();
            const std::string article = root.is_null() ? "" : root.is_array() ? "an " : "a ";
            throw nlohmann::json::type_error::create(
                302, "its top level is " + article + type + ", not an object with \"terms\"", &root);
        }
        config = CustomVocabularyConfig::fromJson(root);
    } catch (...) {
        rethrowNamingJsonFile(url);
    }

    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(config.terms.size());
    // These two belong together: line is the number of the line at searchedTo. Only lineOfNext
    // moves them, and only for terms over the cap.
    std::size_t searchedTo = 0;
    std::size_t line = 1;
    for (std::size_t index = 0; index < config.terms.size(); ++index) {
        stopIfVocabularyCancelled(cancel, index);
        const CustomVocabularyTerm& term = config.terms[index];
        // Measured on the text as written, before cleaning, so characters that would be removed
        // count as well and a huge term is not cleaned in vain.
        if (isOverTermCap(term.text())) {
            // dump gives the term in quotes with the usual escapes, which is how most files write
            // it. A file that spells "é" as an escape does not match, and the message then gives
            // the term's position alone.
            const auto at = lineOfNext(text, nlohmann::json(term.text()).dump(), searchedTo, line);
            logger.warning(at ? fmt::format("Line {}: term {} is longer than {} characters, skipping", *at,
                                            index + 1, maxTermCharacters)
                              : fmt::format("Term {} is longer than {} characters, skipping", index + 1,
                                            maxTermCharacters));
            continue;
        }
        Sanitized sanitized = sanitizeVocabularyTerm(term.text());
        if (!sanitized.warnings.empty())
            logger.warning("Term '" + logValue(term.text()) +
                           "': " + joinedWarnings(sanitized.warnings, ", "));
        if (sanitized.sanitized.empty()) {
            logger.warning("Term '" + logValue(term.text()) + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        // Stays none when the term has no aliases; an empty list from the file comes out as none
        // too.
        if (term.aliases()) aliases = sanitizedAliases(*term.aliases());
        terms.emplace_back(std::move(sanitized.sanitized), term.weight(), std::move(aliases), term.tokenIds(),
                           term.ctcTokenIds());
    }
    // A threshold that the file leaves out or sets to null arrives here as none and takes its
    // default.
    return CustomVocabularyContext(
        std::move(terms), config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
        config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
        config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
        config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
        config.minTermLength.value_or(defaultMinTermLength));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormatCancellable(
    const std::filesystem::path& url, const platform::dispatch::CancellationToken& cancel) {
    const std::string text = readVocabularyFile(url);
    const std::vector<std::pair<std::size_t, std::string_view>> lines = splitLines(text);
    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The index counts non-empty lines, comments among them, so a long run of comments can be
        // cancelled too.
        stopIfVocabularyCancelled(cancel, index);
        const auto& [number, untrimmed] = lines[index];
        // Tabs are not trimmed at this point, so a '#' behind a leading tab does not make the line
        // a comment.
        std::string_view line = trimmedScalars(untrimmed, vocabularyAsciiCached<isLineEndSpace>);
        if (line.empty() || line.front() == '#') continue;

        std::string_view term = line;
        std::vector<std::string> aliases;
        // The first colon ends the term, and later ones belong to the aliases. "NATO: nato, nay
        // toe,," gives the term "NATO" with "nato" and "nay toe"; the empty pieces between and
        // after commas are dropped.
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            term = trimmedScalars(line.substr(0, colon), vocabularyAsciiCached<isTabOrSpaceSeparator>);
            std::string_view rest = line.substr(colon + 1);
            while (true) {
                const std::size_t comma = rest.find(',');
                const std::string_view alias =
                    trimmedScalars(rest.substr(0, comma), vocabularyAsciiCached<isTabOrSpaceSeparator>);
                if (!alias.empty()) aliases.emplace_back(alias);
                // Comes after the piece was handled, since the last alias has no comma behind it:
                // substr with npos has then taken all that was left.
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }

        if (isOverTermCap(term)) {
            AppLogger("CustomVocabulary")
                .warning(fmt::format("Line {}: the term is longer than {} characters, skipping", number,
                                     maxTermCharacters));
            continue;
        }
        std::string sanitized = sanitizeVocabularyTerm(term).sanitized;
        // Also catches a line such as ": alias", which has aliases but no term.
        if (sanitized.empty()) continue;
        terms.emplace_back(std::move(sanitized), simpleFormatWeight, sanitizedAliases(aliases));
    }
    // The line format has no thresholds, so the constructor's defaults apply.
    return CustomVocabularyContext(std::move(terms));
}

CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view text) {
    namespace pt = platform::text;
    Sanitized out;
    // Declared outside the condition because text may point into it from here to the end. Empty
    // means that the input was valid and is used as it is.
    const std::string repaired = pt::isValidUtf8(text) ? std::string() : pt::repairedUtf8(text);
    if (!repaired.empty()) text = repaired;

    // The joiners belong to emoji sequences and to some scripts' spelling: they neither count as
    // control characters nor go.
    bool hasControl = false;
    // Stops at the first control scalar. Most terms have none and are copied whole, without being
    // split into characters.
    for (std::size_t i = 0; i < text.size() && !hasControl;)
        hasControl = vocabularyAsciiCached<isRemovedControl>(vocabularyNextScalar(text, i));
    if (hasControl) {
        out.warnings.emplace_back("contains control characters");
        const pt::CharacterViews characters(text);
        for (std::string_view character : characters) {
            std::size_t i = 0;
            const char32_t first = pt::decodeScalar(character, i);
            // The first scalar decides for the whole character, so an emoji sequence held together
            // by joiners is kept or dropped in one piece. Nothing is put in the place of what
            // goes: "a", a tab and "b" become "ab".
            const bool drop = isLineFormatBreak(first) || (pt::isWhitespace(first) && first != U' ') ||
                              (pt::isControlOrFormat(first) && !isJoiner(first));
            if (!drop) out.sanitized += character;
        }
    } else {
        out.sanitized = text;
    }

    // ASCII has no diacritics to fold.
    if (!vocabularyIsAscii(out.sanitized) &&
        !pt::canonicallyEqual(pt::diacriticFolded(out.sanitized), out.sanitized))
        out.warnings.emplace_back("contains diacritics - consider adding ASCII alias");

    bool hasDigit = false;
    bool hasUnusual = false;
    // Runs over the cleaned text, so removed characters raise no warning here. Both answers are
    // gathered in one pass.
    for (std::size_t i = 0; i < out.sanitized.size();) {
        const char32_t c = vocabularyNextScalar(out.sanitized, i);
        hasDigit = hasDigit || vocabularyAsciiCached<isDigitScalar>(c);
        hasUnusual = hasUnusual || vocabularyAsciiCached<isUnusualScalar>(c);
    }
    // Warnings are independent of each other: "GPT-4" gets this one and the next, since its digit
    // is also no letter, mark, space, hyphen or apostrophe. An empty result is returned like any
    // other, and the loaders test for it.
    if (hasDigit) out.warnings.emplace_back("contains numbers");
    if (hasUnusual) out.warnings.emplace_back("contains unusual characters");
    return out;
}

} // namespace murmelix
