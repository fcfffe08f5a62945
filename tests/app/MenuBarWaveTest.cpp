/*
 * Drives the menu bar controller through voice states and sound levels, then checks the button it
 * leaves behind. Pushed levels wait on the main queue and become bar targets once tick() runs it;
 * a frame timer then eases the bars and puts a new image on the button while they move. The tests
 * read that image back as recorded drawing operations and compare image pointers to tell whether
 * anything was redrawn. A level has to be followed by a tick before its effect can be seen.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MenuBarController.hpp"
#include "app/MenuBarFixture.hpp"
#include "settings/L10n.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using Op = ui::RecordingCanvas::Op;
using Voice = MenuBarController::VoiceState;

// One animation frame in seconds. Tests advance by 1.5 frames, 0.0625 s, which lies past the first
// frame at 0.0417 s and short of the second at 0.0833 s, so exactly one easing step runs.
constexpr double waveFrame = 1.0 / 24.0;

class MenuBarWaveTest : public MenuBarTest {
  protected:
    // The bars of the shown level image, left to right.
    std::vector<ui::Rect> bars() {
        std::vector<ui::Rect> out;
        // A bar is told apart by its shape: a fill whose path is a single element with corner
        // radius 0.75. Another fill of that shape would be counted as a bar, and a changed radius
        // in the drawing code would leave this list empty. The order is the order of drawing.
        for (const auto& op : drawingOf(*button().image()))
            if (op.kind == Op::Kind::fill && op.path.elements().size() == 1 &&
                op.path.elements()[0].radiusX == 0.75)
                out.push_back(op.path.elements()[0].rect);
        return out;
    }
    int count(Op::Kind kind) {
        int n = 0;
        for (const auto& op : drawingOf(*button().image())) n += op.kind == kind;
        return n;
    }
};

TEST_F(MenuBarWaveTest, LevelsAreIgnoredUnlessRecording) {
    make();
    controller->pushLevel(1.0f);
    // Advancing by nothing still runs what is queued, so the level has been handled before the
    // check.
    tick(0);
    EXPECT_EQ(controller->levelBars().targets().back(), 0.08);

    controller->setVoiceState(Voice::recording);
    controller->setVoiceState(Voice::processing);
    // The bars were reset to 0.1 when recording began, and a level that counted would have raised
    // the last target above that.
    controller->pushLevel(1.0f);
    tick(0);
    EXPECT_EQ(controller->levelBars().targets().back(), 0.1);
}

TEST_F(MenuBarWaveTest, RecordingShowsTheMarkAndFiveBars) {
    engineDown();
    make();
    // Makes sure the dimmed look is there first, so that its absence below is the work of the
    // recording state.
    ASSERT_TRUE(button().appearsDisabled());
    controller->setVoiceState(Voice::recording);
    EXPECT_EQ(button().toolTip(), "");
    EXPECT_FALSE(button().appearsDisabled());
    EXPECT_EQ(button().title(), "");
    EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageOnly);

    auto image = button().image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (ui::Size{34, 18}));
    EXPECT_TRUE(image->isTemplate());
    EXPECT_EQ(image->accessibilityDescription(), "Recording");
    EXPECT_EQ(count(Op::Kind::imageFile), 1);
    auto b = bars();
    ASSERT_EQ(b.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The bars start at 20.5 and sit 3 apart, so the last one spans 32.5 to 34 and ends at the
        // image's right edge. A height of 1.5 centred in 18 gives y = (18 - 1.5) / 2 = 8.25.
        EXPECT_DOUBLE_EQ(b[i].x, 20.5 + 3.0 * i);
        EXPECT_DOUBLE_EQ(b[i].width, 1.5);
        EXPECT_DOUBLE_EQ(b[i].height, 1.5); // 0.1 of 14 is below the least height
        EXPECT_DOUBLE_EQ(b[i].y, 8.25);
    }
}

TEST_F(MenuBarWaveTest, WithoutTheMarkPictureTheVectorMarkIsDrawn) {
    useMark(false);
    make().setVoiceState(Voice::recording);
    EXPECT_EQ(button().image()->size(), (ui::Size{34, 18}));
    EXPECT_EQ(count(Op::Kind::imageFile), 0);
    EXPECT_GT(count(Op::Kind::stroke), 0);
    EXPECT_EQ(bars().size(), 5u);
}

TEST_F(MenuBarWaveTest, HiddenStyleShowsOnlyTheBars) {
    settings().setMenuBarStyle("hidden");
    make().setVoiceState(Voice::recording);
    // The title stays set in this style; the imageOnly position checked below is what keeps it out
    // of the picture.
    EXPECT_EQ(button().title(), "EN");
    EXPECT_EQ(button().image()->size(), (ui::Size{14, 18}));
    EXPECT_EQ(count(Op::Kind::imageFile), 0);
    EXPECT_EQ(count(Op::Kind::stroke), 0);
    auto b = bars();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_DOUBLE_EQ(b[0].x, 0);
    EXPECT_DOUBLE_EQ(b[4].x, 12);
    EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageOnly);
}

TEST_F(MenuBarWaveTest, FramesAreDrawnOnlyWhileBarsMove) {
    make().setVoiceState(Voice::recording);
    // The same pointer after a tick means no new image was made, which is how the tests see that
    // drawing has stopped.
    auto still = button().image();
    tick(1);
    EXPECT_EQ(button().image(), still);

    controller->pushLevel(1.0f); // at the peak: the rightmost bar heads for the full height
    tick(waveFrame * 1.5);
    ASSERT_NE(button().image(), still);
    // One step covers 0.4 of the way from 0.1 to 1.0: 0.1 + 0.36 = 0.46, and 0.46 of 14 is 6.44.
    // The neighbour has not been given a level yet and keeps the least height.
    EXPECT_NEAR(bars()[4].height, (0.1 + 0.9 * 0.4) * 14, 1e-9);
    EXPECT_DOUBLE_EQ(bars()[3].height, 1.5);

    tick(3);
    auto settled = button().image();
    // Easing only approaches the target, so the bar may come to rest a little short of it.
    EXPECT_NEAR(bars()[4].height, 14, 0.003 * 14);
    tick(1);
    EXPECT_EQ(button().image(), settled);
}

TEST_F(MenuBarWaveTest, ARepeatedRecordingResetsTheBarsWithoutASecondTimer) {
    make().setVoiceState(Voice::recording);
    controller->pushLevel(1.0f);
    tick(1);
    auto before = button().image();
    controller->setVoiceState(Voice::recording);
    EXPECT_EQ(button().image(), before); // nothing drawn at once
    EXPECT_EQ(controller->levelBars().targets().back(), 0.1);
    EXPECT_FLOAT_EQ(controller->levelBars().peak(), 0.03f);

    // The expected height again starts from 0.1, so the restart must have reset the displayed bars
    // as well as their targets.
    controller->pushLevel(1.0f);
    tick(waveFrame * 1.5);
    // One easing step per frame: a second timer would have taken two.
    EXPECT_NEAR(bars()[4].height, (0.1 + 0.9 * 0.4) * 14, 1e-9);
}

TEST_F(MenuBarWaveTest, ProcessingShowsTheWaveformAndStopsTheBars) {
    make().setVoiceState(Voice::recording);
    // This level is still queued when the state changes, so the tick below also shows that a late
    // level does not bring the bars back.
    controller->pushLevel(1.0f);
    controller->setVoiceState(Voice::processing);
    auto image = button().image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->symbolName(), "waveform");
    EXPECT_EQ(image->accessibilityDescription(), L10n::t("voice.recognizing"));
    EXPECT_EQ(button().title(), " …");
    EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageLeading);
    tick(1);
    EXPECT_EQ(button().image(), image);
}

TEST_F(MenuBarWaveTest, IdleRestoresTheStyleAndTheHealthLook) {
    engineDown();
    make();
    controller->setVoiceState(Voice::recording);
    // The poll leaves the dictation display alone.
    controller->needsPermission = true;
    tick(2);
    EXPECT_EQ(button().toolTip(), "");
    EXPECT_FALSE(button().appearsDisabled());
    EXPECT_EQ(button().title(), "");
    // So do style and call changes, apart from the item's visibility.
    settings().setMenuBarStyle("keyboard");
    controller->setCallRecording(true);
    EXPECT_EQ(button().image()->size(), (ui::Size{34, 18}));
    // Turned off again so that the idle look below depends on the style and the health alone.
    controller->setCallRecording(false);

    controller->setVoiceState(Voice::processing);
    controller->setVoiceState(Voice::idle);
    ASSERT_TRUE(button().image());
    // The style chosen during the recording takes effect only now.
    EXPECT_EQ(button().image()->symbolName(), "keyboard");
    EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageLeading);
    EXPECT_EQ(button().title(), " EN " + std::string(MenuBarRules::badge));
    EXPECT_TRUE(button().appearsDisabled());
    // The engine is down and the permission is missing as well; the tooltip names the permission.
    EXPECT_EQ(button().toolTip(), "Accessibility permission not granted");
    auto idle = button().image();
    tick(1);
    EXPECT_EQ(button().image(), idle); // no bar timer left
}

TEST_F(MenuBarWaveTest, LevelsFromTheAudioThreadArriveOnTheMainQueue) {
    make().setVoiceState(Voice::recording);
    std::thread audio([this] { controller->pushLevel(0.5f); });
    // After the join the push has surely finished, so a target still at 0.1 shows that the level
    // is waiting in the queue.
    audio.join();
    EXPECT_EQ(controller->levelBars().targets().back(), 0.1);
    tick(0);
    EXPECT_FLOAT_EQ(controller->levelBars().peak(), 0.5f);
    // The level has itself become the peak, and a level equal to the peak aims for the full
    // height, whatever its absolute loudness.
    EXPECT_NEAR(controller->levelBars().targets().back(), 1.0, 1e-6);
}

} // namespace
} // namespace quorvel::test
