#pragma once
// The errors of the LS-EEND model, its features and its diarizer. A case with a text carries the
// whole message as its description.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class LSEENDErrorKind {
    initializationFailed,
    inferenceFailed,
    invalidInputSize,
    notInitialized,
};

class LSEENDError : public KindedError<LSEENDErrorKind> {
  public:
    static LSEENDError initializationFailed(const std::string& message);
    static LSEENDError inferenceFailed(const std::string& message);
    static LSEENDError invalidInputSize(const std::string& message);
    static LSEENDError notInitialized();

    // The case's text; empty for notInitialized.
    const std::string& message() const { return message_; }

  private:
    LSEENDError(LSEENDErrorKind kind, std::string message);
    std::string message_;
};

} // namespace murmelix
