#pragma once
// One stretch of speech of one timeline slot, in model frames [startFrame, endFrame). Its identity
// is its frames and slot: the identifier, flag, frame duration and activity take no part in
// equality or order.

#include <compare>
#include <cstdint>
#include <string>

#include "platform/foundation/UUID.hpp"

namespace murmelix {

struct DiarizerSegment {
    platform::foundation::UUID id;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0;
    // Mean activity of the speech frames: a probability or a logit, by the timeline's activity type.
    float activity = 0;

    // A new random identifier each.
    DiarizerSegment(std::int64_t slot, std::int64_t start, std::int64_t end, bool finalized,
                    float frameSeconds, float meanActivity = 0);
    // The same with a given identifier.
    DiarizerSegment(platform::foundation::UUID identifier, std::int64_t slot, std::int64_t start,
                    std::int64_t end, bool finalized, float frameSeconds, float meanActivity = 0);
    // Times become frames as time / frameDurationSeconds, rounded half away from zero in 32-bit
    // floats; a time with no frame number throws std::invalid_argument.
    static DiarizerSegment atTimes(std::int64_t slot, float startSeconds, float endSeconds, bool finalized,
                                   float frameSeconds, float meanActivity = 0);

    float startTime() const;
    float endTime() const;
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const;
    std::string speakerLabel() const;

    // Segments that only touch count as overlapping.
    bool overlaps(const DiarizerSegment& other) const;
    // The frame-weighted mean activity of both, over the frames both cover; slot, flag, frame
    // duration and identifier stay this segment's.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t toFrame);
    void extendStart(std::int64_t toFrame);

    bool operator==(const DiarizerSegment& other) const;
    std::strong_ordering operator<=>(const DiarizerSegment& other) const;
};

// The nearest frame of a time, ties away from zero, in 32-bit float arithmetic; throws
// std::invalid_argument when the quotient is not a number or outside the 64-bit range.
std::int64_t diarizerFrameOfSeconds(float seconds, float frameDurationSeconds);

} // namespace murmelix
