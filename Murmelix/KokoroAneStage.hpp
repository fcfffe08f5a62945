#pragma once
// The Kokoro voice's seven staged models, in the order the store loads them.

#include <array>
#include <optional>
#include <string_view>

namespace murmelix {

template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace KokoroAneStages {
inline constexpr std::array<KokoroAneStage, 7> allCases = {
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};
}

// "albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail".
std::string_view rawValue(KokoroAneStage stage);
// "Kokoro" + the stage's name with a capital + ".mlmodelc": "KokoroPostAlbert.mlmodelc".
std::string_view bundleName(KokoroAneStage stage);

// Exact, case-sensitive: "PostAlbert" is none.
template <> std::optional<KokoroAneStage> fromRaw<KokoroAneStage>(std::string_view raw);

} // namespace murmelix
