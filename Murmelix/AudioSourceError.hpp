#pragma once
// The one error of the sample sources and their factory.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class AudioSourceErrorKind { processingFailed };

class AudioSourceError : public KindedError<AudioSourceErrorKind> {
  public:
    // "Processing failed: " + message
    static AudioSourceError processingFailed(const std::string& message);

    const std::string& message() const { return message_; }

  private:
    friend class AudioSourceFactory;
    // processingFailed "Failed to allocate " + the kind in lower case + " buffer (N frames)".
    static AudioSourceError failedToAllocateBuffer(const std::string& kind, double requestedFrames);

    AudioSourceError(AudioSourceErrorKind kind, std::string message);
    std::string message_;
};

} // namespace murmelix
