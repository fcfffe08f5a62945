#pragma once
// The CTC models of vocabulary boosting: the hybrid 110M and the pure 0.6B Parakeet CTC.

#include <array>
#include <optional>
#include <string_view>

#include "Murmelix/Repo.hpp"

namespace murmelix {

template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class CtcModelVariant { ctc110m, ctc06b };

namespace CtcModelVariants {
inline constexpr std::array<CtcModelVariant, 2> allCases = {CtcModelVariant::ctc110m,
                                                            CtcModelVariant::ctc06b};
}

// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
// Repo::parakeetCtc110m, Repo::parakeetCtc06b.
Repo repo(CtcModelVariant variant);

// Exact, case-sensitive: "CTC110M" is none.
template <> std::optional<CtcModelVariant> fromRaw<CtcModelVariant>(std::string_view raw);

} // namespace murmelix
