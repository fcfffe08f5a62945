#pragma once
// What a diarization run reports: its speaker turns and, when it kept them, the speakers'
// embeddings, the per-chunk embeddings and the stage timings.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ChunkEmbedding.hpp"
#include "Murmelix/PipelineTimings.hpp"
#include "Murmelix/TimedSpeakerSegment.hpp"

namespace murmelix {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id → embedding.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;

    friend bool operator==(const DiarizationResult&, const DiarizationResult&) = default;
};

} // namespace murmelix
