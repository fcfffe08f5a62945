/*
 * Maps stages to their text names and bundle names, and text back to a stage. The reverse lookup
 * compares against rawValue, so the two directions share one spelling.
 */
#include "Murmelix/KokoroAneStage.hpp"

#include "Murmelix/ModelNames.hpp"

namespace murmelix {

std::string_view rawValue(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert: return "albert";
    case KokoroAneStage::postAlbert: return "postAlbert";
    case KokoroAneStage::alignment: return "alignment";
    case KokoroAneStage::prosody: return "prosody";
    case KokoroAneStage::noise: return "noise";
    case KokoroAneStage::vocoder: return "vocoder";
    case KokoroAneStage::tail: return "tail";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new stage lacks a case.
    return "albert";
}

// The store's catalogue names the same bundles; one list keeps them from drifting apart.
std::string_view bundleName(KokoroAneStage stage) {
    namespace names = ModelNames::KokoroAne;
    switch (stage) {
    case KokoroAneStage::albert: return names::albert;
    case KokoroAneStage::postAlbert: return names::postAlbert;
    case KokoroAneStage::alignment: return names::alignment;
    case KokoroAneStage::prosody: return names::prosody;
    case KokoroAneStage::noise: return names::noise;
    case KokoroAneStage::vocoder: return names::vocoder;
    case KokoroAneStage::tail: return names::tail;
    }
    return names::albert;
}

template <> std::optional<KokoroAneStage> fromRaw<KokoroAneStage>(std::string_view raw) {
    // A new stage must be in allCases as well as in rawValue's switch, or its name is not found
    // here.
    for (KokoroAneStage stage : KokoroAneStages::allCases)
        if (rawValue(stage) == raw) return stage;
    return std::nullopt;
}

} // namespace murmelix
