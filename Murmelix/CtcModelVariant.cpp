/*
 * Ties each CTC model variant to its stored name, display name and repository, and turns a stored
 * name back into a variant by comparing it with the rawValue of each case in turn.
 */
#include "Murmelix/CtcModelVariant.hpp"

namespace murmelix {

std::string_view rawValue(CtcModelVariant variant) {
    switch (variant) {
    case CtcModelVariant::ctc110m: return "ctc110m";
    case CtcModelVariant::ctc06b: return "ctc06b";
    }
    // Reached only by a value outside the enumerators, such as a bad cast; it then counts as the
    // 110M, as in displayName and repo.
    return "ctc110m";
}

std::string_view displayName(CtcModelVariant variant) {
    switch (variant) {
    case CtcModelVariant::ctc110m: return "Parakeet CTC 110M (hybrid)";
    case CtcModelVariant::ctc06b: return "Parakeet CTC 0.6B (pure)";
    }
    return "Parakeet CTC 110M (hybrid)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? Repo::parakeetCtc06b : Repo::parakeetCtc110m;
}

template <> std::optional<CtcModelVariant> fromRaw<CtcModelVariant>(std::string_view raw) {
    for (CtcModelVariant variant : CtcModelVariants::allCases)
        if (rawValue(variant) == raw) return variant;
    return std::nullopt;
}

} // namespace murmelix
