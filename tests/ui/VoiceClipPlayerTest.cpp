// The clip player of a history card: the time text, the waveform's bars, the layout of both track
// kinds, playing and counting down, one clip at a time, the end, seeking, a clip that is gone, the
// rate reaching only the current clip, and its outline line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/VoiceClips.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Outline.hpp"
#include "settings/SettingsFixture.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel::test::voiceclipplayer {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using Bytes = std::vector<std::uint8_t>;
using Wave = std::vector<std::uint8_t>;

// Counts the clicks its subviews pass on.
class ClickSink : public ui::View {
  public:
    int clicks = 0;
    void mouseDown(const ui::MouseEvent&) override { ++clicks; }
};

// A 16-bit mono WAV of exactly that many seconds at 16 kHz, a quiet tone.
Bytes clipPlayerWav(double seconds) {
    // Rounding, not truncating, keeps fractional lengths exact: 2.5 s gives 40000 frames and so
    // 80000 data bytes.
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * 16000));
    const std::uint32_t dataBytes = frames * 2;
    Bytes out;
    // The header takes 44 bytes: 12 for the RIFF part, 24 for the format chunk and 8 for the data
    // chunk's tag and length.
    out.reserve(44 + dataBytes);
    // WAV numbers are little-endian, so the lowest byte goes out first whatever the byte order of
    // the host.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    // The RIFF length leaves out its own tag and length field, hence 44 - 8 = 36 bytes of header
    // plus the samples.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    // The format chunk has to agree with the samples below: 16 bytes long, PCM, one channel, 16000
    // frames a second, 32000 bytes a second (16000 * 2), 2 bytes a frame, 16 bits a sample.
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    tag("data");
    put32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(i * 0.17))));
    return out;
}

// Each test gets its own key window with a click-counting content view. Players are added to that
// view, so a click travels through the window as a user's would, and one that a player does not
// take shows up in the count.
class VoiceClipPlayerTest : public SettingsTest {
  protected:
    // The base fixture goes first, since the settings and the support folder are used right after
    // it. Clearing the folder through an error code means a folder that does not exist yet cannot
    // throw.
    void SetUp() override {
        SettingsTest::SetUp();
        std::error_code ec;
        std::filesystem::remove_all(platform::foundation::FileLocations::applicationSupport() / "Quorvel",
                                    ec);
        settings().setVoiceSaveAudio(true);
        window = ui::AppWindow::make({100, 100, 400, 200}, ui::StyleMask::titled | ui::StyleMask::closable);
        content = std::make_shared<ClickSink>();
        window->setContentView(content);
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
    }
    // A sealed clip of that many seconds.
    static std::string clip(double seconds) {
        auto bytes = clipPlayerWav(seconds);
        auto saved = VoiceClips::saveEncoded(bytes, {});
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string does not allow. A failed save is reported here and the test goes on
        // with an empty id.
        EXPECT_TRUE(saved);
        return saved ? saved->id : std::string();
    }
    // A player in the window, 300 points wide.
    std::shared_ptr<VoiceClipPlayerView> place(const std::string& id, std::optional<Wave> wave = std::nullopt,
                                               double y = 20) {
        // Without levels the player gets the thin bar, with them the waveform. A second player in
        // the same window passes another y so that the two do not overlap.
        auto view = std::make_shared<VoiceClipPlayerView>(id, std::move(wave));
        view->setFrame({20, y, 300, VoiceClipPlayerView::height});
        content->addSubview(view);
        // Laid out at once, because the tests read the frames and aim clicks at them without
        // waiting for a display pass.
        view->layoutSubtree();
        return view;
    }
    // A click at a fraction of the track's width (its vertical middle), in window coordinates.
    bool clickTrack(const VoiceClipPlayerView& view, double fraction) {
        // The track's frame is in the player's coordinates, so it is the player that converts the
        // point for the window. A fraction of 0 lands exactly on the leading edge.
        const auto frame = view.track()->frame();
        return window->click(
            view.convertToWindow({frame.x + fraction * frame.width, frame.y + frame.height / 2}));
    }
    // The stretches of clips played so far, in order, leaving out sounds that have no clip. A
    // pause and a resume, a seek while playing or a change of rate each begin a new stretch, so
    // the tests check both the count and the start of each.
    static std::vector<platform::sim::PlayedClip> stretches() {
        std::vector<platform::sim::PlayedClip> out;
        for (const auto& sound : platform::sim::Desktop::current().playedSounds())
            if (sound.clip) out.push_back(*sound.clip);
        return out;
    }
    // Joins all the outline lines, so comparing with a single line also fails when the player puts
    // out an extra one.
    static std::string line(const ui::View& view) {
        auto lines = ui::outlineLines(view);
        std::string out;
        for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l.text;
        return out;
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<ClickSink> content;
};

TEST(VoiceClipPlayerTimeText, RoundsToWholeSecondsWithUnlimitedMinutes) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.4, "0:00"}, {0.5, "0:01"},      {59.6, "1:00"}, {61, "1:01"},
                 {2.5, "0:03"}, {4500, "75:00"},    {-3, "0:00"},   {-0.4, "0:00"},
                 {NAN, "0:00"}, {INFINITY, "0:00"}, {600, "10:00"}, {3599.4, "59:59"}};
    for (const auto& c : cases) EXPECT_EQ(VoiceClipPlayerView::mmss(c.seconds), c.text) << c.seconds;
}

