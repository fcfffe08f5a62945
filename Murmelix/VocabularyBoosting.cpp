/*
 * Builds the error for boosting without an implementation, keeping its kind and message in one
 * place.
 */
#include "Murmelix/VocabularyBoosting.hpp"

namespace murmelix {

VocabularyBoostingError VocabularyBoostingError::unavailable() {
    return VocabularyBoostingError(
        VocabularyBoostingErrorKind::unavailable,
        "Vocabulary boosting is not available: no custom-vocabulary implementation is installed");
}

} // namespace murmelix
