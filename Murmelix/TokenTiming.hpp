#pragma once
// One recognised token with its place in the audio.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace murmelix {

struct TokenTiming {
    // The token's vocabulary piece as text (word-boundary markers are spaces there).
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0; // seconds
    double endTime = 0;   // seconds
    float confidence = 0;

    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

// Keyed by the field names, in field order (kept by ordered_json), every key required on reading
// and other keys ignored. A value of the wrong type fails the read; a time or confidence that is not
// finite fails the write.
void to_json(nlohmann::json& json, const TokenTiming& timing);
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing);

} // namespace murmelix
