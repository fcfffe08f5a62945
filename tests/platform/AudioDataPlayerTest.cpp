// The audio player made from data: what opens as audio and its length, playing on virtual time at
// its rate, the end, pause and seek, and the stretches the sound output records.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/AudioDataPlayer.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/Files.hpp"
#include "support/AudioFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::audiodataplayer {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;
using Bytes = std::vector<std::uint8_t>;
using platform::audio::AudioDataPlayer;
namespace Scheduler = platform::dispatch::Scheduler;

// Drives a player built from in-memory audio bytes and checks its position and state against
// virtual time. The fixture writes a sine clip to a folder under HOME, reads its bytes back and
// hands them to AudioDataPlayer::make. Tests then move the clock with Scheduler::advance, and many
// of them compare the player with the stretches the simulated desktop recorded. A stretch opens
// when playing starts and closes on a pause, a seek, a rate change, the end or the player's
// release.
class AudioDataPlayerTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        dir_ = fs::path(std::getenv("HOME")) / "audio-data-player";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The folder goes before the base class tears down, the reverse of the order in SetUp.
        fs::remove_all(dir_);
        PlatformTest::TearDown();
    }
    // A file that cannot be read gives empty bytes instead of an error, so the failure shows
    // later, when the player refuses them.
    Bytes bytesOf(const fs::path& path) { return platform::system::readFileBytes(path).value_or(Bytes{}); }
    // An AAC clip as the history writes them (16 kHz mono, 16 kbit/s), optionally in fragments.
    Bytes aac(double seconds, std::optional<double> fragments = std::nullopt) {
        const auto path = dir_ / "clip.m4a";
        pa::AudioFileSettings settings{pa::audioFormatMPEG4AAC, 16000, 1, 16000, fragments};
        // The cast drops any part of a frame: 2.5 s gives 40000 frames.
        auto frames = static_cast<std::uint32_t>(seconds * 16000);
        {
            // The inner scope ends the writer before the bytes are read back; without close() the
            // clip on disk could still be unfinished.
            auto file = pa::AudioFile::openForWriting(path, settings);
            auto buffer = audio::makeBuffer(pa::CommonFormat::pcmFormatFloat32, 16000, 1, false, frames,
                                            audio::sine(440, 16000));
            file->write(*buffer);
            file->close();
        }
        return bytesOf(path);
    }
    // Each call writes over the same clip.wav, but the bytes are returned by value, so one table
    // of cases can hold several clips.
    Bytes wav(double seconds, double rate = 16000) {
        const auto path = dir_ / "clip.wav";
        audio::writeWav(path, rate, 1, static_cast<std::int64_t>(seconds * rate), audio::sine(440, rate));
        return bytesOf(path);
    }
    std::shared_ptr<AudioDataPlayer> player(double seconds = 4) {
        auto made = AudioDataPlayer::make(wav(seconds), "clip-A");
        // ASSERT_TRUE needs a function that returns void, so this helper can only use EXPECT_TRUE.
        EXPECT_TRUE(made);
        return made;
    }
    // The stretches the output recorded, as "from seconds rate" with the label.
    static std::vector<platform::sim::PlayedClip> stretches() {
        std::vector<platform::sim::PlayedClip> out;
        // Other sounds on the desktop are passed over, and the order of playing is kept, so index
        // 0 is the first stretch.
        for (const auto& sound : platform::sim::Desktop::current().playedSounds())
            if (sound.channel == "clip" && sound.clip) out.push_back(*sound.clip);
        return out;
    }

    fs::path dir_;
};

TEST_F(AudioDataPlayerTest, DataThatIsNotAudioMakesNoPlayer) {
    audio::writeCorruptFile(dir_ / "corrupt.bin");
    audio::writeEmptyWav(dir_ / "empty.wav", 16000, 1);
    const std::string text = "just some text, not a sound at all";
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"text", Bytes(text.begin(), text.end())},
        {"corrupt", bytesOf(dir_ / "corrupt.bin")},
        {"a WAV header without samples", bytesOf(dir_ / "empty.wav")},
    };
    for (const auto& c : cases) EXPECT_FALSE(AudioDataPlayer::make(c.data, "x")) << c.name;
}

