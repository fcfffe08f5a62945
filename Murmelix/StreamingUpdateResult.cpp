/*
 * Turns flat score lists into frame counts by dividing their length by the speaker count: 10
 * values for 4 speakers make 2 frames, the remainder being ignored.
 */
#include "Murmelix/StreamingUpdateResult.hpp"

namespace murmelix {

namespace {

std::int64_t sortformerFrameCount(const std::vector<float>& values, std::int64_t numSpeakers) {
    if (numSpeakers <= 0) return 0;
    return static_cast<std::int64_t>(values.size()) / numSpeakers;
}

} // namespace

std::int64_t StreamingUpdateResult::confirmedFrameCount() const {
    return sortformerFrameCount(confirmed, numSpeakers);
}

std::int64_t StreamingUpdateResult::tentativeFrameCount() const {
    return sortformerFrameCount(tentative, numSpeakers);
}

} // namespace murmelix
