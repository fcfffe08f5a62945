/*
 * Checks how recorded sound levels become bar heights. push() lowers a running peak, turns the
 * level into a target relative to that peak and scrolls the targets left; step() then eases the
 * shown values toward the targets. Levels count only between beginRecording() and endRecording(),
 * so tests of movement begin a recording first.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "app/LevelBars.hpp"

namespace quorvel::test {
namespace {

TEST(LevelBarsTest, BarsStandLowUntilARecordingStarts) {
    LevelBars bars;
    for (double v : bars.targets()) EXPECT_DOUBLE_EQ(v, 0.08);
    for (double v : bars.shown()) EXPECT_DOUBLE_EQ(v, 0.08);

    bars.push(1.0f); // not recording: ignored
    EXPECT_DOUBLE_EQ(bars.targets().back(), 0.08);

    bars.beginRecording();
    EXPECT_FLOAT_EQ(bars.peak(), 0.03f);
    for (double v : bars.targets()) EXPECT_DOUBLE_EQ(v, 0.1);
    for (double v : bars.shown()) EXPECT_DOUBLE_EQ(v, 0.1);

    // Ending keeps the recording's low level of 0.1 and its peak of 0.03; it does not go back to
    // the 0.08 of a new object.
    bars.endRecording();
    bars.push(1.0f);
    EXPECT_DOUBLE_EQ(bars.targets().back(), 0.1);
    EXPECT_FLOAT_EQ(bars.peak(), 0.03f);
}

TEST(LevelBarsTest, TargetsOfLevels) {
    struct Case {
        const char* name;
        float level, peak;
        double target;
    } cases[] = {
        {"silence", 0.0f, 0.5f, 0.1},
        {"at the peak", 0.4f, 0.4f, 1.0},
        {"above the peak is capped", 0.9f, 0.4f, 1.0},
        {"half the peak", 0.25f, 0.5f, std::pow(0.5, 0.65) * 0.9 + 0.1},
        {"never divided by less than 0.02", 0.01f, 0.001f, std::pow(0.5, 0.65) * 0.9 + 0.1},
    };
    // The curve is 0.1 + 0.9 × ratio^0.65. Half the peak gives 0.1 + 0.9 × 0.637, about 0.674, and
    // 0.01 against a peak of 0.001 gives the same, because the divisor stops at 0.02.
    for (const auto& c : cases) EXPECT_NEAR(LevelBars::target(c.level, c.peak), c.target, 1e-6) << c.name;
}

TEST(LevelBarsTest, ThePeakDecaysAndTheNewestLevelIsTheRightmostBar) {
    LevelBars bars;
    bars.beginRecording();
    bars.push(1.0f);
    EXPECT_FLOAT_EQ(bars.peak(), 1.0f);
    EXPECT_NEAR(bars.targets()[4], 1.0, 1e-9);

    bars.push(0.46f); // half of the decayed peak
    // The old peak shrinks by 0.92 before the new level is compared: 1.0 becomes 0.92, 0.46 does
    // not raise it, and the ratio is 0.5.
    EXPECT_FLOAT_EQ(bars.peak(), 0.92f);
    EXPECT_NEAR(bars.targets()[4], 0.6729, 1e-3);
    EXPECT_NEAR(bars.targets()[3], 1.0, 1e-9); // scrolled one place to the left

    bars.push(0.0f);
    EXPECT_FLOAT_EQ(bars.peak(), 0.92f * 0.92f);
    EXPECT_NEAR(bars.targets()[4], 0.1, 1e-9);
    EXPECT_NEAR(bars.targets()[2], 1.0, 1e-9);
    EXPECT_NEAR(bars.targets()[0], 0.1, 1e-9);
}

TEST(LevelBarsTest, ALongSilenceLetsThePeakSinkBelowTheFloor) {
    LevelBars bars;
    bars.beginRecording();
    // Starting at 0.03, the peak passes below 0.02 on the fifth push (0.03 × 0.92^5 ≈ 0.0198) and
    // ends near 0.001.
    for (int i = 0; i < 40; ++i) bars.push(0.0f);
    EXPECT_LT(bars.peak(), 0.02f);
    for (double v : bars.targets()) EXPECT_NEAR(v, 0.1, 1e-9);
    bars.push(0.01f); // measured against the floor, not the sunken peak
    EXPECT_NEAR(bars.targets()[4], std::pow(0.5, 0.65) * 0.9 + 0.1, 1e-6);
}

TEST(LevelBarsTest, StepEasesAndReportsWhetherAnythingMoved) {
    LevelBars bars;
    bars.beginRecording();
    EXPECT_FALSE(bars.step()); // steady: nothing to draw

    bars.push(1.0f); // bar 4 targets 1.0
    ASSERT_TRUE(bars.step());
    // One step covers 40% of the remaining gap, so 0.1 moves toward 1.0 by 0.36 and reaches 0.46.
    EXPECT_NEAR(bars.shown()[4], 0.1 + 0.9 * 0.4, 1e-9);
    EXPECT_DOUBLE_EQ(bars.shown()[3], 0.1);

    int frames = 1;
    while (bars.step()) ++frames;
    EXPECT_LE(std::abs(bars.targets()[4] - bars.shown()[4]), LevelBars::stillWithin);
    // The gap is 0.9 × 0.6^n after n steps, still about 0.07 after five, so easing must take
    // longer than that.
    EXPECT_GT(frames, 5);
    EXPECT_FALSE(bars.step());
}

TEST(LevelBarsTest, ABarWithinTheThresholdStaysStill) {
    LevelBars bars;
    bars.beginRecording();
    // Target 0.1 + 0.002: a level whose curve lands just above the silent target.
    float level = std::pow(0.002f / 0.9f, 1.0f / 0.65f) * (0.03f * 0.92f); // against the decayed start peak
    // Inverts the curve; the level is far below the decayed peak and so cannot raise it.
    bars.push(level);
    ASSERT_NEAR(bars.targets()[4] - bars.shown()[4], 0.002, 1e-5);
    EXPECT_FALSE(bars.step());
    EXPECT_DOUBLE_EQ(bars.shown()[4], 0.1);
}

TEST(LevelBarsTest, HeightsInPoints) {
    // Height is 14 points times the shown value, but at least 1.5: 0.1 would give 1.4 and is
    // lifted.
    struct Case {
        double shown, height;
    } cases[] = {{0.08, 1.5}, {0.1, 1.5}, {0.5, 7.0}, {1.0, 14.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LevelBars::height(c.shown), c.height) << c.shown;
}

} // namespace
} // namespace quorvel::test
