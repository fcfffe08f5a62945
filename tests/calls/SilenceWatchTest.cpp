// The silence watch over scripted readings: when a quiet call is asked about and stopped, what ends
// a silence, how a snooze restarts the count, and how much each reading counts.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/SilenceWatch.hpp"

namespace quorvel::test::silencewatch {
namespace {

constexpr float quiet = 0.001f;
constexpr float loud = 0.1f;

using Event = SilenceWatch::Event;

// Every event other than `none` with its time, for readings of `level` every `step` seconds in
// (from, to].
std::vector<std::pair<double, Event>> eventsOver(SilenceWatch& watch, float level, double from, double to,
                                                 double step) {
    std::vector<std::pair<double, Event>> events;
    for (double t = from + step; t <= to; t += step) {
        const Event e = watch.feed(level, t);
        if (e != Event::none) events.emplace_back(t, e);
    }
    return events;
}

using Events = std::vector<std::pair<double, Event>>;

TEST(SilenceWatch, AQuietCallIsAskedOnceAndStoppedOnce) {
    SilenceWatch watch(1000);
    // The first reading starts the silent stretch.
    EXPECT_EQ(watch.feed(quiet, 1000.5), Event::none);
    EXPECT_EQ(watch.silentSince, std::optional<double>(1000.5));
    EXPECT_EQ(eventsOver(watch, quiet, 1000.5, 2000, 0.5),
              (Events{{1300.5, Event::prompt}, {1420.5, Event::stop}}));
    EXPECT_EQ(watch.silentSeconds(2000), 999.5);
    EXPECT_TRUE(watch.prompted);
    EXPECT_TRUE(watch.stopped);
    // The window keeps the current second and the 29 before it.
    ASSERT_EQ(watch.buckets.size(), 30u);
    EXPECT_EQ(watch.buckets.front().second, 1971);
    EXPECT_EQ(watch.buckets.back().second, 2000);
}

TEST(SilenceWatch, ASilenceFirstSeenPastTheStopLimitStopsWithoutAsking) {
    SilenceWatch watch(0);
    EXPECT_EQ(watch.feed(quiet, 10), Event::none);
    EXPECT_EQ(watch.feed(quiet, 440), Event::stop);
    EXPECT_EQ(eventsOver(watch, quiet, 440, 1000, 1), Events{});
    EXPECT_FALSE(watch.prompted);
}

TEST(SilenceWatch, TheSilenceClockStartsWhenLoudAudioFallsBelowATenthOfTheWindow) {
    // A minute of speech, then quiet, in readings of 1/8 s. At second s after the speech the window
    // holds 89 - s loud seconds of 29 and a bit: below a tenth first at 87.0, 27 s after the last word.
    SilenceWatch watch(0);
    EXPECT_EQ(eventsOver(watch, loud, 0, 59.875, 0.125), Events{});
    EXPECT_EQ(watch.silentSince, std::nullopt);
    EXPECT_EQ(watch.lastSoundAt, 59.875);
    EXPECT_EQ(eventsOver(watch, quiet, 59.875, 86.875, 0.125), Events{});
    EXPECT_EQ(watch.silentSince, std::nullopt);
    EXPECT_EQ(eventsOver(watch, quiet, 86.875, 600, 0.125),
              (Events{{387, Event::prompt}, {507, Event::stop}}));
    EXPECT_EQ(watch.silentSince, std::optional<double>(87));
    EXPECT_EQ(watch.lastSoundAt, 59.875);
}

TEST(SilenceWatch, EnoughLoudAudioInTheWindowEndsTheSilence) {
    struct Case {
        std::string name;
        double loudSeconds;
        bool endsSilence;
    };
    const std::vector<Case> cases = {
        {"one loud reading", 0.125, false},
        {"two seconds of speech", 2, false},
        {"four seconds of speech", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilenceWatch watch(0);
        eventsOver(watch, quiet, 0, 350, 0.125);
        ASSERT_TRUE(watch.prompted);
        eventsOver(watch, loud, 350, 350 + c.loudSeconds, 0.125);
        EXPECT_EQ(watch.silentSince == std::nullopt, c.endsSilence);
        EXPECT_EQ(watch.prompted, !c.endsSilence);
        EXPECT_EQ(watch.silentSeconds(360), c.endsSilence ? 0.0 : 360 - 0.125);
    }
}

TEST(SilenceWatch, AReadingAtTheQuietLevelIsLoud) {
    const std::vector<std::pair<float, bool>> cases = {
        {0.006f, true}, {0.0059f, false}, {0.0f, false}, {1.0f, true}};
    for (auto [level, isLoud] : cases) {
        SCOPED_TRACE(level);
        SilenceWatch watch(0);
        watch.feed(level, 0.5);
        EXPECT_EQ(watch.lastSoundAt, isLoud ? 0.5 : 0.0);
        EXPECT_EQ(watch.buckets.at(0).loud, isLoud ? 0.5 : 0.0);
    }
}

TEST(SilenceWatch, ASnoozeCountsTheSilenceAfresh) {
    SilenceWatch watch(0);
    EXPECT_EQ(eventsOver(watch, quiet, 0, 350, 0.5), (Events{{300.5, Event::prompt}}));
    watch.snooze(350);
    EXPECT_EQ(watch.silentSeconds(350), 0.0);
    EXPECT_FALSE(watch.prompted);
    EXPECT_EQ(eventsOver(watch, quiet, 350, 1000, 0.5), (Events{{650, Event::prompt}, {770, Event::stop}}));
    // A snooze after the stop asks and stops again.
    watch.snooze(1000);
    EXPECT_EQ(eventsOver(watch, quiet, 1000, 1500, 0.5),
              (Events{{1300, Event::prompt}, {1420, Event::stop}}));
}

TEST(SilenceWatch, AReadingCountsTheTimeSinceThePreviousOneWithinLimits) {
    struct Case {
        std::string name;
        double at;
        double counted;
    };
    // Readings of a watch started at 100.
    const std::vector<Case> cases = {
        {"a quarter second", 100.25, 0.25},
        {"a gap of 5 s counts 1 s", 105, 1.0},
        {"the same instant counts 0.001 s", 100, 0.001},
        {"an earlier time counts 0.001 s", 99.5, 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilenceWatch watch(100);
        watch.feed(loud, c.at);
        const auto second = static_cast<std::int64_t>(c.at);
        EXPECT_EQ(watch.buckets, (std::vector<SilenceWatch::Bucket>{{second, c.counted, c.counted}}));
        EXPECT_EQ(watch.lastFeedAt, std::optional<double>(c.at));
    }
    // Two readings at one instant share its bucket.
    SilenceWatch watch(100);
    watch.feed(quiet, 100);
    watch.feed(loud, 100);
    EXPECT_EQ(watch.buckets, (std::vector<SilenceWatch::Bucket>{{100, 0.001, 0.002}}));
    // Without a previous reading a buffer counts 0.02 s.
    watch.lastFeedAt.reset();
    watch.feed(quiet, 101);
    EXPECT_EQ(watch.buckets.back(), (SilenceWatch::Bucket{101, 0, 0.02}));
}

} // namespace
} // namespace quorvel::test::silencewatch
