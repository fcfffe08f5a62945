#include "Murmelix/AudioConverterError.hpp"

#include <string>
#include <utility>

namespace murmelix {

AudioConverterError::AudioConverterError(AudioConverterErrorKind kind, const std::string& description,
                                         std::optional<platform::foundation::DomainError> underlying,
                                         std::int32_t status)
    : KindedError(kind, description), underlying_(std::move(underlying)), status_(status) {}

AudioConverterError
AudioConverterError::conversionFailed(std::optional<platform::foundation::DomainError> underlying) {
    std::string cause = underlying ? underlying->localizedDescription() : std::string("Unknown error");
    return AudioConverterError(AudioConverterErrorKind::conversionFailed, "Audio conversion failed: " + cause,
                               std::move(underlying));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(
        AudioConverterErrorKind::sampleBufferCopyFailed,
        "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", std::nullopt,
        status);
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateConverter,
                               "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateBuffer,
                               "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(AudioConverterErrorKind::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

} // namespace murmelix
