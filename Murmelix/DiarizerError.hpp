/*
 * Pairs a kind to branch on with a readable description, both handed to the KindedError base, and
 * adds the raw text of a processing failure. Instances come from the named factories, which call
 * the private constructor and pass a text for processingFailed alone.
 */
#pragma once
// The diarizers' errors.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

// A new kind also needs a case in describeDiarizerError, or its description is empty.
enum class DiarizerErrorKind {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
};

class DiarizerError : public KindedError<DiarizerErrorKind> {
  public:
    static DiarizerError processingFailed(const std::string& message);
    static DiarizerError notInitialized();
    static DiarizerError modelDownloadFailed();
    static DiarizerError modelCompilationFailed();
    static DiarizerError embeddingExtractionFailed();
    static DiarizerError invalidAudioData();
    static DiarizerError memoryAllocationFailed();
    static DiarizerError invalidArrayBounds();

    // The text of processingFailed; empty for the other kinds.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return description(); }

  private:
    DiarizerError(DiarizerErrorKind kind, std::string message);
    std::string message_;
};

} // namespace murmelix
