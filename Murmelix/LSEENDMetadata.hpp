#pragma once
// The description of an LS-EEND network that travels inside its model file, as JSON: read with
// snake-case keys converted to the field names (chunk_size is chunkSize), written with the field
// names. Its values size every array of the model's state, input and features, so a description
// that sizes no usable model is refused before anything is allocated.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmelix {

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;        // output frames per model step
    float frameDurationSeconds = 0.0f; // seconds of one output frame
    std::int64_t maxSpeakers = 0;      // speaker columns of the probabilities
    std::int64_t sampleRate = 0;       // Hz of the front end
    std::int64_t maxNspks = 0;         // decoder slots
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0; // mel frames of context around a step's frames
    std::int64_t subsampling = 0; // mel frames per output frame
    std::int64_t convDelay = 0;   // output frames the network answers late
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Mel frames of one step's input window: (chunkSize − 1) × subsampling + 2 × contextSize + 1.
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two at least winLength (1 for a winLength below 2).
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

    // Every one of the 16 fields is required; snake-case keys are converted first. A missing key or
    // a value of the wrong type throws the JSON library's error naming the key.
    static LSEENDMetadata fromJSON(const nlohmann::json& object);
    // The UTF-8 JSON text; text that is not JSON throws the JSON library's parse error.
    static LSEENDMetadata decode(std::string_view text);
    nlohmann::json toJSON() const;

    // Throws LSEENDError::initializationFailed naming the field when the values size no usable
    // model: a count below 1 (contextSize and convDelay may be 0), a frame duration that is not
    // finite and positive, nUnits not a multiple of nHeads, a count above 4,096 (sampleRate above
    // 192,000), or an array or window of more than 2^26 elements.
    void validate() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

// A key with each underscore that is followed by a letter replaced by that letter in upper case:
// "max_nspks" → "maxNspks".
std::string lseendCamelCaseKey(std::string_view key);

} // namespace murmelix
