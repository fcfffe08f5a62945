/*
 * Maps a vocabulary's size to a minimum similarity that rises with it.
 */
#include "Murmelix/ContextBiasingConstants.hpp"

namespace murmelix::ContextBiasingConstants {

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    constexpr float weight = 4.5f;
    // The larger threshold is tested first: 101 also exceeds 10 and would otherwise get 0.55.
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, weight};
    if (vocabSize > largeVocabThreshold) return {0.55f, weight};
    return {0.5f, weight};
}

} // namespace murmelix::ContextBiasingConstants
