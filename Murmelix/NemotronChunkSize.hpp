#pragma once
// The chunk sizes of the English cache-aware streaming models, from the largest to the smallest. All
// three model sets live in one hub repository, one sub-folder each.

#include <array>
#include <optional>
#include <string>

#include "Murmelix/Repo.hpp"

namespace murmelix {

// The raw value is the chunk length in milliseconds.
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace NemotronChunkSizes {
inline constexpr std::array<NemotronChunkSize, 3> allCases = {
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};
} // namespace NemotronChunkSizes

constexpr int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

// The model set's entry in the model store.
inline Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

// The hub sub-folder: "nemotron_coreml_" + the raw value + "ms".
inline std::string subdirectory(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

template <class E> std::optional<E> fromRaw(int raw);
// Exactly 2240, 1120 and 560; none for any other length.
template <> inline std::optional<NemotronChunkSize> fromRaw<NemotronChunkSize>(int raw) {
    for (const NemotronChunkSize size : NemotronChunkSizes::allCases)
        if (rawValue(size) == raw) return size;
    return std::nullopt;
}

} // namespace murmelix
