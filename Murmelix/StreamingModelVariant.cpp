/*
 * Describes the streaming model variants in one constant table, which every function here
 * searches: by variant for its names and chunk size, or by raw name for the variant. A new variant
 * needs a row here, otherwise lookups by variant fall back to the first row.
 */
#include "Murmelix/StreamingModelVariant.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace murmelix {

namespace {

// Each row sets exactly one of the two chunk sizes, so the one that is present also tells the
// model family.
struct VariantRow {
    StreamingModelVariant variant;
    std::string_view rawValue;
    std::string_view displayName;
    std::optional<StreamingChunkSize> eouChunkSize;
    std::optional<NemotronChunkSize> nemotronChunkSize;
};

constexpr std::array<VariantRow, 6> variantRows = {{
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
     StreamingChunkSize::ms160, std::nullopt},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
     StreamingChunkSize::ms320, std::nullopt},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
     StreamingChunkSize::ms1280, std::nullopt},
    {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", std::nullopt,
     NemotronChunkSize::ms2240},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", std::nullopt,
     NemotronChunkSize::ms1120},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", std::nullopt,
     NemotronChunkSize::ms560},
}};

// A variant without a row gets the parakeetEou160ms one, so callers always receive a valid
// reference into the static table.
const VariantRow& variantRow(StreamingModelVariant variant) {
    for (const VariantRow& r : variantRows)
        if (r.variant == variant) return r;
    return variantRows[0];
}

} // namespace

std::string_view rawValue(StreamingModelVariant variant) { return variantRow(variant).rawValue; }
std::string_view displayName(StreamingModelVariant variant) { return variantRow(variant).displayName; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    return variantRow(variant).eouChunkSize;
}
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    return variantRow(variant).nemotronChunkSize;
}

template <> std::optional<StreamingModelVariant> fromRaw<StreamingModelVariant>(std::string_view raw) {
    // The match is exact, including case: "nemotron-560ms" gives nemotron560ms, while
    // "Nemotron-560ms" or an empty string gives nothing rather than the fallback row.
    const auto it = std::find_if(std::begin(variantRows), std::end(variantRows),
                                 [raw](const VariantRow& r) { return r.rawValue == raw; });
    if (it == std::end(variantRows)) return std::nullopt;
    return it->variant;
}

} // namespace murmelix
