/*
 * Checks how a movie's length is read from its header, and when a player reports that its item has
 * ended. The tests write small mp4 files into a folder of their own, make items of them and count
 * the end notifications in one shared counter. Time moves only as they step the scheduler, so a
 * stop just short of the end and another just past it pin down the moment of the report. The
 * observer has to be added before the clock passes the end it should count.
 */
#include <any>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/Player.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "support/Mp4Fixture.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using platform::audio::ActionAtItemEnd;
using platform::audio::Player;
using platform::audio::PlayerItem;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::foundation::NotificationCenter;

class PlayerTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        dir_ = fs::path(std::getenv("HOME")) / "player";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        PlatformTest::TearDown();
    }
    fs::path file(const std::string& name, const mp4::Bytes& bytes) {
        auto path = dir_ / name;
        mp4::write(path, bytes);
        return path;
    }
    // A movie of this many seconds (a time scale of 1000).
    std::shared_ptr<PlayerItem> item(double seconds) {
        auto ms = static_cast<std::uint64_t>(seconds * 1000);
        // Each call writes the same movie.mp4, so a second item in one test replaces the file of
        // the first.
        return std::make_shared<PlayerItem>(file("movie.mp4", mp4::movie(mp4::mvhd(0, 1000, ms))));
    }
    // Counts the end reports for an item.
    void watch(const std::shared_ptr<PlayerItem>& item) {
        // The item is given as the sender to listen to, so other items' reports are not counted.
        // The callback also holds a shared pointer to it, which keeps the item alive as long as
        // the observer is.
        NotificationCenter::defaultCenter().addObserver(
            platform::audio::playerItemDidPlayToEndTimeNotification, item.get(),
            &platform::dispatch::Queue::main(), [this, item](const platform::foundation::Notification& n) {
                // Given a pointer, any_cast returns null for another type instead of throwing, so
                // a wrong object fails the expectation below.
                auto object = std::any_cast<std::shared_ptr<PlayerItem>>(&n.object);
                EXPECT_TRUE(object && *object == item);
                ++ends_;
            });
    }

    fs::path dir_;
    int ends_ = 0;
};

