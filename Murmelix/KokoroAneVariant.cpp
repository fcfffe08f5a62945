/*
 * Ties each language variant to its name, repository and default voice.
 */
#include "Murmelix/KokoroAneVariant.hpp"

#include "Murmelix/KokoroAneConstants.hpp"

namespace murmelix {

std::string_view rawValue(KokoroAneVariant variant) {
    // Here and in the two functions below, anything but mandarin counts as english, so a third
    // variant would need its own branch in all three.
    return variant == KokoroAneVariant::mandarin ? "mandarin" : "english";
}

Repo repo(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin ? Repo::kokoroAneZh : Repo::kokoroAne;
}

std::string_view defaultVoice(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin ? KokoroAneConstants::defaultVoiceMandarin
                                                 : KokoroAneConstants::defaultVoice;
}

template <> std::optional<KokoroAneVariant> fromRaw<KokoroAneVariant>(std::string_view raw) {
    // Searches by rawValue, so accepted names follow it.
    for (KokoroAneVariant variant : KokoroAneVariants::allCases)
        if (rawValue(variant) == raw) return variant;
    return std::nullopt;
}

} // namespace murmelix
