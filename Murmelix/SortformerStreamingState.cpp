#include "Murmelix/SortformerStreamingState.hpp"

#include <limits>

namespace murmelix {

namespace {

// Values to reserve for a + b frames. Lengths set negative through the tunable fields reserve
// nothing; a count beyond any vector asks for more than max_size(), so reserve() throws
// std::length_error instead of reserving a wrapped size.
std::size_t sortformerReservedValues(std::int64_t a, std::int64_t b) {
    std::int64_t frames = 0;
    if (__builtin_add_overflow(a, b, &frames)) frames = b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    if (frames <= 0) return 0;
    const auto dims = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    if (static_cast<std::size_t>(frames) > std::vector<float>().max_size() / dims)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(frames) * dims;
}

} // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    spkcache.reserve(sortformerReservedValues(config.spkcacheLen, config.spkcacheUpdatePeriod));
    fifo.reserve(sortformerReservedValues(config.fifoLen, config.chunkLen));
}

void SortformerStreamingState::cleanup() {
    // Assigning fresh vectors (not clear()) gives the reserved memory back.
    spkcache = std::vector<float>();
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo = std::vector<float>();
    fifoLength = 0;
    fifoPreds.reset();
    meanSilenceEmbedding = std::vector<float>();
    silenceFrameCount = 0;
}

} // namespace murmelix
