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
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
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
        const bool plain =
            u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

bool Regex::find(std::string_view text) const { return find(std::u16string_view(toUtf16(text))); }

bool Regex::find(std::u16string_view text) const {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    // A read-only alias: the text is not copied.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace platform::text
