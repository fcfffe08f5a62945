#pragma once
// One speaker's embedding in one analysis chunk of a diarization run.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace murmelix {

struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    // The speaker's slot within the chunk.
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    // The speaker embedding (its length is not checked).
    std::vector<float> embedding256;
    // The embedding after the PLDA projection (its length is not checked).
    std::vector<double> rho128;

    friend bool operator==(const ChunkEmbedding&, const ChunkEmbedding&) = default;
};

// Keyed by the field names, in field order (kept by ordered_json). All seven keys are required on
// reading and other keys ignored; a value of the wrong kind (an array element included) fails the
// read, naming the key; a value that is not finite fails the write.
void to_json(nlohmann::json& json, const ChunkEmbedding& embedding);
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding);
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& embedding);

} // namespace murmelix
