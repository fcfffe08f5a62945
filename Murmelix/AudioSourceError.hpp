#pragma once
// The one error of the sample sources and their factory.

#include <exception>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class AudioSourceErrorKind { processingFailed };

class AudioSourceError : public KindedError<AudioSourceErrorKind> {
  public:
    // "Processing failed: " + message
    static AudioSourceError processingFailed(const std::string& message);
    // The same for a failure that had a cause of its own, which callers can still reach (the
    // platform's error with its domain and code, say).
    static AudioSourceError processingFailed(const std::string& message, std::exception_ptr cause);

    const std::string& message() const { return message_; }
    // The error behind this one; null when there was none.
    const std::exception_ptr& cause() const { return cause_; }

  private:
    friend class AudioSourceFactory;
    // processingFailed "Failed to allocate " + the kind in lower case + " buffer (N frames)".
    static AudioSourceError failedToAllocateBuffer(const std::string& kind, double requestedFrames);

    AudioSourceError(AudioSourceErrorKind kind, std::string message, std::exception_ptr cause = nullptr);
    std::string message_;
    std::exception_ptr cause_;
};

} // namespace murmelix
