#pragma once
// The model a streaming engine of the multi-engine session runs: the end-of-utterance recogniser or
// the English cache-aware recogniser, each at three chunk sizes.

#include <optional>
#include <string_view>

#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/StreamingChunkSize.hpp"

namespace murmelix {

// Parses an enumeration from its raw value; exact matches only.
template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
};

// "parakeet-eou-160ms" ... "nemotron-560ms".
std::string_view rawValue(StreamingModelVariant variant);
// "Parakeet EOU 120M (160ms)", "Nemotron 0.6B (2240ms)", ...: the name the session logs.
std::string_view displayName(StreamingModelVariant variant);
// The end-of-utterance chunk size; none for a Nemotron variant.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
// The Nemotron chunk size; none for an end-of-utterance variant.
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);

template <> std::optional<StreamingModelVariant> fromRaw<StreamingModelVariant>(std::string_view raw);

} // namespace murmelix
