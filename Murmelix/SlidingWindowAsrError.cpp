/*
 * Makes the sliding-window errors, each kind tied to its wording by one factory. The constructor
 * is private, so callers cannot pair a kind with some other text. The manager's
 * attemptErrorRecovery branches on the kind and logs the description.
 */
#include "Murmelix/SlidingWindowAsrError.hpp"

namespace murmelix {

SlidingWindowAsrError::SlidingWindowAsrError(SlidingWindowAsrErrorKind kind, const std::string& description)
    : KindedError(kind, description) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {SlidingWindowAsrErrorKind::streamAlreadyExists,
            "A stream already exists for source: " + std::string(caseName(source))};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::exception& error) {
    // The literal becomes a std::string first, since two char pointers cannot be added; the joined
    // text no longer depends on the caught exception's lifetime.
    return {SlidingWindowAsrErrorKind::audioBufferProcessingFailed,
            std::string("Audio buffer processing failed: ") + error.what()};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::exception& error) {
    return {SlidingWindowAsrErrorKind::audioConversionFailed,
            std::string("Audio conversion failed: ") + error.what()};
}

// The one kind whose recovery in the manager replaces the decoder state.
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::exception& error) {
    return {SlidingWindowAsrErrorKind::modelProcessingFailed,
            std::string("Model processing failed: ") + error.what()};
}

// startStreaming throws this when a task is still running and its input has not ended.
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& text) {
    return {SlidingWindowAsrErrorKind::invalidConfiguration, "Invalid configuration: " + text};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {SlidingWindowAsrErrorKind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {SlidingWindowAsrErrorKind::bufferOverflow, "Audio buffer overflow occurred"};
}

} // namespace murmelix