TEST_F(AudioDataPlayerTest, DurationComesFromTheData) {
    const struct {
        const char* name;
        Bytes data;
        double seconds;
        // The AAC rows allow 0.07 s, just over one 64 ms encoder frame; the WAV rows must match
        // almost exactly.
        double tolerance;
    } cases[] = {
        // AAC counts whole encoder frames of 64 ms at 16 kHz.
        {"AAC clip", aac(2.5), 2.5, 0.07},
        {"fragmented AAC", aac(3.0, 1.0), 3.0, 0.07},
        {"WAV", wav(1.25), 1.25, 1e-9},
        {"WAV at 44.1 kHz", wav(0.5, 44100), 0.5, 1e-4},
    };
    for (const auto& c : cases) {
        auto made = AudioDataPlayer::make(c.data, "x");
        ASSERT_TRUE(made) << c.name;
        EXPECT_NEAR(made->duration(), c.seconds, c.tolerance) << c.name;
        EXPECT_EQ(made->currentTime(), 0) << c.name;
        EXPECT_FALSE(made->isPlaying()) << c.name;
    }
}

TEST_F(AudioDataPlayerTest, PlaysAtItsRateOnlyWithRateControl) {
    const struct {
        bool enableRate;
        float rate;
        // The position shows the rate in effect: 9.0 is held to 2.0 and 0.1 is raised to 0.5,
        // while 1.5 without rate control plays at 1.0.
        double afterOneSecond;
    } cases[] = {
        {true, 1.5f, 1.5}, {false, 1.5f, 1.0}, {true, 2.0f, 2.0}, {true, 9.0f, 2.0}, {true, 0.1f, 0.5}};
    for (const auto& c : cases) {
        // Four seconds outlast the furthest position reached here, 2.0, so the player must still
        // be playing when it is checked.
        auto p = player(4);
        p->setEnableRate(c.enableRate);
        p->setRate(c.rate);
        ASSERT_TRUE(p->prepareToPlay());
        ASSERT_TRUE(p->play());
        Scheduler::advance(1);
        EXPECT_NEAR(p->currentTime(), c.afterOneSecond, 1e-6) << c.rate << " enabled " << c.enableRate;
        EXPECT_TRUE(p->isPlaying());
        p->pause();
    }
}

TEST_F(AudioDataPlayerTest, TheEndStopsItAndGoesBackToTheStart) {
    auto p = player(3);
    p->setEnableRate(true);
    p->setRate(1.5f);
    p->play();
    // At rate 1.5 the 3 s clip ends after 2 virtual seconds. 1.99 s is just short of that, at 1.99
    // * 1.5 = 2.985, and the next 0.02 s goes past it.
    Scheduler::advance(1.99);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_NEAR(p->currentTime(), 2.985, 1e-6);
    Scheduler::advance(0.02);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->currentTime(), 0);
    auto played = stretches();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].id, "clip-A");
    EXPECT_EQ(played[0].from, 0);
    ASSERT_TRUE(played[0].seconds);
    // A stretch's seconds count the clip's own time, not the clock's: 2 virtual seconds at 1.5 are
    // 3.0.
    EXPECT_NEAR(*played[0].seconds, 3.0, 1e-6);
    EXPECT_EQ(played[0].rate, 1.5);
    // It plays again from the start.
    EXPECT_TRUE(p->play());
    Scheduler::advance(0.5);
    // The rate outlives the end, so half a second covers 0.75 s of the clip.
    EXPECT_NEAR(p->currentTime(), 0.75, 1e-6);
}

