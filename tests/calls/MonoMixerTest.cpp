// Channels averaged per whole frame; streams summed, cut to the shortest and clipped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/MonoMixer.hpp"

namespace quorvel::test::monomixer {
namespace {

struct InterleavedCase {
    std::string name;
    std::vector<float> samples;
    int channels;
    std::vector<float> mono;
};

TEST(MonoMixer, MonoFromInterleaved) {
    // Seven samples of three channels make two whole frames, and the trailing 0.9 is discarded.
    // With four channels, three samples make no frame at all. Channel counts of 0 and 1 return the
    // input as it is, so a zero count never becomes a divisor.
    const std::vector<InterleavedCase> cases = {
        {"stereo frames averaged", {1.0f, 0.0f, 0.5f, 0.5f}, 2, {0.5f, 0.5f}},
        {"partial frame dropped", {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 0.9f}, 3, {0.3f, 0.6f}},
        {"more channels than samples", {0.1f, 0.2f, 0.3f}, 4, {}},
        {"mono unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"no channel count unchanged", {0.1f, -0.2f}, 0, {0.1f, -0.2f}},
    };
    for (const auto& c : cases) {
        const auto mono = MonoMixer::monoFromInterleaved(c.samples, c.channels);
        // The sizes must match before the loop indexes both vectors.
        ASSERT_EQ(mono.size(), c.mono.size()) << c.name;
        for (std::size_t i = 0; i < mono.size(); ++i)
            EXPECT_FLOAT_EQ(mono[i], c.mono[i]) << c.name << " " << i;
    }
}

TEST(MonoMixer, MeanIsSumTimesReciprocalInSinglePrecision) {
    const std::vector<float> frame = {0.1f, 0.2f, 0.4f};
    // The comparison below is exact. Multiplying by a rounded 1.0f / 3.0f can differ in the last
    // bit from dividing by 3, so changing the order or precision of this arithmetic can fail the
    // test.
    const float expected = (0.1f + 0.2f + 0.4f) * (1.0f / 3.0f);
    EXPECT_EQ(MonoMixer::monoFromInterleaved(frame, 3), std::vector<float>{expected});
}

struct MixCase {
    std::string name;
    std::vector<std::vector<float>> streams;
    std::vector<float> mixed;
};

TEST(MonoMixer, Mix) {
    // Empty streams are left out before the shortest length is taken; otherwise one of them would
    // cut the whole mix to nothing. Summing gives 0.25 + 0.25 = 0.5, where a mean would stay at
    // 0.25, and 0.8 + 0.8 = 1.6 is clipped to 1. A single stream is clipped too.
    const std::vector<MixCase> cases = {
        {"nothing", {}, {}},
        {"only empty streams", {{}, {}}, {}},
        {"summed not averaged, clipped", {{0.8f, -0.8f, 0.25f}, {0.8f, -0.8f, 0.25f}}, {1.0f, -1.0f, 0.5f}},
        {"cut to the shortest",
         {std::vector<float>(480, 0.1f), std::vector<float>(470, 0.2f)},
         std::vector<float>(470, 0.1f + 0.2f)},
        {"empty stream ignored", {{}, {0.25f, 0.5f}}, {0.25f, 0.5f}},
        {"one stream clipped", {{1.5f, -2.0f}}, {1.0f, -1.0f}},
    };
    for (const auto& c : cases) {
        const auto mixed = MonoMixer::mix(c.streams);
        ASSERT_EQ(mixed.size(), c.mixed.size()) << c.name;
        for (std::size_t i = 0; i < mixed.size(); ++i)
            EXPECT_FLOAT_EQ(mixed[i], c.mixed[i]) << c.name << " " << i;
    }
}

} // namespace
} // namespace quorvel::test::monomixer
