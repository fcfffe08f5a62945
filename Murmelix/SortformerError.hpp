#pragma once
// The errors of the streaming Sortformer diarizer. A case with a message describes itself as its
// fixed prefix followed by the message unchanged.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class SortformerErrorKind {
    modelLoadFailed,
    preprocessorFailed,
    inferenceFailed,
    invalidState,
    configurationError,
    insufficientChunkLength,
    insufficientPredsLength,
    notInitialized,
    invalidAudioData,
};

class SortformerError : public KindedError<SortformerErrorKind> {
  public:
    static SortformerError modelLoadFailed(const std::string& message);
    static SortformerError preprocessorFailed(const std::string& message);
    static SortformerError inferenceFailed(const std::string& message);
    static SortformerError invalidState(const std::string& message);
    static SortformerError configurationError(const std::string& message);
    static SortformerError insufficientChunkLength(const std::string& message);
    static SortformerError insufficientPredsLength(const std::string& message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    // The case's message; empty for the two cases without one.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return description(); }

  private:
    SortformerError(SortformerErrorKind kind, std::string message);
    std::string message_;
};

} // namespace murmelix
