#pragma once
// The 28 languages of the multilingual Parakeet models, each with its script: the optional hint of
// a transcription.

#include <array>
#include <optional>
#include <string_view>

namespace murmelix {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

namespace Languages {
// Every case, in declaration order.
extern const std::array<Language, 28> allCases;
// The language of a two-letter code, compared whole and with case ("ru"); none for anything else.
std::optional<Language> fromRaw(std::string_view code);
} // namespace Languages

// The language code: "en", "ru", ...
std::string_view rawValue(Language language);
Script script(Language language);

} // namespace murmelix
