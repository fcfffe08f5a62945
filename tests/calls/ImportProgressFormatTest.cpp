// The clock text of a duration and the remaining-time estimate of a transcription.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calls/ImportProgressFormat.hpp"

namespace quorvel::test::importprogressformat {
namespace {

TEST(ImportProgressFormat, ClockRoundsToWholeSecondsAndShowsHoursFromAnHourOn) {
    // Rounding happens before the split into hours, minutes and seconds, so 3599.5 becomes 3600
    // and shows "1:00:00" rather than a 60 in the seconds place. Halves go up: 2.5 gives 3, which
    // rules out rounding to even, while 2.49 gives 2. Negative input is held at zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {7, "0:07"},
        {59.5, "1:00"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {7384, "2:03:04"},
        {-3, "0:00"},
        {0, "0:00"},
        {0.5, "0:01"},
        {2.5, "0:03"},
        {2.49, "0:02"},
        {-0.4, "0:00"},
        {3599.5, "1:00:00"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        // Callers pass finite values; anything else must not overflow.
        {std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ImportProgressFormat::clock(seconds), text);
    }
}

TEST(ImportProgressFormat, RemainingNeedsFiveSecondsOfUnfinishedAudioAndElapsedTime) {
    struct RemainingCase {
        double processed, total, elapsed;
        std::optional<double> estimate;
    };
    // The estimate is the audio left times the elapsed time per processed second: 10 of 40 after 5
    // s gives 30 * 5 / 10 = 15. Exactly 5 processed seconds are enough, 4.9 are not. A zero total
    // or processed audio at or past the total gives no estimate.
    const std::vector<RemainingCase> cases = {
        {4.9, 40, 5, std::nullopt}, {10, 40, 5, 15.0},         {5, 40, 2, 14.0},
        {40, 40, 5, std::nullopt},  {41, 40, 5, std::nullopt}, {10, 40, 0, std::nullopt},
        {10, 0, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processed) + " of " + std::to_string(c.total) + " after " +
                     std::to_string(c.elapsed));
        const auto estimate = ImportProgressFormat::remaining(c.processed, c.total, c.elapsed);
        // ASSERT ends the test on a mismatch, so the dereference of both optionals below only
        // happens when both hold a value.
        ASSERT_EQ(estimate.has_value(), c.estimate.has_value());
        if (estimate) {
            EXPECT_DOUBLE_EQ(*estimate, *c.estimate);
        }
    }
}

} // namespace
} // namespace quorvel::test::importprogressformat
