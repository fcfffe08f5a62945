// The dictation indicator in its panel: where it goes, how its row is laid out, its texts, toasts
// and the order of its operations.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Bitmap.hpp"
#include "tests/dictation/VoiceIndicatorFixture.hpp"

namespace quorvel::test::indicator {
namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using platform::sim::Desktop;
using Mode = VoiceIndicator::Mode;
using Lines = std::vector<std::string>;

// A screen without a display behind it: neither built in nor notched.
ui::ScreenFrame external(double x = 0) { return {x, 0, 1440, 900}; }

// Walks the choice of place through one table, each row giving the panel's origin and the exact
// log lines that explain it. The arithmetic rests on a "0:00" label that makes the row 153 wide.
TEST_F(VoiceIndicatorTest, ThePanelGoesToTheCaretTheMouseOrUnderTheMenuBar) {
    // At a caret the panel's top is 6 points below it: 500 - 6 - 38 = 456. At y 30 that would be
    // -14, so the panel goes above the 18-point caret instead: 30 + 18 + 6 = 54. Sideways it keeps
    // 8 points from the edges of the caret's own screen: 1440 - 8 - 153 = 1279 on the first, 2880
    // - 8 - 153 = 2719 on the second.
    struct Case {
        const char* name;
        std::vector<ui::ScreenFrame> screens;
        std::optional<ui::Point> caret;
        ui::Point mouse;
        bool top, island;
        ui::Point origin;
        Lines log;
    };
    // The recording row is 153 × 38.
    const Case cases[] = {
        {"below the caret",
         {external()},
         ui::Point{300, 500},
         {0, 0},
         false,
         false,
         {300, 456},
         {"hud: у каретки (300,500)"}},
        {"above a caret near the bottom",
         {external()},
         ui::Point{300, 30},
         {0, 0},
         false,
         false,
         {300, 54},
         {"hud: у каретки (300,30)"}},
        {"8 points from the right edge",
         {external()},
         ui::Point{1400, 500},
         {0, 0},
         false,
         false,
         {1279, 456},
         {"hud: у каретки (1400,500)"}},
        {"8 points from the left edge",
         {external()},
         ui::Point{2.5, 500},
         {0, 0},
         false,
         false,
         {8, 456},
         {"hud: у каретки (2,500)"}},
        {"the caret on the second screen",
         {external(), external(1440)},
         ui::Point{2800, 500},
         {0, 0},
         false,
         false,
         {2719, 456},
         {"hud: у каретки (2800,500)"}},
        {"at the mouse without a caret",
         {external()},
         std::nullopt,
         {700, 400},
         false,
         false,
         {716, 346},
         {"hud: каретка недоступна → по курсору мыши"}},
        {"the mouse near the bottom left",
         {external()},
         std::nullopt,
         {5, 10},
         false,
         false,
         {21, 8},
         {"hud: каретка недоступна → по курсору мыши"}},
        {"under the menu bar of the built-in screen",
         {Desktop::notchedBuiltInScreen()},
         ui::Point{300, 500},
         {0, 0},
         true,
         false,
         {680, 908},
         {"hud: под чёлкой (встроенный экран)"}},
        {"top asked on an external screen",
         {external()},
         ui::Point{300, 500},
         {0, 0},
         true,
         false,
         {300, 456},
         {"hud: режим «вверху», но экран не встроенный → к каретке", "hud: у каретки (300,500)"}},
        {"island asked on a screen without a notch",
         {external()},
         ui::Point{300, 500},
         {0, 0},
         false,
         true,
         {300, 456},
         {"hud: остров просили, но выреза на этом экране нет → обычная плашка", "hud: у каретки (300,500)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Screens come first, since caretAt() reads the first one's height. The second screen is
        // equally high, so the same conversion holds there.
        desktop().setScreens(c.screens);
        if (c.caret)
            caretAt(c.caret->x, c.caret->y);
        else
            noCaret();
        mouseAt(c.mouse.x, c.mouse.y);
        settings().setVoiceHudTop(c.top);
        settings().setVoiceHudIsland(c.island);
        // Hiding first makes the next call a fresh presentation, and clearing the log after run()
        // keeps the hide's own line out of the comparison.
        hud().hide();
        run();
        clearLog();

        hud().showRecording();
        run();
        // Stops the test before the pointer is dereferenced below.
        ASSERT_TRUE(hud().panel());
        EXPECT_FALSE(hud().islandOn());
        EXPECT_TRUE(hud().panel()->isVisible());
        // From the mouse the panel stands 16 points right and 16 below: 700 + 16 = 716 and 400 -
        // 16 - 38 = 346. For the mouse at (5,10) the same sum gives y -44, which is raised to the
        // 8-point margin.
        EXPECT_EQ(hud().panel()->frame(), (ui::Rect{c.origin.x, c.origin.y, 153, 38}));
        // Asking for the top is not enough: on a screen that is not built in the panel falls back
        // to the caret and must not count as docked.
        EXPECT_EQ(hud().isDockedTop(), c.top && c.screens.front().builtIn);
        EXPECT_EQ(hudLines(), c.log);
    }
}

TEST_F(VoiceIndicatorTest, UnderTheMenuBarThePanelStaysCentredWhileItsWidthChanges) {
    desktop().setScreens({Desktop::notchedBuiltInScreen()});
    hud().setForceTop(true);
    hud().showRecording();
    run();
    // The row without its label is 122 wide; the label's cell takes its text rounded up and 4.
    auto rowWidth = [&](const char* label) {
        // Measured with the label's own font, so the expected widths follow the font instead of
        // being fixed numbers.
        return 122 + std::ceil(ui::TextMetrics::width(label, hud().label().font())) + 4;
    };
    const double recording = rowWidth("0:00"), live = rowWidth("hello world");
    // If both rows were equally wide, the frames below would match even without any recentring.
    ASSERT_GT(live, recording);
    // Centred on the screen's middle, 756 points from its left.
    EXPECT_EQ(hud().panel()->frame(), (ui::Rect{std::round(756 - recording / 2), 908, recording, 38}));
    hud().showLive("hello world");
    run();
    EXPECT_EQ(hud().panel()->frame(), (ui::Rect{std::round(756 - live / 2), 908, live, 38}));
    // Empty live text gives the row back to the elapsed time, and with it the narrower width.
    hud().showLive("");
    run();
    EXPECT_EQ(hud().panel()->frame(), (ui::Rect{std::round(756 - recording / 2), 908, recording, 38}));

    // At the caret a wider row grows on its right side.
    hud().setForceTop(false);
    caretAt(300, 500);
    // Presenting again makes the indicator choose its place anew after the force is taken off; the
    // live text that follows only widens the row and leaves x at 300.
    hud().showRecording();
    run();
    hud().showLive("hello world");
    run();
    EXPECT_EQ(hud().panel()->frame(), (ui::Rect{300, 456, live, 38}));
}

TEST_F(VoiceIndicatorTest, TheRowLaysOutMarkWaveAndLabel) {
    // The panel is the HUD material behind the window, rounded and click-through.
    hud().showRecording();
    run();
    // The reference is used again after the toast below, so the test also relies on the indicator
    // keeping one panel for both rows.
    auto& panel = *hud().panel();
    EXPECT_TRUE(panel.ignoresMouseEvents());
    EXPECT_EQ(panel.level(), ui::WindowLevel::statusBar);
    EXPECT_FALSE(panel.hidesOnDeactivate());
    EXPECT_FALSE(panel.isKeyWindow());
    // The background has to be the content view itself, as its frame is compared with the panel's
    // whole area further down.
    ASSERT_EQ(panel.contentView(), hud().background());
    EXPECT_EQ(hud().background()->material(), ui::VisualEffectMaterial::hudWindow);
    EXPECT_EQ(hud().background()->layer().cornerRadius, 11);

    // The label's cell: "0:00" rounded up, with the cell's padding. 12 + mark 20 + 12 + wave 66 +
    // the cell + 12.
    const ui::Font font = hud().label().font();
    const double time = std::ceil(ui::TextMetrics::width("0:00", font)) + 4;
    EXPECT_EQ(panel.frame().width, 122 + time);
    EXPECT_EQ(hud().background()->frame(), (ui::Rect{0, 0, 122 + time, 38}));
    // Each part is centred in the 38-point height: (38 - 20) / 2 = 9 for the mark and the wave,
    // (38 - 18) / 2 = 10 for the label. Across, the wave starts at 12 + 20 + 12 = 44 and the label
    // at 44 + 66 = 110.
    EXPECT_EQ(hud().dot().frame(), (ui::Rect{12, 9, 20, 20}));
    EXPECT_EQ(hud().wave().frame(), (ui::Rect{44, 9, 54, 20}));
    EXPECT_EQ(hud().label().frame(), (ui::Rect{110, 10, time, 18}));
    EXPECT_EQ(hud().label().lineBreak(), ui::LineBreak::clipping);
    EXPECT_TRUE(hud().cancelButton().isHidden()) << "the panel never shows the buttons";
    EXPECT_TRUE(hud().doneButton().isHidden());

    // A toast has no waveform and a narrower gap: 12 + 20 + 8 + the cell + 12.
    hud().showToast("Saved");
    run();
    const double saved = std::ceil(ui::TextMetrics::width("Saved", font)) + 4;
    EXPECT_EQ(panel.frame().width, 52 + saved);
    EXPECT_TRUE(hud().wave().isHidden());
    EXPECT_EQ(hud().label().frame(), (ui::Rect{40, 10, saved, 18}));
    // The way of cutting changes with the mode: the recording row clips, while a toast loses its
    // middle so that both ends of a path stay readable.
    EXPECT_EQ(hud().label().lineBreak(), ui::LineBreak::truncatingMiddle);
}

TEST_F(VoiceIndicatorTest, AMissingMarkLeavesASevenPointSlot) {
    auto empty = platform::foundation::FileLocations::temporary() / "no-resources";
    std::filesystem::create_directories(empty);
    // The path must change before the first presentation, so that the row is laid out without the
    // image.
    platform::foundation::Bundle::main().setResourcePath(empty);
    EXPECT_FALSE(VoiceIndicator::markImage());
    hud().showRecording();
    run();
    // The slot shrinks from 20 points to 7, so the row loses 13: 153 becomes 140 and the wave
    // moves from 44 to 31. The small mark is centred at (38 - 7) / 2 = 15.5, expected as 16.
    EXPECT_EQ(hud().panel()->frame().width, 140);
    EXPECT_EQ(hud().dot().frame(), (ui::Rect{12, 16, 7, 7}));
    EXPECT_EQ(hud().wave().frame().x, 31);
}

// tail() keeps the end of a text that is too wide, puts an ellipsis before it and then drops a
// word cut in two, up to the next space. If the only space is the last character, dropping would
// leave nothing, so the fragment stays.
TEST_F(VoiceIndicatorTest, TheTailKeepsTheLastWholeWords) {
    struct Case {
        const char* text;
        double max;
        const char* tail;
    };
    // Each room is exactly what the cut text before the word goes takes.
    auto room = [&](const char* cut, ui::Font font) { return ui::TextMetrics::width(cut, font); };
    const ui::Font font = hud().label().font();
    const Case cases[] = {
        {"short", 200, "short"},
        {"one two three four", room("…ree four", font), "…four"}, // "…ree four" fits; its cut word goes
        {"supercalifragilistic", room("…gilistic", font), "…gilistic"}, // no space: cut inside the word
        {"wordwordword ", room("…word ", font), "…word "},              // a space at the very end stays
        {"anything", 3, "…"},
    };
    // Without a font argument the label's own font is used for measuring.
    for (const auto& c : cases) EXPECT_EQ(hud().tail(c.text, c.max), c.tail) << c.text;
    // The live row measures in its own, smaller font.
    const ui::Font live = ui::Font::system(11);
    EXPECT_EQ(hud().tail("one two three four", room("…ree four", live), live), "…four");
    // Guards the check above: with equal widths it would pass even if the font argument were
    // ignored.
    EXPECT_NE(room("…ree four", live), room("…ree four", font));
}

TEST_F(VoiceIndicatorTest, TheElapsedTimeCountsWholeSecondsInTheQuietColour) {
    EXPECT_EQ(hud().elapsedString(), "0:00") << "no recording yet";
    hud().showRecording();
    run();
    EXPECT_EQ(hud().label().text(), "0:00");
    EXPECT_EQ(hud().label().textColor(), ui::Color::secondaryLabel());
    // The waits add up to 0.9, 1.1 and 65.05 seconds, each clear of a whole second, so the result
    // does not hang on a tick falling exactly on the boundary. 65 seconds read as 1:05.
    wait(0.9);
    EXPECT_EQ(hud().label().text(), "0:00");
    wait(0.2);
    EXPECT_EQ(hud().label().text(), "0:01");
    wait(63.95);
    EXPECT_EQ(hud().label().text(), "1:05");

    // Live text takes the row in the label colour; the ticker leaves it alone.
    hud().showLive("  hello\n");
    run();
    EXPECT_EQ(hud().liveText(), "hello");
    EXPECT_EQ(hud().label().text(), "hello");
    EXPECT_EQ(hud().label().textColor(), ui::Color::label());
    // The recording goes on counting behind the live text: 65.05 + 2 = 67.05 seconds, which is the
    // 1:07 shown as soon as the live text is emptied, without waiting for a tick.
    wait(2);
    EXPECT_EQ(hud().label().text(), "hello");
    hud().showLive("");
    run();
    EXPECT_EQ(hud().label().text(), "1:07");
    EXPECT_EQ(hud().label().textColor(), ui::Color::secondaryLabel());
}

TEST_F(VoiceIndicatorTest, LiveTextWiderThanTheCaretLimitShowsItsTail) {
    // The caret matters here: beside it the live text is limited to 200 points.
    caretAt(300, 500);
    hud().showRecording();
    run();
    hud().showLive("the quick brown fox jumps over the lazy dog again and again");
    run();
    // "…over the lazy dog again and again" is 202.8 wide: the rest starts inside "over", which goes.
    EXPECT_EQ(hud().label().text(), "…the lazy dog again and again");
    // The limit covers the ellipsis too, as the whole shown string is measured.
    EXPECT_LE(ui::TextMetrics::width(hud().label().text(), hud().label().font()), 200);
}

TEST_F(VoiceIndicatorTest, ALongToastIsCutInTheMiddleAndItsTipHoldsTheWholeText) {
    const std::string path = "/Users/someone/Library/Application Support/Quorvel/Exports/2025-03-14 "
                             "call with the team about the next release.m4a";
    int clicks = 0;
    hud().showToast(path, [&] { ++clicks; });
    run();
    // The label's cell stops at 460 points however long the text is; the rest is the toast's usual
    // margins, mark and gap.
    EXPECT_EQ(hud().panel()->frame().width, 12 + 20 + 8 + 460 + 12);
    EXPECT_EQ(hud().label().frame().width, 460);
    // The label still holds the whole path, so the cut is looked for in the line as laid out at
    // that width.
    auto shown = hud().label().lines(460);
    ASSERT_EQ(shown.size(), 1u);
    auto cut = shown.front().find("…");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_TRUE(path.starts_with(shown.front().substr(0, cut)));
    // The ellipsis takes several bytes in UTF-8, so its size is asked for; skipping one byte would
    // leave part of it in the tail.
    EXPECT_TRUE(path.ends_with(shown.front().substr(cut + std::string("…").size())));
    EXPECT_EQ(hud().label().toolTip(), path + "\nShow the saved file in Finder");

    hud().showToast("Saved", [] {});
    run();
    // A text that fits is not repeated in the tip, which then holds only the hint. Without an
    // action, as in the next toast, the tip is empty even though the path is cut.
    EXPECT_EQ(hud().label().toolTip(), "Show the saved file in Finder");
    hud().showToast(path);
    run();
    EXPECT_EQ(hud().label().toolTip(), "");
    EXPECT_EQ(clicks, 0);
}

TEST_F(VoiceIndicatorTest, AToastStaysItsTimeThenHidesOrGivesTheRowBack) {
    struct Case {
        const char* name;
        std::optional<Mode> before;
        bool action;
        double lasts;
        Lines log;
    };
    // An action lengthens the stay from 2.2 to 4.5 seconds. The transcription has to stay the last
    // case, because the check after the loop reads the row it leaves behind.
    const Case cases[] = {
        {"alone", std::nullopt, false, 2.2, {"hud: спрятал"}},
        {"alone, clickable", std::nullopt, true, 4.5, {"hud: спрятал"}},
        {"over a recording",
         Mode::recording,
         false,
         2.2,
         {"hud: тост отыграл, возвращаю плашку (запись продолжается)", "hud: у каретки (300,500)"}},
        {"over a transcription",
         Mode::processing,
         true,
         4.5,
         {"hud: тост отыграл, возвращаю плашку (расшифровка продолжается)", "hud: у каретки (300,500)"}},
    };
    caretAt(300, 500);
    mouseAt(700, 400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hud().hide();
        run();
        if (c.before == Mode::recording) hud().showRecording();
        if (c.before == Mode::processing) hud().showProcessing();
        // An empty function means no action, which is what makes the toast the short, unclickable
        // kind.
        hud().showToast("Copied", c.action ? [] {} : std::function<void()>());
        run();
        EXPECT_EQ(hud().mode(), Mode::toast);
        // 700 + 16: the toast follows the mouse although a caret is available, and the row under
        // it returns to the caret when the toast ends.
        EXPECT_EQ(hud().panel()->frame().x, 716) << "a toast goes to the mouse";
        // Cleared after the toast is up, so that only the lines of its end are compared.
        clearLog();
        // Looks 0.05 seconds before the end and 0.05 after it, so a stay that is too short fails
        // as surely as one that is too long.
        wait(c.lasts - 0.05);
        EXPECT_EQ(hud().mode(), Mode::toast);
        EXPECT_TRUE(hud().isVisible());
        wait(0.1);
        EXPECT_EQ(hudLines(), c.log);
        EXPECT_EQ(hud().isVisible(), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(hud().mode(), *c.before);
            EXPECT_EQ(hud().panel()->frame().x, 300) << "back at the caret";
        }
    }
    wait(1);
    EXPECT_EQ(hud().label().text(), "Recognizing…") << "the decoder settles on the text";
}

TEST_F(VoiceIndicatorTest, TheRecordingRowComesBackWithWhatItHeldAndDropsWhatCameMeanwhile) {
    hud().showRecording();
    run();
    hud().showLive("hello");
    run();
    hud().showToast("Copied");
    // Both calls are queued after the toast, so they run while it is showing and are dropped, not
    // kept for the row's return.
    hud().showLive("hello world");
    hud().pushLevel(0.5f);
    run();
    EXPECT_EQ(hud().liveText(), "hello");
    // The level did not reach the bars: in a recording row the same 0.5 drives the newest bar to
    // 1.0, as the queue test below shows.
    for (double t : hud().wave().targets()) EXPECT_DOUBLE_EQ(t, 0.08);
    wait(2.3);
    EXPECT_EQ(hud().mode(), Mode::recording);
    EXPECT_EQ(hud().label().text(), "hello");
    EXPECT_EQ(hud().label().textColor(), ui::Color::label());
    // The ticker has to run again after the return, or the elapsed time would stand still once the
    // live text is gone.
    EXPECT_TRUE(hud().isTicking());
}

TEST_F(VoiceIndicatorTest, AnyPresentationOrHideDuringAToastCancelsItsReturn) {
    hud().showRecording();
    hud().showToast("Copied");
    run();
    hud().hide();
    run();
    EXPECT_FALSE(hud().isVisible());
    // Longer than the toast's 2.2 seconds, so a return that was still scheduled would have
    // happened by now.
    wait(3);
    EXPECT_FALSE(hud().isVisible()) << "the recording did not come back";
    // The mode therefore does not tell whether anything is on the screen; isVisible() does.
    EXPECT_EQ(hud().mode(), Mode::toast) << "hiding keeps the mode";

    hud().showToast("first");
    run();
    // The second toast comes at 2.0 seconds, before the first one's end at 2.2. At 2.5 only a
    // leftover timer could have hidden it; its own end is at 4.2, and the last look is at 4.5.
    wait(2);
    hud().showToast("second");
    run();
    wait(0.5);
    EXPECT_TRUE(hud().isVisible()) << "the first toast's end does not hide the second";
    wait(2);
    EXPECT_FALSE(hud().isVisible());
}

TEST_F(VoiceIndicatorTest, TheDictationGoingIdleLeavesAToastItsTimeAndThenHides) {
    // The notice about a dictation that just ended stays up, and does not bring the row back.
    hud().showProcessing();
    hud().showToast("Saved to history");
    // Queued behind the toast, it finds the toast showing: it leaves the toast's time alone but
    // cancels the return to processing.
    hud().hideAfterToast();
    run();
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(hud().label().text(), "Saved to history");
    wait(2.1);
    EXPECT_TRUE(hud().isVisible());
    wait(0.2);
    EXPECT_FALSE(hud().isVisible()) << "hidden, not handed back to processing";

    // Without a toast it hides at once.
    hud().showRecording();
    run();
    hud().hideAfterToast();
    run();
    EXPECT_FALSE(hud().isVisible());
}

TEST_F(VoiceIndicatorTest, ClickingAToastRunsItsActionOnce) {
    int clicks = 0;
    hud().showToast("Saved to Downloads", [&] { ++clicks; });
    run();
    auto& panel = *hud().panel();
    // The panel takes the mouse only while an action is waiting; otherwise clicks pass through to
    // what lies beneath.
    EXPECT_FALSE(panel.ignoresMouseEvents());
    const auto& label = hud().label();
    EXPECT_EQ(label.accessibilityRole(), ui::AccessibilityRole::link);
    EXPECT_EQ(label.accessibilityLabel(), "Saved to Downloads");
    EXPECT_EQ(label.accessibilityHelp(), "Show the saved file in Finder");
    EXPECT_EQ(label.cursorRects(), (std::vector<ui::CursorRect>{{label.bounds(), ui::Cursor::pointingHand}}));

    EXPECT_TRUE(panel.click(labelMiddle()));
    // No run() is needed: the click calls the action directly.
    EXPECT_EQ(clicks, 1);
    // The action is used up, so the panel lets clicks through again and the label stops being a
    // link. Neither a second click nor an assistive press can run it twice.
    EXPECT_TRUE(panel.ignoresMouseEvents());
    EXPECT_FALSE(panel.click(labelMiddle()));
    EXPECT_FALSE(hud().label().accessibilityPerformPress());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(label.accessibilityRole(), ui::AccessibilityRole::staticText);
    EXPECT_TRUE(label.cursorRects().empty());
    EXPECT_TRUE(hud().isVisible()) << "the toast stays its time";
    // Just past the 4.5 seconds of a clickable toast: the click neither shortens its stay nor
    // extends it.
    wait(4.6);
    EXPECT_FALSE(hud().isVisible());

    // The assistive press runs it too; a click outside the label does nothing.
    hud().showToast("Saved again", [&] { ++clicks; });
    run();
    // The point lies inside the panel but outside the label, which starts at (40,10), so the
    // action stays available for the press that follows.
    EXPECT_FALSE(panel.click({2, 2}));
    EXPECT_TRUE(hud().label().accessibilityPerformPress());
    EXPECT_EQ(clicks, 2);
}

TEST_F(VoiceIndicatorTest, OperationsFromAnotherQueueRunInTheOrderTheyWereMade) {
    auto worker = dispatch::Queue::makeSerial("ru.quorvel.test.worker");
    // The calls only queue blocks, so their order must survive the change of queue. Had the level
    // or the live text run before the recording, its reset would have wiped them; had the toasts
    // changed places, "one" would be left on the label.
    worker->async([] {
        hud().showRecording();
        hud().pushLevel(0.5f);
        hud().showLive("hello");
        hud().showToast("one");
        hud().showToast("two");
    });
    run();
    EXPECT_EQ(hud().mode(), Mode::toast);
    EXPECT_DOUBLE_EQ(hud().wave().targets().back(), 1.0) << "the level came after the recording's reset";
    EXPECT_EQ(hud().liveText(), "hello");
    // Gives the label's text animation time to settle before it is compared.
    wait(0.5);
    EXPECT_EQ(hud().label().text(), "two");
    worker->async([] { hud().hide(); });
    run();
    EXPECT_FALSE(hud().isVisible());
    // Hiding clears the live text, so it cannot show up in the next recording.
    EXPECT_EQ(hud().liveText(), "");
}

TEST_F(VoiceIndicatorTest, TheShotIsAPictureOfThePanel) {
    hud().saveShot(platform::foundation::FileLocations::temporary() / "none.png");
    EXPECT_TRUE(hudLines().empty()) << "nothing before the first presentation";
    hud().showRecording();
    run();
    auto file = platform::foundation::FileLocations::temporary() / "hud.png";
    hud().saveShot(file);
    // The file is read with no run() in between, as saveShot() writes it before returning.
    auto bytes = platform::system::readFileBytes(file);
    ASSERT_TRUE(bytes);
    // One pixel a point on this plain screen, so the file's size equals the panel's.
    EXPECT_EQ(ui::Bitmap::pngSize(*bytes), (std::pair{153, 38}));
    EXPECT_EQ(hudLines().back(), "hud: снимок плашки сохранён (153×38)");
}

} // namespace
} // namespace quorvel::test::indicator