TEST(VoiceClipPlayerWave, BarsShareTheLevelsOutAndTakeTheLoudest) {
    // Bars are 2 points wide and start every 3 points, so n bars need 3n - 1 points: 5 hold two, 8
    // hold three, 14 hold five. A height is 16 * level / 15 but at least 2, so level 6 gives 6.4.
    // Six levels on three bars go in pairs, (0, 15), (6, 3), (9, 9), and the louder of each
    // counts. Two levels on five bars leave the middle bar across both, and it takes the louder.
    const struct {
        const char* name;
        Wave wave;
        double width;
        std::vector<double> heights; // view height 18: a level of 15 is 16 points
    } cases[] = {
        {"no levels", {}, 100, {}},
        {"4 points wide", {15}, 4, {}},
        {"5 points wide: two bars", {15}, 5, {16, 16}},
        {"more levels than bars: the loudest of each share", {0, 15, 6, 3, 9, 9}, 8, {16, 6.4, 9.6}},
        {"more bars than levels: each level shared out", {15, 0}, 14, {16, 16, 16, 2, 2}},
        {"silence keeps the smallest bar", {0, 0, 0}, 8, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        auto bars = ClipWaveView::bars(c.wave, {c.width, 18}, 0);
        // Fatal, because the loop below indexes the expected heights by the bar's number.
        ASSERT_EQ(bars.size(), c.heights.size()) << c.name;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_NEAR(bars[i].rect.height, c.heights[i], 1e-9) << c.name << " bar " << i;
            EXPECT_EQ(bars[i].rect.x, 3.0 * static_cast<double>(i)) << c.name;
            EXPECT_EQ(bars[i].rect.width, 2) << c.name;
            // The middle of an 18-point view is at 9, so a bar of 6.4 points starts at 5.8.
            EXPECT_NEAR(bars[i].rect.y, 9 - c.heights[i] / 2, 1e-9) << c.name << " centred";
        }
    }
}

