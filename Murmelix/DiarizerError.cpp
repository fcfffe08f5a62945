/*
 * Composes an error's description from its kind when the error is made, and hands both to
 * KindedError. Each factory fixes one kind and goes through the private constructor;
 * processingFailed is the one that takes a caller's text, which the error also keeps without the
 * prefix.
 */
#include "Murmelix/DiarizerError.hpp"

#include <utility>

namespace murmelix {

namespace {

std::string describeDiarizerError(DiarizerErrorKind kind, const std::string& message) {
    switch (kind) {
    case DiarizerErrorKind::processingFailed: return "Processing failed: " + message;
    case DiarizerErrorKind::notInitialized:
        return "Diarization system not initialized. Call initialize() first.";
    case DiarizerErrorKind::modelDownloadFailed: return "Failed to download required models.";
    case DiarizerErrorKind::modelCompilationFailed: return "Failed to compile CoreML models.";
    case DiarizerErrorKind::embeddingExtractionFailed:
        return "Failed to extract speaker embedding from audio.";
    case DiarizerErrorKind::invalidAudioData: return "Invalid audio data provided.";
    case DiarizerErrorKind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case DiarizerErrorKind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new kind lacks its case.
    return {};
}

} // namespace

// The base is initialised before message_, so the description reads the text before it is moved
// away. A text of "x" gives the description "Processing failed: x" and the message "x".
DiarizerError::DiarizerError(DiarizerErrorKind kind, std::string message)
    : KindedError(kind, describeDiarizerError(kind, message)), message_(std::move(message)) {}

DiarizerError DiarizerError::processingFailed(const std::string& message) {
    return DiarizerError(DiarizerErrorKind::processingFailed, message);
}
DiarizerError DiarizerError::notInitialized() { return DiarizerError(DiarizerErrorKind::notInitialized, {}); }
DiarizerError DiarizerError::modelDownloadFailed() {
    return DiarizerError(DiarizerErrorKind::modelDownloadFailed, {});
}
DiarizerError DiarizerError::modelCompilationFailed() {
    return DiarizerError(DiarizerErrorKind::modelCompilationFailed, {});
}
DiarizerError DiarizerError::embeddingExtractionFailed() {
    return DiarizerError(DiarizerErrorKind::embeddingExtractionFailed, {});
}
DiarizerError DiarizerError::invalidAudioData() {
    return DiarizerError(DiarizerErrorKind::invalidAudioData, {});
}
DiarizerError DiarizerError::memoryAllocationFailed() {
    return DiarizerError(DiarizerErrorKind::memoryAllocationFailed, {});
}
DiarizerError DiarizerError::invalidArrayBounds() {
    return DiarizerError(DiarizerErrorKind::invalidArrayBounds, {});
}

} // namespace murmelix
