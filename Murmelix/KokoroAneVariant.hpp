#pragma once
// The Kokoro voice's two language variants, each with its stage folder in the hub and its voice.

#include <array>
#include <optional>
#include <string_view>

#include "Murmelix/Repo.hpp"

namespace murmelix {

template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class KokoroAneVariant { english, mandarin };

namespace KokoroAneVariants {
inline constexpr std::array<KokoroAneVariant, 2> allCases = {KokoroAneVariant::english,
                                                             KokoroAneVariant::mandarin};
}

// "english", "mandarin".
std::string_view rawValue(KokoroAneVariant variant);
// Repo::kokoroAne, Repo::kokoroAneZh.
Repo repo(KokoroAneVariant variant);
// "af_heart", "zf_001".
std::string_view defaultVoice(KokoroAneVariant variant);

// Exact, case-sensitive: "Mandarin" is none.
template <> std::optional<KokoroAneVariant> fromRaw<KokoroAneVariant>(std::string_view raw);

} // namespace murmelix
