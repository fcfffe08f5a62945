#pragma once
// The audio converter's errors.

#include <cstdint>
#include <optional>

#include "Murmelix/Error.hpp"
#include "platform/foundation/DomainError.hpp"

namespace murmelix {

enum class AudioConverterErrorKind {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
};

class AudioConverterError : public KindedError<AudioConverterErrorKind> {
  public:
    // "Audio conversion failed: " + the cause's description, or "Unknown error" without one.
    static AudioConverterError conversionFailed(std::optional<platform::foundation::DomainError> underlying);
    // "Failed to copy samples from CMSampleBuffer (status: N)"
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    const std::optional<platform::foundation::DomainError>& underlying() const { return underlying_; }
    std::int32_t status() const { return status_; } // sampleBufferCopyFailed

  private:
    AudioConverterError(AudioConverterErrorKind kind, const std::string& description,
                        std::optional<platform::foundation::DomainError> underlying = std::nullopt,
                        std::int32_t status = 0);
    std::optional<platform::foundation::DomainError> underlying_;
    std::int32_t status_;
};

} // namespace murmelix
