// The Supertonic-3 starting latent (frame counts, fill order, noise, mask) and the tensor helpers
// that move flat lists into and out of multi-arrays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/Supertonic3Error.hpp"
#include "Murmelix/Supertonic3LatentSampler.hpp"
#include "Murmelix/Supertonic3MultiArray.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/MultiArray.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

namespace Sampler = Supertonic3LatentSampler;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::thrown;

// The voice's configuration: a frame is 512 × 6 = 3072 samples of 24 × 6 = 144 channels.
constexpr std::int64_t voiceRate = 44100;
constexpr std::int64_t voiceBaseChunk = 512;
constexpr std::int64_t voiceCompress = 6;
constexpr std::int64_t voiceLatentDim = 24;

// A source that counts its draws and returns them from `next` (0.5 when none is given).
struct CountedDraws {
    // Doubles as the index of the next draw, so after a call it holds the number of draws made.
    // The tests compare it with the number the sampler should need.
    std::int64_t draws = 0;
    std::function<float(std::int64_t)> next;
    // The returned function captures this object's address, not a copy, so the object must stay in
    // place and outlive the source. Here it is a local declared before the call that draws from
    // it.
    Sampler::RandomSource source() {
        return [this] {
            const std::int64_t index = draws++;
            // An unset std::function converts to false, which selects the constant 0.5.
            return next ? next(index) : 0.5f;
        };
    }
};

// Fixes everything but the durations and the source, so a test that uses it gets 144 channels and
// frames of 3072 samples.
Sampler::NoisyLatent voiceLatent(const std::vector<float>& durations, const Sampler::RandomSource& rng) {
    return Sampler::sampleNoisyLatent(durations, voiceRate, voiceBaseChunk, voiceCompress, voiceLatentDim,
                                      rng);
}

// The expected noise for one pair of draws, in float arithmetic like the values it is compared
// with. It has no floor on u1, so it must be given first draws above 0.0001, below which the
// sampler clamps.
float boxMuller(float u1, float u2) { return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831850f * u2); }