TEST_F(PlayerTest, TheMovieHeaderGivesTheLength) {
    struct Case {
        const char* name;
        mp4::Bytes bytes;
        std::optional<double> seconds;
    };
    // Twelve bytes can't hold a version 1 header: its time scale comes only after the version, the
    // flags and two 64-bit times, at byte 20.
    mp4::Bytes cutHeader = mp4::movie(mp4::box("mvhd", mp4::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    mp4::Bytes overrun = mp4::ftyp();
    mp4::Bytes swollen = mp4::box("moov", mp4::mvhd(0, 600, 900));
    swollen[3] += 50; // the movie box claims more than the file holds
    overrun.insert(overrun.end(), swollen.begin(), swollen.end());
    // The length is the duration divided by the time scale: 900 / 600 = 1.5 s, and 0x100000000 /
    // 100 = 42949672.96 s, which a duration cut to 32 bits would turn into 0. A duration of all
    // ones stands for an unknown length.
    const std::vector<Case> cases = {
        {"version 0", mp4::movie(mp4::mvhd(0, 600, 900)), 1.5},
        {"version 1", mp4::movie(mp4::mvhd(1, 1000, 2500)), 2.5},
        {"version 1, beyond 32 bits", mp4::movie(mp4::mvhd(1, 100, 0x1'0000'0000ull)), 42949672.96},
        {"movie box after the media", mp4::movie(mp4::mvhd(0, 1000, 1250), true), 1.25},
        {"after a media box with a 64-bit size",
         [] {
             auto bytes = mp4::ftyp();
             auto media = mp4::largeBox("mdat", mp4::Bytes(40, 1));
             auto moov = mp4::box("moov", mp4::mvhd(1, 1000, 750));
             bytes.insert(bytes.end(), media.begin(), media.end());
             bytes.insert(bytes.end(), moov.begin(), moov.end());
             return bytes;
         }(),
         0.75},
        {"unknown length", mp4::movie(mp4::mvhd(0, 600, 0xFFFFFFFFull)), std::nullopt},
        {"no time scale", mp4::movie(mp4::mvhd(0, 0, 900)), std::nullopt},
        {"unknown version", mp4::movie(mp4::mvhd(2, 600, 900)), std::nullopt},
        {"header cut short", cutHeader, std::nullopt},
        {"no movie box", mp4::ftyp(), std::nullopt},
        {"not a movie", mp4::Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
        {"box larger than the file", overrun, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seconds = platform::audio::movieDuration(file("case.mp4", c.bytes));
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
        }
    }
    EXPECT_FALSE(platform::audio::movieDuration(dir_ / "missing.mp4"));
    // A folder in place of a file gives no length, just as a missing file does.
    EXPECT_FALSE(platform::audio::movieDuration(dir_));
}

TEST_F(PlayerTest, TheEndIsReportedAfterTheLengthAndAgainOnReplay) {
    auto movie = item(2.0);
    Player player(movie);
    player.setActionAtItemEnd(ActionAtItemEnd::pause);
    watch(movie);

    player.play();
    Scheduler::advance(1.99);
    EXPECT_EQ(ends_, 0);
    Scheduler::advance(0.02);
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(player.rate(), 0);
    // The clock stands at 2.01 s, but the position stops at the item's length.
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.0);

    // At its end the item doesn't start again until it is moved back.
    player.play();
    // Runs whatever is still waiting, however far off, so an end set up by the second play would
    // be counted.
    Scheduler::runUntilIdle();
    EXPECT_EQ(ends_, 1);

    player.seek(0);
    player.play();
    Scheduler::advance(1.99);
    EXPECT_EQ(ends_, 1);
    Scheduler::advance(0.02);
    EXPECT_EQ(ends_, 2);
}

TEST_F(PlayerTest, SeekingAndPausingMoveThePendingEnd) {
    auto movie = item(2.0);
    Player player(movie);
    watch(movie);

    player.play();
    Scheduler::advance(1.0);
    player.seek(0); // replayed from the start halfway through: one end, two seconds later
    // The clock is now at 2.99 s, past the 2.0 s at which the first play would have ended. A count
    // of 0 shows that seeking withdrew that end.
    Scheduler::advance(1.99);
    EXPECT_EQ(ends_, 0);
    Scheduler::advance(0.02);
    EXPECT_EQ(ends_, 1);

    player.seek(0);
    player.play();
    Scheduler::advance(0.5);
    player.pause();
    // Far longer than the 1.5 s left, so an end that pausing failed to withdraw would come due
    // here.
    Scheduler::advance(10);
    EXPECT_EQ(ends_, 1);
    EXPECT_DOUBLE_EQ(player.currentTime(), 0.5);
    player.play(); // the rest: 1.5 s
    Scheduler::advance(1.49);
    EXPECT_EQ(ends_, 1);
    Scheduler::advance(0.02);
    EXPECT_EQ(ends_, 2);
}

TEST_F(PlayerTest, NothingIsReportedForAnUnreadableItemOrAReleasedPlayer) {
    auto broken = std::make_shared<PlayerItem>(file("broken.mp4", mp4::Bytes{1, 2, 3}));
    EXPECT_FALSE(broken->duration());
    watch(broken);
    Player player(broken);
    player.play();
    EXPECT_EQ(player.rate(), 0);

    auto movie = item(1.0);
    watch(movie);
    auto released = std::make_unique<Player>(movie);
    released->play();
    // The end is still pending when the player goes. The observer keeps the item alive, so silence
    // afterwards means that the player took its job with it.
    released.reset();
    Scheduler::runUntilIdle();
    EXPECT_EQ(ends_, 0);
}

TEST_F(PlayerTest, TheBundledLogoAnimationHasALength) {
    auto seconds = platform::audio::movieDuration(fs::path(QUORVEL_RESOURCE_DIR) / "quorvel-logo-anim.mp4");
    ASSERT_TRUE(seconds);
    EXPECT_GT(*seconds, 1.0);
    EXPECT_LT(*seconds, 2.5);
}

} // namespace
} // namespace quorvel::test
