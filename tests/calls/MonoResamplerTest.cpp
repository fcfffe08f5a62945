// A call's stream at the device's rate to 16 kHz, one delivery at a time as one continuous stream.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "calls/MonoResampler.hpp"

namespace quorvel::test::monoresampler {
namespace {

// A 440 Hz tone of amplitude 0.5. The phase comes from the sample index and the rate, so the same
// tone can be made at whichever rate a test needs.
std::vector<float> sine(double rate, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    return out;
}

// One resampler takes all the pieces in order, so its state carries from each to the next. The
// last piece may be shorter, and `piece` must not be 0 or the loop would not advance.
std::vector<float> inPieces(MonoResampler& resampler, const std::vector<float>& input, std::size_t piece) {
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::vector<float> part(input.begin() + static_cast<std::ptrdiff_t>(at),
                                      input.begin() +
                                          static_cast<std::ptrdiff_t>(std::min(input.size(), at + piece)));
        const auto converted = resampler.convert(part);
        out.insert(out.end(), converted.begin(), converted.end());
    }
    return out;
}

TEST(MonoResampler, At16kHzTheSamplesPassUnchanged) {
    auto resampler = MonoResampler::make(16000);
    ASSERT_TRUE(resampler);
    EXPECT_EQ(resampler->inputRate(), 16000);
    const auto input = sine(16000, 777);
    // Exact equality: at the target rate no filter may touch the samples or hold any back.
    EXPECT_EQ(resampler->convert(input), input);
    EXPECT_TRUE(resampler->convert({}).empty());
}

TEST(MonoResampler, From48kHzAStreamOfDeliveriesGivesAThird) {
    auto resampler = MonoResampler::make(48000);
    ASSERT_TRUE(resampler);
    const auto input = sine(48000, 512 * 300);
    const auto out = inPieces(*resampler, input, 512);
    // What the filter holds back is at most its delay, never a delivery's worth.
    EXPECT_LE(out.size(), input.size() / 3);
    // 153,600 samples in give at most 51,200 out. The slack of 64 covers one filter delay for the
    // whole stream; losing even one output sample at each of the 300 deliveries would exceed it.
    EXPECT_GE(out.size(), input.size() / 3 - 64);
    // Nothing lost or doubled at the deliveries' edges: the tone keeps its level.
    double peak = 0;
    // The first 1000 output samples are skipped so that the filter's start does not count towards
    // the level.
    for (std::size_t i = 1000; i < out.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
    EXPECT_NEAR(peak, 0.5, 0.02);
}

TEST(MonoResampler, DeliverySizesDoNotChangeTheOutput) {
    const auto input = sine(44100, 44100 * 2);
    auto whole = MonoResampler::make(44100);
    ASSERT_TRUE(whole);
    const auto reference = whole->convert(input);
    // 441 and 4410 samples are 10 and 100 ms, or 160 and 1600 output samples. Single samples are
    // the hard case: an output sample needs about 2.76 input samples, so the position between them
    // must survive many calls.
    for (std::size_t piece : {1u, 441u, 4410u}) {
        auto resampler = MonoResampler::make(44100);
        const auto out = inPieces(*resampler, input, piece);
        ASSERT_EQ(out.size(), reference.size()) << piece;
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], reference[i], 1e-5) << piece << " " << i;
    }
}

} // namespace
} // namespace quorvel::test::monoresampler
