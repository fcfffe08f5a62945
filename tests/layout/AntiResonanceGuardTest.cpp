/*
 * Tests a guard that stops automatic conversions from chasing each other. Each allow call names a
 * word and its replacement, and the guard compares them with the conversions recorded within a
 * short window. Reversing a recorded one, or making too many, trips it: the history is emptied and
 * requests are refused until the freeze runs out. Apart from the last test, time moves only when a
 * test changes the fixture's clock, so the steps between calls decide the outcome.
 */
#include "layout/AntiResonanceGuard.hpp"

#include <cmath>

#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;

const std::string kLine = "anti-resonance: обнаружено циклическое переключение — авто заморожено на ";

class AntiResonanceGuardTest : public quorvel::test::SettingsTest {
  protected:
    // The guard reads the fixture's clock through this at each call, so changing now also moves
    // time for guards already made. The guard must not outlive the fixture.
    AntiResonanceGuard make(double window = 0.7, int maxFlips = 6, double freezeFor = 2.5) {
        return AntiResonanceGuard(window, maxFlips, freezeFor, [this] { return now; });
    }
    // Six conversions of different words, 0.1 s apart; the clock ends at the last one.
    void sixQuick(AntiResonanceGuard& g) {
        // The first round does not move the clock, so the six calls span 0.5 seconds. The words
        // all differ, so no call reverses another and only their number can matter.
        for (int i = 0; i < 6; ++i) {
            if (i) now += 0.1;
            const std::string number = std::to_string(i);
            ASSERT_TRUE(g.allow("w" + number, "p" + number)) << i;
        }
    }
    double now = 100;
};

TEST_F(AntiResonanceGuardTest, FlipBackWithinTheWindowFreezes) {
    auto g = make();
    EXPECT_TRUE(g.allow("ghbdtn", "привет"));
    now += 0.5;
    EXPECT_FALSE(g.allow("привет", "ghbdtn"));
    EXPECT_TRUE(g.isFrozen());
    EXPECT_TRUE(g.recent.empty());
    EXPECT_EQ(logCount(kLine + "2.5с (осцилляция)"), 1);
    // The shorter text would match a line with either reason, so the trip wrote one line in total.
    EXPECT_EQ(logCount("anti-resonance:"), 1);

    // The freeze covers the time before the full 2.5 seconds and ends exactly when they have
    // passed.
    now += 2.5 - 1e-6;
    EXPECT_TRUE(g.isFrozen());
    now += 1e-6;
    EXPECT_FALSE(g.isFrozen());
    // The history went with the trip: the same flip back is a fresh conversion now.
    EXPECT_TRUE(g.allow("привет", "ghbdtn"));
}

// Only the swapped pair is a flip back; repeating a conversion in the same direction is allowed.
TEST_F(AntiResonanceGuardTest, ConvertingTheSameWordAgainIsNoFlipBack) {
    auto g = make();
    EXPECT_TRUE(g.allow("ghbdtn", "привет"));
    now += 0.2;
    EXPECT_TRUE(g.allow("ghbdtn", "привет"));
    EXPECT_FALSE(g.isFrozen());
}

// Six conversions are tolerated. The seventh comes 0.6 seconds after the first, when all six are
// still inside the 0.7 second window.
TEST_F(AntiResonanceGuardTest, SeventhConversionWithinTheWindowIsAStorm) {
    auto g = make();
    sixQuick(g);
    EXPECT_FALSE(g.isFrozen());
    now += 0.1; // the first is 0.6 s old
    EXPECT_FALSE(g.allow("w6", "p6"));
    EXPECT_TRUE(g.isFrozen());
    EXPECT_EQ(logCount(kLine + "2.5с (шторм)"), 1);
    now += 2.5;
    EXPECT_TRUE(g.allow("w7", "p7"));
}

TEST_F(AntiResonanceGuardTest, ConversionsSpreadOverTimeNeverTrip) {
    auto g = make();
    for (int i = 0; i < 30; ++i) {
        const std::string number = std::to_string(i);
        ASSERT_TRUE(g.allow("w" + number, "p" + number)) << i;
        now += 0.15; // at most five inside any 0.7 s
    }
    // Records that have left the window are dropped, so the list stays short even after 30
    // conversions.
    EXPECT_LE(g.recent.size(), 5u);
}

TEST_F(AntiResonanceGuardTest, ARefusalWhileFrozenIsNotRecordedAndDoesNotProlong) {
    auto g = make();
    g.allow("ghbdtn", "привет");
    EXPECT_FALSE(g.allow("привет", "ghbdtn"));
    // The end of the freeze is saved to show that a refused request does not move it. The freeze
    // then ends 2.0 + 0.5 seconds after the trip, as if nothing had been asked.
    double until = g.frozenUntil;
    now += 2.0;
    EXPECT_FALSE(g.allow("abc", "фис"));
    EXPECT_EQ(g.frozenUntil, until);
    EXPECT_TRUE(g.recent.empty());
    now += 0.5;
    EXPECT_FALSE(g.isFrozen());
    EXPECT_TRUE(g.allow("фис", "abc")); // the refused request left no record to flip back to
}

