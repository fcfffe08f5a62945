/*
 * Puts together the recognisers' errors: each factory pairs a kind with its finished description,
 * and some also keep the caller's raw text as a payload. The constructor is private, so outside
 * callers get their errors through these factories, which fix the wording.
 */
#include "Murmelix/ASRError.hpp"

#include <utility>

namespace murmelix {

ASRError::ASRError(ASRErrorKind kind, const std::string& description, std::string message)
    : KindedError(kind, description), message_(std::move(message)) {}

// The payload stays without the prefix: for "no frames" the description reads "ASR processing
// failed: no frames" and message() returns "no frames".
ASRError ASRError::processingFailed(const std::string& message) {
    return ASRError(ASRErrorKind::processingFailed, "ASR processing failed: " + message, message);
}

ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return ASRError(ASRErrorKind::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(const std::string& underlyingDescription) {
    return ASRError(ASRErrorKind::streamingConversionFailed,
                    "Streaming audio conversion failed: " + underlyingDescription);
}

// Only the path is kept separately; the underlying reason survives just inside the description.
ASRError ASRError::fileAccessFailed(const std::string& path, const std::string& underlyingDescription) {
    return ASRError(ASRErrorKind::fileAccessFailed,
                    "Failed to access audio file at " + path + ": " + underlyingDescription, path);
}

ASRError ASRError::notInitialized() {
    return ASRError(ASRErrorKind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

// At 16 kHz, 300 ms is 4800 samples, the figure ASRConstants::minimumRequiredSamples(16000) gives.
ASRError ASRError::invalidAudioData() {
    return ASRError(ASRErrorKind::invalidAudioData,
                    "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(ASRErrorKind::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(ASRErrorKind::modelCompilationFailed,
                    "CoreML model compilation failed after recovery attempts.");
}

} // namespace murmelix
