#pragma once
// The model hub repositories (or folders of one) the package can fetch models from, with where each
// lives on the hub and in the local model store.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix {

// Parses an enumeration from its raw value; exact matches only.
template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class Repo {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    parakeetCtcZhCn,
    senseVoiceSmall,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    qwen3Asr,
    qwen3AsrInt8,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    magpieTts,
    styletts2,
    supertonic3,
};

// Every case in declaration order.
namespace Repos {
inline constexpr std::size_t count = 34;
inline constexpr std::array<Repo, count> allCases = {
    Repo::vad,
    Repo::parakeetV3,
    Repo::parakeetV2,
    Repo::parakeetCtc110m,
    Repo::parakeetCtc06b,
    Repo::parakeetCtcZhCn,
    Repo::senseVoiceSmall,
    Repo::paraformerLargeZh,
    Repo::parakeetJa,
    Repo::parakeetEou160,
    Repo::parakeetEou320,
    Repo::parakeetEou1280,
    Repo::nemotronStreaming2240,
    Repo::nemotronStreaming1120,
    Repo::nemotronStreaming560,
    Repo::nemotronMultilingual,
    Repo::diarizer,
    Repo::kokoro,
    Repo::kokoroAne,
    Repo::kokoroAneZh,
    Repo::sortformer,
    Repo::lseendAmi,
    Repo::lseendCallHome,
    Repo::lseendDihard2,
    Repo::lseendDihard3,
    Repo::pocketTts,
    Repo::qwen3Asr,
    Repo::qwen3AsrInt8,
    Repo::multilingualG2p,
    Repo::parakeetTdtCtc110m,
    Repo::cohereTranscribeCoreml,
    Repo::magpieTts,
    Repo::styletts2,
    Repo::supertonic3,
};
} // namespace Repos

// The hub identifier: "Vorthane/" + name().
std::string_view rawValue(Repo repo);
// The identifier without the owner; a folder entry keeps its folder after a "/".
std::string_view name(Repo repo);
// The hub repository to contact, without any folder inside it.
std::string remotePath(Repo repo);
// The folder inside the hub repository that holds the entry's files; none at the root.
std::optional<std::string_view> subPath(Repo repo);
// The folder under the model store's root; may name a nested folder.
std::string folderName(Repo repo);
// The case's own name ("parakeetV3"), for tools and messages.
std::string_view caseName(Repo repo);

template <> std::optional<Repo> fromRaw<Repo>(std::string_view raw);

} // namespace murmelix
