#include <gtest/gtest.h>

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
        SCOPED_TRACE(c.what);
        EXPECT_EQ(floatToHalf(c.value), c.bits);
    }
}

TEST(HalfTest, NaNStaysNaN) {
    for (float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::signaling_NaN()}) {
        const std::uint16_t bits = floatToHalf(nan);
        EXPECT_EQ(bits & 0x7C00, 0x7C00);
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
    EXPECT_EQ(halfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(halfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    // Every half that is a number comes back to the same bits.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const float wide = halfToFloat(static_cast<std::uint16_t>(bits));
        if (std::isnan(wide)) continue;
        ASSERT_EQ(floatToHalf(wide), bits) << std::hex << bits;
    }
}

TEST(HalfTest, SpansConvertElementByElementAndMustMatchInSize) {
    const std::vector<float> source = {1.0f, -2.0f, 65520.0f, std::ldexp(1.0f, -24)};
    std::vector<std::uint16_t> halves(source.size());
    floatToHalf(source, halves);
    EXPECT_EQ(halves, (std::vector<std::uint16_t>{0x3C00, 0xC000, 0x7C00, 0x0001}));
    std::vector<float> back(halves.size());
    halfToFloat(halves, back);
    EXPECT_EQ(back[0], 1.0f);
    EXPECT_EQ(back[1], -2.0f);
    EXPECT_TRUE(std::isinf(back[2]));
    EXPECT_EQ(back[3], std::ldexp(1.0f, -24));

    std::vector<std::uint16_t> shorter(3, 0xAAAA);
    EXPECT_THROW(floatToHalf(source, shorter), std::invalid_argument);
    EXPECT_EQ(shorter, std::vector<std::uint16_t>(3, 0xAAAA));
    std::vector<float> longer(5, 7.0f);
    EXPECT_THROW(halfToFloat(halves, longer), std::invalid_argument);
    EXPECT_EQ(longer, std::vector<float>(5, 7.0f));
}

} // namespace
} // namespace platform::dsp
