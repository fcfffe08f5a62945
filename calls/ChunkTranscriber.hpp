#pragma once
// One chunk of long audio (16 kHz mono) to text through the dictation engines, waited for with a
// time limit. The import and the call recorder both go through it.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/TokenTiming.hpp"
#include "calls/AudioChunk.hpp"

namespace quorvel {

// What the engines heard in one chunk: the text, and the recogniser's tokens with their times in
// seconds from the chunk's start when the engine gives them (Parakeet does, Whisper does not).
struct ChunkText {
    ChunkText(std::string heard) : text(std::move(heard)) {}
    ChunkText(std::string heard, std::vector<murmelix::TokenTiming> timings)
        : text(std::move(heard)), tokens(std::move(timings)) {}

    std::string text;
    std::optional<std::vector<murmelix::TokenTiming>> tokens;

    bool operator==(const ChunkText&) const = default;
};

// Hands the chunk to the engines; the completion gets what they heard, or none when they failed,
// on any thread, late or never. The samples are shared: the engines only read them.
using ChunkTranscriber = std::function<void(ChunkSamples, std::function<void(std::optional<ChunkText>)>)>;

// The dictation controller's transcription of imported audio.
ChunkTranscriber dictationChunkTranscriber();

struct ChunkAnswer {
    std::optional<ChunkText> text;
    bool timedOut = false;
    // Seconds at the chunk's start that the chunk before also holds and that this answer covers:
    // the chunk's overlap, or 0 when it was heard again without it.
    double overlapBefore = 0;
};

// Blocks the calling queue until the engines answer or `timeout` seconds pass. The answer lands in
// a box both sides share, so one that comes after the time-out is stored nowhere and read by nobody.
ChunkAnswer transcribeWithin(const ChunkTranscriber& engines, ChunkSamples samples, double timeout);

// One chunk of a recording. An overlapping chunk whose answer has no token timings cannot be merged
// with the chunk before, so it is heard again from the end of its overlap and joined as after a cut.
ChunkAnswer transcribeChunkWithin(const ChunkTranscriber& engines, const AudioChunk& chunk, double timeout);

} // namespace quorvel
