#pragma once
// What one chunk did to a timeline: the segments that became final, every tentative segment that
// stands now (both slot by slot, in time order within a slot), and the chunk itself.

#include <vector>

#include "Murmelix/DiarizerChunkResult.hpp"
#include "Murmelix/DiarizerSegment.hpp"

namespace murmelix {

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

} // namespace murmelix
