#pragma once
// The interface language and the Russian/English text table. The language is decided anew at every
// lookup, so a changed setting takes effect at the next one.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "settings/SettingsTypes.hpp"

namespace quorvel {

enum class Lang { ru, en };
std::string_view rawValue(Lang lang);
template <> std::optional<Lang> fromRaw<Lang>(std::string_view raw);

namespace L10n {

// "ru" or "en" from the setting; "auto" (or anything else) follows the user's first preferred language.
Lang current();
// The text of a key in the current language, else the English text, else the key itself.
std::string t(std::string_view key);
// "MB" and "GB" in the current language's units.
std::string size(std::string_view text);
// "30s" / "30 с", "1 min" / "1 мин".
std::string warmDurTitle(std::int64_t seconds);
// A history retention period: the table's titles for the usual values, else a number and a unit.
std::string retentionTitle(std::int64_t minutes);

// Fills a table text's placeholders in order: "%@" takes the next argument as text, "%d" the next
// integer, "%%" is a percent sign. Arguments are typed values, never format strings.
using Arg = std::variant<std::string, std::int64_t>;
std::string format(std::string_view text, std::initializer_list<Arg> args);
// t(key) with its placeholders filled.
std::string tf(std::string_view key, std::initializer_list<Arg> args);

} // namespace L10n

} // namespace quorvel
