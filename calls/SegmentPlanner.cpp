/*
 * Counts written frames and rolls the segment at its limit: with 1000 per segment, 900 then 200
 * rolls at 1100.
 */
#include "calls/SegmentPlanner.hpp"

namespace quorvel {

SegmentPlanner::SegmentPlanner(int sampleRate, double seconds)
    : framesPerSegment(static_cast<std::int64_t>(seconds * sampleRate)) {}

bool SegmentPlanner::add(std::int64_t frames) {
    framesInCurrent += frames;
    if (framesInCurrent < framesPerSegment) return false;
    framesInCurrent = 0;
    ++segmentsRolled;
    return true;
}

} // namespace quorvel
