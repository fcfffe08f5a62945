#pragma once
// Words typed with the very same keys that are words in both languages ("vs" is "мы"). The user may
// pick the side that wins; the pick is kept as a force-swap word of the exception store, where the
// detector reads it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/ExceptionStore.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel::AmbiguousPairs {

struct Pair {
    std::string en, ru;
};

// `automatic` is stored and shown as "auto": the detector lets the real word of the typed language win.
enum class Choice { en, automatic, ru };

std::string_view rawValue(Choice c);

// The built-in pairs, in the order the settings page lists them.
const std::vector<Pair>& list();

// The Russian word wins when both words are forced.
Choice choice(const Pair& pair, const ExceptionStore& exceptions = ExceptionStore::shared());
void choose(const Pair& pair, Choice choice, ExceptionStore& exceptions = ExceptionStore::shared());

} // namespace quorvel::AmbiguousPairs

namespace quorvel {
template <> std::optional<AmbiguousPairs::Choice> fromRaw<AmbiguousPairs::Choice>(std::string_view raw);
} // namespace quorvel