TEST(VoiceClipPlayerWave, BarsUpToTheProgressAreThePlayedOnes) {
    const Wave wave(30, 8);
    // A bar counts as played once its trailing edge lies within width * progress. At 20 points,
    // 0.25 reaches 5 and takes in the bar from 3 to 5, while 0.24 reaches 4.8 and does not. At 29
    // points, 0.5 reaches 14.5: the fifth bar ends at 14, the sixth at 17.
    const struct {
        double width;
        double progress;
        std::size_t played;
    } cases[] = {
        {20, 0.25, 2}, // the second bar ends at 5, exactly the played width
        {20, 0.24, 1}, //
        {29, 0.5, 5},  //
        {29, 1.7, 10}, // clamped to 1: the last bar ends at 29
        {29, -1, 0},   //
        {29, 0, 0},    //
    };
    for (const auto& c : cases) {
        auto bars = ClipWaveView::bars(wave, {c.width, 18}, c.progress);
        std::size_t played = 0;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (bars[i].played) ++played;
            // The total alone would accept played bars scattered along the wave, so each one must
            // also follow a played bar.
            if (i > 0 && bars[i].played) {
                EXPECT_TRUE(bars[i - 1].played) << "played bars come first";
            }
        }
        EXPECT_EQ(played, c.played) << c.width << " at " << c.progress;
    }
}

TEST(VoiceClipPlayerWave, DrawsRoundedBarsInCoralAndTheLabelColourAtAnOpacity) {
    // The bars ahead are the label colour at 45 %: white on a dark window, black on a light one.
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Three levels on 8 points make three bars, one for each level.
        ClipWaveView view(Wave{15, 5, 0});
        view.setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        view.setFrame({0, 0, 8, 18});
        // Clears the flag first, so that the check below shows it was the new progress that asked
        // for a redraw.
        view.setNeedsDisplay(false);
        // Half of 8 points is 4: the first bar ends at 2 and is played, the second ends at 5 and
        // is still ahead.
        view.setProgress(0.5);
        EXPECT_TRUE(view.needsDisplay());
        ui::RecordingCanvas canvas;
        view.render(canvas);
        std::vector<ui::Color> colours;
        for (const auto& op : canvas.ops())
            if (op.kind == ui::RecordingCanvas::Op::Kind::fill) {
                colours.push_back(op.color);
                ASSERT_EQ(op.path.elements().size(), 1u);
                // A radius of 1 is half the bar's width, which makes its ends fully round.
                EXPECT_EQ(op.path.elements()[0].radiusX, 1);
            }
        const ui::Color ahead = dark ? ui::Color::white(1, 0.45) : ui::Color::white(0, 0.45);
        const std::vector<ui::Color> expected = {DS::coral, ahead, ahead};
        EXPECT_EQ(colours, expected);
    }
}

TEST_F(VoiceClipPlayerTest, TheTrackIsAThinBarWithoutLevelsAndAWaveformWithThem) {
    const auto id = clip(2);
    auto plain = place(id);
    auto waved = place(id, Wave{3, 9, 15}, 60);
    for (const auto& view : {plain, waved}) {
        // Button and track share one middle line at 10 points: 1 + 18 / 2 for the button and the
        // waveform, 8 + 4 / 2 for the thin bar.
        EXPECT_EQ(view->button()->frame(), (ui::Rect{0, 1, 18, 18}));
        const auto label = view->timeLabel()->frame();
        EXPECT_GE(label.width, 34);
        // The label ends at the player's trailing edge, the 300 points given by place(). The track
        // takes what is left, 8 points away from the button (18 + 8 = 26) and from the label.
        EXPECT_EQ(label.maxX(), 300);
        EXPECT_EQ(view->timeLabel()->alignment(), ui::TextAlignment::right);
        const auto track = view->track()->frame();
        EXPECT_EQ(track.x, 26);
        EXPECT_EQ(track.maxX(), label.x - 8);
    }
    EXPECT_EQ(plain->track()->frame().height, 4);
    EXPECT_EQ(plain->track()->frame().y, 8);
    EXPECT_FALSE(plain->waveView());
    EXPECT_EQ(waved->track()->frame().height, 18);
    EXPECT_EQ(waved->track()->frame().y, 1);
    ASSERT_TRUE(waved->waveView());
    // The wave view fills the track and is placed in the track's own coordinates, hence bounds and
    // not frame.
    EXPECT_EQ(waved->waveView()->frame(), waved->track()->bounds());
    EXPECT_EQ(waved->waveView()->wave(), (Wave{3, 9, 15}));
}