// Runs batches through the sampler with a constant source, so that shape, draw count, mask and
// cleared tail can each be worked out from the durations alone.
TEST(Supertonic3SamplerTest, FramesDrawsAndMaskFollowTheDurations) {
    struct Row {
        std::string name;
        std::vector<float> durations;
        std::int64_t sampleRate;
        std::int64_t chunk; // base chunk size with compress and latent dim 1; 0: the voice's configuration
        Sampler::Dims dims;
        // Frames of each item before padding. The longest of them is the length that all items of
        // the batch share.
        std::vector<std::int64_t> itemFrames;
    };
    // One second is 44100 samples, and 44100 / 3072 = 14.36 rounds up to 15 frames; half a second
    // is 22050 samples, 7.18 chunks, so 8 frames. 0.7f lies just below 0.7, so an exact product
    // with 10 would truncate to 6, but the float product rounds to 7. 1.001 × 3072 truncates to
    // 3075 samples, which spill into a second chunk.
    const Row rows[] = {
        {"no durations", {}, voiceRate, 0, {0, 144, 0}, {}},
        {"a silent item", {0.0f}, voiceRate, 0, {1, 144, 0}, {0}},
        {"one second", {1.0f}, voiceRate, 0, {1, 144, 15}, {15}},
        {"a second and a half", {1.0f, 0.5f}, voiceRate, 0, {2, 144, 15}, {15, 8}},
        {"a negative duration counts as nothing", {-1.0f, 1.0f}, voiceRate, 0, {2, 144, 15}, {0, 15}},
        // Small chunks of one sample: the frame count is the truncated product itself.
        {"products truncate toward zero", {0.35f, 0.29999f}, 10, 1, {2, 1, 3}, {3, 2}},
        {"products are float products", {0.7f}, 10, 1, {1, 1, 7}, {7}},
        {"partial chunks round up", {1.0f, 1.001f}, 3072, 3072, {2, 1, 2}, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountedDraws draws;
        // Rows with their own chunk pass a compress factor and latent dimension of 1, so they have
        // one channel and the frame count shows the rounding directly.
        const Sampler::NoisyLatent latent =
            row.chunk == 0
                ? voiceLatent(row.durations, draws.source())
                : Sampler::sampleNoisyLatent(row.durations, row.sampleRate, row.chunk, 1, 1, draws.source());
        EXPECT_EQ(latent.dims, row.dims);
        const std::int64_t elements = row.dims.bsz * row.dims.channels * row.dims.length;
        // A fatal check, because the loops below index the noise by the expected dimensions.
        ASSERT_EQ(static_cast<std::int64_t>(latent.noisyLatent.size()), elements);
        // Two draws per element, cleared ones included: the batch of 15 and 8 frames has 2 × 144 ×
        // 15 = 4320 elements and takes 8640 draws. A batch of length 0 takes none.
        EXPECT_EQ(draws.draws, 2 * elements);
        std::vector<float> expectedMask;
        // The mask has one row per item, not one per channel. For 15 and 8 frames it is 30 values:
        // 15 ones, then 8 ones and 7 zeros.
        for (std::int64_t frames : row.itemFrames)
            for (std::int64_t frame = 0; frame < row.dims.length; ++frame)
                expectedMask.push_back(frame < frames ? 1.0f : 0.0f);
        EXPECT_EQ(latent.latentMask, expectedMask);
        // Inside an item the constant source gives noise, past its end every channel is 0.
        for (std::int64_t item = 0; item < row.dims.bsz; ++item)
            for (std::int64_t channel = 0; channel < row.dims.channels; ++channel)
                for (std::int64_t frame = 0; frame < row.dims.length; ++frame) {
                    // The noise is flat with the frame running fastest, then the channel, then the
                    // item.
                    const float value = latent.noisyLatent[static_cast<std::size_t>(
                        (item * row.dims.channels + channel) * row.dims.length + frame)];
                    const bool inside = frame < row.itemFrames[static_cast<std::size_t>(item)];
                    // With both draws at 0.5 the noise is 1.17741 × cos π, about −1.17741, so a
                    // cleared element cannot be mistaken for noise.
                    ASSERT_FLOAT_EQ(value, inside ? boxMuller(0.5f, 0.5f) : 0.0f)
                        << "item " << item << " channel " << channel << " frame " << frame;
                }
    }
}

TEST(Supertonic3SamplerTest, ElementsComeFromTheirOwnDrawsInIndexOrder) {
    // Two items of two channels, the first two frames short of the second's four: element k is made
    // of draws 2k (u1) and 2k + 1 (u2), also where the first item's frames are cleared afterwards.
    CountedDraws draws;
    // Over the 16 elements u1 runs from 0.025 to 0.4, well above the clamp, and u2 from 0.0125 to
    // 0.2. Both factors of the transform fall as k grows, so no two elements share a value and a
    // changed fill order would show.
    draws.next = [](std::int64_t index) {
        const auto k = static_cast<float>(index / 2);
        return index % 2 == 0 ? (k + 1.0f) / 40.0f : (k + 1.0f) / 80.0f;
    };
    // At a rate of 4 with chunks of one sample, 0.5 gives 2 frames and 1.0 gives 4; the latent
    // dimension of 2 gives the two channels.
    const Sampler::NoisyLatent latent =
        Sampler::sampleNoisyLatent(std::vector<float>{0.5f, 1.0f}, 4, 1, 1, 2, draws.source());
    ASSERT_EQ(latent.dims, (Sampler::Dims{2, 2, 4}));
    EXPECT_EQ(draws.draws, 32);
    for (std::int64_t k = 0; k < 16; ++k) {
        // Elements 0 to 7 belong to the first item, four frames per channel, so its frames 2 and 3
        // are elements 2, 3, 6 and 7. They still use up their draws: element 8 starts at draw 16.
        // Skipping them would shift the noise of the second item.
        const bool cleared = k < 8 && k % 4 >= 2;
        const auto kf = static_cast<float>(k);
        const float expected = cleared ? 0.0f : boxMuller((kf + 1.0f) / 40.0f, (kf + 1.0f) / 80.0f);
        EXPECT_FLOAT_EQ(latent.noisyLatent[static_cast<std::size_t>(k)], expected) << "element " << k;
    }
}

// Feeds the same pair of draws to all elements, so one element is enough to check the transform at
// its edges: the floor under the first draw and the exact constant used for the turn.
TEST(Supertonic3SamplerTest, TransformClampsTheFirstDrawAndUsesTheTruncatedTwoPi) {
    struct Row {
        std::string name;
        float u1;
        float u2;
        float expected;
        // Set per row because the quarter turn expects about 8.9e-8, which the wider tolerances
        // would not tell from zero or from a negative result.
        float tolerance;
    };
    // Without the clamp a first draw of 0.00005 would give about 4.45, so the second row fails if
    // only an exact zero is replaced.
    const Row rows[] = {
        // sqrt(−2 ln 0.0001) × cos 0: a first draw of 0 would give infinity.
        {"a zero first draw", 0.0f, 0.0f, 4.29193f, 1e-4f},
        {"a first draw below the floor", 0.00005f, 0.0f, 4.29193f, 1e-4f},
        {"a first draw above the floor", 0.5f, 0.0f, 1.17741f, 1e-5f},
        // A quarter turn of 6.2831850 stops short of π/2, so its cosine is positive (7.55e-8); the
        // float nearest 2π would overshoot and give −4.37e-8.
        {"a quarter turn", 0.5f, 0.25f, 1.17741f * 7.549789e-8f, 1e-10f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountedDraws draws;
        // Even indices are first draws and odd ones second draws, which relies on the sampler
        // taking u1 before u2.
        draws.next = [&row](std::int64_t index) { return index % 2 == 0 ? row.u1 : row.u2; };
        const Sampler::NoisyLatent latent = voiceLatent({1.0f}, draws.source());
        // 144 channels × 15 frames. With a single item no frame is padding, so the last element is
        // noise as well and must equal the first.
        ASSERT_EQ(latent.noisyLatent.size(), 2160u);
        EXPECT_NEAR(latent.noisyLatent.front(), row.expected, row.tolerance);
        EXPECT_EQ(latent.noisyLatent.back(), latent.noisyLatent.front());
    }
}

TEST(Supertonic3SamplerTest, SeededSourceGivesStandardNormalNoiseReproducibly) {
    // 100 channels × 1,000 frames.
    const auto sample = [](std::uint32_t seed) {
        // One second at a rate of 1000 with one-sample chunks gives 1000 frames, and the latent
        // dimension of 100 gives the channels.
        return Sampler::sampleNoisyLatent(std::vector<float>{1.0f}, 1000, 1, 1, 100,
                                          Sampler::seededRandomSource(seed))
            .noisyLatent;
    };
    const std::vector<float> latent = sample(7);
    ASSERT_EQ(latent.size(), 100000u);
    double sum = 0;
    double squares = 0;
    for (float v : latent) {
        sum += v;
        // Widened before multiplying, so the square is not rounded to float and the sums stay
        // accurate over 100,000 terms.
        squares += static_cast<double>(v) * v;
    }
    const double mean = sum / static_cast<double>(latent.size());
    // The mean of the squares less the square of the mean.
    const double variance = squares / static_cast<double>(latent.size()) - mean * mean;
    // For 100,000 independent normal values the standard error is about 0.0032 for the mean and
    // 0.0045 for the variance, so both limits lie more than four standard errors out. The seed is
    // fixed, so the outcome does not vary from run to run.
    EXPECT_NEAR(mean, 0.0, 0.015);
    EXPECT_NEAR(variance, 1.0, 0.025);

    const std::vector<float> again = sample(7);
    ASSERT_EQ(again.size(), latent.size());
    // Compares bits rather than values, which is stricter than ==: 0.0 and −0.0 would count as
    // different.
    EXPECT_EQ(std::memcmp(again.data(), latent.data(), latent.size() * sizeof(float)), 0);
    EXPECT_NE(sample(8), latent);
}

TEST(Supertonic3SamplerTest, SeededSourceIsTheTopBitsOfTheMersenneTwister) {
    // What the header promises, so a latent can be reproduced outside the program.
    const Sampler::RandomSource source = Sampler::seededRandomSource(12345);
    std::mt19937 engine(12345);
    // The engine renews its state after 624 outputs, so 1000 draws go past one renewal.
    for (int i = 0; i < 1000; ++i) {
        // The shift leaves 24 bits, which a float holds exactly, and dividing by 2^24 is exact
        // too. The result therefore goes from 0 to 16777215 / 16777216 and does not reach 1, and
        // the two sides can be compared with ==.
        const float expected = static_cast<float>(engine() >> 8) / 16777216.0f;
        ASSERT_EQ(source(), expected) << "draw " << i;
    }
}

TEST(Supertonic3SamplerTest, SystemSourceDrawsUniformMultiplesOfTwoToTheMinus24) {
    // More draws than one block of fetched bits.
    const Sampler::RandomSource source = Sampler::systemRandomSource();
    constexpr int count = 5000;
    double sum = 0;
    std::vector<float> values;
    for (int i = 0; i < count; ++i) {
        const float v = source();
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        // Multiplying by 2^24 only changes the exponent, so the product is a whole number exactly
        // when the draw is a multiple of 2^-24.
        const float scaled = v * 16777216.0f;
        ASSERT_EQ(scaled, std::floor(scaled)) << v;
        sum += v;
        values.push_back(v);
    }
    // The mean of 5000 uniform draws has a standard error of about 0.004, so a sound source stays
    // within 0.03 practically without exception.
    EXPECT_NEAR(sum / count, 0.5, 0.03);
    std::sort(values.begin(), values.end());
    // std::unique drops adjacent repeats, hence the sort. Among 2^24 possible values 5000 draws
    // should hold about one repeat; up to nine are accepted, while a block of bits handed out
    // twice would give far more.
    EXPECT_GT(std::unique(values.begin(), values.end()) - values.begin(), count - 10);

    // The default source of the sampler: two calls give different noise.
    const auto first = voiceLatent({0.1f}, Sampler::systemRandomSource()).noisyLatent;
    // 0.1 s is 4410 samples, or 1.44 chunks, so 2 frames.
    ASSERT_EQ(first.size(), 144u * 2);
    EXPECT_NE(Sampler::sampleNoisyLatent(std::vector<float>{0.1f}, voiceRate, voiceBaseChunk, voiceCompress,
                                         voiceLatentDim)
                  .noisyLatent,
              first);
}

// Checks that bad sizes are reported as a shape error of the "latent" stage, with the offending
// numbers in its text, while the source is still untouched.
TEST(Supertonic3SamplerTest, InputsOutsideTheBoundsFailBeforeAnyDraw) {
    struct Row {
        std::string name;
        std::vector<float> durations;
        std::int64_t baseChunk;
        std::int64_t compress;
        std::int64_t latentDim;
        std::string got;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A finite negative duration counts as nothing, but minus infinity is refused. 1e15 × 44100 is
    // about 4.4e19, above the 64-bit limit of about 9.2e18. The 21,533,203 frames depend on float
    // rounding: 1.5e6 × 44100 becomes 66149998592, whose 21533202.67 chunks round up, where the
    // exact product would give one frame more. In the last row the latent dimension of 0 leaves no
    // noise at all, so it is the mask's 3 × 44099998580736 values that break the limit.
    const Row rows[] = {
        {"not a number", {1.0f, nan}, 512, 6, 24, "nan × 44100 for item 1"},
        {"infinite", {inf}, 512, 6, 24, "inf × 44100 for item 0"},
        {"minus infinity", {-inf}, 512, 6, 24, "-inf × 44100 for item 0"},
        {"beyond 64 bits", {1e15f}, 512, 6, 24, "1000000000000000 × 44100 for item 0"},
        {"a zero chunk", {1.0f}, 0, 6, 24, "0 × 6"},
        {"a negative chunk", {1.0f}, -512, 6, 24, "-512 × 6"},
        {"negative channels", {1.0f}, 512, 6, -24, "-24 × 6"},
        // 21,533,203 frames of 144 channels.
        {"more than 2^31 elements", {1.5e6f}, 512, 6, 24, "1 × 144 × 21533203"},
        {"a mask of more than 2^31 elements", std::vector<float>(3, 1e9f), 1, 1, 0, "3 × 0 × 44099998580736"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountedDraws draws;
        const auto error = thrown<Supertonic3Error>([&] {
            Sampler::sampleNoisyLatent(row.durations, voiceRate, row.baseChunk, row.compress, row.latentDim,
                                       draws.source());
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Supertonic3ErrorKind::invalidTensorShape);
        EXPECT_EQ(error->stage(), "latent");
        EXPECT_EQ(error->got(), row.got);
        EXPECT_EQ(draws.draws, 0);
    }
    // A zero chunk does not matter while nothing is to be sampled.
    CountedDraws draws;
    // A duration of 0 gives 0 frames without dividing by the chunk, while the channel count is
    // still 24 × 6.
    EXPECT_EQ(Sampler::sampleNoisyLatent(std::vector<float>{0.0f}, voiceRate, 0, 6, 24, draws.source()).dims,
              (Sampler::Dims{1, 144, 0}));
}

TEST(Supertonic3SamplerTest, MaskRowsStartWithTheirLengthInOnes) {
    struct Row {
        std::vector<std::int64_t> lengths;
        std::int64_t maxLen;
        std::vector<float> expected;
    };
    // Lengths are clamped to the row: 5 in a row of 3 gives three ones, 200 in a row of 4 gives
    // four, and −2 gives none. A row length of zero or less yields an empty list whatever the
    // lengths are.
    const Row rows[] = {
        {{2, 5}, 3, {1, 1, 0, 1, 1, 1}},
        {{0, 3, 200}, 4, {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}},
        {{-2, 1}, 2, {0, 0, 1, 0}},
        {{4, 4}, 0, {}},
        {{1}, -3, {}},
        {{}, 5, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(Sampler::mask(row.lengths, row.maxLen), row.expected);
}

TEST(Supertonic3SamplerTest, BuildersRefuseValuesThatDoNotFillTheShape) {
    struct Row {
        std::string name;
        // Chooses the builder: makeInt32 when true, makeFloat32 when false.
        bool integers;
        std::size_t count;
        std::vector<std::int64_t> shape;
        std::string stage;
        std::string expected;
    };
    const std::int64_t big = std::int64_t{1} << 32;
    // −2 × −3 is 6 and six values are given, so comparing the count with the product would let
    // that shape through; the sign has to be checked by itself. 2^32 × 2^32 is 2^64, which would
    // wrap to 0 in 64 bits.
    const Row rows[] = {
        {"too few floats", false, 5, {1, 2, 3}, "makeFloat32", "6 (shape [1, 2, 3])"},
        {"too many integers", true, 7, {1, 2, 3}, "makeInt32", "6 (shape [1, 2, 3])"},
        {"values for an empty dimension", false, 1, {2, 0}, "makeFloat32", "0 (shape [2, 0])"},
        {"a negative dimension", true, 6, {-2, -3}, "makeInt32", "non-negative dimensions (shape [-2, -3])"},
        {"a product beyond 64 bits",
         false,
         6,
         {big, big},
         "makeFloat32",
         "a product within 64 bits (shape [4294967296, 4294967296])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = thrown<Supertonic3Error>([&] {
            if (row.integers)
                Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>(row.count, 1), row.shape);
            else
                Supertonic3MultiArray::makeFloat32(std::vector<float>(row.count, 1.0f), row.shape);
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Supertonic3ErrorKind::invalidTensorShape);
        EXPECT_EQ(error->stage(), row.stage);
        EXPECT_EQ(error->expected(), row.expected);
        EXPECT_EQ(error->got(), std::to_string(row.count));
    }
    // Pins the full sentence built from stage, expected and got, which the rows above check one at
    // a time.
    EXPECT_EQ(
        Supertonic3Error::invalidTensorShape("makeFloat32", "6 (shape [1, 2, 3])", "5").errorDescription(),
        "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5");
}

TEST(Supertonic3SamplerTest, BuildersHoldTheValuesInRowMajorOrder) {
    const std::vector<float> floats = {1.5f, -2.0f, 3.25f, 4.0f, 5.0f, -6.5f};
    const auto matrix = Supertonic3MultiArray::makeFloat32(floats, std::vector<std::int64_t>{2, 3});
    ASSERT_EQ(matrix->dataType(), MultiArrayDataType::float32);
    EXPECT_EQ(matrix->shape(), (std::vector<std::int64_t>{2, 3}));
    // Row 1, column 0 is element 1 × 3 + 0 = 3 of the list.
    EXPECT_EQ(matrix->value({1, 0}), 4.0);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*matrix), floats);

    // The largest 32-bit integer is exact in a double, but a float would round it to 2147483648,
    // so this value shows that reading does not pass through float.
    const std::vector<std::int32_t> ids = {7, -1, 2147483647};
    const auto row = Supertonic3MultiArray::makeInt32(ids, std::vector<std::int64_t>{1, 3});
    ASSERT_EQ(row->dataType(), MultiArrayDataType::int32);
    EXPECT_EQ(row->value({0, 2}), 2147483647.0);
    EXPECT_EQ(row->value({0, 1}), -1.0);

    // One value and no dimensions: a scalar, held as one element.
    const auto scalar = Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>{42}, {});
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(scalar->value(std::int64_t{0}), 42.0);

    // One zero dimension makes the product 0, which matches the empty list of values.
    const auto empty = Supertonic3MultiArray::makeFloat32({}, std::vector<std::int64_t>{1, 0, 3});
    EXPECT_EQ(empty->count(), 0);
    EXPECT_TRUE(Supertonic3MultiArray::extractFloats(*empty).empty());
}

TEST(Supertonic3SamplerTest, ExtractFloatsReadsEveryTypeInIndexOrder) {
    struct Row {
        std::string name;
        std::shared_ptr<MultiArray> array;
        std::vector<float> expected;
    };
    // Storage that outlives the views below.
    std::vector<float> floatStore = {1, 2, 3, 4, 5, 6};
    std::vector<std::int32_t> intStore = {10, 20, 30, 40, 50, 60, 70, 80};
    std::vector<double> doubleStore = {1.0 / 3.0, 0.1, 2.5};
    // The 0xFFFF entries are NaN as half floats and sit in the gaps of the strided view. NaN
    // equals nothing, so reading a gap would fail the comparison.
    std::vector<std::uint16_t> halfStore = {platform::dsp::floatToHalf(0.5f), 0xFFFF,
                                            platform::dsp::floatToHalf(-2.0f), 0xFFFF};
    // Builds an array that owns its storage and fills it by flat index; the doubles are converted
    // to the element type when set.
    const auto dense = [](MultiArrayDataType type, std::vector<std::int64_t> shape,
                          std::vector<double> values) {
        auto array = MultiArray::make(std::move(shape), type);
        for (std::size_t i = 0; i < values.size(); ++i)
            array->setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    };
    // Strides count elements, not bytes. With a negative stride the pointer given to wrap is still
    // the start of the storage and index 0 lies at the far end: in the padded case (0, 0) is at
    // offset 4, giving 50, and (1, 0) at offset 0, giving 10. In the cube with strides 1, 2, 4,
    // index (0, 0, 1) is at offset 4 and (0, 1, 0) at offset 2, hence 10, 50, 30.
    const Row rows[] = {
        {"int32", dense(MultiArrayDataType::int32, {2}, {3, -1}), {3.0f, -1.0f}},
        {"float16", dense(MultiArrayDataType::float16, {1}, {0.5}), {0.5f}},
        {"float64 rounds to nearest", dense(MultiArrayDataType::float64, {1}, {1.0 / 3.0}), {1.0f / 3.0f}},
        {"float32", dense(MultiArrayDataType::float32, {3}, {0.25, -8, 1e30}), {0.25f, -8.0f, 1e30f}},
        // The 2 × 3 storage seen as its 3 × 2 transpose.
        {"transposed float32",
         MultiArray::wrap(floatStore.data(), {3, 2}, MultiArrayDataType::float32, {1, 3}),
         {1, 4, 2, 5, 3, 6}},
        // Rows of two values padded to four, the rows reversed.
        {"padded reversed int32",
         MultiArray::wrap(intStore.data(), {2, 2}, MultiArrayDataType::int32, {-4, 1}),
         {50, 60, 10, 20}},
        {"strided float16",
         MultiArray::wrap(halfStore.data(), {2}, MultiArrayDataType::float16, {2}),
         {0.5f, -2.0f}},
        {"reversed float64",
         MultiArray::wrap(doubleStore.data(), {3}, MultiArrayDataType::float64, {-1}),
         {2.5f, 0.1f, 1.0f / 3.0f}},
        {"a transposed cube",
         MultiArray::wrap(intStore.data(), {2, 2, 2}, MultiArrayDataType::int32, {1, 2, 4}),
         {10, 50, 30, 70, 20, 60, 40, 80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Supertonic3MultiArray::extractFloats(*row.array), row.expected);
    }
}

} // namespace
} // namespace murmelix
