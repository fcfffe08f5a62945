#pragma once
// Removes the stock phrases that Whisper-type models invent on silence or noise (subtitle credits,
// thanks for watching, pleas to subscribe) from the start and end of a recognised text. Applied to
// every recognised text, whichever engine made it. Callable from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Regex.hpp"

// The volunteer subtitling community whose credit line the models reproduce; a build may name another.
#ifndef QUORVEL_SUBTITLE_CREDIT_SITE
#define QUORVEL_SUBTITLE_CREDIT_SITE "amara.org"
#endif

namespace quorvel::WhisperGhosts {

inline constexpr std::string_view creditSite = QUORVEL_SUBTITLE_CREDIT_SITE;

// The text without its leading and trailing stock phrases and punctuation-only pieces; the text as
// given when nothing is removed. Logs how many pieces went.
std::string clean(std::string_view text);

namespace detail {
// The fifteen patterns, in order (case-insensitive, ICU syntax).
std::vector<std::string> patterns();
// The patterns that compile; the others are left out.
std::vector<platform::text::Regex> compiled(const std::vector<std::string>& patterns);
// `clean` with the given expressions.
std::string clean(std::string_view text, const std::vector<platform::text::Regex>& regexes);
} // namespace detail

} // namespace quorvel::WhisperGhosts
