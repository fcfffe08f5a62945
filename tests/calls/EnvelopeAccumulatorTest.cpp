// The waveform of a recording of known length: one peak per slot of a whole number of samples, the
// overflow in the last slot, and levels as the rounded square root of each peak's share.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calls/AudioImportPolicy.hpp"
#include "calls/EnvelopeAccumulator.hpp"

namespace quorvel::test::envelopeaccumulator {
namespace {

constexpr auto levelCount = AudioImportPolicy::envelopeBuckets;

// 64 levels, all 0 but the given slots.
std::vector<std::uint8_t> levelsWith(std::vector<std::pair<std::size_t, std::uint8_t>> set) {
    std::vector<std::uint8_t> levels(levelCount, 0);
    for (auto [slot, level] : set) levels[slot] = level;
    return levels;
}

struct EnvelopeCase {
    std::string name;
    std::int64_t totalSamples;
    std::vector<float> samples;
    std::vector<std::uint8_t> levels;
};

// `length` samples of zeros with the given values at the given places.
std::vector<float> samplesWith(std::size_t length, std::vector<std::pair<std::size_t, float>> set) {
    std::vector<float> samples(length, 0.0f);
    for (auto [at, value] : set) samples[at] = value;
    return samples;
}

TEST(EnvelopeAccumulator, LevelsFollowThePeakOfEverySlot) {
    // 900/1024 and m²/1024 give levels of exactly m/2 before rounding.
    const float p = 1.0f / 1024;
    const std::vector<EnvelopeCase> cases = {
        {"silence", 160000, std::vector<float>(160000, 0.0f), levelsWith({})},
        {"nothing fed", 160000, {}, levelsWith({})},
        {"one loud sample", 6400, samplesWith(6400, {{4321, 0.9f}}), levelsWith({{43, 15}})},
        {"a negative peak counts by its size", 6400, samplesWith(6400, {{50, -1.0f}, {150, 0.25f}}),
         levelsWith({{0, 15}, {1, 8}})},
        {"a quarter of the peak gives 8", 6400, samplesWith(6400, {{0, 1.0f}, {6399, 0.25f}}),
         levelsWith({{0, 15}, {63, 8}})},
        {"halves round away from zero", 6400,
         samplesWith(6400, {{0, 900 * p}, {100, 169 * p}, {200, 25 * p}, {300, 1 * p}}),
         levelsWith({{0, 15}, {1, 7}, {2, 3}, {3, 1}})},
        // 6463 / 64 is 100 in whole samples: sample 100 opens the second slot.
        {"slots hold a whole number of samples", 6463, samplesWith(6463, {{99, 1.0f}, {100, 0.25f}}),
         levelsWith({{0, 15}, {1, 8}})},
        {"samples past the expected length go to the last slot", 640,
         samplesWith(1000, {{639, 0.25f}, {999, 1.0f}}), levelsWith({{63, 15}})},
        {"fewer samples than slots give one sample per slot", 10, samplesWith(10, {{5, 1.0f}}),
         levelsWith({{5, 15}})},
        {"a peak at the noise floor is silence", 6400, samplesWith(6400, {{10, 0.0001f}}), levelsWith({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeAccumulator envelope(c.totalSamples, levelCount);
        envelope.feed(c.samples);
        EXPECT_EQ(envelope.finish(), c.levels);
    }
}

TEST(EnvelopeAccumulator, PiecesOfAnySizeGiveTheSameLevels) {
    std::vector<float> samples(16000 * 3 + 17);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f * static_cast<float>(i % 4801) / 4800.0f;
    EnvelopeAccumulator whole(16000 * 3, levelCount);
    whole.feed(samples);
    const auto expected = whole.finish();
    ASSERT_NE(expected, levelsWith({}));
    for (std::size_t piece : {std::size_t{1}, std::size_t{37}, std::size_t{160}, std::size_t{750}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EnvelopeAccumulator envelope(16000 * 3, levelCount);
        for (std::size_t at = 0; at < samples.size(); at += piece)
            envelope.feed(std::span<const float>(samples).subspan(at, std::min(piece, samples.size() - at)));
        EXPECT_EQ(envelope.finish(), expected);
    }
}

TEST(EnvelopeAccumulator, NoLevelsAskedStillGivesOne) {
    EnvelopeAccumulator envelope(100, 0);
    const std::vector<float> samples = {0.0f, 0.5f};
    envelope.feed(samples);
    EXPECT_EQ(envelope.finish(), (std::vector<std::uint8_t>{15}));
}

} // namespace
} // namespace quorvel::test::envelopeaccumulator
