#pragma once
// The timing and resource record a recognition result can carry, with its fixed summary text.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace murmelix {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    // Percent, when known.
    std::optional<float> gpuUtilization;

    // Multi-line, no trailing line feed.
    std::string summary() const;

    friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;
};

// Keyed by the field names, in field order (kept by ordered_json); "gpuUtilization" is written only
// when present, every other key is required on reading, and other keys are ignored. A value of the
// wrong type fails the read; a value that is not finite fails the write.
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics);

} // namespace murmelix
