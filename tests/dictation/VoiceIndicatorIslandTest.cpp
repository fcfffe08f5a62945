// The dictation indicator grown out of the notch: when it is used, its row with the buttons and the
// live-text row, toasts inside it, the buttons and hiding.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Bitmap.hpp"
#include "settings/DesignColors.hpp"
#include "tests/dictation/VoiceIndicatorFixture.hpp"

namespace quorvel::test::indicator {
namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;
using Mode = VoiceIndicator::Mode;
using Lines = std::vector<std::string>;

// Puts the indicator of the base fixture on a notched built-in screen with the caret at (300,500),
// so a row that leaves the island has a known place to land: the tests recognise it by the caret's
// line in the log.
class VoiceIndicatorIslandTest : public VoiceIndicatorTest {
  protected:
    void SetUp() override {
        VoiceIndicatorTest::SetUp();
        // The screen is set before the caret because caretAt() turns the bottom-left y into a
        // field frame with the height of the first screen; in the other order it would use the
        // plain screen's 900 points.
        desktop().setScreens({Desktop::notchedBuiltInScreen()});
        caretAt(300, 500);
    }
    // Dereferences without a check, so it may be called only once an island has been made; code
    // that cannot be sure asks islandIfMade() first.
    NotchIsland& island() { return *hud().islandIfMade(); }
    // A point of a view of the island's content in the island panel's coordinates.
    ui::Point inIsland(const ui::View& view) {
        // Adding the two origins is right only for direct children of the content view. The cancel
        // button at {24, 0, 20, 20} gives the content's origin plus (34, 10).
        auto content = island().content()->frame();
        auto f = view.frame();
        return {content.x + f.x + f.width / 2, content.y + f.y + f.height / 2};
    }
    // A failed ASSERT here ends this helper only; the calling test goes on.
    void recordInIsland() {
        settings().setVoiceHudIsland(true);
        hud().showRecording();
        wait(0.5); // open
        ASSERT_TRUE(hud().islandOn());
        ASSERT_TRUE(island().isVisible());
    }
};

TEST_F(VoiceIndicatorIslandTest, TheIslandHostsWhenForcedAskedForOrSwitchedOnByTheEnvironment) {
    struct Case {
        const char* name;
        bool setting, force;
        const char* environment;
        bool island;
    };
    // The variable, when set, outranks the setting: "1" turns the island on with the setting off,
    // and "yes" turns it off with the setting on.
    const Case cases[] = {
        {"the setting", true, false, nullptr, true},
        {"forced", false, true, nullptr, true},
        {"the environment's 1", false, false, "1", true},
        {"the environment's other value turns it off", true, false, "yes", false},
        {"nothing", false, false, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One indicator serves the whole table, so each case writes all three inputs; a force or a
        // variable left over from the case before would decide this one.
        settings().setVoiceHudIsland(c.setting);
        hud().setForceIsland(c.force);
        if (c.environment)
            ::setenv("QUORVEL_ISLAND", c.environment, 1);
        else
            ::unsetenv("QUORVEL_ISLAND");
        hud().showRecording();
        run();
        EXPECT_EQ(hud().islandOn(), c.island);
        EXPECT_EQ(hud().panel()->isVisible(), !c.island);
        // The && matters: island() may be dereferenced only after islandIfMade() has returned
        // something.
        EXPECT_EQ(hud().islandIfMade() && island().isVisible(), c.island);
    }
    // Moving back and forth says so once each way.
    clearLog();
    ::unsetenv("QUORVEL_ISLAND");
    // The last case left the row in the plain panel, so the first of the two presentations moves
    // it and logs one line, and the second finds it already there and logs nothing.
    hud().setForceIsland(true);
    hud().showRecording();
    hud().showRecording();
    run();
    hud().setForceIsland(false);
    hud().showProcessing();
    run();
    EXPECT_EQ(hudLines(), (Lines{"hud: остров в вырезе", "hud: обычная плашка", "hud: у каретки (300,500)"}));
}

TEST_F(VoiceIndicatorIslandTest, TheRowFlanksTheButtonsAndLiveTextTakesASecondRow) {
    recordInIsland();
    auto* content = island().content().get();
    EXPECT_EQ(hud().label().superview(), content);
    EXPECT_FALSE(hud().panel()->isVisible());
    // 12 + 32 + mark 20 + 12 + wave 66 + "0:00" 31 + 32 + 12 = 217, in a body of 240.
    EXPECT_EQ(island().bodyWidth(), 240);
    EXPECT_EQ(island().contentHeight(), 20);
    EXPECT_FALSE(hud().cancelButton().isHidden());
    // The 217-point row leaves 11.5 points on each side of the 240-point body; with the 12-point
    // margin that is 23.5, expected here as 24. The other frames follow: mark 24 + 32 = 56, wave
    // 56 + 32 = 88, label 88 + 66 = 154, done button 154 + 31 + 12 = 197.
    EXPECT_EQ(hud().cancelButton().frame(), (ui::Rect{24, 0, 20, 20}));
    EXPECT_EQ(hud().doneButton().frame(), (ui::Rect{197, 0, 20, 20}));
    EXPECT_EQ(hud().dot().frame(), (ui::Rect{56, 0, 20, 20}));
    EXPECT_EQ(hud().wave().frame(), (ui::Rect{88, 0, 54, 20}));
    EXPECT_EQ(hud().label().frame(), (ui::Rect{154, 1, 31, 18}));
    EXPECT_TRUE(hud().liveLabel().isHidden());

    hud().showLive("hello world");
    run();
    // The live row adds 23 points. The origin is at the bottom, so it sits at y 0 and everything
    // in the first row moves up by 23: the buttons from 0 to 23, the label from 1 to 24.
    EXPECT_EQ(island().contentHeight(), 43);
    EXPECT_EQ(hud().label().text(), "0:00") << "the elapsed time keeps the first row";
    EXPECT_EQ(hud().label().textColor(), ui::Color::secondaryLabel());
    EXPECT_EQ(hud().cancelButton().frame(), (ui::Rect{24, 23, 20, 20}));
    EXPECT_EQ(hud().label().frame(), (ui::Rect{154, 24, 31, 18}));
    const auto& live = hud().liveLabel();
    EXPECT_FALSE(live.isHidden());
    EXPECT_EQ(live.superview(), content);
    // The body's 240 less a 12-point margin on each side.
    EXPECT_EQ(live.frame(), (ui::Rect{12, 0, 216, 17}));
    EXPECT_EQ(live.text(), "hello world");
    EXPECT_EQ(live.alignment(), ui::TextAlignment::right);
    // Cutting at the head, with the text aligned right, keeps the newest words in sight.
    EXPECT_EQ(live.lineBreak(), ui::LineBreak::truncatingHead);

    // With live text the elapsed time moves on only with the next live text.
    wait(1.2);
    EXPECT_EQ(hud().label().text(), "0:00");
    hud().showLive("hello world again");
    run();
    EXPECT_EQ(hud().label().text(), "0:01");

    // Processing drops the live row: the open island shrinks back to one row at once, although its
    // body keeps its width.
    hud().showProcessing();
    run();
    // run() advances the clock by 0, so the lower height must be there without waiting for an
    // animation.
    EXPECT_EQ(island().contentHeight(), 20);
    EXPECT_EQ(island().panel()->frame().height, 32 + 20 + 30);
    EXPECT_EQ(island().content()->frame().height, 20);
}

TEST_F(VoiceIndicatorIslandTest, AToastInAnOpenIslandStaysThereThenTheRowMovesAsAsked) {
    recordInIsland();
    // The setting is turned off while the island is open. The toast must not act on it; the host
    // is chosen again only when the recording row comes back.
    settings().setVoiceHudIsland(false);
    clearLog();
    hud().showToast("Copied");
    run();
    EXPECT_TRUE(hud().islandOn());
    EXPECT_EQ(hud().label().superview(), island().content().get());
    EXPECT_TRUE(hud().wave().isHidden());
    EXPECT_TRUE(hud().cancelButton().isHidden());
    EXPECT_TRUE(hud().doneButton().isHidden());
    EXPECT_TRUE(hudLines().empty());

    // A toast without an action lasts 2.2 seconds, so 2.3 is just past its end.
    wait(2.3);
    EXPECT_EQ(hud().mode(), Mode::recording);
    EXPECT_FALSE(hud().islandOn());
    EXPECT_TRUE(hud().panel()->isVisible());
    EXPECT_EQ(hudLines(), (Lines{"hud: тост отыграл, возвращаю плашку (запись продолжается)",
                                 "hud: обычная плашка", "hud: у каретки (300,500)"}));
}

TEST_F(VoiceIndicatorIslandTest, TheButtonsCancelBeforeTheirHideAndEnd) {
    recordInIsland();
    auto& panel = *island().panel();
    EXPECT_TRUE(panel.click(inIsland(hud().doneButton()))) << "nothing installed yet: nothing to call";
    run();
    EXPECT_TRUE(hud().isTicking());

    Lines calls;
    // Optional, so that a cancel that was not called differs from one that ran with the ticker
    // stopped.
    std::optional<bool> tickingAtCancel;
    hud().setControllerActions(
        [&] {
            calls.push_back("cancel");
            tickingAtCancel = hud().isTicking();
        },
        [&] { calls.push_back("end"); });
    EXPECT_TRUE(panel.click(inIsland(hud().doneButton())));
    EXPECT_EQ(calls, Lines{"end"});
    // The click calls the cancel action directly but only queues the hide, so the ticker still
    // runs until run() takes the block; an action can therefore still read the recording's state.
    EXPECT_TRUE(panel.click(inIsland(hud().cancelButton())));
    EXPECT_EQ(calls, (Lines{"end", "cancel"}));
    EXPECT_EQ(tickingAtCancel, true) << "cancel runs before the hide block";
    EXPECT_TRUE(hud().isTicking());
    run();
    EXPECT_FALSE(hud().isTicking());
    EXPECT_TRUE(island().isCollapsing());
    // The hide only starts the collapse; the indicator counts as hidden when that has finished.
    wait(0.3);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_TRUE(hud().islandOn()) << "hiding keeps the host";
}

TEST_F(VoiceIndicatorIslandTest, AButtonLightsUpUnderThePointer) {
    recordInIsland();
    auto& panel = *island().panel();
    auto& cancel = hud().cancelButton();
    EXPECT_EQ(cancel.strokeColor(), ui::Color::secondaryLabel());
    panel.moveMouse(inIsland(cancel));
    EXPECT_TRUE(cancel.isHot());
    EXPECT_EQ(cancel.strokeColor(), DS::coral);
    EXPECT_FALSE(hud().doneButton().isHot());
    panel.moveMouse({0, 0});
    EXPECT_FALSE(cancel.isHot());

    // The strokes: both diagonals, or the check mark, inside the bounds inset by 5.5.
    ui::Path x;
    x.moveTo({5.5, 5.5});
    x.lineTo({14.5, 14.5});
    x.moveTo({5.5, 14.5});
    x.lineTo({14.5, 5.5});
    // A 20-point button inset by 5.5 leaves a square of side 9, from 5.5 to 14.5. The path is in
    // the button's own coordinates, while the canvas below receives points shifted by the frame's
    // origin.
    EXPECT_EQ(cancel.symbolPath(), x);
    ui::RecordingCanvas canvas;
    hud().doneButton().render(canvas);
    ASSERT_EQ(canvas.ops().size(), 1u);
    const auto& stroke = canvas.ops().front();
    EXPECT_EQ(stroke.style, (ui::StrokeStyle{1.6, ui::LineCap::round, ui::LineJoin::round}));
    const auto& check = stroke.path.elements();
    ASSERT_EQ(check.size(), 3u);
    auto origin = hud().doneButton().frame();
    EXPECT_EQ(check[0].point, (ui::Point{origin.x + 5.5, origin.y + 10}));
    // The check mark's points are fractions of that square: the elbow is at 5.5 + 3.24 = 8.74
    // across and 5.5 + 1.08 = 6.58 up. The sums are inexact in floating point, hence the
    // tolerance.
    EXPECT_NEAR(check[1].point.x, origin.x + 5.5 + 0.36 * 9, 1e-9);
    EXPECT_NEAR(check[1].point.y, origin.y + 5.5 + 0.12 * 9, 1e-9);
    EXPECT_NEAR(check[2].point.y, origin.y + 14.5 - 0.06 * 9, 1e-9);
}

TEST_F(VoiceIndicatorIslandTest, TheShotPaintsTheIslandsOutline) {
    recordInIsland();
    auto file = platform::foundation::FileLocations::temporary() / "island.png";
    hud().saveShot(file);
    auto bytes = platform::system::readFileBytes(file);
    ASSERT_TRUE(bytes);
    // The panel: the body 240 and 18; the notch 32, the row 20 and 30. At 2 pixels a point.
    EXPECT_EQ(ui::Bitmap::pngSize(*bytes), (std::pair{516, 164}));
    // The log gives the size in points, 258×82, while the file above holds twice that in pixels.
    EXPECT_EQ(hudLines().back(), "hud: снимок плашки сохранён (258×82)");
}

} // namespace
} // namespace quorvel::test::indicator