TEST_F(AudioDataPlayerTest, PauseKeepsThePositionAndPlayGoesOnFromIt) {
    auto p = player(4);
    p->play();
    Scheduler::advance(1.25);
    p->pause();
    // The wait is longer than the 2.75 s left in the clip, so an end still scheduled from before
    // the pause would show here as a position of 0.
    Scheduler::advance(5);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_NEAR(p->currentTime(), 1.25, 1e-6);
    p->play();
    Scheduler::advance(0.5);
    EXPECT_NEAR(p->currentTime(), 1.75, 1e-6);
    auto played = stretches();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_NEAR(*played[0].seconds, 1.25, 1e-6);
    EXPECT_NEAR(played[1].from, 1.25, 1e-6);
    // A stretch has no length until it closes.
    EXPECT_FALSE(played[1].seconds) << "still playing";
}

TEST_F(AudioDataPlayerTest, SeekingClampsAndAPlayingPlayerGoesOnFromThere) {
    auto p = player(4);
    p->setCurrentTime(-2);
    EXPECT_EQ(p->currentTime(), 0);
    // 99 is held to the clip's length of 4, as -2 was to 0.
    p->setCurrentTime(99);
    EXPECT_EQ(p->currentTime(), 4);
    p->setCurrentTime(1);
    EXPECT_FALSE(p->isPlaying()) << "a seek does not start it";
    p->play();
    Scheduler::advance(0.5);
    // A seek while playing closes the first stretch at 0.5 s and opens a second one from 3.
    p->setCurrentTime(3);
    EXPECT_TRUE(p->isPlaying());
    Scheduler::advance(0.5);
    EXPECT_NEAR(p->currentTime(), 3.5, 1e-6);
    // The end comes from the new position: half a second later.
    Scheduler::advance(0.51);
    EXPECT_FALSE(p->isPlaying());
    auto played = stretches();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_NEAR(played[0].from, 1, 1e-9);
    EXPECT_NEAR(*played[0].seconds, 0.5, 1e-6);
    EXPECT_NEAR(played[1].from, 3, 1e-9);
    // The stretch stops at the clip's end: 3 to 4 is 1 s, although the clock ran for 1.01 s.
    EXPECT_NEAR(*played[1].seconds, 1, 1e-6);
}

TEST_F(AudioDataPlayerTest, ARateChangeWhilePlayingStartsANewStretchAtOnce) {
    auto p = player(10);
    p->setEnableRate(true);
    p->play();
    Scheduler::advance(1);
    p->setRate(2.0f);
    Scheduler::advance(1);
    // One second at rate 1 and one at rate 2 make 3.
    EXPECT_NEAR(p->currentTime(), 3, 1e-6);
    p->setRate(2.0f); // the same rate: nothing new
    // With rate control off the rate falls back to 1, which opens the third stretch; the stored
    // 2.0 no longer counts.
    p->setEnableRate(false);
    Scheduler::advance(1);
    EXPECT_NEAR(p->currentTime(), 4, 1e-6);
    p->pause();
    auto played = stretches();
    // Three stretches and not four: setting the same rate again opened none.
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0].rate, 1);
    EXPECT_NEAR(*played[0].seconds, 1, 1e-6);
    EXPECT_EQ(played[1].rate, 2);
    EXPECT_NEAR(played[1].from, 1, 1e-6);
    EXPECT_NEAR(*played[1].seconds, 2, 1e-6);
    EXPECT_EQ(played[2].rate, 1);
    EXPECT_NEAR(played[2].from, 3, 1e-6);
    EXPECT_NEAR(*played[2].seconds, 1, 1e-6);
}

TEST_F(AudioDataPlayerTest, APlayerReleasedWhilePlayingFallsSilent) {
    auto p = player(4);
    p->play();
    Scheduler::advance(0.5);
    // This drops the test's hold on the player in mid-clip. The recorded stretch must close at 0.5
    // s and not grow during the ten seconds that follow.
    p.reset();
    Scheduler::advance(10);
    auto played = stretches();
    ASSERT_EQ(played.size(), 1u);
    ASSERT_TRUE(played[0].seconds);
    EXPECT_NEAR(*played[0].seconds, 0.5, 1e-6);
}

} // namespace
} // namespace quorvel::test::audiodataplayer
