/*
 * Checks the conversions between 32-bit floats and 16-bit halves, first one value at a time and
 * then over whole spans. A half has its sign in 0x8000, five exponent bits in 0x7C00 and ten
 * fraction bits in 0x03FF, and the masks in the tests follow that layout. Tables pin the rounding
 * at ties, overflow and subnormals, and a loop over the 65536 bit patterns checks that widening
 * and narrowing undo each other. The tests share no state.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/dsp/Half.hpp"

namespace platform::dsp {
namespace {

struct ToHalfCase {
    const char* what;
    float value;
    std::uint16_t bits;
};

// Near 1.0 halves lie 2^-10 apart, so 1 + 2^-11 is midway between 0x3C00 and 0x3C01 and takes the
// even 0x3C00, while 1 + 3 * 2^-11 is midway between 0x3C01 and 0x3C02 and takes 0x3C02. At the
// top the step is 32: 65520 is midway between 65504 and 65536, which a half cannot hold, so it
// becomes infinity.
TEST(HalfTest, FloatsRoundToTheNearestHalfTiesToEven) {
    const float inf = std::numeric_limits<float>::infinity();
    const ToHalfCase cases[] = {
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"a third", 1.0f / 3.0f, 0x3555},
        {"a tenth", 0.1f, 0x2E66},
        {"minus zero", -0.0f, 0x8000},
        {"largest half", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.0f, 0x7BFF},
        {"the overflow tie goes to infinity", 65520.0f, 0x7C00},
        {"far too large", 1e10f, 0x7C00},
        {"far too small, negative", -1e10f, 0xFC00},
        {"infinity", inf, 0x7C00},
        {"minus infinity", -inf, 0xFC00},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"largest subnormal", 1023 * std::ldexp(1.0f, -24), 0x03FF},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half the smallest subnormal ties to zero", std::ldexp(1.0f, -25), 0x0000},
        {"just above that rounds up", std::ldexp(1.0f, -25) * 1.0001f, 0x0001},
        {"a subnormal tie goes to the even neighbour", 3 * std::ldexp(1.0f, -25), 0x0002},
        {"below every subnormal", std::ldexp(1.0f, -30), 0x0000},
        {"a tie below goes down to even", 1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {"a tie above goes up to even", 1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
        {"just past a tie rounds up", 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since every row fails at the same source line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(floatToHalf(c.value), c.bits);
    }
}

TEST(HalfTest, NaNStaysNaN) {
    for (float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::signaling_NaN()}) {
        const std::uint16_t bits = floatToHalf(nan);
        EXPECT_EQ(bits & 0x7C00, 0x7C00);
        // With an empty fraction these bits would mean infinity instead of NaN.
        EXPECT_NE(bits & 0x03FF, 0);
        EXPECT_EQ(bits & 0x8000, std::signbit(nan) ? 0x8000 : 0);
    }
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
    EXPECT_TRUE(std::isnan(halfToFloat(0xFC01)));
}

TEST(HalfTest, HalvesWidenExactly) {
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(halfToFloat(0x03FF), 1023 * std::ldexp(1.0f, -24));
    EXPECT_EQ(halfToFloat(0x7BFF), 65504.0f);
    // 0x3555 has exponent field 13 and fraction 341, so it is (1 + 341/1024) * 2^-2 = 1365/4096.
    EXPECT_EQ(halfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(halfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    // Minus zero compares equal to zero, so only the sign bit can show that it was kept.
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    // Every half that is a number comes back to the same bits.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        // The loop counter is wider than a half: a 16-bit one would wrap from 0xFFFF to 0 and
        // never end the loop.
        const float wide = halfToFloat(static_cast<std::uint16_t>(bits));
        // NaN patterns need not return unchanged, because a signalling half such as 0x7C01 widens
        // to a quiet NaN.
        if (std::isnan(wide)) continue;
        ASSERT_EQ(floatToHalf(wide), bits) << std::hex << bits;
    }
}

// The edges of every class, as bit patterns so that signs and NaNs compare exactly. A row that
// widens back is a half whose float is exactly the row's float; NaN rows compare by class: NaN,
// the sign kept, quiet.
struct EdgeCase {
    const char* what;
    std::uint32_t floatBits;
    std::uint16_t halfBits;
    bool widensBack;
};

// The top fraction bit marks a NaN as quiet. Infinity, 0x7C00, has it clear and so fails the test.
bool isQuietNaNHalf(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x0200) != 0; }
bool isQuietNaNFloat(std::uint32_t bits) {
    return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x00400000) != 0;
}

TEST(HalfTest, EdgeValuesConvertBothWays) {
    const EdgeCase cases[] = {
        {"zero", 0x00000000, 0x0000, true},
        {"minus zero", 0x80000000, 0x8000, true},
        {"smallest subnormal", 0x33800000, 0x0001, true},
        {"minus smallest subnormal", 0xB3800000, 0x8001, true},
        {"largest subnormal", 0x387FC000, 0x03FF, true},
        {"smallest normal", 0x38800000, 0x0400, true},
        {"one", 0x3F800000, 0x3C00, true},
        {"largest finite", 0x477FE000, 0x7BFF, true},
        {"minus largest finite", 0xC77FE000, 0xFBFF, true},
        {"65519 rounds down to 65504", 0x477FEF00, 0x7BFF, false},
        {"the last float below the overflow tie", 0x477FEFFF, 0x7BFF, false},
        {"65520, the overflow tie, goes to infinity", 0x477FF000, 0x7C00, false},
        {"minus 65520 goes to minus infinity", 0xC77FF000, 0xFC00, false},
        {"the largest float", 0x7F7FFFFF, 0x7C00, false},
        {"infinity", 0x7F800000, 0x7C00, true},
        {"minus infinity", 0xFF800000, 0xFC00, true},
        {"a tie below goes down to even", 0x3F801000, 0x3C00, false},
        {"a tie above goes up to even", 0x3F803000, 0x3C02, false},
        {"a subnormal tie goes to even", 0x33C00000, 0x0002, false},
        {"half the smallest subnormal ties to zero", 0x33000000, 0x0000, false},
        {"just above that rounds up", 0x33000001, 0x0001, false},
        {"the tie above the largest subnormal carries into the smallest normal", 0x387FE000, 0x0400, false},
        {"the smallest float subnormal is zero", 0x00000001, 0x0000, false},
        {"minus the smallest float subnormal is minus zero", 0x80000001, 0x8000, false},
        {"quiet NaN", 0x7FC00000, 0x7E00, true},
        {"minus quiet NaN", 0xFFC00000, 0xFE00, true},
        {"signalling NaN whose payload a half cannot hold", 0x7F800001, 0x7E00, false},
        {"minus signalling NaN", 0xFF800001, 0xFE00, false},
        {"a signalling half widens quiet", 0x7FC02000, 0x7C01, true},
        {"a minus signalling half widens quiet", 0xFFE00000, 0xFD00, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected half decides how the row is compared in both directions: NaNs by class and
        // sign, the rest bit for bit.
        const bool nan = (c.halfBits & 0x7C00) == 0x7C00 && (c.halfBits & 0x03FF) != 0;
        const std::uint16_t half = floatToHalf(std::bit_cast<float>(c.floatBits));
        if (nan) {
            EXPECT_TRUE(isQuietNaNHalf(half)) << std::hex << half;
            EXPECT_EQ(half & 0x8000, c.halfBits & 0x8000);
        } else {
            EXPECT_EQ(half, c.halfBits) << std::hex << half;
        }
        // Rows where narrowing lost something stop here: 65519 became 0x7BFF, which widens to
        // 65504.
        if (!c.widensBack) continue;
        // Compared as bits, because as floats a NaN equals nothing and the two zeros equal each
        // other.
        const auto wide = std::bit_cast<std::uint32_t>(halfToFloat(c.halfBits));
        if (nan) {
            EXPECT_TRUE(isQuietNaNFloat(wide)) << std::hex << wide;
            EXPECT_EQ(wide & 0x80000000, c.floatBits & 0x80000000);
        } else {
            EXPECT_EQ(wide, c.floatBits) << std::hex << wide;
        }
    }
}

TEST(HalfTest, SpansConvertElementByElementAndMustMatchInSize) {
    const std::vector<float> source = {1.0f, -2.0f, 65520.0f, std::ldexp(1.0f, -24)};
    // The caller sizes the output beforehand; the conversion fills it and does not grow it.
    std::vector<std::uint16_t> halves(source.size());
    floatToHalf(source, halves);
    EXPECT_EQ(halves, (std::vector<std::uint16_t>{0x3C00, 0xC000, 0x7C00, 0x0001}));
    std::vector<float> back(halves.size());
    halfToFloat(halves, back);
    EXPECT_EQ(back[0], 1.0f);
    EXPECT_EQ(back[1], -2.0f);
    // 65520 had already become 0x7C00 on the way down, so it returns as infinity.
    EXPECT_TRUE(std::isinf(back[2]));
    EXPECT_EQ(back[3], std::ldexp(1.0f, -24));

    // The filler shows that a refused call writes nothing, not even the three elements that would
    // fit.
    std::vector<std::uint16_t> shorter(3, 0xAAAA);
    EXPECT_THROW(floatToHalf(source, shorter), std::invalid_argument);
    EXPECT_EQ(shorter, std::vector<std::uint16_t>(3, 0xAAAA));
    // Too much room is refused as well: the sizes must be equal, not merely sufficient.
    std::vector<float> longer(5, 7.0f);
    EXPECT_THROW(halfToFloat(halves, longer), std::invalid_argument);
    EXPECT_EQ(longer, std::vector<float>(5, 7.0f));
}

} // namespace
} // namespace platform::dsp
