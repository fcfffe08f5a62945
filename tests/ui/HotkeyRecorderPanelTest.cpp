// The shortcut recorder's panel: what it shows for each call, where it goes, and how it closes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/StackView.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using Parts = std::vector<std::string>;

using masks::capsLock;

// Drives the shared shortcut recorder panel through show, render, warn and hide, and checks what
// can be seen from outside: the printed outline, window frames, layer colours and the callbacks
// that ran. The recorder is one shared object, so its window carries over from one show to the
// next, while the callbacks and the parent observer belong to a single showing and are dropped
// when it ends. The fixture provides a key parent window and counters that its show() helper wires
// to commit and cancel. Where the panel defers work to the main queue, a test has to advance the
// scheduler before it looks.
TEST(HotkeyRecorderPanelParts, GlyphsComeInTheFixedOrderThenTheKey) {
    struct Case {
        std::uint64_t mods;
        // Both no value and an empty string are legal here, and neither may add a cap; the table
        // holds each with and without a modifier.
        std::optional<std::string> key;
        Parts parts;
    };
    using namespace masks;
    // The expected caps follow one fixed order (⇪ ⌃ ⌥ ⇧ ⌘, then the key), so the row that combines
    // all five bits fails if parts() ever walks them in another order.
    const Case cases[] = {
        {capsLock, std::nullopt, {"⇪"}},
        {control, std::nullopt, {"⌃"}},
        {option, std::nullopt, {"⌥"}},
        {shift, std::nullopt, {"⇧"}},
        {command, std::nullopt, {"⌘"}},
        // Whatever order the bits are named in.
        {command | shift | option | control | capsLock, std::nullopt, {"⇪", "⌃", "⌥", "⇧", "⌘"}},
        {control | option, "K", {"⌃", "⌥", "K"}},
        {shift | command, "V", {"⇧", "⌘", "V"}},
        {0, "F5", {"F5"}},
        {control, "", {"⌃"}},           // an empty label adds no cap
        {0x800000 | 0x100, "A", {"A"}}, // bits of no modifier here show nothing
        {0, std::nullopt, {}},
        {0, "", {}},
    };
    // The loop goes on after a mismatch, and the mask is printed because the row itself is not.
    // Three rows share the mask 0, so those are told apart by the expected caps.
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyRecorderPanel::parts(c.mods, c.key), c.parts) << "mods " << c.mods;
}

// Gives a test English texts, a visible parent window that is key, and counters for the two
// callbacks. It reaches into the recorder's members directly, so renaming panel,
// parentKeyObserver, onCommit or onCancel breaks these tests.
class HotkeyRecorderPanelTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The expected outlines and the title are English texts, so the language has to be fixed
        // before the first show.
        settings().setLanguage("en");
        parent = ui::AppWindow::make({200, 150, 800, 600}, ui::StyleMask::titled | ui::StyleMask::closable);
        parent->setContentView(std::make_shared<ui::FlippedView>());
        // The program is activated before the window is made key, so that a test starts with the
        // parent holding key status and can watch the panel take it.
        ui::activateIgnoringOtherApps();
        parent->makeKeyAndOrderFront();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the window goes first, then what the base fixture
        // set up.
        parent.reset();
        SettingsTest::TearDown();
    }
    HotkeyRecorderPanel& recorder() { return HotkeyRecorderPanel::shared(); }
    // Opens the panel with a fixed purpose text, which returns in the outline as "For: insert the
    // last dictation". A null parent is allowed and gives a panel that follows no window.
    void show(ui::AppWindow* over) {
        recorder().show(
            "insert the last dictation", over, [this] { ++commits; }, [this] { ++cancels; });
    }
    // The panel's outline without its first line.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& line : ui::windowOutlineLines(*recorder().panel)) out.push_back(line.text);
        // Drops the window's own line, so index 0 is the "For:" text. It relies on a panel that
        // was shown before, because the pointer is dereferenced above and the outline must have a
        // line to erase.
        out.erase(out.begin());
        return out;
    }
    // For {200, 150, 800, 600} this gives (600, 450).
    static ui::Point centre(ui::Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

    std::shared_ptr<ui::AppWindow> parent;
    // Counters rather than flags, so a callback that runs twice shows up as 2.
    int commits = 0, cancels = 0;
};

