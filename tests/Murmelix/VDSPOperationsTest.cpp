/*
 * Checks scaling to unit length and the logarithm of a sum of exponentials, with empty, zero and
 * extreme input among the cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Murmelix/VDSPOperations.hpp"

using murmelix::VDSPOperations::l2Normalize;
using murmelix::VDSPOperations::logSumExp;

TEST(VDSPOperations, L2Normalize) {
    struct Case {
        std::vector<float> in, out;
    };
    // {3, 4} has length 5, hence 0.6 and 0.8. The last case gives 1e-8 and not 1, as dividing by a
    // floor of 1e-12 would.
    for (const auto& c : {Case{{3, 4}, {0.6f, 0.8f}}, Case{{0, 0}, {0, 0}}, Case{{}, {}}, Case{{-2}, {-1}},
                          Case{{1e-20f, 0}, {1e-8f, 0}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        const auto r = l2Normalize(c.in);
        ASSERT_EQ(r.size(), c.out.size());
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_NEAR(r[i], c.out[i], 1e-6f * std::abs(c.out[i]) + 1e-12f);
    }
}

TEST(VDSPOperations, LogSumExp) {
    // A sum over nothing is 0, and its logarithm is minus infinity.
    EXPECT_EQ(logSumExp({}), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(logSumExp({-3.5f}), -3.5f);
    EXPECT_FLOAT_EQ(logSumExp({0, 0}), std::log(2.0f));
    // Around the maximum, so large values do not overflow.
    EXPECT_FLOAT_EQ(logSumExp({1000, 1000, -1000}), 1000 + std::log(2.0f));
    EXPECT_NEAR(logSumExp({1, 2, 3}), std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0)), 1e-6);
}
