/*
 * Checks what comes and goes over a window: popovers placed against a view, alerts attached as
 * sheets, grouped animations and animated frame changes. The fixture builds a window that is not
 * yet on screen, with a click-counting content view and a small anchor view in it, and show()
 * brings it up where a test needs that. Popover frames are expected in screen coordinates, worked
 * out from the window's origin and the anchor's place. Time is the dispatch clock's: a test moves
 * it with Scheduler::advance and then looks at the state, while an animated setFrame on screen
 * moves that clock itself.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/ViewController.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using ui::AppWindow;

// With fullSizeContentView the content view is as large as the window's frame, 400 by 300 here, so
// a content point plus the window's origin gives the screen point.
constexpr std::uint32_t kTransientHostStyle = ui::StyleMask::titled | ui::StyleMask::closable |
                                              ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView;

// Counts the mouse-downs it gets.
class ClickCount : public ui::View {
  public:
    using View::View;
    int clicks = 0;
    void mouseDown(const ui::MouseEvent&) override { ++clicks; }
};

class WindowTransientsTest : public quorvel::test::PlatformTest {
  protected:
    // A key window at 100, 100 with a 20-point view at 50, 50 of its content.
    void SetUp() override {
        PlatformTest::SetUp();
        window = AppWindow::make({100, 100, 400, 300}, kTransientHostStyle);
        content = std::make_shared<ClickCount>();
        window->setContentView(content);
        anchor = std::make_shared<ui::View>(ui::Rect{50, 50, 20, 20});
        content->addSubview(anchor);
    }
    // Kept out of SetUp so that a test can first look at the window off screen, where a popover
    // refuses to show and a frame change takes no time.
    void show() {
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
    }
    static std::shared_ptr<ui::Popover>
    popoverOf(double height, ui::PopoverBehavior behavior = ui::PopoverBehavior::transient) {
        auto controller = std::make_shared<ui::ViewController>();
        // The popover takes its size from this view. A test casts the view back to ClickCount with
        // static_cast, so the type made here must not change alone.
        controller->setView(std::make_shared<ClickCount>(ui::Rect{0, 0, 200, height}));
        auto popover = std::make_shared<ui::Popover>();
        popover->setContentViewController(controller);
        popover->setBehavior(behavior);
        return popover;
    }
    std::shared_ptr<AppWindow> window;
    std::shared_ptr<ClickCount> content;
    std::shared_ptr<ui::View> anchor;
};

TEST_F(WindowTransientsTest, APopoverShownFromTheSameViewReplacesTheOneBefore) {
    auto first = popoverOf(80);
    // The refusal leaves the popover usable: the same object is shown below once the window is up.
    EXPECT_FALSE(first->show(anchor->bounds(), anchor, ui::RectEdge::maxY)) << "its window is off screen";
    show();
    // The anchor spans 150 to 170 on both axes, so its middle is 160: x is 160 - 100 = 60, and y
    // is 170 plus 12 for the arrow, 182.
    ASSERT_TRUE(first->show(anchor->bounds(), anchor, ui::RectEdge::maxY));
    // Above the view's rectangle (150..170 on screen), centred, the arrow's length away.
    EXPECT_EQ(first->window()->frame(), (ui::Rect{60, 182, 200, 80}));

    auto second = popoverOf(60);
    ASSERT_TRUE(second->show(anchor->bounds(), anchor, ui::RectEdge::minY));
    EXPECT_FALSE(first->isShown());
    // The origin is the lower left corner, so below the anchor the popover's height counts too:
    // 150 - 12 - 60 = 78.
    EXPECT_EQ(second->window()->frame(), (ui::Rect{60, 78, 200, 60})) << "below";
    EXPECT_EQ(ui::Popover::shownPopovers(), (std::vector<std::shared_ptr<ui::Popover>>{second}));
    EXPECT_EQ(ui::Popover::owning(*second->window()), second);

    // A flipped view's maxY edge is its bottom.
    auto column = std::make_shared<ui::FlippedView>(ui::Rect{200, 0, 200, 300});
    auto row = std::make_shared<ui::FlippedView>(ui::Rect{0, 10, 200, 30});
    column->addSubview(row);
    content->addSubview(column);
    // This behavior leaves closing to the program, so the outside click further down must spare
    // this popover while it closes the transient one.
    auto other = popoverOf(50, ui::PopoverBehavior::applicationDefined);
    ASSERT_TRUE(other->show(row->bounds(), row, ui::RectEdge::maxY));
    // The column's top is at 400 on screen, so the row, 10 down and 30 high, spans 390 to 360. The
    // popover sits at 360 - 12 - 50 = 298, and x is the column's middle, 400, less 100.
    EXPECT_EQ(other->window()->frame(), (ui::Rect{300, 298, 200, 50})) << "below the row";
    EXPECT_TRUE(second->isShown()) << "another view's popover stays";

    // A click inside a popover reaches its content at once and keeps it; one outside closes it,
    // unless the program closes it itself.
    auto* inside = static_cast<ClickCount*>(second->contentViewController()->view().get());
    // The point is in the popover window's own coordinates, not the main window's.
    EXPECT_TRUE(second->window()->click({10, 10}));
    EXPECT_EQ(inside->clicks, 1);
    EXPECT_TRUE(second->isShown());
    // This point lies in the column but outside the row. The content view still counts the click,
    // so closing a popover does not swallow the click that caused it.
    window->click({300, 20});
    EXPECT_FALSE(second->isShown());
    EXPECT_EQ(content->clicks, 1);
    EXPECT_TRUE(other->isShown());
    // Its window going closes every popover shown from it.
    window->close();
    EXPECT_FALSE(other->isShown());
    EXPECT_TRUE(ui::Popover::shownPopovers().empty());
}

TEST_F(WindowTransientsTest, EscapeClosesTheTransientPopoverBeforeTheWindow) {
    show();
    auto popover = popoverOf(40);
    ASSERT_TRUE(popover->show(anchor->bounds(), anchor, ui::RectEdge::maxX));
    // To the right x is 170 + 12 = 182, and the centring is now vertical: 160 - 20 = 140.
    EXPECT_EQ(popover->window()->frame(), (ui::Rect{182, 140, 200, 40})) << "to the right";
    EXPECT_TRUE(window->keyDown({platform::events::Keys::escape, "\x1b"}));
    EXPECT_FALSE(popover->isShown());
    EXPECT_TRUE(window->isVisible());
    // With no transient popover left to take it, the same key now closes the window.
    EXPECT_TRUE(window->keyDown({platform::events::Keys::escape, "\x1b"}));
    EXPECT_TRUE(window->isClosed());
}

TEST_F(WindowTransientsTest, AnAlertAsASheetHoldsTheWindowUntilItIsAnswered) {
    show();
    // Answers are used up in the order they are scripted: button index 1 after 0.5 seconds for the
    // first sheet, then index 0 after 0.3 for the second.
    ui::Alert::scriptAnswer({1, {}, 0.5});
    ui::Alert::scriptAnswer({0, {}, 0.3});
    ui::Alert alert;
    alert.messageText = "Delete the entries?";
    alert.addButton("Keep");
    alert.addButton("Delete");
    ui::Alert next;
    next.messageText = "And the clips?";
    next.addButton("Keep");
    std::vector<int> answers;
    alert.beginSheetModal(window, [&](int answer) { answers.push_back(answer); });
    next.beginSheetModal(window, [&](int answer) { answers.push_back(answer); });

    ASSERT_TRUE(window->attachedSheet());
    EXPECT_EQ(window->attachedSheet()->messageText, "Delete the entries?");
    // shown() is a record of alerts that have come up, not of those still open: it stays at 2
    // below when no sheet is attached any more.
    EXPECT_EQ(ui::Alert::shown().size(), 1u) << "the second waits for the first";
    EXPECT_FALSE(window->click({200, 200}));
    EXPECT_EQ(content->clicks, 0) << "the window takes no clicks under a sheet";
    EXPECT_FALSE(window->keyDown({platform::events::Keys::escape, "\x1b"}));
    EXPECT_FALSE(window->performClose());

    dispatch::Scheduler::advance(0.4);
    EXPECT_TRUE(answers.empty()) << "the user takes their time";
    // Now at 0.6: the first answer came at 0.5, and only then did the second sheet start its own
    // 0.3 seconds, so it is due at 0.8 and still attached here.
    dispatch::Scheduler::advance(0.2);
    EXPECT_EQ(answers, std::vector<int>{ui::Alert::firstButtonReturn + 1});
    ASSERT_TRUE(window->attachedSheet());
    EXPECT_EQ(window->attachedSheet()->messageText, "And the clips?");
    dispatch::Scheduler::advance(0.3);
    EXPECT_EQ(answers, (std::vector<int>{ui::Alert::firstButtonReturn + 1, ui::Alert::firstButtonReturn}));
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_EQ(ui::Alert::shown().size(), 2u);

    // Without a window on screen it is a modal alert, answered before the call returns.
    window->close();
    // Both scripted answers are spent by now, so the checks are on the counts and not on which
    // button came back.
    alert.beginSheetModal(window, [&](int answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(ui::Alert::shown().size(), 3u);
}

TEST_F(WindowTransientsTest, AnAnimationGroupEndsItsChangesAndThenRunsItsCompletion) {
    auto pill = std::make_shared<ui::View>(ui::Rect{9, 98, 202, 32});
    auto label = std::make_shared<ui::View>(ui::Rect{0, 0, 50, 15});
    int done = 0;
    ui::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.duration = 0.28;
            context.timing = ui::TimingFunction::easeInEaseOut;
            ui::animator(pill).setFrame({9, 166, 202, 32});
            // A change takes the context's duration at the moment it is made, so this shorter one
            // applies to the label and leaves the pill's 0.28 alone.
            context.duration = 0.1;
            ui::animator(label).setAlphaValue(0);
        },
        [&] { ++done; });
    dispatch::Scheduler::advance(0.14);
    EXPECT_GT(pill->frame().y, 98);
    EXPECT_LT(pill->frame().y, 166);
    EXPECT_DOUBLE_EQ(label->alphaValue(), 0) << "its own shorter duration";
    EXPECT_EQ(done, 0);
    // At 0.29 the longest change, the pill's 0.28, has ended, and the completion has run once for
    // the whole group.
    dispatch::Scheduler::advance(0.15);
    EXPECT_EQ(pill->frame(), (ui::Rect{9, 166, 202, 32}));
    EXPECT_EQ(done, 1);

    ui::runAnimationGroup({}, [&] { ++done; });
    EXPECT_EQ(done, 1) << "an empty group completes on the next turn";
    dispatch::Scheduler::advance(0);
    EXPECT_EQ(done, 2);

    // A fade out undone by a fade in before it ends: the newer alpha wins, and the older
    // completion, which runs at its own end, sees that it was undone.
    bool meantHidden = true;
    // Set without the animator, the alpha changes at once, which gives the fade out a full value
    // to start from.
    label->setAlphaValue(1);
    ui::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.duration = 0.13;
            context.timing = ui::TimingFunction::easeIn;
            ui::animator(label).setAlphaValue(0);
        },
        [&] {
            if (meantHidden) label->setHidden(true);
        });
    dispatch::Scheduler::advance(0.05);
    // Must come before the fade out's end at 0.13, since its completion reads this flag through a
    // reference at that moment.
    meantHidden = false;
    ui::runAnimationGroup([&](ui::AnimationContext& context) {
        context.duration = 0.16;
        context.timing = ui::TimingFunction::easeOut;
        ui::animator(label).setAlphaValue(1);
    });
    // Reaches 0.35, past both the older completion at 0.13 and the fade in's end at 0.05 + 0.16 =
    // 0.21.
    dispatch::Scheduler::advance(0.3);
    EXPECT_FALSE(label->isHidden());
    EXPECT_DOUBLE_EQ(label->alphaValue(), 1);

    // Outside any group the proxy animates with the default context.
    ui::animator(label).setAlphaValue(0.5);
    // Still under way at 0.2 and finished at 0.26, which brackets the default duration between the
    // two.
    dispatch::Scheduler::advance(0.2);
    EXPECT_GT(label->alphaValue(), 0.5);
    dispatch::Scheduler::advance(0.06);
    EXPECT_DOUBLE_EQ(label->alphaValue(), 0.5);
}

TEST_F(WindowTransientsTest, AnAnimatedFrameChangeReturnsOnceTheWindowIsThere) {
    ui::Rect target{100, 100, 400, 450}; // the top edge moves 150 points
    EXPECT_DOUBLE_EQ(window->animationResizeTime(target), 0.2);
    double before = dispatch::Clock::uptime();
    window->setFrame(target, true, true);
    EXPECT_EQ(window->frame(), target);
    EXPECT_EQ(dispatch::Clock::uptime(), before) << "off screen it takes the frame at once";

    window->orderFrontRegardless();
    ui::Rect back{100, 100, 400, 300};
    window->setFrame(back, true, true);
    EXPECT_EQ(window->frame(), back);
    EXPECT_EQ(content->frame(), (ui::Rect{0, 0, 400, 300}));
    // The off-screen change took no time, so the whole difference since `before` is this one
    // animated change of 150 points. The tolerance is one step at 60 frames a second.
    EXPECT_NEAR(dispatch::Clock::uptime() - before, 0.2, 1.0 / 60);
}

} // namespace
