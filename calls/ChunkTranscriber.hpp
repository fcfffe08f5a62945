#pragma once
// One chunk of long audio (16 kHz mono) to text through the dictation engines, waited for with a
// time limit. The import and the call recorder both go through it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Hands the chunk to the engines; the completion gets the text, or none when they failed, on any
// thread, late or never.
using ChunkTranscriber =
    std::function<void(std::vector<float>, std::function<void(std::optional<std::string>)>)>;

// The dictation controller's transcription of imported audio.
ChunkTranscriber dictationChunkTranscriber();

struct ChunkAnswer {
    std::optional<std::string> text;
    bool timedOut = false;
};

// Blocks the calling queue until the engines answer or `timeout` seconds pass. The answer lands in
// a box both sides share, so one that comes after the time-out is stored nowhere and read by nobody.
ChunkAnswer transcribeWithin(const ChunkTranscriber& engines, std::vector<float> samples, double timeout);

} // namespace quorvel