TEST_F(VoiceClipPlayerTest, TheLabelShowsTheLengthOfAClipThatOpens) {
    EXPECT_EQ(place(clip(2.5))->timeLabel()->text(), "0:03");
    EXPECT_EQ(place(clip(61))->timeLabel()->text(), "1:01");
    // An id with no clip behind it still makes a player, with a length of zero.
    EXPECT_EQ(place("no-such-clip")->timeLabel()->text(), "0:00");
    // A dictation's clip: AAC, as the history seals it.
    std::vector<float> samples(16000 * 5);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * std::sin(0.17f * static_cast<float>(i));
    auto saved = VoiceClips::save(samples);
    ASSERT_TRUE(saved);
    auto dictated = place(saved->id, saved->wave);
    EXPECT_EQ(dictated->timeLabel()->text(), "0:05");
    ASSERT_TRUE(dictated->waveView());
    EXPECT_EQ(dictated->waveView()->wave().size(), saved->wave.size());
}

TEST_F(VoiceClipPlayerTest, PlayingCountsDownAndShowsPause) {
    auto view = place(clip(7));
    view->setIdentifiers("card-1");
    EXPECT_EQ(line(*view), "button \"Play\" = 0:07 [#card-1.play]");
    // The middle of the 18-point button, clicked through the window; the later presses call
    // toggle() directly.
    ASSERT_TRUE(window->click(view->button()->convertToWindow({9, 9})));
    EXPECT_EQ(VoiceClipPlayerView::current(), view);
    EXPECT_EQ(view->button()->toolTip(), "Pause");
    EXPECT_EQ(view->button()->contentTintColor(), DS::coral);
    // 5.95 s are left, which rounds to 0:06. The time sits well away from a rounding edge, so a
    // label refreshed slightly late still reads the same.
    Scheduler::advance(1.05);
    EXPECT_EQ(view->timeLabel()->text(), "0:06");
    // One second of seven, give or take a tenth of that: 1.05 s is 5 % over, which leaves room for
    // a fill that moves in steps.
    EXPECT_NEAR(view->fillWidth(), view->track()->frame().width / 7, 0.1 * view->track()->frame().width / 7);
    EXPECT_EQ(line(*view), "button \"Pause\" = 0:06 [#card-1.play]");
    Scheduler::advance(2);
    EXPECT_EQ(view->timeLabel()->text(), "0:04");
    // Pressing again pauses where it is.
    view->toggle();
    EXPECT_EQ(view->button()->toolTip(), "Play");
    EXPECT_EQ(view->button()->contentTintColor(), ui::Color::secondaryLabel());
    Scheduler::advance(3);
    EXPECT_EQ(view->timeLabel()->text(), "0:04");
    auto played = stretches();
    ASSERT_EQ(played.size(), 1u);
    // One stretch of 1.05 + 2 s; the three seconds spent paused are not part of it.
    EXPECT_NEAR(*played[0].seconds, 3.05, 1e-6);
}

TEST_F(VoiceClipPlayerTest, ASecondClipPausesTheFirstWhichKeepsItsPosition) {
    auto first = place(clip(6));
    auto second = place(clip(9), std::nullopt, 60);
    first->toggle();
    Scheduler::advance(2.05);
    second->toggle();
    EXPECT_EQ(VoiceClipPlayerView::current(), second);
    EXPECT_EQ(first->button()->toolTip(), "Play");
    Scheduler::advance(1);
    // 6 - 2.05 leaves 3.95 s, and the second that the other clip played takes nothing from it.
    EXPECT_EQ(first->timeLabel()->text(), "0:04") << "its remaining time stays";
    EXPECT_EQ(second->timeLabel()->text(), "0:08");
    first->toggle();
    EXPECT_EQ(second->button()->toolTip(), "Play");
    Scheduler::advance(1);
    EXPECT_EQ(first->timeLabel()->text(), "0:03");
    auto played = stretches();
    // First, second, then first again: resuming adds a stretch instead of lengthening the old one.
    ASSERT_EQ(played.size(), 3u);
    EXPECT_NEAR(played[2].from, 2.05, 1e-6) << "the first resumes where it was paused";
}

