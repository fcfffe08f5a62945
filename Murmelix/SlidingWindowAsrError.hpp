#pragma once
// The errors of the sliding-window recogniser and of the streaming session, with their fixed
// English descriptions.

#include <exception>
#include <string>

#include "Murmelix/AudioSource.hpp"
#include "Murmelix/Error.hpp"

namespace murmelix {

enum class SlidingWindowAsrErrorKind {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow,
};

class SlidingWindowAsrError : public KindedError<SlidingWindowAsrErrorKind> {
  public:
    // "A stream already exists for source: " + the source
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // "Audio buffer processing failed: " + the error's description
    static SlidingWindowAsrError audioBufferProcessingFailed(const std::exception& error);
    // "Audio conversion failed: " + the error's description
    static SlidingWindowAsrError audioConversionFailed(const std::exception& error);
    // "Model processing failed: " + the error's description
    static SlidingWindowAsrError modelProcessingFailed(const std::exception& error);
    // "Invalid configuration: " + the text
    static SlidingWindowAsrError invalidConfiguration(const std::string& text);
    // "ASR models have not been loaded"
    static SlidingWindowAsrError modelsNotLoaded();
    // "Audio buffer overflow occurred"
    static SlidingWindowAsrError bufferOverflow();

  private:
    SlidingWindowAsrError(SlidingWindowAsrErrorKind kind, const std::string& description);
};

} // namespace murmelix