TEST_F(HotkeyRecorderPanelTest, ShowsAFloatingKeyPanelCentredOnItsParent) {
    show(parent.get());
    // A reference to the recorder's own pointer: it would follow if a later show built another
    // window. The copy taken further down is what proves that none was built.
    const auto& panel = recorder().panel;
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_EQ(panel->title(), "New shortcut");
    EXPECT_EQ(panel->level(), ui::WindowLevel::floating);
    EXPECT_FALSE(panel->hidesOnDeactivate());
    EXPECT_TRUE(panel->isPanel());
    EXPECT_EQ(panel->contentRect().width, 380);
    // Whole frames are compared, title bars included, not the content rectangles.
    const ui::Point mine = centre(panel->frame()), theirs = centre(parent->frame());
    EXPECT_DOUBLE_EQ(mine.x, theirs.x);
    EXPECT_DOUBLE_EQ(mine.y, theirs.y);

    // Without a parent it is centred on the screen, and it is still the one panel.
    recorder().hide();
    // A copy that also keeps the first window alive, so a rebuilt panel could not end up at the
    // same address and pass the comparison.
    auto built = panel;
    show(nullptr);
    EXPECT_EQ(recorder().panel, built);
    const auto screen = ui::screens().front();
    const ui::Point onScreen = centre(panel->frame());
    EXPECT_DOUBLE_EQ(onScreen.x, screen.x + screen.width / 2);
    EXPECT_DOUBLE_EQ(onScreen.y, screen.y + screen.height / 2);
    // With no parent there is no window whose key status needs watching.
    EXPECT_FALSE(recorder().parentKeyObserver);
}

TEST_F(HotkeyRecorderPanelTest, WhatTheOutlinePrintsFollowsRenderAndWarn) {
    const std::string hint =
        "text \"Hold modifiers and press a key. Or just press and release a single modifier.\"";
    show(parent.get());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"text \"For: insert the last dictation\"", "text \"press keys\"",
                                        hint, "button \"Cancel\"", "button \"Assign\" [disabled]"}));

    auto& r = recorder();
    // The arguments of render() are the caps, whether Assign is enabled, and a warning that takes
    // the place of the hint. Two caps give three outline lines, since a "+" stands between
    // neighbours.
    r.render(HotkeyRecorderPanel::parts(masks::control | masks::option, std::nullopt), false, std::nullopt);
    EXPECT_EQ(lines(), (std::vector<std::string>{"text \"For: insert the last dictation\"", "text \"⌃\"",
                                                 "text \"+\"", "text \"⌥\"", hint, "button \"Cancel\"",
                                                 "button \"Assign\" [disabled]"}));

    r.render({"⌃", "⌥", "K"}, true, std::string("This shortcut is already taken: Spotlight."));
    EXPECT_EQ(lines(), (std::vector<std::string>{"text \"For: insert the last dictation\"", "text \"⌃\"",
                                                 "text \"+\"", "text \"⌥\"", "text \"+\"", "text \"K\"",
                                                 "text \"This shortcut is already taken: Spotlight.\"",
                                                 "button \"Cancel\"", "button \"Assign\""}));

    // An empty warning is no warning.
    r.render({"⌃", "K"}, true, std::string());
    // Index 4, because "For:", ⌃, + and K take the indexes 0 to 3.
    EXPECT_EQ(lines()[4], hint);

    // warn() differs from render() with a warning: it dims the caps, though not the "+" between
    // them, and disables Assign even though the render before had enabled it.
    r.warn("Copy is already taken by the system.", {"⌘", "V"});
    EXPECT_EQ(lines(), (std::vector<std::string>{"text \"For: insert the last dictation\"",
                                                 "text \"⌘\" [dimmed]", "text \"+\"", "text \"V\" [dimmed]",
                                                 "text \"Copy is already taken by the system.\"",
                                                 "button \"Cancel\"", "button \"Assign\" [disabled]"}));

    // A bare key: the placeholder where the caps would be, the warning under it.
    r.warn("At least one modifier is needed", {});
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"text \"For: insert the last dictation\"", "text \"press keys\"",
                                        "text \"At least one modifier is needed\"", "button \"Cancel\"",
                                        "button \"Assign\" [disabled]"}));

    // Showing again starts from the placeholder and the hint.
    show(parent.get());
    // The warning, the caps and the state of Assign from the last call must not leak into a new
    // showing, although the window is the same one.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"text \"For: insert the last dictation\"", "text \"press keys\"",
                                        hint, "button \"Cancel\"", "button \"Assign\" [disabled]"}));
}

TEST_F(HotkeyRecorderPanelTest, ThePanelTakesTheHeightOfItsContentsAndKeepsItsTopEdge) {
    show(parent.get());
    const auto& panel = recorder().panel;
    // Taken by value before the warning, so it still holds the old frame once the panel has grown.
    const ui::Rect calm = panel->frame();
    // Four lines of warning where the hint took two.
    recorder().warn(
        "This shortcut is already taken: Select the previous input source. You can still assign it, "
        "but then turn the system function off in macOS settings, or both will fire when pressed.",
        {"⌘"});
    const ui::Rect warned = panel->frame();
    EXPECT_GT(warned.height, calm.height);
    // Screen y runs upwards, so maxY is the top edge. A panel that becomes 30 points taller has to
    // lower its y by 30; growing from a fixed y would push the title bar up.
    EXPECT_DOUBLE_EQ(warned.maxY(), calm.maxY());
    // Every line of the column lies inside the content.
    for (const auto& view : panel->contentView()->subviews().front()->subviews()) {
        // Hidden views are passed over, because only lines that are shown need to fit.
        if (view->isHidden()) continue;
        EXPECT_GE(view->frame().y, 0);
        EXPECT_LE(view->frame().maxY(), panel->contentRect().height);
    }
}

