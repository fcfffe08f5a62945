/*
 * Builds the error's two texts: the base class gets the message with a prefix, while message_
 * keeps it bare.
 */
#include "Murmelix/AudioSourceError.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace murmelix {

// The base is initialised before the members, so the prefixed text is complete before message is
// moved from.
AudioSourceError::AudioSourceError(AudioSourceErrorKind kind, std::string message, std::exception_ptr cause)
    : KindedError(kind, "Processing failed: " + message), message_(std::move(message)),
      cause_(std::move(cause)) {}

AudioSourceError AudioSourceError::processingFailed(const std::string& message) {
    return AudioSourceError(AudioSourceErrorKind::processingFailed, message);
}

AudioSourceError AudioSourceError::processingFailed(const std::string& message, std::exception_ptr cause) {
    return AudioSourceError(AudioSourceErrorKind::processingFailed, message, std::move(cause));
}

// The count is a double so that one too large for a 32-bit buffer size can still be reported.
AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& kind, double requestedFrames) {
    std::string lower = kind;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return processingFailed("Failed to allocate " + lower + " buffer (" +
                            fmt::format("{:.0f}", requestedFrames) + " frames)");
}

} // namespace murmelix
