#pragma once
// Says when the segment file being written is full. The buffer that reaches the limit still goes into
// the segment it completes; nothing is carried over into the next one.

#include <cstdint>

#include "calls/AudioImportPolicy.hpp"

namespace quorvel {

struct SegmentPlanner {
    // `seconds` × `sampleRate` frames per segment, truncated.
    SegmentPlanner(int sampleRate, double seconds);
    explicit SegmentPlanner(double seconds) : SegmentPlanner(AudioImportPolicy::sampleRate, seconds) {}

    // Frames just written to the current segment; true when they complete it, so the caller closes
    // it and the next write opens a new file.
    bool add(std::int64_t frames);

    std::int64_t framesPerSegment = 0;
    std::int64_t framesInCurrent = 0;
    std::int64_t segmentsRolled = 0;

    bool operator==(const SegmentPlanner&) const = default;
};

} // namespace quorvel
