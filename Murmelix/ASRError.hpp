#pragma once
// The one error type the recognisers throw to their callers, with the fixed English descriptions.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class ASRErrorKind {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
};

class ASRError : public KindedError<ASRErrorKind> {
  public:
    // "ASR processing failed: " + message
    static ASRError processingFailed(const std::string& message);
    // The message itself.
    static ASRError unsupportedPlatform(const std::string& message);
    // "Streaming audio conversion failed: " + the underlying error's description
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    // "Failed to access audio file at " + path + ": " + the underlying error's description
    static ASRError fileAccessFailed(const std::string& path, const std::string& underlyingDescription);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    // The payload: the message of processingFailed and unsupportedPlatform, the path of
    // fileAccessFailed, else empty.
    const std::string& message() const { return message_; }

  private:
    ASRError(ASRErrorKind kind, const std::string& description, std::string message = {});
    std::string message_;
};

} // namespace murmelix
