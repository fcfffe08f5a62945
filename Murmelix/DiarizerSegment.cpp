/*
 * Converts between seconds and frame numbers, and merges, extends and compares segments by those
 * frames. Times are computed from the frames at each call, so changing startFrame or endFrame
 * moves startTime, endTime and duration with it.
 */
#include "Murmelix/DiarizerSegment.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>
#include <tuple>

namespace murmelix {

std::int64_t diarizerFrameOfSeconds(float seconds, float frameDurationSeconds) {
    // 1.25 s at 0.5 s a frame is 2.5, which rounds to 3.
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is exact in a float; anything outside [-2^63, 2^63) or not a number has no frame.
    constexpr float limit = 9223372036854775808.0f;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too;
    // casting such a value would be undefined. A frame duration of zero also ends here, as its
    // quotient is infinite or NaN.
    if (!(frames >= -limit && frames < limit))
        throw std::invalid_argument(
            fmt::format("{} s at {} s a frame is no frame number", seconds, frameDurationSeconds));
    return static_cast<std::int64_t>(frames);
}

DiarizerSegment::DiarizerSegment(std::int64_t slot, std::int64_t start, std::int64_t end, bool finalized,
                                 float frameSeconds, float meanActivity)
    : speakerIndex(slot), startFrame(start), endFrame(end), isFinalized(finalized),
      frameDurationSeconds(frameSeconds), activity(meanActivity) {}

DiarizerSegment::DiarizerSegment(platform::foundation::UUID identifier, std::int64_t slot, std::int64_t start,
                                 std::int64_t end, bool finalized, float frameSeconds, float meanActivity)
    : id(identifier), speakerIndex(slot), startFrame(start), endFrame(end), isFinalized(finalized),
      frameDurationSeconds(frameSeconds), activity(meanActivity) {}

DiarizerSegment DiarizerSegment::atTimes(std::int64_t slot, float startSeconds, float endSeconds,
                                         bool finalized, float frameSeconds, float meanActivity) {
    return DiarizerSegment(slot, diarizerFrameOfSeconds(startSeconds, frameSeconds),
                           diarizerFrameOfSeconds(endSeconds, frameSeconds), finalized, frameSeconds,
                           meanActivity);
}

float DiarizerSegment::startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds; }
float DiarizerSegment::endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds; }
float DiarizerSegment::duration() const { return static_cast<float>(length()) * frameDurationSeconds; }
std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

// endFrame is exclusive, yet equality counts: [0, 10) and [10, 20) overlap here, [0, 10) and [11,
// 20) do not.
bool DiarizerSegment::overlaps(const DiarizerSegment& other) const {
    return other.endFrame >= startFrame && endFrame >= other.startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // The weights are taken before the bounds move, or this segment would weigh as much as the
    // union. Lengths 10 and 30 with activities 0.8 and 0.4 give (8 + 12) / 40 = 0.5.
    const float a = static_cast<float>(length());
    const float b = static_cast<float>(other.length());
    const float total = a + b;
    activity = total > 0 ? (activity * a + other.activity * b) / total : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Can only grow the segment: a frame before the present end changes nothing.
void DiarizerSegment::extendEnd(std::int64_t toFrame) { endFrame = std::max(endFrame, toFrame); }
void DiarizerSegment::extendStart(std::int64_t toFrame) { startFrame = std::min(startFrame, toFrame); }

bool DiarizerSegment::operator==(const DiarizerSegment& other) const {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
}

// Sorts by start, then end, then slot, the same fields that operator== compares, so the two agree.
std::strong_ordering DiarizerSegment::operator<=>(const DiarizerSegment& other) const {
    return std::tie(startFrame, endFrame, speakerIndex) <=>
           std::tie(other.startFrame, other.endFrame, other.speakerIndex);
}

} // namespace murmelix
