#pragma once
// What one recognition gives its caller: the text, its confidence, the audio's duration, how long
// the run took, and optionally the timed tokens, the run's figures and the custom-vocabulary terms.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRPerformanceMetrics.hpp"
#include "Murmelix/TokenTiming.hpp"

namespace murmelix {

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;                                  // seconds of audio recognised
    double processingTime = 0;                            // wall-clock seconds the recognition took
    std::optional<std::vector<TokenTiming>> tokenTimings; // in time order
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // Audio seconds per processing second, in 32-bit floats; unguarded, so a processing time of 0
    // gives infinity (or NaN for no audio).
    float rtfx() const;

    // A copy with the given text and term lists (an absent list clears a present one); everything
    // else, the token timings included, still describes the text before rescoring.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

// Keyed by the field names, in field order (kept by ordered_json). "text", "confidence", "duration"
// and "processingTime" are always written and required on reading; the optional fields are written
// only when present and read as absent when missing (or null). Other keys are ignored. A value of
// the wrong type fails the read naming its key; a number that is not finite fails the write.
void to_json(nlohmann::json& json, const ASRResult& result);
void to_json(nlohmann::ordered_json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);
void from_json(const nlohmann::ordered_json& json, ASRResult& result);

} // namespace murmelix