TEST_F(VoiceClipPlayerTest, TheEndRewindsAndShowsTheWholeLengthAgain) {
    // Set before the player is made, since a player keeps the rate it was made with unless it is
    // current when a change is applied.
    settings().setVoiceClipRate(1.5);
    auto view = place(clip(3), Wave{15, 15, 15, 15});
    view->toggle();
    // One second at 1.5 is 1.5 s of the clip, half of its three. The check asks for just over 0.4,
    // so the last refresh may lag a little.
    Scheduler::advance(1);
    EXPECT_GT(view->waveView()->progress(), 0.4);
    // 2.2 s at 1.5 would be 3.3 s of sound, so the clip has run out by now.
    Scheduler::advance(1.2);
    EXPECT_EQ(view->timeLabel()->text(), "0:03");
    EXPECT_EQ(view->waveView()->progress(), 0);
    EXPECT_EQ(view->button()->toolTip(), "Play");
    auto played = stretches();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].rate, 1.5);
    // A stretch is measured in the clip's time, not the clock's: all 3 s, though they took 2 s to
    // play.
    EXPECT_NEAR(*played[0].seconds, 3, 1e-6);
    // Nothing ticks once it stopped.
    Scheduler::advance(5);
    EXPECT_EQ(view->timeLabel()->text(), "0:03");
    // The next play starts from the top.
    view->toggle();
    Scheduler::advance(0.25);
    EXPECT_EQ(stretches().back().from, 0);
}

TEST_F(VoiceClipPlayerTest, AClickInTheTrackSeeksWithoutPlaying) {
    auto view = place(clip(4));
    ASSERT_TRUE(clickTrack(*view, 0.5));
    EXPECT_EQ(view->timeLabel()->text(), "0:02");
    EXPECT_NEAR(view->fillWidth(), view->track()->frame().width / 2, 1e-9);
    EXPECT_FALSE(VoiceClipPlayerView::current()) << "a seek does not make it current";
    EXPECT_TRUE(stretches().empty()) << "nor play";
    // The player takes the click itself, so nothing reaches the view behind it.
    EXPECT_EQ(content->clicks, 0);
    view->toggle();
    Scheduler::advance(0.5);
    ASSERT_EQ(stretches().size(), 1u);
    // The position set while silent is where the first play begins.
    EXPECT_NEAR(stretches()[0].from, 2, 1e-9);
    // A seek while playing goes on from there.
    ASSERT_TRUE(clickTrack(*view, 0));
    EXPECT_EQ(view->timeLabel()->text(), "0:04");
    EXPECT_EQ(view->fillWidth(), 0);
    EXPECT_EQ(VoiceClipPlayerView::current(), view);
    Scheduler::advance(1.05);
    EXPECT_EQ(view->timeLabel()->text(), "0:03");
    // The seek ended the stretch that began at 2 and opened another at 0.
    EXPECT_NEAR(stretches().back().from, 0, 1e-9);
}

TEST_F(VoiceClipPlayerTest, AClickBeyondTheTrackIsNotASeek) {
    auto view = place(clip(4));
    // Just past the track's trailing edge, in the gap before the label.
    const auto track = view->track()->frame();
    // The gap before the label is 8 points wide, so one point past the edge hits neither the track
    // nor the label.
    ASSERT_TRUE(window->click(view->convertToWindow({track.maxX() + 1, track.y + track.height / 2})));
    EXPECT_EQ(content->clicks, 1) << "the superview has it";
    EXPECT_EQ(view->timeLabel()->text(), "0:04");
    EXPECT_EQ(view->fillWidth(), 0);
}

