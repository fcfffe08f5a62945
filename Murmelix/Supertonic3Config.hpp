#pragma once
// The Supertonic-3 voice's audio and latent geometry, as its model folder's "tts.json" gives it.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "Murmelix/Supertonic3Constants.hpp"

namespace murmelix {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 0; // Hz
        // Waveform samples per latent step before compression.
        std::int64_t baseChunkSize = 0;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        // Latent steps per latent frame.
        std::int64_t chunkCompressFactor = 0;
        // Channels of one latent step.
        std::int64_t latentDim = 0;
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    // What the store uses when "tts.json" cannot be decoded.
    static const Supertonic3Config defaults;

    bool operator==(const Supertonic3Config&) const = default;
};

inline constexpr Supertonic3Config Supertonic3Config::defaults{
    {Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
    {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim},
};

// {"ae": {"sample_rate", "base_chunk_size"}, "ttl": {"chunk_compress_factor", "latent_dim"}}: every
// key required and a JSON integer, other keys ignored; nothing is taken from a partly valid file.
void from_json(const nlohmann::json& json, Supertonic3Config::AEConfig& config);
void from_json(const nlohmann::json& json, Supertonic3Config::TTLConfig& config);
void from_json(const nlohmann::json& json, Supertonic3Config& config);
void to_json(nlohmann::json& json, const Supertonic3Config::AEConfig& config);
void to_json(nlohmann::json& json, const Supertonic3Config::TTLConfig& config);
void to_json(nlohmann::json& json, const Supertonic3Config& config);

} // namespace murmelix
