#pragma once
// The chunk sizes of the end-of-utterance streaming models, each with the audio and frame counts
// its model set was exported for (audio at 16 kHz).

#include <cstdint>
#include <string>

namespace murmelix {

enum class StreamingChunkSize {
    ms160,
    ms320,
    ms1280,
};

// The hub sub-folder of the chunk size's model set: "160ms", "320ms", "1280ms".
std::string modelSubdirectory(StreamingChunkSize size);
// The length of one chunk in milliseconds; ms320 chunks really hold 630 ms of audio.
int durationMs(StreamingChunkSize size);
// Samples fed to the encoder per chunk.
std::int64_t chunkSamples(StreamingChunkSize size);
// Samples the stream advances after each chunk; the rest of a chunk overlaps the next one.
std::int64_t shiftSamples(StreamingChunkSize size);
// Mel frames of one chunk.
std::int64_t melFrames(StreamingChunkSize size);
// Encoder frames of each chunk that are decoded.
std::int64_t validOutputLen(StreamingChunkSize size);
// Mel frames of the encoder's pre-encode cache.
std::int64_t preCacheSize(StreamingChunkSize size);

} // namespace murmelix
