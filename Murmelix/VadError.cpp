/*
 * Builds voice-activity errors whose description follows from their kind; only a processing
 * failure carries a message of its own.
 */
#include "Murmelix/VadError.hpp"

#include <utility>

namespace murmelix {

namespace {

std::string describeVadError(VadErrorKind kind, const std::string& message) {
    switch (kind) {
    case VadErrorKind::modelProcessingFailed: return "Model processing failed: " + message;
    case VadErrorKind::notInitialized: return "VAD system not initialized";
    case VadErrorKind::modelLoadingFailed: return "Failed to load VAD model";
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value.
    return {};
}

} // namespace

// The base is initialised before message_, so the description is composed while message still
// holds its text.
VadError::VadError(VadErrorKind kind, std::string message)
    : KindedError(kind, describeVadError(kind, message)), message_(std::move(message)) {}

VadError VadError::modelProcessingFailed(const std::string& message) {
    return VadError(VadErrorKind::modelProcessingFailed, message);
}
VadError VadError::notInitialized() { return VadError(VadErrorKind::notInitialized, {}); }
VadError VadError::modelLoadingFailed() { return VadError(VadErrorKind::modelLoadingFailed, {}); }

} // namespace murmelix
