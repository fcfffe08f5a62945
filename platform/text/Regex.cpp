/*
 * Wraps ICU regular expressions for UTF-8 callers. Text is converted to UTF-16 and lent to ICU
 * without a copy, and matched pieces are converted back. A pattern is compiled once and shared;
 * each search creates its own matcher from it. Errors surface as no regex, no match or unchanged
 * text, not as an ICU status.
 */
#include "platform/text/Regex.hpp"

#include <limits>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/text/Text.hpp"

namespace platform::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
    const std::u16string source = toUtf16(pattern);
    // ICU counts lengths in int32_t, so a longer pattern is refused before the cast below could
    // change its size.
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    // Borrows the buffer of source, which therefore has to stay alive and unchanged while this
    // string is in use.
    const icu::UnicodeString unicode(false, source.data(), static_cast<int32_t>(source.size()));
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(unicode, flags, where, status));
    if (U_FAILURE(status) || !compiled->pattern) return std::nullopt;
    return Regex(std::move(compiled));
}

std::string Regex::escaped(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Letters and digits stay bare because a backslash can give them a meaning, as in \d.
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters, which a backslash would split.
        // So "a.b1" becomes "a\.b1".
        const bool plain =
            u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

// The temporary UTF-16 string lives until the full expression ends, which covers the whole search.
bool Regex::find(std::string_view text) const { return find(std::u16string_view(toUtf16(text))); }

bool Regex::find(std::u16string_view text) const {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    // A read-only alias: the text is not copied.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to input and does not copy it, so input is declared first and destroyed
    // last.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::string Regex::replacingMatches(
    std::string_view text,
    const std::function<std::string(const std::vector<std::string>& groups)>& transform) const {
    const std::u16string source = toUtf16(text);
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::string(text);
    const icu::UnicodeString input(false, source.data(), static_cast<int32_t>(source.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::string(text);
    const std::u16string_view whole(source);
    const auto piece = [&](int32_t from, int32_t to) {
        return fromUtf16(whole.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    };
    std::string out;
    // Slot 0 is the whole match and the capture groups follow from 1. The vector is reused, with
    // every slot overwritten for each match.
    std::vector<std::string> groups(static_cast<std::size_t>(matcher->groupCount()) + 1);
    int32_t copied = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const auto group = static_cast<int32_t>(k);
            const int32_t from = matcher->start(group, status), to = matcher->end(group, status);
            // A group that took no part in the match starts at -1 and is passed as an empty
            // string, just like one that matched nothing.
            groups[k] = from >= 0 && to >= from ? piece(from, to) : std::string();
        }
        if (U_FAILURE(status)) break;
        matched = true;
        // First the untouched text since the last match, then the replacement. In "a1b22" with \d+
        // the matches are 1 to 2 and 3 to 5, so "a" and "b" are copied and copied ends at 5.
        out += piece(copied, matcher->start(status));
        out += transform(groups);
        copied = matcher->end(status);
    }
    // Returning the input itself spares unmatched text the trip through UTF-16 and back.
    if (!matched) return std::string(text);
    out += piece(copied, static_cast<int32_t>(source.size()));
    return out;
}

} // namespace platform::text
