#pragma once
// What the streaming Sortformer diarizer carries from chunk to chunk: the speaker cache and the
// FIFO of recent frame embeddings (preEncoderDims values a frame, frame after frame) with their
// speaker predictions, and the running mean of the frames counted as silence.

#include <cstdint>
#include <optional>
#include <vector>

#include "Murmelix/SortformerConfig.hpp"

namespace murmelix {

struct SortformerStreamingState {
    // Empty, with the full cache and FIFO reserved (one update period and one chunk of headroom),
    // so frames are appended while audio streams in without reallocating; the silence mean is
    // preEncoderDims zeros.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases everything, reservations included; the silence mean becomes empty, not zeros.
    void cleanup();

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds; // numSpeakers values per cached frame
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;
};

} // namespace murmelix
