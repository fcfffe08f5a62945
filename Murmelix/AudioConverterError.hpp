#pragma once
// The audio converter's errors.

#include <cstdint>
#include <exception>
#include <filesystem>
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

// The platform reports a file it cannot open or read as audio by a domain and a code alone. The
// same error again, its domain, code and path kept for callers, with a description that names the
// file and says in words what is wrong. Any other error comes back as it is.
std::exception_ptr describeAudioFileError(std::exception_ptr error, const std::filesystem::path& path);

} // namespace murmelix
