/*
 * Builds the LS-EEND errors: each factory fixes the kind, and the private constructor derives the
 * description the base class carries while keeping the raw text for message().
 */
#include "Murmelix/LSEENDError.hpp"

#include <utility>

namespace murmelix {

namespace {

std::string describeLSEENDError(LSEENDErrorKind kind, const std::string& message) {
    // This kind has no text of its own, so it gets a fixed sentence.
    if (kind == LSEENDErrorKind::notInitialized) return "The LS-EEND diarizer has no model yet";
    return message;
}

} // namespace

// The base is initialized before message_, so the text is read before it is moved away.
LSEENDError::LSEENDError(LSEENDErrorKind kind, std::string message)
    : KindedError(kind, describeLSEENDError(kind, message)), message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(const std::string& message) {
    return LSEENDError(LSEENDErrorKind::initializationFailed, message);
}
LSEENDError LSEENDError::inferenceFailed(const std::string& message) {
    return LSEENDError(LSEENDErrorKind::inferenceFailed, message);
}
LSEENDError LSEENDError::invalidInputSize(const std::string& message) {
    return LSEENDError(LSEENDErrorKind::invalidInputSize, message);
}
LSEENDError LSEENDError::notInitialized() { return LSEENDError(LSEENDErrorKind::notInitialized, {}); }

} // namespace murmelix