TEST_F(AntiResonanceGuardTest, ARecordExactlyOneWindowOldStillCounts) {
    struct Case {
        double age;
        bool counts;
    };
    const double window = 0.7;
    // nextafter gives the closest double above 0.7, so the first two cases sit on either side of
    // the limit with no value between them.
    const Case cases[] = {{window, true}, {std::nextafter(window, 1.0), false}, {0.8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // Clock at 0 so that the age is exactly what the case says.
        {
            now = 0;
            auto g = make(window);
            g.allow("ghbdtn", "привет");
            now = c.age;
            EXPECT_EQ(g.allow("привет", "ghbdtn"), !c.counts) << "flip back";
        }
        {
            now = 0;
            auto g = make(window);
            g.allow("first", "первый");
            now = c.age;
            // One old record and five new ones make six, so the next call is the seventh only if
            // the old one still counts. Otherwise it is the sixth and is allowed.
            for (int i = 0; i < 5; ++i) {
                const std::string number = std::to_string(i);
                ASSERT_TRUE(g.allow("w" + number, "p" + number));
            }
            EXPECT_EQ(g.allow("w5", "p5"), !c.counts) << "seventh";
        }
    }
}

TEST_F(AntiResonanceGuardTest, OnlyTheFirstTripIsLogged) {
    auto g = make();
    g.allow("ghbdtn", "привет");
    EXPECT_FALSE(g.allow("привет", "ghbdtn"));
    // After a minute the first freeze is long over, so the storm below is a real second trip. It
    // freezes again but stays silent because didLogFreeze remains set.
    now += 60;
    sixQuick(g);
    now += 0.1;
    EXPECT_FALSE(g.allow("w6", "p6"));
    EXPECT_TRUE(g.isFrozen());
    EXPECT_TRUE(g.didLogFreeze);
    EXPECT_EQ(logCount("anti-resonance:"), 1);
    EXPECT_EQ(logCount("(шторм)"), 0);
}

TEST_F(AntiResonanceGuardTest, ResetHistoryForgetsConversionsButKeepsTheFreeze) {
    auto g = make();
    g.allow("ghbdtn", "привет");
    g.resetHistory();
    now += 0.1;
    EXPECT_TRUE(g.allow("привет", "ghbdtn")); // nothing left to flip back to

    now += 0.1;
    // This reverses the conversion accepted 0.1 seconds earlier and trips the guard. The reset
    // that follows neither lifts the freeze nor lets the next trip be logged.
    EXPECT_FALSE(g.allow("ghbdtn", "привет"));
    g.resetHistory();
    EXPECT_TRUE(g.isFrozen());
    EXPECT_TRUE(g.didLogFreeze);
    EXPECT_FALSE(g.allow("x", "ч"));
}

TEST_F(AntiResonanceGuardTest, OtherParameters) {
    // Two conversions tolerated, the third trips; the freeze time is written in its shortest form.
    struct Case {
        double freezeFor;
        const char* written;
    };
    const Case cases[] = {{3, "3"}, {0.125, "0.125"}, {1.0 / 3, "0.3333333333333333"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // A new guard for each case is needed because one guard logs only its first trip. It also
        // starts without history, so the clock can simply run on.
        auto g = make(1.0, 2, c.freezeFor);
        EXPECT_TRUE(g.allow("a", "ф"));
        EXPECT_TRUE(g.allow("b", "и"));
        EXPECT_FALSE(g.allow("c", "с"));
        EXPECT_EQ(logCount(kLine + c.written + "с (шторм)"), 1);
        now += c.freezeFor;
        EXPECT_TRUE(g.allow("d", "в"));
    }
}

TEST_F(AntiResonanceGuardTest, WithoutAClockItReadsTheUptime) {
    AntiResonanceGuard g;
    EXPECT_EQ(g.window, 0.7);
    EXPECT_EQ(g.maxFlips, 6);
    EXPECT_EQ(g.freezeFor, 2.5);
    EXPECT_TRUE(g.allow("ghbdtn", "привет"));
    EXPECT_FALSE(g.allow("привет", "ghbdtn"));
    EXPECT_TRUE(g.isFrozen());
    // This guard was given no clock, so changing now would not affect it; time has to move through
    // the scheduler.
    platform::dispatch::Scheduler::advance(2.5);
    EXPECT_FALSE(g.isFrozen());
}

} // namespace
