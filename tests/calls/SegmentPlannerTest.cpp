// The segment planner: the length of a segment in frames, the write that completes it, and that
// what crosses the limit stays in the segment it completes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calls/CallRecordingPolicy.hpp"
#include "calls/SegmentPlanner.hpp"

namespace quorvel::test::segmentplanner {
namespace {

TEST(SegmentPlanner, ASegmentIsItsSecondsOfFramesTruncated) {
    struct Case {
        int rate;
        double seconds;
        std::int64_t frames;
    };
    const std::vector<Case> cases = {
        {16000, 120, 1'920'000},
        {48000, 1.5, 72'000},
        {16000, 2.99999, 47'999},
        {44100, 0.1, 4'410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.seconds) + " s");
        const SegmentPlanner planner(c.rate, c.seconds);
        EXPECT_EQ(planner.framesPerSegment, c.frames);
        EXPECT_EQ(planner.framesInCurrent, 0);
        EXPECT_EQ(planner.segmentsRolled, 0);
    }
    EXPECT_EQ(SegmentPlanner(CallRecordingPolicy::segmentSeconds).framesPerSegment, 1'920'000);
}

TEST(SegmentPlanner, TheWriteThatReachesTheLimitCompletesTheSegment) {
    struct Case {
        std::int64_t perWrite;
        int completingWrite;
    };
    // 7,000 frames a write overshoot the limit by 5,000 on the 275th.
    const std::vector<Case> cases = {{4'800, 400}, {7'000, 275}, {1'920'000, 1}, {2'000'000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.perWrite) + " frames a write");
        SegmentPlanner planner(CallRecordingPolicy::segmentSeconds);
        for (int segment = 1; segment <= 2; ++segment) {
            int writes = 0;
            bool full = false;
            while (!full && writes < 1000) {
                full = planner.add(c.perWrite);
                ++writes;
            }
            EXPECT_EQ(writes, c.completingWrite);
            EXPECT_EQ(planner.framesInCurrent, 0);
            EXPECT_EQ(planner.segmentsRolled, segment);
        }
        EXPECT_FALSE(planner.add(1));
        EXPECT_EQ(planner.framesInCurrent, 1);
    }
}

} // namespace
} // namespace quorvel::test::segmentplanner
