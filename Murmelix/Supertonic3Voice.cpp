/*
 * Maps the built-in speakers to their names and style files and back again. rawValue holds the
 * only list of names; the file path and both lookups are built on it.
 */
#include "Murmelix/Supertonic3Voice.hpp"

#include <algorithm>

namespace murmelix {

std::string_view rawValue(Supertonic3Voice voice) {
    switch (voice) {
    case Supertonic3Voice::f1: return "F1";
    case Supertonic3Voice::f2: return "F2";
    case Supertonic3Voice::f3: return "F3";
    case Supertonic3Voice::f4: return "F4";
    case Supertonic3Voice::f5: return "F5";
    case Supertonic3Voice::m1: return "M1";
    case Supertonic3Voice::m2: return "M2";
    case Supertonic3Voice::m3: return "M3";
    case Supertonic3Voice::m4: return "M4";
    case Supertonic3Voice::m5: return "M5";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "M1";
}

std::string fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

template <> std::optional<Supertonic3Voice> fromRaw<Supertonic3Voice>(std::string_view raw) {
    // A new speaker must be added to allCases as well as to the switch in rawValue, or it cannot
    // be found by name.
    for (const Supertonic3Voice voice : Supertonic3Voices::allCases)
        if (rawValue(voice) == raw) return voice;
    return std::nullopt;
}

namespace Supertonic3Voices {

std::optional<Supertonic3Voice> fromName(std::string_view name) {
    // The raw values are ASCII, so an ASCII upper-casing decides every match.
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        // Bytes outside a to z pass through unchanged, whatever the locale: "m3" becomes "M3".
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return fromRaw<Supertonic3Voice>(upper);
}

} // namespace Supertonic3Voices

} // namespace murmelix
