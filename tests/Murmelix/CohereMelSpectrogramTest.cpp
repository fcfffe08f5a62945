/*
 * Checks the mel front end against a slow double-precision rebuild of the same computation and
 * against hand-worked edge cases. Signal helpers make repeatable audio, the reference functions
 * turn a config and that audio into the expected rows, and a comparison helper returns the largest
 * gap for a test to bound. The reference features usually take the filter bank of the object under
 * test, so filter errors are caught by separate tests that rebuild or reason about the bank. The
 * rest covers frame counts, padding to the encoder's length, refused settings, a forced FFT
 * failure and concurrent use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dsp/PackedRealFft.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

using murmelix::CohereMelSpectrogram;
namespace Cohere = murmelix::CohereAsrConfig;

namespace {

// A fixed seed makes each run repeat the same samples; tests pass different seeds so that their
// inputs are not copies of one another.
std::vector<float> cohereNoise(std::size_t n, unsigned seed, float amplitude = 0.3f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(generator);
    return x;
}

std::vector<float> cohereTones(std::size_t n, int sampleRate,
                               std::vector<std::pair<double, double>> partials) {
    std::vector<float> x(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (auto [hz, amplitude] : partials)
            v += amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// An exponential sweep: equal time per octave, so every band, the lowest included, gets loud
// frames and quiet ones and no row is flat.
std::vector<float> cohereSweep(std::size_t n, int sampleRate, double fromHz, double toHz) {
    std::vector<float> x(n);
    const double seconds = static_cast<double>(n) / sampleRate;
    // The frequency at time t is fromHz * exp(rate * t), which reaches toHz at the end. A downward
    // sweep just makes the rate negative, but equal ends would make it 0 and the phase below would
    // divide by it.
    const double rate = std::log(toHz / fromHz) / seconds;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The phase is the integral of the instantaneous frequency; using 2 pi f(t) t instead
        // would sweep at the wrong speed.
        const double phase = 2.0 * std::numbers::pi * fromHz * (std::exp(rate * t) - 1.0) / rate;
        x[i] = static_cast<float>(0.4 * std::sin(phase));
    }
    return x;
}

// The smallest power of two that is not below the window: 400 gives 512, 512 stays 512, 513 gives
// 1024, and 1 stays 1.
int cohereReferenceFftLength(int winLength) {
    int nFFT = 1;
    if (winLength >= 2)
        while (nFFT < winLength) nFFT *= 2;
    return nFFT;
}

// Slaney's filter bank in double precision with the exact constants 200/3 and ln(6.4)/27.
std::vector<std::vector<double>> cohereReferenceFilterBank(const CohereMelSpectrogram::Config& c) {
    const int nFFT = cohereReferenceFftLength(c.winLength);
    // Linear below 1000 Hz and logarithmic above. The two parts meet at 1000 Hz, which is 15 mel,
    // so 500 Hz is 7.5 mel and 6400 Hz is 15 + 27 = 42 mel.
    const auto hzToMel = [](double hz) {
        return hz < 1000.0 ? hz * 3.0 / 200.0 : 15.0 + std::log(hz / 1000.0) * 27.0 / std::log(6.4);
    };
    const auto melToHz = [](double mel) {
        return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
    };
    const int bins = nFFT / 2 + 1;
    // Neighbouring triangles share points: filter j uses points j, j + 1 and j + 2, so nMels
    // filters need nMels + 2 points, spaced evenly in mel rather than in hertz.
    std::vector<double> points(static_cast<std::size_t>(c.nMels) + 2);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = melToHz(hzToMel(c.fMin) +
                            static_cast<double>(i) * (hzToMel(c.fMax) - hzToMel(c.fMin)) / (c.nMels + 1));
    std::vector<std::vector<double>> filter(static_cast<std::size_t>(c.nMels),
                                            std::vector<double>(static_cast<std::size_t>(bins), 0.0));
    for (int j = 0; j < c.nMels; ++j)
        for (int k = 0; k < bins; ++k) {
            // Weights are taken at the exact bin frequency instead of rounding the triangle's
            // edges to bins, so a narrow filter keeps its true shape.
            const double f = static_cast<double>(c.sampleRate) * k / nFFT;
            const double left = points[j], centre = points[j + 1], right = points[j + 2];
            if (f < left || f > right) continue;
            // A bin exactly on the centre takes the rising side and gets weight 1 before scaling.
            const double w = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
            // A triangle of height 2 / (right - left) has area 1 over hertz, so wide high filters
            // are lower than narrow low ones.
            filter[j][k] = w * 2.0 / (right - left);
        }
    return filter;
}

// Widening from float to double is exact, so the reference works with precisely the weights the
// tested object uses.
std::vector<std::vector<double>> asDoubleRows(const std::vector<std::vector<float>>& rows) {
    std::vector<std::vector<double>> out;
    for (const auto& row : rows) out.emplace_back(row.begin(), row.end());
    return out;
}

// The whole front end again in double precision with a direct DFT, over the given filter bank: the
// single-precision bank moves a skirt's weight by up to a few parts in 10^4 where a bin sits close
// to a filter's edge, which a peaky spectrum would show; the bank is checked on its own.
std::vector<std::vector<double>> cohereReferenceFeatures(const CohereMelSpectrogram::Config& c,
                                                         const std::vector<float>& x,
                                                         const std::vector<std::vector<double>>& filter) {
    const int nFFT = cohereReferenceFftLength(c.winLength);
    const std::size_t n = x.size();
    std::vector<double> y(x.begin(), x.end());
    // Reads from x, not from y, so each step subtracts the original neighbour and not one that has
    // already been filtered. The first sample has no predecessor and stays as it is.
    if (c.preemph != 0.0f && n >= 2)
        for (std::size_t i = 1; i < n; ++i) y[i] = x[i] - static_cast<double>(c.preemph) * x[i - 1];
    const int half = nFFT / 2;
    const int bins = half + 1;
    // Half a transform of zeros on each side centres frame t on sample t * hopLength. With 512
    // points, frame 0 sees 256 zeros and then the first 256 samples.
    std::vector<double> padded(n + 2 * static_cast<std::size_t>(half), 0.0);
    std::copy(y.begin(), y.end(), padded.begin() + half);

    std::vector<double> window(static_cast<std::size_t>(nFFT), 0.0);
    // The window sits in the middle of the transform: 400 of 512 points leaves 56 zeros on each
    // side. An odd remainder rounds down, which puts the extra zero at the right.
    const int offset = (nFFT - c.winLength) / 2;
    // The symmetric Hann form divides by winLength - 1, so both ends are 0. A window of one point
    // would divide 0 by 0, hence its own value of 1.
    for (int i = 0; i < c.winLength; ++i)
        window[static_cast<std::size_t>(offset + i)] =
            c.winLength == 1 ? 1.0 : 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / (c.winLength - 1)));

    // For an even transform length the padding cancels out and this is n / hopLength + 1; 16000
    // samples at hop 160 give 101 frames.
    const std::size_t frames = (padded.size() - static_cast<std::size_t>(nFFT)) / c.hopLength + 1;
    // Just the whole hops count as valid, 100 of those 101 frames. The rows start as zeros and the
    // loop stops at this count, so the remaining frames stay 0.
    const std::size_t valid = n / static_cast<std::size_t>(c.hopLength);
    std::vector<std::vector<double>> mel(static_cast<std::size_t>(c.nMels), std::vector<double>(frames, 0.0));
    for (std::size_t t = 0; t < valid; ++t) {
        std::vector<double> power(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < nFFT; ++i) {
                const double s = padded[t * c.hopLength + i] * window[i];
                // Reducing k * i modulo the length keeps the angle within one turn, where sine and
                // cosine lose the least precision. The whole turns dropped do not change the
                // value.
                const double angle = -2.0 * std::numbers::pi * ((static_cast<long>(k) * i) % nFFT) / nFFT;
                re += s * std::cos(angle);
                im += s * std::sin(angle);
            }
            // The exponent applies to the magnitude: 2 gives the power spectrum, 1 the magnitude
            // itself, and 1.5 something between.
            power[k] = std::pow(std::hypot(re, im), c.magPower);
        }
        for (int m = 0; m < c.nMels; ++m) {
            double e = 0.0;
            for (int k = 0; k < bins; ++k) e += filter[m][k] * power[k];
            // The guard is added inside the logarithm, so a band with no energy gives
            // log(logZeroGuard) and not minus infinity.
            mel[m][t] = std::log(c.logZeroGuard + e);
        }
    }
    // The sample deviation divides by valid - 1, which is 0 for a single frame; such a row keeps
    // its plain log values. Padding frames enter neither the mean nor the deviation.
    if (valid >= 2)
        for (auto& row : mel) {
            double mean = 0.0;
            for (std::size_t t = 0; t < valid; ++t) mean += row[t];
            mean /= valid;
            double sq = 0.0;
            for (std::size_t t = 0; t < valid; ++t) sq += (row[t] - mean) * (row[t] - mean);
            const double sigma = std::sqrt(sq / (valid - 1));
            // The epsilon is added to the deviation, so a constant row becomes 0 / epsilon = 0
            // instead of 0 / 0.
            for (std::size_t t = 0; t < valid; ++t) row[t] = (row[t] - mean) / (sigma + c.cmvnEpsilon);
        }
    return mel;
}

// Size mismatches are reported as failures, yet the comparison goes on over the common part, so it
// does not index past the shorter side.
double cohereLargestDifference(const std::vector<std::vector<float>>& got,
                               const std::vector<std::vector<double>>& want) {
    EXPECT_EQ(got.size(), want.size());
    double worst = 0.0;
    for (std::size_t m = 0; m < std::min(got.size(), want.size()); ++m) {
        EXPECT_EQ(got[m].size(), want[m].size()) << "row " << m;
        for (std::size_t t = 0; t < std::min(got[m].size(), want[m].size()); ++t)
            worst = std::max(worst, std::abs(static_cast<double>(got[m][t]) - want[m][t]));
    }
    return worst;
}

// One input length with the counts it must give at a hop of 160 samples.
struct FrameCountCase {
    std::size_t samples;
    std::size_t frames;
    int validFrames;
    int featureLength; // after padOrTruncate to the encoder's 3500 frames
};

// Runs the same checks for each length: the frame counts, zeros after the valid frames, and the
// fixed-length copy handed to an encoder.
class CohereMelFrameCounts : public ::testing::TestWithParam<FrameCountCase> {};

TEST_P(CohereMelFrameCounts, FramesValidFramesAndEncoderWindow) {
    const auto& c = GetParam();
    const CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
    const auto audio = cohereNoise(c.samples, 7);
    const auto out = front.compute(audio);

    EXPECT_EQ(out.validFrames, c.validFrames);
    EXPECT_EQ(front.validFrameCount(static_cast<std::int64_t>(c.samples)), c.validFrames);
    ASSERT_EQ(out.mel.size(), 128u);
    // With no valid frames there is nothing to look for, so the flag starts true; otherwise one
    // nonzero value in a valid frame must set it. Without this an all-zero result would pass the
    // zero and finite checks.
    bool validFramesCarryValues = c.validFrames == 0;
    for (const auto& row : out.mel) {
        ASSERT_EQ(row.size(), c.frames);
        // Frames past the valid count must be exactly 0, not merely small, because they are
        // padding and not measurements.
        for (std::size_t t = static_cast<std::size_t>(c.validFrames); t < c.frames; ++t)
            ASSERT_EQ(row[t], 0.0f);
        for (int t = 0; t < c.validFrames; ++t) {
            ASSERT_TRUE(std::isfinite(row[static_cast<std::size_t>(t)]));
            if (row[static_cast<std::size_t>(t)] != 0.0f) validFramesCarryValues = true;
        }
    }
    EXPECT_TRUE(validFramesCarryValues);

    // Short input is filled with zeros at the end and long input is cut; the reported length is
    // the valid count, which the target length would cap.
    const auto [fixed, featureLength] = CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
    EXPECT_EQ(featureLength, c.featureLength);
    ASSERT_EQ(fixed.size(), 128u);
    for (std::size_t m = 0; m < fixed.size(); ++m) {
        ASSERT_EQ(fixed[m].size(), 3500u);
        // For 560000 samples, 3500 of the 3501 frames are kept, and the one dropped is the padding
        // frame.
        const std::size_t kept = std::min<std::size_t>(c.frames, 3500);
        ASSERT_TRUE(std::equal(fixed[m].begin(), fixed[m].begin() + static_cast<std::ptrdiff_t>(kept),
                               out.mel[m].begin()));
        ASSERT_TRUE(std::all_of(fixed[m].begin() + static_cast<std::ptrdiff_t>(kept), fixed[m].end(),
                                [](float v) { return v == 0.0f; }));
    }
}

// No samples still make one frame, since the padding alone fills a transform, but none is valid.
// 160 samples are the shortest input with a valid frame, and 560000 fill the 3500 frames exactly.
INSTANTIATE_TEST_SUITE_P(Samples, CohereMelFrameCounts,
                         ::testing::Values(FrameCountCase{0, 1, 0, 0}, FrameCountCase{160, 2, 1, 1},
                                           FrameCountCase{16000, 101, 100, 100},
                                           FrameCountCase{560000, 3501, 3500, 3500},
                                           FrameCountCase{100000, 626, 625, 625}));

TEST(CohereMelSpectrogram, OneValidFrameKeepsItsLogMelUnnormalised) {
    // Half of this frame is padding: a guard above the transform's rounding level keeps its nearly
    // empty bands out of the comparison.
    auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
    config.logZeroGuard = 1e-3f;
    const CohereMelSpectrogram front(config);
    // 160 samples are one hop: two frames, of which the first is valid.
    const auto audio = cohereNoise(160, 11);
    const auto out = front.compute(audio);
    const auto want = cohereReferenceFeatures(config, audio, asDoubleRows(front.melFilter()));
    EXPECT_LT(cohereLargestDifference(out.mel, want), 1e-4);
    for (const auto& row : out.mel) {
        // Normalising a single frame against its own mean would give 0, so a nonzero value shows
        // that the log was left alone; the second frame is padding and must be 0.
        EXPECT_NE(row[0], 0.0f);
        EXPECT_EQ(row[1], 0.0f);
    }
}

struct ReferenceCase {
    const char* name;
    std::vector<float> audio;
    CohereMelSpectrogram::Config config;
};

std::vector<ReferenceCase> cohereReferenceCases() {
    auto plain = quorvel::tools::convertedEncoderDecoderFrontEnd();
    auto noPreemphasis = plain;
    noPreemphasis.preemph = 0.0f;
    auto magnitude = plain;
    magnitude.magPower = 1.0f;
    // The window now fills the whole transform, so no zero margin is left around it.
    magnitude.winLength = 512;
    auto odd = plain;
    odd.winLength = 301; // centred at offset 105 in the 512 points
    odd.magPower = 1.5f;
    // A band whose power the single-precision transform leaves at its rounding level would compare
    // rounding: a guard above that level keeps the comparison about the pipeline.
    auto guarded = plain;
    guarded.logZeroGuard = 1e-3f;
    // The sweeps leave most bands nearly empty most of the time, so they get a guard ten times
    // higher than the noise case.
    auto sweepConfig = plain;
    sweepConfig.logZeroGuard = 1e-2f;
    // Together the cases vary pre-emphasis, exponent, window length and the number of valid
    // frames, 160 samples giving just one, which skips normalisation.
    return {
        {"noise", cohereNoise(16000, 1), guarded},
        {"noiseWithoutPreemphasis", cohereNoise(4800, 2), noPreemphasis},
        {"oneFrameWithoutPreemphasis", cohereNoise(160, 3), noPreemphasis},
        {"noiseMagnitude", cohereNoise(4000, 4), magnitude},
        {"noiseOddWindow", cohereNoise(4000, 5), odd},
        {"sweep", cohereSweep(16000, 16000, 20.0, 7900.0), sweepConfig},
        {"pulsingTonesOverSweep",
         [] {
             // A steady tone's bands hardly change from frame to frame, so their normalisation would
             // magnify rounding; a pulsing one swings them by orders of magnitude.
             auto x = cohereTones(12000, 16000, {{440.0, 0.3}, {1250.0, 0.2}, {3100.0, 0.1}});
             // The falling sweep covers the bands the three tones do not touch, so their rows vary
             // as well.
             const auto glide = cohereSweep(x.size(), 16000, 7900.0, 20.0);
             for (std::size_t i = 0; i < x.size(); ++i) {
                 // Rises and falls between 0 and 1 four times a second; 12000 samples are 0.75 s
                 // and so hold three full pulses.
                 const double envelope = 0.5 * (1.0 + std::sin(2.0 * std::numbers::pi * 4.0 * i / 16000.0));
                 x[i] = static_cast<float>(envelope * x[i] + 0.2 * glide[i]);
             }
             return x;
         }(),
         sweepConfig},
        {"quietTonesOverNoise",
         [] {
             auto x = cohereTones(8000, 16000, {{200.0, 0.05}, {2500.0, 0.02}});
             // The noise keeps bands away from the two tones above the rounding level, so this
             // case can use the unchanged guard.
             const auto floor = cohereNoise(x.size(), 6, 0.01f);
             for (std::size_t i = 0; i < x.size(); ++i) x[i] += floor[i];
             return x;
         }(),
         plain},
    };
}

// The bound applies to the single worst value over all bands and frames, so one wrong frame cannot
// hide in an average.
TEST(CohereMelSpectrogram, AgreesWithDoublePrecisionReference) {
    for (const auto& c : cohereReferenceCases()) {
        SCOPED_TRACE(c.name);
        const CohereMelSpectrogram front(c.config);
        const auto out = front.compute(c.audio);
        EXPECT_EQ(out.validFrames, static_cast<int>(c.audio.size()) / c.config.hopLength);
        EXPECT_LT(cohereLargestDifference(
                      out.mel, cohereReferenceFeatures(c.config, c.audio, asDoubleRows(front.melFilter()))),
                  1e-4);
    }
}

// Pre-emphasis needs a previous sample. With one sample the filtered and unfiltered results must
// be equal bit for bit, and both must match the reference with the filter off.
TEST(CohereMelSpectrogram, SingleSampleIsUsedAsItIs) {
    auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
    config.hopLength = 1; // so that one sample makes a valid frame
    const std::vector<float> audio{0.5f};
    auto off = config;
    off.preemph = 0.0f;
    const CohereMelSpectrogram front(off);
    const auto with = CohereMelSpectrogram(config).compute(audio);
    const auto without = front.compute(audio);
    ASSERT_EQ(with.validFrames, 1);
    EXPECT_EQ(with.mel, without.mel);
    EXPECT_LT(cohereLargestDifference(with.mel,
                                      cohereReferenceFeatures(off, audio, asDoubleRows(front.melFilter()))),
              1e-4);
}

// In silence each valid frame has the same log value within a row, so deviation and spread are
// both 0 and the result must be exactly 0, not NaN.
TEST(CohereMelSpectrogram, EqualValidValuesNormaliseToZero) {
    const CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
    const std::vector<float> silence(16000, 0.0f);
    const auto out = front.compute(silence);
    ASSERT_EQ(out.validFrames, 100);
    for (const auto& row : out.mel)
        for (float v : row) ASSERT_EQ(v, 0.0f);
}

TEST(CohereMelSpectrogram, FilterPeaksAtItsCentreBinAndVanishesAtItsEdges) {
    // 800 Hz over 8 points puts the bins 100 Hz apart; 3 filters from 0 to 400 Hz (all on the linear
    // part of the scale) put every filter's edges and centre on bins.
    const CohereMelSpectrogram front({800, 8, 4, 3, 0.0f, 400.0f, 0.0f, 2.0f, 1e-6f, 1e-5f});
    // Eight points give 8 / 2 + 1 = 5 bins, at 0, 100, 200, 300 and 400 Hz.
    ASSERT_EQ(front.nFFT(), 8);
    const auto& filter = front.melFilter();
    ASSERT_EQ(filter.size(), 3u);
    for (std::size_t j = 0; j < filter.size(); ++j) {
        SCOPED_TRACE(j);
        ASSERT_EQ(filter[j].size(), 5u);
        // Each triangle spans 200 Hz, filter 0 from 0 to 200 with its centre at 100, so its
        // unit-area height is 2 / 200 = 0.01.
        const float peak = 2.0f / 200.0f;
        EXPECT_NEAR(filter[j][j + 1], peak, peak * 1e-5);
        // The edges are computed through the mel scale and may miss the bin by a rounding error,
        // so they are compared with a tolerance; bins outside the triangle must be exactly 0.
        EXPECT_NEAR(filter[j][j], 0.0f, peak * 1e-5);
        EXPECT_NEAR(filter[j][j + 2], 0.0f, peak * 1e-5);
        for (std::size_t k = 0; k < filter[j].size(); ++k) {
            if (k < j || k > j + 2) {
                EXPECT_EQ(filter[j][k], 0.0f) << "bin " << k;
            }
        }
    }
}

TEST(CohereMelSpectrogram, FilterBankAgreesWithDoublePrecisionSlaney) {
    // A second set of values that differs in rate, window, filter count and range, and starts
    // above 0 Hz, so a constant tied to the first set shows up.
    auto wide = quorvel::tools::convertedEncoderDecoderFrontEnd();
    wide.winLength = 1024;
    wide.sampleRate = 22050;
    wide.nMels = 80;
    wide.fMin = 300.0f;
    wide.fMax = 11025.0f;
    for (const auto& config : {quorvel::tools::convertedEncoderDecoderFrontEnd(), wide}) {
        SCOPED_TRACE(config.sampleRate);
        const CohereMelSpectrogram front(config);
        const auto want = cohereReferenceFilterBank(config);
        ASSERT_EQ(front.melFilter().size(), want.size());
        for (std::size_t j = 0; j < want.size(); ++j) {
            const auto& row = front.melFilter()[j];
            ASSERT_EQ(row.size(), want[j].size());
            // The tolerance follows each filter's own peak, because area scaling makes the peaks
            // differ greatly between low and high filters.
            const double peak = *std::max_element(want[j].begin(), want[j].end());
            for (std::size_t k = 0; k < row.size(); ++k)
                ASSERT_NEAR(row[k], want[j][k], 1e-3 * peak) << "filter " << j << " bin " << k;
        }
    }
}

TEST(CohereMelSpectrogram, RecogniserFilterBankHasUnitAreaPerHertz) {
    // Area normalisation: each triangle's integral over hertz is 1, so its weights summed over the
    // bins and times the bin spacing come near 1 wherever a filter spans several bins.
    const CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
    const auto& filter = front.melFilter();
    ASSERT_EQ(filter.size(), 128u);
    const double spacing = 16000.0 / 512.0;
    // Narrow low filters cover too few bins for a sum to come near the integral, so the check
    // starts at filter 100. Spacing is 16000 / 512 = 31.25 Hz.
    for (std::size_t j = 100; j < filter.size(); ++j) {
        double sum = 0.0;
        for (float w : filter[j]) sum += w;
        EXPECT_NEAR(sum * spacing, 1.0, 0.03) << "filter " << j;
    }
}

TEST(CohereMelSpectrogram, FftLengthAndCentredWindow) {
    struct Case {
        int winLength;
        int nFFT;
    };
    // The pairs sit on and just beyond powers of two: 512 stays, while 257 and 513 move up to the
    // next length. Length 1 leaves a single bin, 1 / 2 + 1.
    for (const auto& c : {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{257, 512}, Case{400, 512}, Case{512, 512},
                          Case{513, 1024}}) {
        SCOPED_TRACE(c.winLength);
        auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
        config.winLength = c.winLength;
        const CohereMelSpectrogram front(config);
        EXPECT_EQ(front.nFFT(), c.nFFT);
        ASSERT_EQ(front.paddedWindow().size(), static_cast<std::size_t>(c.nFFT));
        ASSERT_EQ(front.melFilter().front().size(), static_cast<std::size_t>(c.nFFT / 2 + 1));
    }
    auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
    const CohereMelSpectrogram front(config);
    const auto& w = front.paddedWindow();
    // The window takes indices 56 to 455, with zeros on both sides.
    const std::size_t offset = (512 - 400) / 2;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (i < offset || i >= offset + 400) {
            ASSERT_EQ(w[i], 0.0f) << i;
        } else {
            // Index i mirrors 511 - i: the first window point, 56, pairs with the last, 455.
            ASSERT_NEAR(w[i], w[2 * offset + 399 - i], 1e-6) << i;
        }
    }
    EXPECT_EQ(w[offset], 0.0f);
    EXPECT_NEAR(w[offset + 399], 0.0f, 1e-6);
    // An even count has no point on the exact centre. The two middle ones lie half a step away and
    // reach about 0.99998, within the tolerance.
    EXPECT_NEAR(*std::max_element(w.begin(), w.end()), 1.0f, 1e-4);
}

TEST(CohereMelSpectrogram, OnePointWindowPassesSamples) {
    auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
    config.winLength = 1;
    config.preemph = 0.0f;
    const CohereMelSpectrogram front(config);
    EXPECT_EQ(front.paddedWindow(), std::vector<float>{1.0f});
    // A one-point transform has no centre padding, so empty input gives rows without frames,
    // unlike the 512-point case, where padding alone makes one.
    EXPECT_TRUE(front.compute({}).mel.front().empty());
    const auto audio = cohereNoise(1600, 9);
    const auto out = front.compute(audio);
    // 1600 samples give 1599 / 160 + 1 = 10 frames, and 1600 / 160 = 10 are valid, so here no
    // padding frame follows.
    EXPECT_EQ(out.validFrames, 10);
    EXPECT_LT(cohereLargestDifference(
                  out.mel, cohereReferenceFeatures(config, audio, asDoubleRows(front.melFilter()))),
              1e-4);
}

TEST(CohereMelSpectrogram, RefusesUnusableSettings) {
    struct Case {
        const char* name;
        void (*change)(CohereMelSpectrogram::Config&);
    };
    const Case cases[] = {
        {"hop 0", [](CohereMelSpectrogram::Config& c) { c.hopLength = 0; }},
        {"hop -1", [](CohereMelSpectrogram::Config& c) { c.hopLength = -1; }},
        {"window 0", [](CohereMelSpectrogram::Config& c) { c.winLength = 0; }},
        {"no mels", [](CohereMelSpectrogram::Config& c) { c.nMels = 0; }},
    };
    // Each change starts from a fresh valid config, so a refusal can be put down to that one
    // setting.
    for (const auto& c : cases) {
        auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
        c.change(config);
        EXPECT_THROW(CohereMelSpectrogram{config}, std::invalid_argument) << c.name;
    }
    // A negative target length is refused, while a target of 0 is accepted and gives empty rows.
    EXPECT_THROW(CohereMelSpectrogram::padOrTruncate({{1.0f}}, 1, -1), std::invalid_argument);
}

TEST(CohereMelSpectrogram, FailedFftSetupNamesTheLength) {
    platform::ProcessContext::current().reset();
    // Arms a single failure: the next construction uses it up and must report the transform
    // length, and the one after that must succeed.
    platform::dsp::failNextPackedRealFftSetups(1);
    try {
        CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
        FAIL() << "construction succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "vDSP.FFT setup failed for n=512");
    }
    EXPECT_NO_THROW(CohereMelSpectrogram{quorvel::tools::convertedEncoderDecoderFrontEnd()});
    auto config = quorvel::tools::convertedEncoderDecoderFrontEnd();
    // A window of 513 needs 1024 points, so the message must carry the transform length and not
    // the window length.
    config.winLength = 513;
    platform::dsp::failNextPackedRealFftSetups(1);
    try {
        CohereMelSpectrogram front(config);
        FAIL() << "construction succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "vDSP.FFT setup failed for n=1024");
    }
    platform::ProcessContext::current().reset();
}

TEST(CohereMelSpectrogram, PadOrTruncateEdges) {
    // Without rows there is nothing to be valid, so the claimed 5 frames come back as 0.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 10).second, 0);
    EXPECT_TRUE(CohereMelSpectrogram::padOrTruncate({}, 5, 10).first.empty());
    const std::vector<std::vector<float>> mel{{1, 2, 3}, {4, 5, 6}};
    const auto same = CohereMelSpectrogram::padOrTruncate(mel, 2, 3);
    EXPECT_EQ(same.first, mel);
    EXPECT_EQ(same.second, 2);
    const auto cut = CohereMelSpectrogram::padOrTruncate(mel, 3, 2);
    EXPECT_EQ(cut.first, (std::vector<std::vector<float>>{{1, 2}, {4, 5}}));
    // Three valid frames cut to two columns leave two; the count must not point past the data.
    EXPECT_EQ(cut.second, 2);
    const auto none = CohereMelSpectrogram::padOrTruncate(mel, 2, 0);
    // A target of 0 keeps both rows but empties them.
    EXPECT_EQ(none.first, (std::vector<std::vector<float>>{{}, {}}));
    EXPECT_EQ(none.second, 0);
}

TEST(CohereMelSpectrogram, ConcurrentComputesMatchOneAtATime) {
    const CohereMelSpectrogram front(quorvel::tools::convertedEncoderDecoderFrontEnd());
    std::vector<std::vector<float>> inputs;
    // Lengths of 8000, 8800, 9600 and 10400 samples give different frame counts, so work state
    // shared between calls would show as wrong sizes or values.
    for (unsigned i = 0; i < 4; ++i) inputs.push_back(cohereNoise(8000 + 800 * i, 20 + i));
    std::vector<CohereMelSpectrogram::Output> serial;
    for (const auto& in : inputs) serial.push_back(front.compute(in));
    // Sized before the threads start: each thread assigns to its own element and nothing moves the
    // vector meanwhile.
    std::vector<CohereMelSpectrogram::Output> parallel(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) parallel[i] = front.compute(inputs[i]);
        });
    // The joins come before the comparison, so no element is read while a thread may still write
    // it.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(parallel[i].mel, serial[i].mel) << i;
}

} // namespace