TEST_F(HotkeyRecorderPanelTest, TheParentBecomingKeyBringsThePanelBackUntilItIsHidden) {
    show(parent.get());
    const auto panel = recorder().panel;
    // A click on the parent makes it key; the panel follows on the next turn of the main queue.
    ASSERT_FALSE(parent->click({400, 300}));
    EXPECT_TRUE(parent->isKeyWindow());
    // Advancing by 0 runs what is already queued without moving the clock. The check before it
    // shows that the parent really is key in between.
    Scheduler::advance(0);
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_EQ(ui::AppWindow::visibleWindows().front(), panel);

    recorder().hide();
    EXPECT_FALSE(recorder().parentKeyObserver);
    // The same steps that brought the panel back above now leave it hidden, which shows that the
    // observer is gone and not merely idle.
    parent->makeKeyAndOrderFront();
    Scheduler::advance(0);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(parent->isKeyWindow());
}

TEST_F(HotkeyRecorderPanelTest, ASecondShowLeavesOnlyTheObserverOfItsOwnParent) {
    auto other = ui::AppWindow::make({1000, 150, 400, 300}, ui::StyleMask::titled);
    other->setContentView(std::make_shared<ui::FlippedView>());
    show(parent.get());
    // Kept from the first show so that it can be compared after the second one has replaced it.
    const auto first = recorder().parentKeyObserver;
    show(other.get());
    ASSERT_TRUE(recorder().parentKeyObserver);
    EXPECT_NE(recorder().parentKeyObserver, first);
    const auto panel = recorder().panel;

    parent->makeKeyAndOrderFront();
    Scheduler::advance(0);
    EXPECT_TRUE(parent->isKeyWindow()) << "the first parent's observer is gone";
    // The counterpart of the check above: without it, a recorder that had lost both observers
    // would pass.
    other->makeKeyAndOrderFront();
    Scheduler::advance(0);
    EXPECT_TRUE(panel->isKeyWindow());
}

TEST_F(HotkeyRecorderPanelTest, TheCloseButtonCancelsAndOnlyOrdersThePanelOut) {
    show(parent.get());
    const auto panel = recorder().panel;
    bool shownWhileCancelling = true;
    // Set after show(), which installs callbacks of its own. This one still counts, and also notes
    // whether the panel is visible at the moment it runs.
    recorder().onCancel = [&] {
        ++cancels;
        shownWhileCancelling = panel->isVisible();
    };
    EXPECT_FALSE(panel->performClose()) << "the delegate refuses the close";
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(commits, 0);
    EXPECT_FALSE(shownWhileCancelling) << "hidden before the callback runs";
    EXPECT_FALSE(panel->isVisible());
    // Hidden but not closed: the same window has to open again further down.
    EXPECT_FALSE(panel->isClosed());
    // The commit callback is dropped as well, although it did not run. Otherwise a later commit
    // could reach a caller whose recording is over.
    EXPECT_FALSE(recorder().onCommit);
    EXPECT_FALSE(recorder().parentKeyObserver);

    // Hidden with no callbacks: a second close does nothing more, and the panel opens again.
    panel->standardWindowButton(ui::WindowButton::closeButton)->performClick();
    EXPECT_EQ(cancels, 1);
    // A new show brings the fixture's callbacks back, so the next press of the close button counts
    // again and cancels goes from 1 to 2.
    show(parent.get());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
    panel->standardWindowButton(ui::WindowButton::closeButton)->performClick();
    EXPECT_EQ(cancels, 2);
}

TEST_F(HotkeyRecorderPanelTest, AssignAndCancelHideThePanelThenRunTheirCallbackOnce) {
    show(parent.get());
    auto& r = recorder();
    r.render({"⌃", "⌥", "K"}, true, std::nullopt);
    // Checked first, so that a click without effect cannot be blamed on a disabled button.
    ASSERT_TRUE(r.commitBtn->isEnabled());
    r.commitBtn->performClick();
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(r.panel->isVisible());
    // Called directly, since the panel is already hidden. The count stays at 1 because the first
    // press took the callback out of the recorder.
    r.commitTapped();
    EXPECT_EQ(commits, 1) << "the callback was taken";

    show(parent.get());
    r.cancelBtn->performClick();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(r.panel->isVisible());

    // A callback may open the panel again at once, with callbacks of its own.
    show(parent.get());
    // This callback replaces onCancel, through show(), while it is itself running. It works only
    // if the recorder has taken the callback out of the member before calling it.
    r.onCancel = [&] { show(parent.get()); };
    r.cancelBtn->performClick();
    EXPECT_TRUE(r.panel->isVisible());
    // Clearing the callbacks after the call, instead of before it, would wipe the ones that the
    // inner show has just installed.
    EXPECT_TRUE(r.onCancel);
}

