/*
 * Exercises the toolkit from the bottom up: text measuring and wrapping, stack layout and hit
 * testing, then menus, status items, alerts, animations, windows, screens and rendering. Expected
 * layouts are worked out from measured widths or simple sums, so they don't depend on the width of
 * a particular glyph. Time is virtual: animations move when the scheduler is advanced, and timers
 * tick during an alert for as long as its scripted answer takes. The current event, the open menu,
 * the alerts shown and the screens are shared by the whole process, and the tests count on finding
 * them fresh.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/StatusItem.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using ui::Font;
using ui::TextMetrics::width;

class UiToolkitTest : public quorvel::test::PlatformTest {};

TEST_F(UiToolkitTest, WidthsAddUpAndWhiteSpaceMeasuresAsASpace) {
    const Font f = Font::system(20);
    // Metrics are kept in 1/64 point; a line is its characters one after another.
    for (const char* text : {"EN", "a b", "при", "中", "\U0001F1F7\U0001F1FA"})
        EXPECT_DOUBLE_EQ(width(text, f) * 64, std::round(width(text, f) * 64)) << text;
    // The pieces are measured apart and the whole in one go, so the sum may be off by a few
    // roundings. 2/64 allows for that.
    EXPECT_NEAR(width("a b", f), width("a", f) + width(" ", f) + width("b", f), 2.0 / 64);
    EXPECT_GT(width("при", f), 0) << "Cyrillic letters have glyphs";
    EXPECT_DOUBLE_EQ(width("", f), 0);
    // Tabs, CR LF (one character) and a no-break space take a space's room.
    EXPECT_DOUBLE_EQ(width("a\tb", f), width("a b", f));
    EXPECT_DOUBLE_EQ(width("a\r\nb", f), width("a b", f));
    EXPECT_DOUBLE_EQ(width("a\u00A0b", f), width("a b", f));
    // A flag is one wide character, as wide as any emoji; the text-style warning sign is narrower
    // than its emoji style.
    EXPECT_DOUBLE_EQ(width("\U0001F1F7\U0001F1FA", f), width("\U0001F95A", f));
    EXPECT_LT(width("\u26A0\uFE0E", f), width("\u26A0\uFE0F", f));
    // Widths grow with the size; the line's height stays 1.25 em.
    EXPECT_GT(width("a", Font::system(14.5)), width("a", Font::system(12.5)));
    EXPECT_DOUBLE_EQ(Font::system(12.5).lineHeight(), 15.625);
}

TEST_F(UiToolkitTest, EmojiInkReachesBelowTheBaselineWithinTheLine) {
    const Font f = Font::system(20);
    // The baseline is y = 0 and y grows upward, so ink below it has a negative y.
    auto bounds = ui::TextMetrics::inkBounds("\U0001F1FA\U0001F1F8", f);
    EXPECT_GT(bounds.height, 0.7 * f.pointSize);
    EXPECT_LT(bounds.y, 0) << "the ink reaches below the baseline";
    // The line reaches from the ascender down by the line height, which puts its bottom at the
    // ascender minus the line height.
    EXPECT_GE(bounds.y, f.ascender() - f.lineHeight()) << "and stays within the line";
    EXPECT_LE(bounds.maxY(), f.ascender());
    // Spaces leave no ink, so the result is the empty rectangle.
    EXPECT_EQ(ui::TextMetrics::inkBounds("   ", Font::system(20)), ui::Rect{});
}

TEST_F(UiToolkitTest, WrappingBreaksAtWordsAndCutsTheLastLine) {
    Font f = Font::system(10);
    // The limit is measured, not written as a number. The check after it makes sure that a third
    // word really doesn't fit.
    const double two = width("aaaa bbbb", f); // room for two words
    ASSERT_LT(two, width("aaaa bbbb c", f));
    auto lines = ui::TextMetrics::wrap("aaaa bbbb cccc", f, two);
    EXPECT_EQ(lines, (std::vector<std::string>{"aaaa bbbb", "cccc"}));
    // A word longer than a line breaks between characters.
    EXPECT_EQ(ui::TextMetrics::wrap("aaaaaaaaaaaa", f, width("aaaaaa", f)),
              (std::vector<std::string>{"aaaaaa", "aaaaaa"}));
    // Five words need three lines, but only two are allowed, so the second line is cut and must
    // still fit the width with its ellipsis.
    auto limited = ui::TextMetrics::wrap("aaaa bbbb cccc dddd eeee", f, two, 2);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[0], "aaaa bbbb");
    // The ellipsis takes three bytes in UTF-8, so the last three bytes of the line are compared.
    EXPECT_EQ(limited[1].substr(limited[1].size() - 3), "\u2026");
    EXPECT_LE(width(limited[1], f), two);
    // A line break in the text splits it even where there is plenty of room.
    EXPECT_EQ(ui::TextMetrics::wrap("one\ntwo", f, 500), (std::vector<std::string>{"one", "two"}));
    // Spaces at a line's end take no room; a Cyrillic line breaks as a Latin one.
    const double one = std::max(width("aaaa", f), width("bbbb", f));
    ASSERT_LT(one, width("aaaa b", f));
    EXPECT_EQ(ui::TextMetrics::wrap("aaaa   bbbb", f, one), (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ(ui::TextMetrics::wrap("пппп бббб вввв", f, width("пппп бббб", f)),
              (std::vector<std::string>{"пппп бббб", "вввв"}));
    EXPECT_EQ(ui::TextMetrics::truncatedTail("fits", f, 100), "fits");
}

TEST_F(UiToolkitTest, StacksAddSpacingAndGiveRoomToTheLoosestView) {
    auto a = std::make_shared<ui::View>(ui::Rect{0, 0, 30, 10});
    auto b = std::make_shared<ui::View>(ui::Rect{0, 0, 20, 28});
    auto spacer = std::make_shared<ui::View>();
    // The lowest hugging priority in the row makes this view the one that stretches.
    spacer->setContentHuggingPriority(1, ui::Axis::horizontal);
    auto hidden = std::make_shared<ui::View>(ui::Rect{0, 0, 500, 500});
    hidden->setHidden(true);
    ui::StackView row(ui::Axis::horizontal, {a, b, hidden, spacer});
    row.setSpacing(10);
    EXPECT_EQ(row.fittingSize(), (ui::Size{70, 28})) << "30 + 10 + 20 + 10 + 0, hidden views take no room";
    // The row is 30 wider than the 70 its content needs, and all of that goes to the spacer.
    row.setFrame({0, 0, 100, 28});
    row.layout();
    // (28 - 10) / 2 = 9 above and below.
    EXPECT_EQ(a->frame(), (ui::Rect{0, 9, 30, 10})) << "centred vertically";
    EXPECT_EQ(b->frame(), (ui::Rect{40, 0, 20, 28}));
    EXPECT_EQ(spacer->frame(), (ui::Rect{70, 14, 30, 0})) << "the spacer takes the extra room";

    const Font f = Font::system(10); // lines 12.5 high
    auto title = std::make_shared<ui::Label>("aaaa");
    title->setFont(f);
    auto body = std::make_shared<ui::Label>("aaaa bbbb cccc");
    body->setFont(f);
    body->setLineBreak(ui::LineBreak::wordWrapping);
    body->setMaximumNumberOfLines(3);
    ui::StackView column(ui::Axis::vertical, {title, body});
    column.setAlignment(ui::StackAlignment::leading);
    column.setSpacing(3);
    // Rounded up to a whole point, so that two words still fit on a line and the third wraps.
    const double room = std::ceil(width("aaaa bbbb", f));
    EXPECT_DOUBLE_EQ(column.heightForWidth(room), 12.5 + 3 + 25) << "the body wraps into two lines";
    column.setFrame({0, 0, room, 40.5});
    column.layout();
    // y grows upward, so the first view has the highest place: 25 for the body and 3 of spacing
    // put the title at 28.
    EXPECT_EQ(title->frame(), (ui::Rect{0, 28, std::ceil(width("aaaa", f)), 12.5}));
    EXPECT_EQ(body->frame(), (ui::Rect{0, 0, room, 25}));
}

// Points are given in the coordinates around the root, whose origin is (10, 10). So (35, 35) is
// (25, 25) inside, where both views lie, and (15, 15) is (5, 5), which only the back view covers.
TEST_F(UiToolkitTest, HitTestFindsTheFrontmostVisibleView) {
    ui::View root(ui::Rect{10, 10, 100, 100});
    auto back = std::make_shared<ui::View>(ui::Rect{0, 0, 50, 50});
    auto front = std::make_shared<ui::View>(ui::Rect{20, 20, 50, 50});
    // The view added later lies in front.
    root.addSubview(back);
    root.addSubview(front);
    EXPECT_EQ(root.hitTest({35, 35}), front.get());
    EXPECT_EQ(root.hitTest({15, 15}), back.get());
    front->setHidden(true);
    EXPECT_EQ(root.hitTest({35, 35}), back.get());
    EXPECT_EQ(root.hitTest({5, 5}), nullptr) << "outside the root";
    back->removeFromSuperview();
    EXPECT_EQ(back->superview(), nullptr);
    EXPECT_EQ(root.subviews().size(), 1u);
}

// Keeps the delegate calls in the order they arrive, so a test can check the order as well as the
// number.
class RecordingDelegate : public ui::MenuDelegate {
  public:
    std::vector<std::string> calls;
    void menuNeedsUpdate(ui::Menu&) override { calls.push_back("update"); }
    void menuDidClose(ui::Menu&) override { calls.push_back("close"); }
};

TEST_F(UiToolkitTest, MenuKeyEquivalentsReachHiddenItemsOnlyWhenAllowed) {
    ui::Menu menu;
    RecordingDelegate delegate;
    menu.setDelegate(&delegate);
    std::vector<std::string> ran;
    // Adds an item that records its title when it runs, and returns it so that the caller can hide
    // or disable it. The action copies the title pointer, which stays valid because the titles are
    // string literals.
    auto item = [&](const char* title, const char* key, std::uint64_t mask) {
        auto i = std::make_shared<ui::MenuItem>(
            title, [&ran, title](ui::MenuItem&) { ran.push_back(title); }, key);
        i->setKeyEquivalentModifierMask(mask);
        menu.addItem(i);
        return i;
    };
    item("auto", "a", 0);
    auto twin = item("auto twin", "ф", 0);
    twin->setHidden(true);
    // Without this a hidden item doesn't answer its key, as the item with "x" below shows.
    twin->setAllowsKeyEquivalentWhenHidden(true);
    auto hiddenOnly = item("hidden", "x", 0);
    hiddenOnly->setHidden(true);
    item("settings", ",", ui::KeyModifier::command);
    auto off = item("disabled", "d", 0);
    off->setEnabled(false);

    EXPECT_FALSE(menu.pressKey("a")) << "a closed menu takes no keys";
    struct Case {
        const char* key;
        std::uint64_t modifiers;
        const char* expected;
    } cases[] = {
        {"a", 0, "auto"},
        {"ф", 0, "auto twin"},
        {"x", 0, nullptr},
        {",", 0, nullptr},
        {",", ui::KeyModifier::command, "settings"},
        {"a", ui::KeyModifier::command, nullptr},
        {"d", 0, nullptr},
    };
    for (const auto& c : cases) {
        ran.clear();
        delegate.calls.clear();
        // Every case opens the menu anew, because a picked item closes it. A case that picks
        // nothing has to close it by hand.
        menu.open();
        bool picked = menu.pressKey(c.key, c.modifiers);
        EXPECT_EQ(picked, c.expected != nullptr) << c.key;
        if (c.expected) {
            EXPECT_EQ(ran, std::vector<std::string>{c.expected});
            EXPECT_EQ(delegate.calls, (std::vector<std::string>{"update", "close"}))
                << "closed before the action";
            EXPECT_FALSE(menu.isOpen());
        } else {
            EXPECT_TRUE(ran.empty()) << c.key;
            menu.close();
        }
    }
    // Five items less the two hidden ones. A disabled item still counts as visible.
    EXPECT_EQ(menu.visibleItems().size(), 3u);
}

TEST_F(UiToolkitTest, StatusItemClicksOpenAnAttachedMenuOrRunTheAction) {
    auto item = ui::StatusBar::system().statusItem(ui::StatusItem::variableLength);
    // Holds the event type and modifier flags seen by each run of the action, with 0 and 0 when
    // there is no current event.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
    item->button()->setAction([&](ui::Button&) {
        const auto* e = ui::currentEvent();
        seen.emplace_back(e ? e->type : 0u, e ? e->modifierFlags : 0u);
    });
    EXPECT_FALSE(item->click(true)) << "right clicks are not sent until asked for";
    EXPECT_TRUE(item->click(false, 0x80000));
    // The mask names both buttons, so left clicks go on working while right clicks begin to.
    item->button()->sendActionOn(ui::EventMask::leftMouseUp | ui::EventMask::rightMouseUp);
    EXPECT_TRUE(item->click(true));
    // The left click arrives as type 2 with its modifiers, the right click as type 4 with none.
    // The refused first click left no entry.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{2, 0x80000}, {4, 0}}));
    EXPECT_EQ(ui::currentEvent(), nullptr) << "no event outside the click";

    auto menu = std::make_shared<ui::Menu>();
    RecordingDelegate delegate;
    menu->setDelegate(&delegate);
    item->setMenu(menu);
    EXPECT_TRUE(item->click(false));
    EXPECT_TRUE(menu->isOpen());
    EXPECT_EQ(ui::Menu::openMenu(), menu.get());
    EXPECT_EQ(seen.size(), 2u) << "the menu took the click";
    menu->close();
    // With the menu detached, clicks go to the action again.
    item->setMenu(nullptr);
    item->button()->performClick();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), (std::pair<std::uint32_t, std::uint64_t>{0, 0}))
        << "a programmatic click has no current event";

    item->setVisible(false);
    EXPECT_FALSE(item->click(false)) << "an invisible item can't be clicked";
}

TEST_F(UiToolkitTest, AlertsAnswerAsScriptedAndAreKept) {
    ui::Alert alert;
    alert.messageText = "Quit?";
    alert.addButton("Stay");
    alert.addButton("Quit");
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn) << "unscripted: the default button";
    // Answers are button positions counted from 0 and used up in order, so 1 picks "Quit" and 0
    // then picks "Stay".
    ui::Alert::scriptAnswers({1, 0});
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn + 1);
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn);
    // Running the same alert three times leaves three entries, the unscripted run included.
    ASSERT_EQ(ui::Alert::shown().size(), 3u);
    EXPECT_EQ(ui::Alert::shown()[0].buttons(), (std::vector<std::string>{"Stay", "Quit"}));
}

TEST_F(UiToolkitTest, AScriptedAnswerFillsTheSecureFieldsAfterTheModalLoopRan) {
    ui::Alert alert;
    alert.addButton("Open");
    alert.addButton("Cancel");
    auto box = std::make_shared<ui::View>(ui::Rect{0, 0, 240, 54});
    auto top = std::make_shared<ui::SecureTextField>(ui::Rect{0, 30, 240, 24});
    auto bottom = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, 240, 24});
    box->addSubview(top);
    box->addSubview(bottom);
    // The fields sit inside a plain view. The scripted texts reach them there, in the order the
    // fields were added.
    alert.accessoryView = box;
    int common = 0, plain = 0;
    auto commonTimer = dispatch::Timer::scheduled(
        0.5, true, [&](dispatch::Timer&) { ++common; }, dispatch::TimerModes::common);
    auto plainTimer = dispatch::Timer::scheduled(0.5, true, [&](dispatch::Timer&) { ++plain; });
    // Picks the second button after 1.2 s of virtual time. The common timer ticks at 0.5 and 1.0,
    // and its next tick at 1.5 would come too late, hence the count of 2.
    ui::Alert::scriptAnswer({1, {"first", "second"}, 1.2});
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn + 1);
    EXPECT_EQ(top->stringValue(), "first");
    EXPECT_EQ(bottom->stringValue(), "second");
    EXPECT_EQ(common, 2) << "timers of the common modes tick while the alert is open";
    EXPECT_EQ(plain, 0) << "default-mode timers wait for the alert";
    // Both timers repeat and write to local variables of this test, so they must be stopped before
    // it returns.
    commonTimer->invalidate();
    plainTimer->invalidate();
}

TEST_F(UiToolkitTest, AnimationsRunOnTheVirtualClockAndNewerOnesTakeOver) {
    auto panel = ui::AppWindow::makePanel({100, 100, 50, 50}, ui::StyleMask::nonactivatingPanel);
    panel->setAlphaValue(0);
    int done = 0;
    ui::animate(panel, 0.2, {ui::Rect{100, 92, 50, 50}, 1.0}, [&] { ++done; });
    // Halfway in time the alpha is only checked to lie between its ends, which leaves the curve
    // open.
    dispatch::Scheduler::advance(0.1);
    EXPECT_GT(panel->alphaValue(), 0);
    EXPECT_LT(panel->alphaValue(), 1);
    EXPECT_EQ(done, 0);
    // A newer alpha animation takes over the alpha; the frame goes on to its end.
    ui::animate(panel, 0.05, {std::nullopt, 0.0}, [&] { done += 10; });
    dispatch::Scheduler::advance(0.2);
    EXPECT_EQ(panel->frame(), (ui::Rect{100, 92, 50, 50}));
    // The older animation ends later, at 0.2 s against 0.15 s, and would leave the alpha at 1 if
    // it still wrote it.
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 0);
    EXPECT_EQ(done, 11) << "both completions ran";
    // A duration of 0 applies the end values at once, with no need to advance the clock.
    ui::animate(panel, 0, {ui::Rect{0, 0, 10, 10}, 0.5});
    EXPECT_EQ(panel->frame(), (ui::Rect{0, 0, 10, 10}));
}

TEST_F(UiToolkitTest, NonActivatingPanelsComeToTheFrontWithoutBecomingKey) {
    // The app is made active first, so that the panel's style is what keeps it from becoming key.
    // The titled window at the end shows that a window can become key here.
    ui::activateIgnoringOtherApps();
    auto panel = ui::AppWindow::makePanel({0, 0, 10, 10}, ui::StyleMask::nonactivatingPanel);
    panel->makeKeyAndOrderFront();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isKeyWindow());
    auto window = ui::AppWindow::make({0, 0, 10, 10}, ui::StyleMask::titled);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(UiToolkitTest, TheVisibleFrameLeavesOutTheMenuBarAndTheDock) {
    auto& desktop = platform::sim::Desktop::current();
    auto screen = ui::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->visibleFrame, (ui::Rect{0, 0, 1440, 876}));
    // The fifth number of the first screen is the dock's height. The dock raises the bottom to 70,
    // and with 24 for the menu bar 1080 - 70 - 24 = 986 is left.
    desktop.setScreens({{0, 0, 1920, 1080, 70}, {1920, 0, 800, 600}});
    EXPECT_EQ(ui::mainScreen()->visibleFrame, (ui::Rect{0, 70, 1920, 986}));
    // With no screens there is no main screen, so callers must check the result before using it.
    desktop.setScreens({});
    EXPECT_FALSE(ui::mainScreen());
}

TEST_F(UiToolkitTest, ViewTreesRenderToPngOfTheirSizeAtTheScale) {
    ui::View card(ui::Rect{0, 0, 120, 40});
    card.layer().backgroundColor = ui::Color::white(0.15);
    card.layer().cornerRadius = 14;
    card.layer().borderWidth = 1;
    card.layer().borderColor = ui::Color::white(1, 0.1);
    auto label = std::make_shared<ui::Label>("Hello");
    label->setFrame({10, 10, 100, 20});
    card.addSubview(label);
    auto png = ui::Bitmap::renderViewPNG(card, 2);
    ASSERT_TRUE(png);
    // 120 by 40 points at scale 2 make 240 by 80 pixels.
    EXPECT_EQ(ui::Bitmap::pngSize(*png), (std::pair{240, 80}));
    // A size with no width gives no picture at all.
    EXPECT_FALSE(ui::Bitmap::renderPNG({0, 10}, 1, {}));

    // The same view is drawn into a canvas that lists its operations, so order and place can be
    // checked without reading pixels.
    ui::RecordingCanvas canvas;
    card.render(canvas);
    ASSERT_FALSE(canvas.ops().empty());
    EXPECT_EQ(canvas.ops().front().kind, ui::RecordingCanvas::Op::Kind::fill)
        << "the layer's background first";
    // Notes that a text operation was seen. Without it the loop would pass on a card that draws no
    // text.
    bool text = false;
    for (const auto& op : canvas.ops())
        if (op.kind == ui::RecordingCanvas::Op::Kind::text) {
            text = true;
            EXPECT_EQ(op.text, "Hello");
            EXPECT_DOUBLE_EQ(op.rect.x, 10) << "drawn in the label's place";
        }
    EXPECT_TRUE(text);
}

} // namespace