TEST_F(VoiceClipPlayerTest, AClipThatIsGoneDisablesTheButtonOnceWithOneLogLine) {
    const auto id = clip(3);
    // Removed before the player is made, so no length can be read and the label starts at 0:00.
    VoiceClips::remove(id);
    auto view = place(id);
    view->setIdentifiers("card-2");
    EXPECT_EQ(view->timeLabel()->text(), "0:00");
    ASSERT_TRUE(clickTrack(*view, 0.5));
    EXPECT_FALSE(view->isGone()) << "a seek marks nothing";
    EXPECT_EQ(view->timeLabel()->text(), "0:00");
    // Trying to play is what marks the clip as gone; making the player and seeking in it do not.
    view->toggle();
    EXPECT_TRUE(view->isGone());
    EXPECT_FALSE(view->button()->isEnabled());
    EXPECT_EQ(view->button()->toolTip(), "The recording cannot be opened");
    EXPECT_EQ(line(*view), "button \"The recording cannot be opened\" = 0:00 [disabled] [#card-2.play]");
    // A second press on a clip already marked must not write the log line again, so the count
    // below stays at 1.
    view->toggle();
    EXPECT_EQ(logCount("аудио диктовки: клип не открывается (" + id + ")"), 1);
    EXPECT_FALSE(VoiceClipPlayerView::current());
    EXPECT_TRUE(stretches().empty());
}

TEST_F(VoiceClipPlayerTest, AClipDeletedAfterTheCardWasMadeIsGoneWhenPlayed) {
    const auto id = clip(3);
    auto view = place(id);
    EXPECT_EQ(view->timeLabel()->text(), "0:03");
    VoiceClips::remove(id);
    // The length read when the player was made does not keep the clip playable: pressing play
    // finds it missing.
    view->toggle();
    EXPECT_TRUE(view->isGone());
    EXPECT_EQ(logCount("клип не открывается"), 1);
}

TEST_F(VoiceClipPlayerTest, ARateChangeReachesOnlyTheCurrentClip) {
    auto first = place(clip(10));
    auto second = place(clip(10), std::nullopt, 60);
    first->toggle();
    Scheduler::advance(1);
    second->toggle();
    settings().setVoiceClipRate(2.0);
    // No time passes between the second clip's start and this call, so its stretch at the old rate
    // is empty and the one at the new rate carries all the sound.
    VoiceClipPlayerView::applyRateToCurrent();
    Scheduler::advance(1);
    first->toggle();
    Scheduler::advance(1);
    // Ends the last stretch, so that all four are finished when they are read.
    first->pause();
    auto played = stretches();
    ASSERT_EQ(played.size(), 4u);
    EXPECT_EQ(played[0].rate, 1);
    EXPECT_EQ(played[1].rate, 1) << "the second before the change";
    EXPECT_EQ(played[2].rate, 2) << "the second, current, at once";
    // Nothing at rate 1 plus one second of clock time at rate 2 makes 2 s of the clip.
    EXPECT_NEAR(*played[1].seconds + *played[2].seconds, 2.0, 1e-6);
    EXPECT_EQ(played[3].rate, 1) << "the first keeps the rate it was made with";
}

TEST_F(VoiceClipPlayerTest, StopAllPausesTheCurrentClipAndForgetsIt) {
    auto view = place(clip(5));
    VoiceClipPlayerView::stopAll(); // nothing plays: nothing happens
    view->toggle();
    Scheduler::advance(1);
    VoiceClipPlayerView::stopAll();
    EXPECT_FALSE(VoiceClipPlayerView::current());
    EXPECT_EQ(view->button()->toolTip(), "Play");
    ASSERT_EQ(stretches().size(), 1u);
    // A stretch has its length once it has ended, so a value here means the sound really stopped.
    EXPECT_TRUE(stretches()[0].seconds);
    // A current view that goes away leaves none, and its clip falls silent.
    view->toggle();
    // The content view and the local pointer both hold the player, so both must let go before it
    // is destroyed. That current() is then empty shows that being current does not keep a player
    // alive.
    view->removeFromSuperview();
    view.reset();
    EXPECT_FALSE(VoiceClipPlayerView::current());
    EXPECT_TRUE(stretches().back().seconds);
    // Lets time run on after the player is destroyed, so that a tick still scheduled for it would
    // fire within the test.
    Scheduler::advance(1);
}

} // namespace
} // namespace quorvel::test::voiceclipplayer
