#pragma once
// The voice-activity manager's errors.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class VadErrorKind {
    modelProcessingFailed,
    notInitialized,
    modelLoadingFailed,
};

class VadError : public KindedError<VadErrorKind> {
  public:
    // "Model processing failed: " + message
    static VadError modelProcessingFailed(const std::string& message);
    // "VAD system not initialized"
    static VadError notInitialized();
    // "Failed to load VAD model"
    static VadError modelLoadingFailed();

    // The text of modelProcessingFailed; empty for the other kinds.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return description(); }

  private:
    VadError(VadErrorKind kind, std::string message);
    std::string message_;
};

} // namespace murmelix
