/*
 * Tests the in-place speech filters (a rumble high pass, a high-frequency smoother and a de-essing
 * shelf) and the chain that joins them. Buffers go through a filter and are then compared with the
 * input, with a value worked out from the filter formula, or with the single filters run one after
 * another. Filters with fixed settings are wrapped as function objects, so the case tables can
 * hold them as data. The same wrappers serve the length, coefficient and chain tests, so changing
 * one setting affects several of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/AudioPostProcessor.hpp"
#include "support/CaseNames.hpp"

namespace audio_post_processor_test {
namespace {

namespace post = murmelix::AudioPostProcessor;
using Filter = std::function<void(std::span<float>)>;

// Something like speech at 24 kHz: a low hum, a voiced tone and a sibilant band, plus a slow drift.
std::vector<float> speechLike(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Time is always counted at 24 kHz. A test that filters these samples at another rate sees
        // the same numbers with the tones shifted in proportion.
        const double t = static_cast<double>(i) / 24000.0;
        out[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 50 * t) +
                                    0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                    0.15 * std::sin(2 * std::numbers::pi * 7000 * t) + 0.05 * t);
    }
    return out;
}

// Takes the samples by value, so the filter overwrites a copy and the caller still has the input
// to compare with.
std::vector<float> filtered(std::vector<float> samples, const Filter& filter) {
    filter(samples);
    return samples;
}

TEST(AudioPostProcessor, AConstantLosesEverythingButItsFirstSampleToTheHighPass) {
    struct Case {
        float sampleRate, cutoffHz, value;
    };
    for (const Case& c : {Case{24000, 80, 0.5f}, Case{16000, 200, -0.8f}, Case{48000, 20, 3.0f}}) {
        SCOPED_TRACE(c.sampleRate);
        std::vector<float> samples(500, c.value);
        post::removeRumble(samples, c.sampleRate, c.cutoffHz);
        EXPECT_EQ(samples[0], c.value);
        // Exact zeros are expected from sample 1 on, since the difference between neighbours is 0.
        // A filter that took the kept first sample as its previous output would fade out from it
        // instead.
        for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << "sample " << i;
    }
}

struct ShortCase {
    std::string name;
    Filter filter;
    std::vector<float> samples;
    // Whether the output must differ from the input; if not, it has to be equal bit for bit in
    // value, with no rounding allowed.
    bool changed;
};

class AudioPostProcessorShort : public ::testing::TestWithParam<ShortCase> {};

// GoogleTest finds this overload through the namespace of its argument and prints the name in
// place of the raw bytes of the struct.
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

TEST_P(AudioPostProcessorShort, FilteredOnlyWhenLongEnough) {
    const ShortCase& c = GetParam();
    const std::vector<float> out = filtered(c.samples, c.filter);
    if (c.changed)
        EXPECT_NE(out, c.samples);
    else
        EXPECT_EQ(out, c.samples);
}

// The chain test demands exact equality with these steps, so their rate and cutoffs must match
// what applyTtsPostProcessing uses. The 80 Hz and 10 kHz here also have to agree with rc80 and
// rc10k in the step response test.
const Filter rumble = [](std::span<float> s) { post::removeRumble(s, 24000, 80); };
const Filter smooth = [](std::span<float> s) { post::smoothHighFrequencies(s, 24000, 10000); };
const Filter deEss = [](std::span<float> s) { post::deEss(s, 24000, 6000, -6); };
const Filter chain = [](std::span<float> s) { post::applyTtsPostProcessing(s, 24000, -6, true); };

// The cases sit on both sides of each minimum length: the first-order filters start at two
// samples, the shelf at three. The chain therefore changes two samples although its shelf step
// leaves them alone.
INSTANTIATE_TEST_SUITE_P(AudioPostProcessor, AudioPostProcessorShort,
                         ::testing::Values(ShortCase{"one sample high pass", rumble, {0.7f}, false},
                                           ShortCase{"one sample low pass", smooth, {0.7f}, false},
                                           ShortCase{"one sample shelf", deEss, {0.7f}, false},
                                           ShortCase{"one sample chain", chain, {0.7f}, false},
                                           ShortCase{"two samples high pass", rumble, {0.7f, -0.3f}, true},
                                           ShortCase{"two samples low pass", smooth, {0.7f, -0.3f}, true},
                                           ShortCase{"two samples shelf", deEss, {0.7f, -0.3f}, false},
                                           ShortCase{"two samples chain", chain, {0.7f, -0.3f}, true},
                                           ShortCase{
                                               "three samples shelf", deEss, {0.7f, -0.3f, 0.2f}, true}),
                         quorvel::test::NamedCase());

TEST(AudioPostProcessor, TheShelfAtZeroDecibelsIsTheIdentity) {
    struct Case {
        float sampleRate, cutoffHz;
    };
    const std::vector<float> input = speechLike(4800);
    for (const Case& c : {Case{24000, 6000}, Case{16000, 3000}, Case{48000, 12000}}) {
        SCOPED_TRACE(c.sampleRate);
        const std::vector<float> out =
            filtered(input, [&](std::span<float> s) { post::deEss(s, c.sampleRate, c.cutoffHz, 0); });
        // The shelf may still do its arithmetic at 0 dB, so the check leaves room for float
        // rounding.
        for (std::size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-6f) << "sample " << i;
    }
}

// Below the shelf the level stays, at the top of the band it drops by the gain: steady state of a
// constant and of the alternating signal at half the rate.
TEST(AudioPostProcessor, TheShelfCutsTheTopByItsGainAndKeepsTheBottom) {
    for (float gainDb : {-3.0f, -6.0f, -12.0f}) {
        SCOPED_TRACE(gainDb);
        std::vector<float> constant(4000, 0.5f);
        std::vector<float> alternating(4000);
        for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.5f : 0.5f;
        post::deEss(constant, 24000, 6000, gainDb);
        post::deEss(alternating, 24000, 6000, gainDb);
        // The last of 4000 samples is read because the filter's start-up transient has died away
        // by then.
        EXPECT_NEAR(constant.back(), 0.5f, 1e-4f);
        // The magnitude is compared because the signal changes sign at every sample. For -6 dB the
        // expected level is 0.5 * 10^(-0.3), about 0.2506.
        EXPECT_NEAR(std::fabs(alternating.back()), 0.5 * std::pow(10.0, gainDb / 20.0), 1e-4);
    }
}

// A unit step's first filtered sample is the filter's coefficient.
TEST(AudioPostProcessor, FirstOrderCoefficientsShowInTheStepResponse) {
    struct Case {
        std::string name;
        Filter filter;
        double alpha;
    };
    const double dt = 1.0 / 24000;
    const double rc80 = 1.0 / (2 * std::numbers::pi * 80);
    const double rc10k = 1.0 / (2 * std::numbers::pi * 10000);
    // With dt about 41.67 µs and rc80 about 1989 µs, the high pass coefficient is about 0.9795.
    for (const Case& c : {Case{"high pass 80 Hz", rumble, rc80 / (dt + rc80)},
                          Case{"low pass 10 kHz", smooth, dt / (dt + rc10k)}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> step(16, 1.0f);
        // The leading 0 leaves the filter with a zero state, so sample 1 is the coefficient times
        // a jump of 1.
        step[0] = 0.0f;
        c.filter(step);
        EXPECT_NEAR(step[1], c.alpha, 1e-6);
    }
    std::vector<float> step(16, 1.0f);
    step[0] = 0.0f;
    smooth(step);
    // A literal beside the computed value, so a mistake in the formula above cannot hide: 41.67 /
    // (41.67 + 15.92) is about 0.7236.
    EXPECT_NEAR(step[1], 0.7236f, 1e-4f);
}

struct ChainCase {
    std::string name;
    float deEssAmount;
    bool smoothing;
    // The single filters, in order, whose combined result the chain has to reproduce for the two
    // settings above.
    std::vector<Filter> steps;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class AudioPostProcessorChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(AudioPostProcessorChain, AppliesTheStepsInOrder) {
    const ChainCase& c = GetParam();
    const std::vector<float> input = speechLike(2400);
    std::vector<float> expected = input;
    for (const Filter& step : c.steps) step(expected);
    const std::vector<float> out = filtered(input, [&](std::span<float> s) {
        post::applyTtsPostProcessing(s, 24000, c.deEssAmount, c.smoothing);
    });
    // Compared without tolerance: the chain has to give the very floats that the separate calls
    // give.
    EXPECT_EQ(out, expected);
}

// Its gain must equal the deEssAmount of the cases that list it.
const Filter shelf3 = [](std::span<float> s) { post::deEss(s, 24000, 6000, -3); };

// Amounts of 0 and 3 both expect no shelf step, while -3 expects one: the shelf belongs to
// negative gains, and smoothing is switched independently of it.
INSTANTIATE_TEST_SUITE_P(
    AudioPostProcessor, AudioPostProcessorChain,
    ::testing::Values(ChainCase{"no de-essing no smoothing is the high pass only", 0, false, {rumble}},
                      ChainCase{"a positive gain skips the shelf", 3, false, {rumble}},
                      ChainCase{"a cut adds the shelf", -3, false, {rumble, shelf3}},
                      ChainCase{"smoothing comes last", -3, true, {rumble, shelf3, smooth}},
                      ChainCase{"smoothing without de-essing", 0, true, {rumble, smooth}}),
    quorvel::test::NamedCase());

} // namespace
} // namespace audio_post_processor_test
