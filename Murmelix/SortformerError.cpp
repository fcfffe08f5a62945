/*
 * Builds the diarizer's errors, each with its kind, its full description and the bare message. The
 * named factories are the way in, since the constructor is private; each passes its kind on, and
 * the constructor has the description composed for the base class before it stores the message.
 * Two kinds have a fixed sentence and carry no message.
 */
#include "Murmelix/SortformerError.hpp"

#include <utility>

namespace murmelix {

namespace {

std::string describeSortformerError(SortformerErrorKind kind, const std::string& message) {
    switch (kind) {
    case SortformerErrorKind::modelLoadFailed: return "Failed to load Sortformer model: " + message;
    case SortformerErrorKind::preprocessorFailed: return "Preprocessor failed: " + message;
    case SortformerErrorKind::inferenceFailed: return "Inference failed: " + message;
    case SortformerErrorKind::invalidState: return "Invalid state: " + message;
    case SortformerErrorKind::configurationError: return "Configuration error: " + message;
    case SortformerErrorKind::insufficientChunkLength: return "Insufficient chunk length: " + message;
    case SortformerErrorKind::insufficientPredsLength: return "Insufficient preds length: " + message;
    case SortformerErrorKind::notInitialized:
        return "Sortformer diarizer not initialized. Call initialize() first.";
    case SortformerErrorKind::invalidAudioData: return "Invalid audio data provided.";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them;
    // the bare message then stands as the description.
    return message;
}

} // namespace

// The base class is initialised before message_, so the description is composed while message
// still holds its text, and only then is it moved. modelLoadFailed("no file") thus describes
// itself as "Failed to load Sortformer model: no file" while message() gives "no file".
SortformerError::SortformerError(SortformerErrorKind kind, std::string message)
    : KindedError(kind, describeSortformerError(kind, message)), message_(std::move(message)) {}

SortformerError SortformerError::modelLoadFailed(const std::string& message) {
    return SortformerError(SortformerErrorKind::modelLoadFailed, message);
}
SortformerError SortformerError::preprocessorFailed(const std::string& message) {
    return SortformerError(SortformerErrorKind::preprocessorFailed, message);
}
SortformerError SortformerError::inferenceFailed(const std::string& message) {
    return SortformerError(SortformerErrorKind::inferenceFailed, message);
}
SortformerError SortformerError::invalidState(const std::string& message) {
    return SortformerError(SortformerErrorKind::invalidState, message);
}
SortformerError SortformerError::configurationError(const std::string& message) {
    return SortformerError(SortformerErrorKind::configurationError, message);
}
SortformerError SortformerError::insufficientChunkLength(const std::string& message) {
    return SortformerError(SortformerErrorKind::insufficientChunkLength, message);
}
SortformerError SortformerError::insufficientPredsLength(const std::string& message) {
    return SortformerError(SortformerErrorKind::insufficientPredsLength, message);
}
SortformerError SortformerError::notInitialized() {
    // The empty braces make an empty message, which the description ignores.
    return SortformerError(SortformerErrorKind::notInitialized, {});
}
SortformerError SortformerError::invalidAudioData() {
    return SortformerError(SortformerErrorKind::invalidAudioData, {});
}

} // namespace murmelix
