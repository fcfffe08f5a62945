/*
 * Checks when a sound may play, how loud, and which sound it cuts off, by reading the simulated
 * desktop's record of played sounds. Each test starts sounds through Sounds or CueSynth, moves the
 * scheduler's clock where timing matters, then compares the entries that played() returns. Entries
 * are read in playing order, so the first sound started is at index 0.
 */
#include "settings/Sounds.hpp"
#include "platform/ui/Sound.hpp"
#include "settings/CueSynth.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
using platform::ui::Sound;

class SoundsTest : public quorvel::test::SettingsTest {
  protected:
    // Returns the list by value: one taken earlier does not show later sounds, so call it again
    // after each trigger.
    std::vector<platform::sim::PlayedSound> played() { return Desktop::current().playedSounds(); }
};

TEST_F(SoundsTest, SilentModeAndZeroVolumeNeverMakeTheSound) {
    int made = 0;
    // Counting the calls tells a sound that was made and dropped from one that was never made.
    auto maker = [&] {
        ++made;
        return Sound::named("Pop");
    };
    settings().setSilentMode(true);
    EXPECT_EQ(Sounds::play(maker, 0.5), nullptr);
    Sounds::beep();
    settings().setSilentMode(false);
    EXPECT_EQ(Sounds::play(maker, 0.0), nullptr);
    EXPECT_EQ(Sounds::play(maker, -1.0), nullptr);
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(played().empty());
    // Silent mode is off and the volume is above zero here, so the null can only come from the
    // maker.
    EXPECT_EQ(Sounds::play([] { return Sounds::SoundRef(); }, 0.5), nullptr); // an unknown sound
}

TEST_F(SoundsTest, VolumeIsCappedAtOneAndTheChannelRecorded) {
    auto s = Sounds::play([] { return Sound::named("Tink"); }, 1.5, "switch");
    ASSERT_NE(s, nullptr);
    auto p = played();
    // ASSERT, not EXPECT: p[0] below must not be read from an empty list.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "Tink");
    EXPECT_DOUBLE_EQ(p[0].volume, 1.0);
    EXPECT_EQ(p[0].channel, "switch");
    Sounds::beep();
    EXPECT_EQ(played().back().name, "beep");
}

TEST_F(SoundsTest, ASoundCutsOffTheOneOnItsChannelOnly) {
    auto switchCue = [] { return Sound::fromData(CueSynth::switchData()); };
    Sounds::play(switchCue, 0.6, "switch");
    Sounds::play([] { return Sound::named("Pop"); }, 0.6, "translate");
    // The first switch cue must still be sounding when the next one claims its channel, so the
    // clock moves only 0.01 s.
    Scheduler::advance(0.01);
    Sounds::play(switchCue, 0.6, "switch");
    auto p = played();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(p[0].stoppedAt.has_value());  // the first switch cue was cut off
    EXPECT_FALSE(p[1].stoppedAt.has_value()); // other channels overlap
    EXPECT_FALSE(p[2].stoppedAt.has_value());
    EXPECT_EQ(p[2].data, CueSynth::switchData());
}

TEST_F(SoundsTest, FiveQuickClicksOnTheVersionMeowOnce) {
    auto meows = [&] {
        int n = 0;
        for (auto& s : played()) n += s.data == CueSynth::meowData();
        return n;
    };
    // Four taps are one short. The pause after them must drop the count, or the first tap of the
    // next loop would be the fifth and meow at i = 0.
    for (int i = 0; i < 4; ++i) {
        CueSynth::versionTap();
        Scheduler::advance(0.3);
    }
    Scheduler::advance(2.0);
    // Taps 1.4 s apart still add up, while the 2.3 s gap before this loop did not, so the test
    // holds the longest allowed gap between those two.
    for (int i = 0; i < 5; ++i) {
        CueSynth::versionTap();
        if (i < 4) {
            EXPECT_EQ(meows(), 0);
        }
        Scheduler::advance(1.4);
    }
    EXPECT_EQ(meows(), 1);
    auto last = played().back();
    EXPECT_DOUBLE_EQ(last.volume, 0.7);
    EXPECT_EQ(last.channel, "default");
    CueSynth::versionTap(); // a sixth quick click starts a new count
    EXPECT_EQ(meows(), 1);
}

TEST_F(SoundsTest, APlayingMeowIsStoppedByTheNext) {
    CueSynth::playMeow();
    Scheduler::advance(0.1);
    CueSynth::playMeow();
    auto p = played();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].stoppedAt.has_value());
}

} // namespace
