/*
 * Checks log-mel spectrogram output against an independent double-precision computation, and also
 * checks frame counts, memory layout, padding, storage reuse and the rejection of bad settings.
 * The reference walks the same path by slow, direct steps: pre-emphasise and pad, window, DFT, mel
 * bands, guarded log. Other tests compare the extractor with itself, one layout or call form
 * against another. Two counts recur throughout: melLength is the number of frames computed,
 * numFrames the number of slots stored, which can be larger. The signals are deterministic, so a
 * failure repeats from run to run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/AudioMelSpectrogram.hpp"

using murmelix::AudioMelSpectrogram;
using murmelix::AudioMelSpectrogramError;
using MelMode = AudioMelSpectrogram::LogFloorMode;
using MelPadding = AudioMelSpectrogram::PaddingMode;

namespace {

// Filled by position in the constants below. The five integers share one type, so swapping two of
// them, say hop and win, still compiles and only shows up as wrong frame counts or values.
struct MelConfig {
    std::string name;
    std::int64_t sampleRate, nMels, nFFT, hop, win;
    float preemph;
    float logFloor;
    bool periodic;
};

// Both set-ups use a 25 ms window and a 10 ms hop (400 / 16000 and 200 / 8000 s), and both windows
// are shorter than nFFT, so the centring offset matters. They differ in pre-emphasis and in
// symmetric against periodic window, which lets one loop over the pair cover both variants.
const MelConfig kStreaming{"streaming", 16000, 128, 512, 160, 400, 0.97f, 0x1p-24f, false};
const MelConfig kLsEend{"ls-eend", 8000, 23, 256, 80, 200, 0.0f, 1e-10f, true};

// padTo goes between preemph and logFloor in the constructor call. These are all numbers that
// convert to one another, so a wrong order would compile. The default of 1 adds no padding slots,
// which makes numFrames equal melLength for non-empty results.
AudioMelSpectrogram makeMel(const MelConfig& c, MelMode mode, std::int64_t padTo = 1) {
    return AudioMelSpectrogram(c.sampleRate, c.nMels, c.nFFT, c.hop, c.win, c.preemph, padTo, c.logFloor,
                               mode, c.periodic);
}

// Speech-like test signal: a few tones and deterministic noise, so every band has energy.
std::vector<float> melTestSignal(std::size_t n, std::int64_t rate) {
    // A count of 0 yields an empty signal, which the empty-input cases rely on.
    std::vector<float> x(n);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // The unsigned arithmetic wraps modulo 2^32 by definition, and the fixed seed gives the
        // same noise on each call. Two signals of different length at the same rate therefore
        // agree on their common prefix.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        // Dropping the low 8 bits leaves a 24-bit value, so the quotient lies in [0, 1) and the
        // noise in [-0.5, 0.5). After the factor 0.2 it stays within 0.1 of zero.
        const double noise = (static_cast<double>(state >> 8) / double(1 << 24)) - 0.5;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * 1875 * t) + 0.2 * noise);
    }
    return x;
}

// The plain double-precision reference: direct DFT, Slaney mel scale and area-normalised bands.
struct MelReference {
    // Held by reference: the config has to outlive the MelReference built from it.
    const MelConfig& c;
    MelMode mode;

    // Linear up to 1000 Hz at 200/3 Hz per mel, logarithmic above. The branches meet at 1000 Hz,
    // which is 15 mel either way; 500 Hz gives 7.5, and 6400 Hz gives 15 + 27 = 42.
    static double hzToMel(double hz) {
        const double fsp = 200.0 / 3.0, logStep = std::log(6.4) / 27.0;
        return hz < 1000 ? hz / fsp : 15.0 + std::log(hz / 1000.0) / logStep;
    }
    // Exact inverse of hzToMel, switching at 15 mel, the image of 1000 Hz: 42 mel gives 1000 * 6.4
    // = 6400 Hz. The constants in the two functions have to change together.
    static double melToHz(double mel) {
        const double fsp = 200.0 / 3.0, logStep = std::log(6.4) / 27.0;
        return mel < 15.0 ? mel * fsp : 1000.0 * std::exp((mel - 15.0) * logStep);
    }
    std::vector<double> window() const {
        std::vector<double> w(c.win);
        // A periodic window divides by win and leaves out the closing zero; a symmetric one
        // divides by win - 1 and ends on zero. The symmetric form needs win >= 2 here, since win =
        // 1 would divide by zero.
        const double n = c.periodic ? c.win : c.win - 1;
        for (std::int64_t i = 0; i < c.win; ++i) w[i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / n));
        return w;
    }
    std::vector<std::vector<double>> filterbank() const {
        const std::int64_t bins = c.nFFT / 2 + 1;
        const double melMax = hzToMel(c.sampleRate / 2.0);
        // nMels bands need nMels + 2 edges, spaced evenly in mel from 0 to half the sample rate.
        // Band m rises from edge m to a peak at edge m + 1 and falls to edge m + 2, so
        // neighbouring bands overlap by half.
        std::vector<double> hz(c.nMels + 2);
        for (std::int64_t i = 0; i < c.nMels + 2; ++i) hz[i] = melToHz(melMax * i / (c.nMels + 1));
        std::vector<std::vector<double>> fb(c.nMels, std::vector<double>(bins, 0.0));
        for (std::int64_t m = 0; m < c.nMels; ++m)
            for (std::int64_t k = 0; k < bins; ++k) {
                const double b = double(c.sampleRate) * k / c.nFFT;
                // The height 2 / (r - l) gives each triangle an area of 1 over its width in Hz, so
                // wide high bands are scaled down.
                const double l = hz[m], ce = hz[m + 1], r = hz[m + 2], e = 2 / (r - l);
                // The rising side excludes the centre, so a bin exactly on it takes the falling
                // branch and gets the full height e. With 128 bands at 16 kHz the lowest band
                // spans about 0 to 47 Hz while bins are 31.25 Hz apart, so it catches just one bin
                // with a non-zero weight.
                if (l <= b && b < ce)
                    fb[m][k] = e * (b - l) / (ce - l);
                else if (ce <= b && b <= r)
                    fb[m][k] = e * (r - b) / (r - ce);
            }
        return fb;
    }
    // The modes agree at zero energy, where both give log(logFloor), and differ most visibly near
    // the floor: for v equal to the floor, additive gives log(2 * floor) and clamped log(floor).
    double guard(double v) const {
        return mode == MelMode::additive ? std::log(v + c.logFloor)
                                         : std::log(std::max(v, double(c.logFloor)));
    }
    // Frames [frame][band] of the padded signal y with the window at offset inside each frame.
    std::vector<std::vector<double>> frames(const std::vector<double>& y, std::int64_t count,
                                            std::int64_t winOffset) const {
        const auto w = window();
        const auto fb = filterbank();
        const std::int64_t n = c.nFFT;
        // One period of cosine and sine is enough, because the angle for bin k and sample t
        // repeats every n steps; the lookups reduce k * t modulo n.
        std::vector<double> cosT(n), sinT(n);
        for (std::int64_t i = 0; i < n; ++i) {
            cosT[i] = std::cos(2 * std::numbers::pi * i / n);
            sinT[i] = std::sin(2 * std::numbers::pi * i / n);
        }
        std::vector<std::vector<double>> out;
        for (std::int64_t f = 0; f < count; ++f) {
            std::vector<double> frame(n, 0.0);
            for (std::int64_t i = 0; i < c.win; ++i) {
                // Frame f covers y from f * hop, and the window sits winOffset samples further in.
                // Moving the windowed samples within the frame would alter only the phase, not the
                // power, so the offset matters because it selects which samples are read.
                const std::int64_t s = f * c.hop + winOffset + i;
                // Samples past the end of y stay zero, so a trailing frame may overhang the
                // signal. For the 8 kHz set-up with 2037 samples, y has 2293 values and frame 26
                // reads from 2108 up to 2307, the last 15 as zeros.
                if (s < static_cast<std::int64_t>(y.size()) && winOffset + i < n)
                    frame[winOffset + i] = y[s] * w[i];
            }
            std::vector<double> power(n / 2 + 1);
            for (std::int64_t k = 0; k <= n / 2; ++k) {
                double re = 0, im = 0;
                for (std::int64_t t = 0; t < n; ++t) {
                    re += frame[t] * cosT[(k * t) % n];
                    im -= frame[t] * sinT[(k * t) % n];
                }
                // Power rather than magnitude, with no division by n: a different scaling would
                // shift every log value by a constant and break the comparison.
                power[k] = re * re + im * im;
            }
            std::vector<double> bands(c.nMels);
            for (std::int64_t m = 0; m < c.nMels; ++m) {
                double e = 0;
                for (std::size_t k = 0; k < power.size(); ++k) e += fb[m][k] * power[k];
                bands[m] = guard(e);
            }
            out.push_back(bands);
        }
        return out;
    }
    std::vector<double> padded(const std::vector<float>& x, float last, std::int64_t pad) const {
        // Pre-emphasis runs on the raw samples and the zeros are put around the result, so padding
        // is not filtered. The first sample uses last as its predecessor: with preemph 0.97 and
        // last 0.4 it loses 0.388. With preemph 0, last has no effect.
        std::vector<double> y(x.size() + 2 * pad, 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            y[pad + i] = double(x[i]) - double(c.preemph) * (i == 0 ? double(last) : double(x[i - 1]));
        return y;
    }
};

constexpr double kMelTolerance = 2e-3; // natural-log units: about 0.2 % of a band's energy

} // namespace

TEST(AudioMelSpectrogram, FlatFormsMatchADoublePrecisionReference) {
    for (const MelConfig* c : {&kStreaming, &kLsEend}) {
        for (MelMode mode : {MelMode::additive, MelMode::clamped}) {
            SCOPED_TRACE(c->name + (mode == MelMode::additive ? " additive" : " clamped"));
            auto mel = makeMel(*c, mode);
            // The extra 37 samples keep the length from being a multiple of the hop, so the
            // rounding in the frame counts is exercised.
            const auto x = melTestSignal(static_cast<std::size_t>(c->sampleRate / 4 + 37), c->sampleRate);
            const float last = 0.4f;
            const MelReference ref{*c, mode};
            const std::int64_t winOffset = (c->nFFT - c->win) / 2;

            // Centre padding adds nFFT / 2 zeros on each side.
            const auto y = ref.padded(x, last, c->nFFT / 2);
            // The count depends on the window length, not nFFT. For 2037 samples at 8 kHz that is
            // (2293 - 200) / 80 + 1 = 27, whereas nFFT would give 26. The pre-padded count below
            // does use nFFT.
            const std::int64_t frames = (static_cast<std::int64_t>(y.size()) - c->win) / c->hop + 1;
            const auto expected = ref.frames(y, frames, winOffset);

            const auto flat = mel.computeFlat(x, last);
            ASSERT_EQ(flat.melLength, frames);
            ASSERT_EQ(flat.numFrames, frames);
            ASSERT_EQ(flat.mel.size(), static_cast<std::size_t>(c->nMels * frames));
            const auto transposed = mel.computeFlatTransposed(x, last);
            ASSERT_EQ(transposed.melLength, frames);
            for (std::int64_t f = 0; f < frames; ++f)
                for (std::int64_t m = 0; m < c->nMels; ++m) {
                    // Mel-major stores all frames of a band together, frame-major all bands of a
                    // frame. Using frames as the stride is right only because padTo is 1 here;
                    // with padding slots the stride is numFrames.
                    ASSERT_NEAR(flat.mel[m * frames + f], expected[f][m], kMelTolerance)
                        << "frame " << f << " band " << m;
                    ASSERT_NEAR(transposed.mel[f * c->nMels + m], expected[f][m], kMelTolerance)
                        << "frame " << f << " band " << m;
                }

            // In pre-padded mode the caller's samples are taken as they are, so the reference adds
            // no zeros, though pre-emphasis and the carried sample still apply. Without an
            // expected count, the length follows from the input: (4037 - 512) / 160 + 1 = 23.
            const auto yPre = ref.padded(x, last, 0);
            const std::int64_t preFrames = (static_cast<std::int64_t>(x.size()) - c->nFFT) / c->hop + 1;
            const auto expectedPre = ref.frames(yPre, preFrames, winOffset);
            const auto pre = mel.computeFlatTransposed(x, last, MelPadding::prePadded, std::nullopt);
            ASSERT_EQ(pre.melLength, preFrames);
            for (std::int64_t f = 0; f < preFrames; ++f)
                for (std::int64_t m = 0; m < c->nMels; ++m)
                    ASSERT_NEAR(pre.mel[f * c->nMels + m], expectedPre[f][m], kMelTolerance)
                        << "frame " << f << " band " << m;

            // The simple path: no padding, no pre-emphasis, the window at each frame's start.
            MelConfig plain = *c;
            // mel itself keeps its pre-emphasis setting; only the reference turns it off. A match
            // therefore shows that compute ignores the setting. The copy is a local declared
            // before plainRef, which refers to it.
            plain.preemph = 0;
            const MelReference plainRef{plain, mode};
            const std::int64_t simpleFrames = (static_cast<std::int64_t>(x.size()) - c->win) / c->hop + 1;
            const auto expectedSimple = plainRef.frames(plainRef.padded(x, 0, 0), simpleFrames, 0);
            const auto simple = mel.compute(x);
            ASSERT_EQ(simple.melLength, simpleFrames);
            ASSERT_EQ(simple.mel.size(), 1u);
            ASSERT_EQ(simple.mel[0].size(), static_cast<std::size_t>(c->nMels));
            for (std::int64_t m = 0; m < c->nMels; ++m) {
                ASSERT_EQ(simple.mel[0][m].size(), static_cast<std::size_t>(simpleFrames));
                for (std::int64_t f = 0; f < simpleFrames; ++f)
                    ASSERT_NEAR(simple.mel[0][m][f], expectedSimple[f][m], kMelTolerance)
                        << "frame " << f << " band " << m;
            }
        }
    }
}

TEST(AudioMelSpectrogram, Structure) {
    struct Case {
        std::string name;
        std::function<AudioMelSpectrogram::FlatResult()> run;
        std::int64_t melLength, numFrames;
        std::int64_t bands;
    };
    // The case lambdas capture this signal and frameMajorPad by reference, so both must stay in
    // scope until the loop below has run them.
    const auto x16k = melTestSignal(16000, 16000);
    const auto frameMajorPad = [](MelConfig c, std::int64_t n, std::int64_t hop,
                                  std::optional<std::int64_t> expected) {
        // The config came in by value, so changing the hop leaves the shared constant alone.
        c.hop = hop;
        auto mel = makeMel(c, MelMode::additive);
        const auto x = melTestSignal(static_cast<std::size_t>(n), c.sampleRate);
        return mel.computeFlatTransposed(x, 0, MelPadding::prePadded, expected);
    };
    // Expected values per case are melLength, numFrames and bands. For 16000 samples, (16512 -
    // 400) / 160 + 1 = 101 frames, and padTo 8 rounds the slots up to 104. A padTo of zero or less
    // means no rounding. When no frame is computed, one slot is still stored, even with padTo 8.
    // Integer division truncates toward zero, so 255 samples give -1 / 2 + 1 = 1 frame at hop 2
    // but -1 / 1 + 1 = 0 at hop 1. A given expected count replaces the natural one, and zero or
    // negative counts yield no frames.
    const std::vector<Case> cases{
        {"16000 samples, mel-major", [&] { return makeMel(kStreaming, MelMode::additive).computeFlat(x16k); },
         101, 101, 128},
        {"16000 samples, frame-major",
         [&] { return makeMel(kStreaming, MelMode::additive).computeFlatTransposed(x16k); }, 101, 101, 128},
        {"pad-to 8, mel-major", [&] { return makeMel(kStreaming, MelMode::additive, 8).computeFlat(x16k); },
         101, 104, 128},
        {"pad-to 8, frame-major",
         [&] { return makeMel(kStreaming, MelMode::additive, 8).computeFlatTransposed(x16k); }, 101, 104,
         128},
        {"pad-to 0", [&] { return makeMel(kStreaming, MelMode::additive, 0).computeFlat(x16k); }, 101, 101,
         128},
        {"pad-to -3", [&] { return makeMel(kStreaming, MelMode::additive, -3).computeFlatTransposed(x16k); },
         101, 101, 128},
        {"empty, mel-major", [&] { return makeMel(kStreaming, MelMode::additive, 8).computeFlat({}); }, 0, 1,
         128},
        {"empty, frame-major", [&] { return makeMel(kLsEend, MelMode::clamped).computeFlatTransposed({}); },
         0, 1, 23},
        {"empty, frame-major with an expected count",
         [&] {
             return makeMel(kStreaming, MelMode::additive)
                 .computeFlatTransposed({}, 0, MelPadding::center, 5);
         },
         0, 1, 128},
        {"pre-padded N = nFFT", [&] { return frameMajorPad(kLsEend, 256, 80, std::nullopt); }, 1, 1, 23},
        {"pre-padded N = nFFT - 1, hop 2", [&] { return frameMajorPad(kLsEend, 255, 2, std::nullopt); }, 1, 1,
         23},
        {"pre-padded N = nFFT - 1, hop 1", [&] { return frameMajorPad(kLsEend, 255, 1, std::nullopt); }, 0, 1,
         23},
        {"pre-padded N = nFFT + hop", [&] { return frameMajorPad(kLsEend, 336, 80, std::nullopt); }, 2, 2,
         23},
        {"expected count 0", [&] { return frameMajorPad(kLsEend, 2000, 80, 0); }, 0, 1, 23},
        {"expected count -2", [&] { return frameMajorPad(kLsEend, 2000, 80, -2); }, 0, 1, 23},
        {"expected count above the natural one", [&] { return frameMajorPad(kLsEend, 400, 80, 40); }, 40, 40,
         23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.run();
        EXPECT_EQ(r.melLength, c.melLength);
        EXPECT_EQ(r.numFrames, c.numFrames);
        ASSERT_EQ(r.mel.size(), static_cast<std::size_t>(c.bands * c.numFrames));
        // The lone slot of an empty result holds plain zeros, not the log of the floor that a
        // silent frame would give.
        if (c.melLength == 0) {
            for (float v : r.mel) EXPECT_EQ(v, 0.0f);
        }
    }
}

TEST(AudioMelSpectrogram, PaddingSlotsHoldZeroAndFramesPastTheSignalTheLogOfTheFloor) {
    const auto x = melTestSignal(16000, 16000);
    auto padded = makeMel(kStreaming, MelMode::additive, 8);
    const auto melMajor = padded.computeFlat(x);
    const auto frameMajor = padded.computeFlatTransposed(x);
    for (std::int64_t m = 0; m < 128; ++m)
        for (std::int64_t f = 0; f < 104; ++f) {
            // Frames 0 to 100 are real and 101 to 103 are padding. The comparison works both ways:
            // slots must be exactly zero, and no real value may be, which holds for this signal
            // because none of its guarded energies is exactly 1.
            const bool slot = f >= 101;
            EXPECT_EQ(melMajor.mel[m * 104 + f] == 0.0f, slot) << m << " " << f;
            EXPECT_EQ(frameMajor.mel[f * 128 + m] == 0.0f, slot) << m << " " << f;
        }

    for (MelMode mode : {MelMode::additive, MelMode::clamped}) {
        auto mel = makeMel(kLsEend, mode);
        const auto input = melTestSignal(400, 8000);
        const auto r = mel.computeFlatTransposed(input, 0, MelPadding::prePadded, 40);
        // 400 samples make 2 natural frames; a frame starting inside the signal still has energy.
        const std::int64_t firstEmpty = (400 - (256 - 200) / 2 + 79) / 80;
        // firstEmpty is a division rounded up. Windows start at 80f + 28, so (372 + 79) / 80 = 5:
        // frame 4 starts at sample 348 and still sees 52 samples, while frame 5 starts at 428,
        // past the end.
        for (std::int64_t f = 0; f < 40; ++f)
            for (std::int64_t m = 0; m < 23; ++m) {
                const float v = r.mel[f * 23 + m];
                if (f >= firstEmpty) {
                    EXPECT_FLOAT_EQ(v, std::log(1e-10f)) << f << " " << m;
                } else {
                    // The margin of 1 in natural-log units asks for more than e times the floor,
                    // so rounding noise around the floor cannot pass as energy.
                    EXPECT_GT(v, std::log(1e-10f) + 1.0f) << f << " " << m;
                }
            }
    }
}

TEST(AudioMelSpectrogram, PreEmphasisCarriedAcrossChunksMatchesOneLongChunk) {
    // nFFT 16, window 8 centred (offset 4), hop 3: frame g of a chunk starts its window at the
    // chunk's sample 3g - 4. With a first chunk of 30 samples, frame g >= 1 of the second chunk is
    // frame 10 + g of the whole; frame 1 starts one sample early, where the window is 0, and puts
    // the second chunk's first sample, which the carried sample changes, at a weight of 0.19.
    const MelConfig c{"carry", 16000, 4, 16, 3, 8, 0.97f, 0x1p-24f, false};
    auto x = melTestSignal(30 + 40, 16000);
    // A large last sample makes the carry visible: the second chunk's first value shifts by 0.97 *
    // 0.5 = 0.485.
    x[29] = 0.5f;
    const std::vector<float> first(x.begin(), x.begin() + 30), second(x.begin() + 30, x.end());
    auto mel = makeMel(c, MelMode::additive);
    const auto whole = mel.computeFlat(x);
    const auto tail = mel.computeFlat(second, first.back());
    const auto uncarried = mel.computeFlat(second, 0.0f);
    // 70 samples give (86 - 8) / 3 + 1 = 27 frames and the last 40 give (56 - 8) / 3 + 1 = 17, so
    // the offset of 10 holds up to the end.
    ASSERT_EQ(whole.melLength, 10 + tail.melLength);
    // Frame 0 is left out because its window starts 4 samples before the chunk, where the chunk
    // has padding and the whole signal has real samples.
    for (std::int64_t g = 1; g < tail.melLength; ++g)
        for (std::int64_t m = 0; m < c.nMels; ++m)
            ASSERT_FLOAT_EQ(tail.mel[m * tail.numFrames + g], whole.mel[m * whole.numFrames + 10 + g])
                << g << " " << m;
    bool differs = false;
    // Frame 1 is the one to look at, since its window still covers the chunk's first sample with a
    // non-zero weight. One clearly different band is enough.
    for (std::int64_t m = 0; m < c.nMels; ++m)
        differs |= std::abs(uncarried.mel[m * uncarried.numFrames + 1] -
                            whole.mel[m * whole.numFrames + 11]) > 1e-3f;
    EXPECT_TRUE(differs) << "the carried sample must matter";
}

TEST(AudioMelSpectrogram, IntoReusedStorageEqualsComputeFlat) {
    // One workspace and one result serve a whole run of calls: a longer call before a shorter one
    // must leave nothing behind in the signal or the padding slots.
    struct Call {
        std::size_t offset, samples;
        float last;
    };
    const std::vector<Call> calls{{0, 2560, 0.0f}, {100, 16000, 0.4f}, {7, 2560, -0.2f},  {0, 0, 0.0f},
                                  {3, 1, 0.1f},    {50, 2561, 0.0f},   {1280, 2560, 0.0f}};
    struct Case {
        std::string name;
        // A reference to one of the namespace-level configs, which outlive the test.
        const MelConfig& config;
        MelMode mode;
        std::int64_t padTo;
    };
    const std::vector<Case> cases{{"streaming", kStreaming, MelMode::additive, 1},
                                  {"streaming, pad-to 8, clamped", kStreaming, MelMode::clamped, 8},
                                  {"no pre-emphasis, pad-to 4", kLsEend, MelMode::clamped, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signal = melTestSignal(20000, c.config.sampleRate);
        auto mel = makeMel(c.config, c.mode, c.padTo);
        AudioMelSpectrogram::FlatWorkspace workspace;
        AudioMelSpectrogram::FlatResult result;
        for (const Call& call : calls) {
            SCOPED_TRACE(std::to_string(call.samples) + " samples from " + std::to_string(call.offset));
            const auto x = std::span<const float>(signal).subspan(call.offset, call.samples);
            // A fresh extractor computes the expected values, so nothing left over in the reused
            // mel, workspace or result can affect them. The comparison is exact, not within a
            // tolerance.
            const auto expected = makeMel(c.config, c.mode, c.padTo).computeFlat(x, call.last);
            mel.computeFlatInto(x, call.last, workspace, result);
            EXPECT_EQ(result.melLength, expected.melLength);
            EXPECT_EQ(result.numFrames, expected.numFrames);
            ASSERT_EQ(result.mel, expected.mel);
        }
        // The same length again keeps the storage.
        const float* melData = result.mel.data();
        const float* signalData = workspace.signal.data();
        // This has to be a copy, because the next call writes into result.mel. That call repeats
        // the last entry of calls, so neither the values nor the buffer addresses should change.
        const auto expected = result.mel;
        mel.computeFlatInto(std::span<const float>(signal).subspan(1280, 2560), 0.0f, workspace, result);
        EXPECT_EQ(result.mel.data(), melData);
        EXPECT_EQ(workspace.signal.data(), signalData);
        EXPECT_EQ(result.mel, expected);
    }

    // A frame count too large to lay out throws before the result is touched.
    auto huge = makeMel(kStreaming, MelMode::additive, std::numeric_limits<std::int64_t>::max());
    AudioMelSpectrogram::FlatWorkspace workspace;
    // Arbitrary marker contents, so that any write before the throw would show in the checks
    // below.
    AudioMelSpectrogram::FlatResult result{{1.0f, 2.0f}, 7, 9};
    EXPECT_THROW(huge.computeFlatInto(melTestSignal(2560, 16000), 0.0f, workspace, result),
                 std::length_error);
    EXPECT_EQ(result.mel, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(result.melLength, 7);
    EXPECT_EQ(result.numFrames, 9);
}

TEST(AudioMelSpectrogram, FrameMajorIsExactlyTheMelMajorTransposed) {
    // The two layouts frame the signal by separate routes; at the edges of the input, the padding
    // and the carried sample they must give the same floats.
    struct Case {
        const MelConfig& config;
        std::size_t samples;
        float last;
    };
    // Lengths 1, 7 and 150 are shorter than the window, so those frames consist partly of padding.
    // 16001 is one sample past a multiple of the hop.
    const std::vector<Case> cases{{kStreaming, 2560, 0.0f}, {kStreaming, 16001, 0.4f}, {kStreaming, 1, -0.3f},
                                  {kStreaming, 150, 0.2f},  {kLsEend, 4000, 0.5f},     {kLsEend, 7, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.name + " " + std::to_string(c.samples));
        auto mel = makeMel(c.config, MelMode::additive);
        const auto x = melTestSignal(c.samples, c.config.sampleRate);
        const auto melMajor = mel.computeFlat(x, c.last);
        const auto frameMajor = mel.computeFlatTransposed(x, c.last);
        ASSERT_EQ(frameMajor.melLength, melMajor.melLength);
        ASSERT_EQ(frameMajor.numFrames, melMajor.numFrames);
        const auto frames = static_cast<std::size_t>(melMajor.numFrames);
        const auto bands = static_cast<std::size_t>(c.config.nMels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t m = 0; m < bands; ++m)
                ASSERT_EQ(frameMajor.mel[f * bands + m], melMajor.mel[m * frames + f]) << f << " " << m;
    }
}

TEST(AudioMelSpectrogram, SimplePathFrameCounts) {
    // Window 400, hop 160: window - hop = 240.
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // The natural count is (n - 400) / 160 + 1 with truncating division: 399 and 241 give 0 + 1 =
    // 1, and 240 gives -1 + 1 = 0. For 0 samples the formula yields -1, which must be reported as
    // 0.
    for (const Case& c : {Case{399, 1}, Case{241, 1}, Case{240, 0}, Case{0, 0}, Case{400, 1}, Case{560, 2}}) {
        SCOPED_TRACE(c.samples);
        const auto r = makeMel(kStreaming, MelMode::additive).compute(melTestSignal(c.samples, 16000));
        EXPECT_EQ(r.melLength, c.frames);
        if (c.frames == 0) {
            EXPECT_TRUE(r.mel.empty());
        } else {
            ASSERT_EQ(r.mel.size(), 1u);
            ASSERT_EQ(r.mel[0].size(), 128u);
            EXPECT_EQ(r.mel[0][0].size(), static_cast<std::size_t>(c.frames));
        }
    }
}

TEST(AudioMelSpectrogram, WithoutATransformEveryBandHoldsTheLogOfTheGuard) {
    for (MelMode mode : {MelMode::additive, MelMode::clamped}) {
        // An nFFT of 400 is not a power of two. The constructor accepts it, and the output keeps
        // its normal frame counts with each value equal to the log of the floor, as if all
        // energies were zero. Both modes give the same number for zero energy, so one expected
        // value serves them.
        AudioMelSpectrogram mel(16000, 64, 400, 160, 400, 0.97f, 1, 1e-6f, mode, false);
        const auto x = melTestSignal(4000, 16000);
        const float expected = std::log(1e-6f);
        for (const auto& r : {mel.computeFlat(x), mel.computeFlatTransposed(x)}) {
            // Guards against a vacuous pass: with no frames, the value checks would not test
            // anything of interest.
            ASSERT_GT(r.melLength, 1);
            for (float v : r.mel) EXPECT_FLOAT_EQ(v, expected);
        }
        const auto simple = mel.compute(x);
        ASSERT_GT(simple.melLength, 1);
        for (const auto& band : simple.mel[0])
            for (float v : band) EXPECT_FLOAT_EQ(v, expected);
    }
}

TEST(AudioMelSpectrogram, WindowsFilterbankAndGuard) {
    const auto periodic =
        AudioMelSpectrogram(16000, 128, 512, 160, 400, 0, 1, 1e-10f, MelMode::clamped, true);
    const auto& p = periodic.getHannWindow();
    ASSERT_EQ(p.size(), 400u);
    EXPECT_EQ(p[0], 0.0f);
    // With 400 samples the periodic peak falls exactly on index 200.
    EXPECT_FLOAT_EQ(p[200], 1.0f);
    EXPECT_NEAR(p[399], p[1], 1e-6); // periodic: w[n] = w[N - n]

    const AudioMelSpectrogram symmetric; // the defaults: a symmetric window of 400
    const auto& s = symmetric.getHannWindow();
    ASSERT_EQ(s.size(), 400u);
    EXPECT_EQ(s[0], 0.0f);
    for (std::size_t n = 0; n < 400; ++n) ASSERT_NEAR(s[n], s[399 - n], 1e-6) << n;
    // The symmetric peak lies between indices 199 and 200, so neither reaches 1; both are about
    // 0.99998.
    EXPECT_GT(s[199], 0.9999f);

    // A one-sample symmetric window is its peak rather than 0 / 0.
    const AudioMelSpectrogram one(16000, 8, 16, 4, 1, 0, 1, 1e-10f, MelMode::clamped, false);
    EXPECT_EQ(one.getHannWindow(), std::vector<float>{1.0f});

    // The defaults' filterbank: 128 bands over 257 bins, area-normalised triangles.
    const auto& fb = symmetric.getFilterbank();
    EXPECT_EQ(symmetric.nFFT(), 512);
    ASSERT_EQ(fb.size(), 128u);
    // Only the rate, band count and nFFT affect the filterbank, so this config matches the
    // defaults whatever the mode.
    const MelReference ref{kStreaming, MelMode::additive};
    const auto expected = ref.filterbank();
    for (std::size_t m = 0; m < fb.size(); ++m) {
        ASSERT_EQ(fb[m].size(), 257u);
        for (std::size_t k = 0; k < 257; ++k) ASSERT_NEAR(fb[m][k], expected[m][k], 1e-6) << m << " " << k;
    }
    // Bin 0 is at 0 Hz, the lower edge of band 0, where the triangle's weight is exactly zero.
    EXPECT_EQ(fb[0][0], 0.0f);
    EXPECT_TRUE(AudioMelSpectrogram(16000, 0, 512, 160, 400).getFilterbank().empty());

    const float floor = 1e-10f;
    EXPECT_EQ(AudioMelSpectrogram::guardedLog(floor, floor, MelMode::clamped), std::log(floor));
    EXPECT_EQ(AudioMelSpectrogram::guardedLog(floor, floor, MelMode::additive), std::log(2 * floor));
    EXPECT_EQ(AudioMelSpectrogram::guardedLog(0, floor, MelMode::clamped), std::log(floor));
    EXPECT_EQ(AudioMelSpectrogram::guardedLog(3, floor, MelMode::clamped), std::log(3.0f));
}

TEST(AudioMelSpectrogram, BadSettingsThrowAClearError) {
    struct Case {
        std::string name;
        std::int64_t sampleRate, nMels, nFFT, hop, win;
        std::string mentions;
    };
    // Each case breaks a setting, and the message must name it. The nFFT 0 case also has a window
    // of 0, yet the error still has to mention the FFT size.
    const std::vector<Case> cases{
        {"sample rate 0", 0, 128, 512, 160, 400, "sample rate"},
        {"negative sample rate", -16000, 128, 512, 160, 400, "sample rate"},
        {"nFFT 0", 16000, 128, 0, 160, 0, "FFT size"},
        {"hop 0", 16000, 128, 512, 0, 400, "hop length"},
        {"negative hop", 16000, 128, 512, -160, 400, "hop length"},
        {"window 0", 16000, 128, 512, 160, 0, "window length"},
        {"window longer than nFFT", 16000, 128, 512, 160, 513, "window length"},
        {"negative bands", 16000, -1, 512, 160, 400, "mel bands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioMelSpectrogram mel(c.sampleRate, c.nMels, c.nFFT, c.hop, c.win, 0.97f, 1, 1e-10f,
                                    MelMode::clamped, false);
            ADD_FAILURE() << "no error";
        } catch (const AudioMelSpectrogramError& e) {
            EXPECT_EQ(e.kind(), murmelix::AudioMelSpectrogramErrorKind::invalidSettings);
            EXPECT_NE(e.description().find("Invalid mel spectrogram settings"), std::string::npos)
                << e.what();
            EXPECT_NE(e.description().find(c.mentions), std::string::npos) << e.what();
        }
    }
    // The edges that are fine.
    EXPECT_NO_THROW(AudioMelSpectrogram(1, 0, 1, 1, 1, 0, 1, 1e-10f, MelMode::clamped, true));
    EXPECT_NO_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 512, 0.97f, 1, 1e-10f, MelMode::clamped, true));
}