TEST_F(HotkeyRecorderPanelTest, ReturnNeverPressesAssign) {
    show(parent.get());
    auto& r = recorder();
    // Puts the Return key on the button by hand, so that the check after render() shows it being
    // taken away and not simply absent.
    r.commitBtn->setKeyEquivalent("\r");
    r.render({"⌃", "⌥", "K"}, true, std::nullopt);
    EXPECT_EQ(r.commitBtn->keyEquivalent(), "");
    // Sent while Assign is enabled, the state in which a default button would react to it.
    r.panel->keyDown({platform::events::Keys::returnKey, "\r", 0});
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(r.panel->isVisible());
}

// The first cap of the key row.
ui::View& firstCap(HotkeyRecorderPanel& r) { return *r.keysRow->arrangedSubviews().front(); }

TEST_F(HotkeyRecorderPanelTest, CapsAreRecolouredWhenTheAppearanceChanges) {
    ui::setSystemAppearanceName(ui::AppearanceName::aqua);
    show(parent.get());
    auto& r = recorder();
    r.render({"⌃", "K"}, false, std::nullopt);
    // A copy of the layer's values, so it keeps the light colours for the comparison after the
    // switch.
    const auto light = firstCap(r).layer();
    EXPECT_EQ(light.backgroundColor, ui::Color::controlBackground().resolved(false));
    EXPECT_EQ(light.borderColor, ui::Color::separator().resolved(false));
    EXPECT_EQ(light.borderWidth, 1);
    EXPECT_EQ(light.cornerRadius, 6);

    ui::setSystemAppearanceName(ui::AppearanceName::darkAqua);
    // No render() comes between the appearance change and this read: the caps have to recolour on
    // their own.
    const auto dark = firstCap(r).layer();
    EXPECT_EQ(dark.backgroundColor, ui::Color::controlBackground().resolved(true));
    EXPECT_EQ(dark.borderColor, ui::Color::separator().resolved(true));
    EXPECT_NE(dark.backgroundColor, light.backgroundColor);

    // A muted cap's border is half as strong, in either appearance.
    r.warn("taken", {"⌘", "V"});
    ui::Color muted = ui::Color::separator().resolved(true);
    // The alpha is scaled and not set, so a separator that is already translucent gets fainter:
    // 0.2 would become 0.1.
    muted.alpha *= 0.5;
    EXPECT_EQ(firstCap(r).layer().borderColor, muted);
    // Recolouring has to remember that the caps are muted. Going back to the full separator colour
    // here would fail the last check.
    ui::setSystemAppearanceName(ui::AppearanceName::aqua);
    muted = ui::Color::separator().resolved(false);
    muted.alpha *= 0.5;
    EXPECT_EQ(firstCap(r).layer().borderColor, muted);
}

TEST_F(HotkeyRecorderPanelTest, CapsAreAtLeastTwentyPointsWiderThanTheirLabelAndThirtyEightSquare) {
    show(parent.get());
    auto& r = recorder();
    r.render({"⌃", "Space"}, false, std::nullopt);
    // render() puts new views into the row, and their frames mean something only after a layout
    // pass.
    r.panel->contentView()->layoutSubtree();
    const auto& row = r.keysRow->arrangedSubviews();
    // Two caps and the "+" between them, so the second cap is at index 2.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0]->frame().height, 38);
    // The glyph is narrow enough for the minimum to win, which makes the cap square. "Space" below
    // is the case where the label decides the width.
    EXPECT_EQ(row[0]->frame().width, 38);
    const auto& label = *row[2]->subviews().front();
    EXPECT_GE(row[2]->frame().width, label.frame().width + 20);
    EXPECT_GT(row[2]->frame().width, 38);
    // The row is centred in the panel.
    const double left = row[0]->convertToWindow(ui::Point{0, 0}).x;
    const double right = row[2]->convertToWindow(ui::Point{row[2]->frame().width, 0}).x;
    // In a panel 380 wide, equal margins mean left = 380 - right, so the two edges add up to 380:
    // 120 and 260, for instance. One point is left for rounding.
    EXPECT_NEAR(left + right, 380, 1);
}

} // namespace
} // namespace quorvel::test
