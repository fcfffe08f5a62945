// The waveform of a recording of unknown length: one peak per second, spread over the slots at the
// end and scaled as the import's waveform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "calls/LiveEnvelope.hpp"

namespace quorvel::test::liveenvelope {
namespace {

// `count` levels, all 0 but the given slots.
std::vector<std::uint8_t> liveLevelsWith(std::size_t count,
                                         std::vector<std::pair<std::size_t, std::uint8_t>> set) {
    // Slots are not range-checked, so each must be below `count`; a slot named twice keeps its
    // last level.
    std::vector<std::uint8_t> levels(count, 0);
    for (auto [slot, level] : set) levels[slot] = level;
    return levels;
}

// Seconds of `rate` samples, each all 0 but for one sample of its peak; `tail` samples of `tailPeak`
// after them.
std::vector<float> secondsWithPeaks(int rate, const std::vector<float>& peaks, std::size_t tail = 0,
                                    float tailPeak = 0) {
    std::vector<float> samples;
    for (float peak : peaks) {
        std::vector<float> second(static_cast<std::size_t>(rate), 0.0f);
        // The peak sits mid-second, at index 5 for a rate of 10, so it is clear of both boundaries
        // and an off-by-one in the second's length does not hide behind it.
        second[static_cast<std::size_t>(rate) / 2] = peak;
        samples.insert(samples.end(), second.begin(), second.end());
    }
    samples.insert(samples.end(), tail, tailPeak);
    return samples;
}

TEST(LiveEnvelope, EverySecondGoesToItsSlot) {
    struct Case {
        std::string name;
        int rate;
        std::vector<float> samples;
        int buckets;
        std::vector<std::uint8_t> levels;
    };
    // Second i goes to slot i * 64 / 130, rounded down, so seconds 0, 1 and 2 all land in slot 0
    // and second 129 in slot 63. The 1.0 lies between two 0.25 peaks, so keeping the first or the
    // last second of a slot would fail.
    std::vector<float> longCall(130, 0.0f);
    longCall[0] = 0.25f;
    longCall[1] = 1.0f;
    longCall[2] = 0.25f;
    longCall[129] = 0.25f;
    // Levels are relative to the loudest second: a constant 0.5 gives 15 throughout, while 0.25
    // beside a 1.0 gives 8. The scale is therefore not linear, and the sign does not matter, as
    // -0.25 also gives 8. With 10 seconds and 4 slots, second 2 still falls in slot 0 and second 9
    // in slot 3.
    const std::vector<Case> cases = {
        {"ten seconds", 16000, std::vector<float>(160000, 0.5f), 64,
         liveLevelsWith(64, {{0, 15},
                             {6, 15},
                             {12, 15},
                             {19, 15},
                             {25, 15},
                             {32, 15},
                             {38, 15},
                             {44, 15},
                             {51, 15},
                             {57, 15}})},
        {"no samples", 16000, {}, 64, liveLevelsWith(64, {})},
        {"the second in progress counts", 10, secondsWithPeaks(10, {1.0f, -0.25f}, 1, 1.0f), 64,
         liveLevelsWith(64, {{0, 15}, {21, 8}, {42, 15}})},
        {"a slot keeps the largest of its seconds", 10, secondsWithPeaks(10, longCall), 64,
         liveLevelsWith(64, {{0, 15}, {63, 8}})},
        {"fewer slots", 10, secondsWithPeaks(10, {0.25f, 0, 1.0f, 0, 0, 0, 0, 0, 0, 0.25f}), 4,
         liveLevelsWith(4, {{0, 15}, {3, 8}})},
        {"a peak at the noise floor is silence", 10, secondsWithPeaks(10, {0.0001f, 0.00005f}), 64,
         liveLevelsWith(64, {})},
        {"no slots", 10, secondsWithPeaks(10, {1.0f}), 0, {}},
        {"a negative count gives no slots", 10, secondsWithPeaks(10, {1.0f}), -3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Feeding accumulates, so each case needs an envelope of its own.
        LiveEnvelope envelope(c.rate);
        envelope.feed(c.samples);
        EXPECT_EQ(envelope.finish(c.buckets), c.levels);
    }
}

TEST(LiveEnvelope, PiecesOfAnySizeKeepTheSamePeaks) {
    const int rate = 160;
    // Seven whole seconds and 33 samples of an eighth, so both the finished peaks and the second
    // in progress have something to compare.
    std::vector<float> samples(static_cast<std::size_t>(rate) * 7 + 33);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
    LiveEnvelope whole(rate);
    whole.feed(samples);
    ASSERT_EQ(whole.perSecond.size(), 7u);
    EXPECT_EQ(whole.framesInSecond, 33);
    // The sizes cover single samples, pieces that straddle the 160-sample boundary, pieces of
    // exactly one second, and pieces that complete several seconds in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{37}, std::size_t{160}, std::size_t{500}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        LiveEnvelope pieces(rate);
        for (std::size_t at = 0; at < samples.size(); at += piece)
            pieces.feed(std::span<const float>(samples).subspan(at, std::min(piece, samples.size() - at)));
        // Comparing the envelopes themselves also catches a difference in the unfinished second
        // that the scaled levels could round away.
        EXPECT_EQ(pieces, whole);
    }
    // Finishing reads the envelope and leaves it as it was.
    const LiveEnvelope before = whole;
    EXPECT_EQ(whole.finish(), whole.finish());
    EXPECT_EQ(whole, before);
}

TEST(LiveEnvelope, ASecondEndsAtExactlyItsRateOfSamples) {
    // The default rate is 16000: 15999 samples leave the second open and one more closes it.
    LiveEnvelope envelope;
    envelope.feed(std::vector<float>(15999, -0.5f));
    EXPECT_TRUE(envelope.perSecond.empty());
    EXPECT_EQ(envelope.current, 0.5f);
    envelope.feed(std::vector<float>{0.75f});
    // The closed second's peak is the larger of 0.5 from the first feed and 0.75 from the second,
    // so the running peak carries over between feeds and is reset only when the second ends.
    EXPECT_EQ(envelope.perSecond, std::vector<float>{0.75f});
    EXPECT_EQ(envelope.current, 0.0f);
    EXPECT_EQ(envelope.framesInSecond, 0);
}

} // namespace
} // namespace quorvel::test::liveenvelope
