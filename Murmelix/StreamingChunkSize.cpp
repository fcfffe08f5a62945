/*
 * Keeps one constant row of figures per chunk size, and the public functions each look up their
 * size's row and return one field, so a size's figures change together in a single place.
 */
#include "Murmelix/StreamingChunkSize.hpp"

namespace murmelix {

namespace {

struct ChunkValues {
    const char* subdirectory;
    int durationMs;
    std::int64_t chunkSamples;
    std::int64_t shiftSamples;
    std::int64_t melFrames;
    std::int64_t validOutputLen;
    std::int64_t preCacheSize;
};

const ChunkValues& valuesOf(StreamingChunkSize size) {
    // The sample counts are at 16 kHz: 10080 / 16 gives 630 ms per ms320 chunk, of which 5120
    // samples (320 ms) are new each step and 4960 overlap. With ms1280, shift and chunk are equal,
    // so nothing overlaps.
    static constexpr ChunkValues ms160{"160ms", 160, 2560, 1280, 17, 2, 16};
    static constexpr ChunkValues ms320{"320ms", 630, 10080, 5120, 64, 4, 9};
    static constexpr ChunkValues ms1280{"1280ms", 1280, 20480, 20480, 129, 16, 16};
    switch (size) {
    case StreamingChunkSize::ms160: return ms160;
    case StreamingChunkSize::ms320: return ms320;
    case StreamingChunkSize::ms1280: return ms1280;
    }
    return ms160;
}

} // namespace

std::string modelSubdirectory(StreamingChunkSize size) { return valuesOf(size).subdirectory; }
int durationMs(StreamingChunkSize size) { return valuesOf(size).durationMs; }
std::int64_t chunkSamples(StreamingChunkSize size) { return valuesOf(size).chunkSamples; }
std::int64_t shiftSamples(StreamingChunkSize size) { return valuesOf(size).shiftSamples; }
std::int64_t melFrames(StreamingChunkSize size) { return valuesOf(size).melFrames; }
std::int64_t validOutputLen(StreamingChunkSize size) { return valuesOf(size).validOutputLen; }
std::int64_t preCacheSize(StreamingChunkSize size) { return valuesOf(size).preCacheSize; }

} // namespace murmelix
