/*
 * Covers the frame arithmetic of a diarizer segment: overlap, merging, widening, ordering and the
 * conversion between seconds and whole frames. Segments are mostly built straight from frame
 * numbers; the test of atTimes goes through seconds to check the rounding. Several tests compare
 * whole segments, which works only because equality looks at frames and slot and leaves out the
 * identifier, which differs for each segment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Murmelix/DiarizerSegment.hpp"

namespace murmelix {
namespace {

DiarizerSegment segmentOf(std::int64_t start, std::int64_t end, std::int64_t slot = 0, float activity = 0) {
    return DiarizerSegment(slot, start, end, false, 0.1f, activity);
}

// Sharing a boundary is enough: 0 to 5 meets 5 to 8, but a gap of one frame, 5 to 6, does not
// count. An empty segment at 1 still touches one that ends there. Each pair is tried both ways,
// since the relation must be symmetric.
TEST(DiarizerSegmentTest, OverlapIncludesTouching) {
    struct Row {
        std::int64_t aStart, aEnd, bStart, bEnd;
        bool overlap;
    };
    const Row rows[] = {
        {0, 5, 5, 8, true}, {0, 5, 6, 8, false}, {2, 3, 0, 8, true}, {0, 1, 1, 1, true}, {4, 6, 0, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "[" << row.aStart << ", " << row.aEnd << ") and [" << row.bStart
                                        << ", " << row.bEnd << ")");
        const DiarizerSegment a = segmentOf(row.aStart, row.aEnd);
        const DiarizerSegment b = segmentOf(row.bStart, row.bEnd);
        EXPECT_EQ(a.overlaps(b), row.overlap);
        EXPECT_EQ(b.overlaps(a), row.overlap);
    }
}

// The weights are the lengths before merging, 4 and 2 frames: (4 * 0.5 + 2 * 0.8) / 6 = 0.6. The
// gap from 4 to 6 becomes part of the merged span but adds no weight. Slot, finalized flag, frame
// length and identifier stay those of the absorbing segment.
TEST(DiarizerSegmentTest, AbsorbWeighsActivityByLengthAndKeepsItsOwnFields) {
    DiarizerSegment into(2, 0, 4, true, 0.08f, 0.5f);
    const DiarizerSegment other(3, 6, 8, false, 0.5f, 0.8f);
    const auto id = into.id;
    into.absorb(other);
    EXPECT_EQ(into.startFrame, 0);
    EXPECT_EQ(into.endFrame, 8);
    EXPECT_FLOAT_EQ(into.activity, 0.6f);
    EXPECT_EQ(into.speakerIndex, 2);
    EXPECT_TRUE(into.isFinalized);
    EXPECT_EQ(into.frameDurationSeconds, 0.08f);
    EXPECT_EQ(into.id, id);

    // Two empty segments have a combined length of zero, so the activity becomes 0 instead of a
    // division by zero; the span still grows to 3 to 5.
    DiarizerSegment empty = segmentOf(3, 3, 0, 0.9f);
    empty.absorb(segmentOf(5, 5, 0, 0.7f));
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 3);
    EXPECT_EQ(empty.endFrame, 5);
}

// A bound inside the current span is ignored, so calls in any order can never shorten a segment.
TEST(DiarizerSegmentTest, ExtendsOnlyWiden) {
    DiarizerSegment segment = segmentOf(4, 8);
    segment.extendEnd(6);
    segment.extendStart(5);
    EXPECT_EQ(segment, segmentOf(4, 8));
    segment.extendEnd(10);
    segment.extendStart(1);
    EXPECT_EQ(segment, segmentOf(1, 10));
}

// Activity and the finalized flag are left out of equality, so a test that cares about them must
// check them separately. Ordering goes by start frame, then end frame, then slot: slot 3 at 2 to 5
// comes before slot 0 at 2 to 6.
TEST(DiarizerSegmentTest, EqualityAndOrderByFramesThenSlot) {
    const DiarizerSegment a = segmentOf(2, 5, 1, 0.2f);
    DiarizerSegment same = segmentOf(2, 5, 1, 0.9f);
    same.isFinalized = true;
    EXPECT_FALSE(a.id == same.id);
    EXPECT_EQ(a, same);
    EXPECT_NE(a, segmentOf(2, 5, 2));
    EXPECT_NE(a, segmentOf(2, 6, 1));
    EXPECT_NE(a, segmentOf(1, 5, 1));

    const std::vector<DiarizerSegment> ordered = {segmentOf(1, 9, 3), segmentOf(2, 5, 1), segmentOf(2, 5, 3),
                                                  segmentOf(2, 6, 0)};
    std::vector<DiarizerSegment> shuffled = {ordered[3], ordered[1], ordered[2], ordered[0]};
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, ordered);
    EXPECT_LT(segmentOf(2, 5, 1), segmentOf(2, 5, 3));
    EXPECT_LT(segmentOf(2, 5, 3), segmentOf(2, 6, 0));
    EXPECT_GE(segmentOf(2, 5, 3), segmentOf(2, 5, 3));
    EXPECT_GT(segmentOf(2, 6, 0), segmentOf(2, 5, 3));
}

TEST(DiarizerSegmentTest, TimesBecomeFramesRoundedHalfAwayFromZero) {
    struct Row {
        float startTime, endTime, frameSeconds;
        std::int64_t startFrame, endFrame;
    };
    const Row rows[] = {
        {1.25f, 2.0f, 0.5f, 3, 4},   // 2.5 rounds up
        {-1.25f, 0.2f, 0.5f, -3, 0}, // -2.5 rounds away from zero, 0.4 down
        {0.7f, 0.74f, 0.1f, 7, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.startTime << " to " << row.endTime);
        const auto segment =
            DiarizerSegment::atTimes(1, row.startTime, row.endTime, true, row.frameSeconds, 0.3f);
        EXPECT_EQ(segment.startFrame, row.startFrame);
        EXPECT_EQ(segment.endFrame, row.endFrame);
        EXPECT_EQ(segment.speakerIndex, 1);
        EXPECT_TRUE(segment.isFinalized);
        EXPECT_EQ(segment.activity, 0.3f);
    }
    // None of these has a frame number: 1e30 / 0.01 is far beyond a 64-bit integer, and converting
    // such a float would be undefined behaviour, so it must be refused before the cast.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f})
        EXPECT_THROW(DiarizerSegment::atTimes(0, 0, bad, false, 0.01f), std::invalid_argument) << bad;
}

TEST(DiarizerSegmentTest, DerivedTimesLabelAndVersion4Identifier) {
    const DiarizerSegment segment(0, 3, 8, false, 0.5f);
    EXPECT_EQ(segment.startTime(), 1.5f);
    EXPECT_EQ(segment.endTime(), 4.0f);
    EXPECT_EQ(segment.length(), 5);
    EXPECT_EQ(segment.duration(), 2.5f);
    EXPECT_EQ(segment.activity, 0.0f);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 0");
    EXPECT_EQ(DiarizerSegment(12, 0, 1, false, 0.5f).speakerLabel(), "Speaker 12");
    // A version 4 UUID holds its version in the high half of byte 6 and the variant bits 10 at the
    // top of byte 8; the other bits are random.
    EXPECT_EQ(segment.id.bytes()[6] >> 4, 4);
    EXPECT_EQ(segment.id.bytes()[8] & 0xC0, 0x80);
}

} // namespace
} // namespace murmelix
