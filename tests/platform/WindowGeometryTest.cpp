/*
 * Checks where windows and the things inside them lie: content, frame and layout rectangles, the
 * user's resizing, safe areas, title bar buttons and accessories, split views and child
 * controllers. Window coordinates run from the bottom up and the title bar is 28 points high, so
 * the bar takes the upper end, and a resize that holds the top edge moves the frame's y. With a
 * full-size content view the bar covers part of the content, which shows as a shorter layout
 * rectangle and as safe area insets. In such windows frame and content have the same size, so
 * several tests compare the numbers directly.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/SplitViewController.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/ViewController.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using ui::AppWindow;

// Miniaturizing is left out, which the test of the title bar buttons relies on. The resizable bit
// is what lets liveResize act on these windows.
constexpr std::uint32_t kSettingsStyle = ui::StyleMask::titled | ui::StyleMask::closable |
                                         ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView;

class WindowGeometryTest : public quorvel::test::PlatformTest {};

TEST_F(WindowGeometryTest, FrameContentAndLayoutRectangles) {
    // The bits add up as 1 for titled, 2 for closable, 8 for resizable and 0x8000 for the
    // full-size content view.
    EXPECT_EQ(kSettingsStyle, 0x800Bu);
    struct Case {
        const char* what;
        std::uint32_t style;
        ui::Rect frame;  // for the content 100, 100, 400 × 300
        ui::Rect layout; // in window coordinates
    };
    // The title bar's 28 points are either added to the frame, 300 + 28 = 328, or taken from the
    // layout rectangle, 300 - 28 = 272. The layout origin stays at 0 because the covered strip is
    // at the top.
    const Case cases[] = {
        {"a titled window adds its title bar",
         ui::StyleMask::titled | ui::StyleMask::closable,
         {100, 100, 400, 328},
         {0, 0, 400, 300}},
        {"a full-size content view lies under it", kSettingsStyle, {100, 100, 400, 300}, {0, 0, 400, 272}},
        {"a borderless window is its content",
         ui::StyleMask::borderless,
         {100, 100, 400, 300},
         {0, 0, 400, 300}},
        {"full size without a title bar covers nothing",
         ui::StyleMask::fullSizeContentView,
         {100, 100, 400, 300},
         {0, 0, 400, 300}},
    };
    const ui::Rect content{100, 100, 400, 300};
    for (const auto& c : cases) {
        auto w = AppWindow::make(content, c.style);
        EXPECT_EQ(w->frame(), c.frame) << c.what;
        // The two conversions must undo each other for every style, and the frame the window
        // really has must agree with them.
        EXPECT_EQ(w->frameRectForContentRect(content), c.frame) << c.what;
        EXPECT_EQ(w->contentRectForFrameRect(c.frame), content) << c.what;
        EXPECT_EQ(w->contentLayoutRect(), c.layout) << c.what;
        // The content takes a new size; the frame's origin stays.
        w->setContentSize({500, 200});
        EXPECT_EQ(w->contentRect(), (ui::Rect{100, 100, 500, 200})) << c.what;
        EXPECT_EQ(w->frame(), w->frameRectForContentRect({100, 100, 500, 200})) << c.what;
    }
}

// Counts the ends of live resizes.
class ResizeEnds : public ui::WindowDelegate {
  public:
    int ends = 0;
    // One call is expected for each resize that is carried out; a refused one must not reach the
    // delegate.
    void windowDidEndLiveResize(AppWindow&) override { ++ends; }
};

TEST_F(WindowGeometryTest, TheUsersResizeKeepsToTheMinimumAndMaximumAndTheTopLeftCorner) {
    // The top edge is at 100 + 700 = 800. It is the fixed line in all the steps below, while the
    // frame's y changes with the height.
    auto w = AppWindow::make({100, 100, 896, 700}, kSettingsStyle);
    ResizeEnds delegate;
    w->setDelegate(&delegate);
    w->setMinSize({872, 504});
    w->setMaxSize({896, 100000});
    EXPECT_FALSE(w->liveResize({880, 600})) << "a window off screen is not resized";
    w->orderFrontRegardless();

    struct Step {
        ui::Size asked;
        ui::Rect frame;
    };
    const Step steps[] = {
        {{2000, 300}, {100, 296, 896, 504}}, // both bounds, the top at 800
        {{800, 900}, {100, -100, 872, 900}},
        {{890, 700}, {100, 100, 890, 700}},
    };
    // Each step starts from the frame the last one left. The first asks for 2000 × 300, is held to
    // 896 × 504 and gets y = 800 - 504 = 296. The second has its width raised to 872 and ends at y
    // = 800 - 900 = -100, so a frame may reach below zero.
    for (const auto& s : steps) {
        EXPECT_TRUE(w->liveResize(s.asked));
        EXPECT_EQ(w->frame(), s.frame);
    }
    EXPECT_EQ(delegate.ends, 3);

    // Code sets any frame; the bounds are the user's.
    w->setFrame({0, 0, 300, 200});
    EXPECT_EQ(w->frame(), (ui::Rect{0, 0, 300, 200}));

    auto fixed = AppWindow::make({0, 0, 300, 200}, ui::StyleMask::titled | ui::StyleMask::closable);
    fixed->orderFrontRegardless();
    EXPECT_FALSE(fixed->liveResize({400, 400})) << "not resizable";
    EXPECT_EQ(fixed->contentRect(), (ui::Rect{0, 0, 300, 200}));
}

TEST_F(WindowGeometryTest, SafeAreaInsetsAreWhatTheTitleBarCovers) {
    auto w = AppWindow::make({0, 0, 400, 300}, kSettingsStyle);
    // The content is flipped, so the subviews' y values count from the top, where the title bar
    // lies. The subviews themselves are not flipped, and their safe rectangles are measured from
    // their own bottom edge.
    auto content = std::make_shared<ui::FlippedView>();
    w->setContentView(content);
    auto top = std::make_shared<ui::View>(ui::Rect{10, 0, 50, 40});         // the top 40 points
    auto straddling = std::make_shared<ui::View>(ui::Rect{10, 20, 50, 40}); // 8 points under it
    auto low = std::make_shared<ui::View>(ui::Rect{10, 100, 50, 40});
    for (const auto& v : {top, straddling, low}) content->addSubview(v);

    EXPECT_EQ(content->safeAreaInsets(), (ui::EdgeInsets{28, 0, 0, 0}));
    EXPECT_EQ(content->safeAreaRect(), (ui::Rect{0, 28, 400, 272})) << "flipped: from the top";
    // The bar covers 28 of the view's 40 points, which leaves the lower 12. The straddling view
    // starts 20 points down, so only 28 - 20 = 8 of it are covered, and the one at 100 is clear of
    // the bar.
    EXPECT_EQ(top->safeAreaInsets(), (ui::EdgeInsets{28, 0, 0, 0}));
    EXPECT_EQ(top->safeAreaRect(), (ui::Rect{0, 0, 50, 12})) << "bottom-up: above the bottom";
    EXPECT_EQ(straddling->safeAreaInsets(), (ui::EdgeInsets{8, 0, 0, 0}));
    EXPECT_EQ(low->safeAreaInsets(), ui::EdgeInsets{});

    auto plain = AppWindow::make({0, 0, 400, 300}, ui::StyleMask::titled | ui::StyleMask::closable);
    auto plainContent = std::make_shared<ui::View>();
    plain->setContentView(plainContent);
    EXPECT_EQ(plainContent->safeAreaInsets(), ui::EdgeInsets{}) << "the title bar sits above the content";
    ui::View loose(ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(loose.safeAreaInsets(), ui::EdgeInsets{}) << "outside a window";
}

// Records the mouse-downs it gets.
class PressedView : public ui::View {
  public:
    using View::View;
    int presses = 0;
    void mouseDown(const ui::MouseEvent&) override { ++presses; }
};

TEST_F(WindowGeometryTest, TheTitleBarHoldsTheButtonsAndTheAccessoriesAtItsEnds) {
    auto w = AppWindow::make({100, 100, 896, 700}, kSettingsStyle);
    auto content = std::make_shared<PressedView>();
    w->setContentView(content);

    auto close = w->standardWindowButton(ui::WindowButton::closeButton);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->convertToWindow({0, 0}).x, 7) << "the close button's leading edge";
    EXPECT_TRUE(close->isEnabled());
    EXPECT_FALSE(w->standardWindowButton(ui::WindowButton::miniaturizeButton)->isEnabled())
        << "not miniaturizable";
    EXPECT_TRUE(w->standardWindowButton(ui::WindowButton::zoomButton)->isEnabled());

    auto trailing = std::make_shared<ui::TitlebarAccessoryViewController>();
    auto picker = std::make_shared<PressedView>(ui::Rect{0, 0, 120, 32});
    trailing->setView(picker);
    w->addTitlebarAccessoryViewController(trailing);
    auto leading = std::make_shared<ui::TitlebarAccessoryViewController>();
    leading->setLayoutAttribute(ui::LayoutAttribute::leading);
    leading->setView(std::make_shared<ui::View>(ui::Rect{0, 0, 40, 20}));
    w->addTitlebarAccessoryViewController(leading);

    // These views count from the bottom, so their top left corner is at their own height.
    auto origin = [](const ui::View& v) { return v.convertToWindow({0, v.frame().height}); }; // top left
    EXPECT_EQ(picker->window(), w.get());
    // The picker's right edge meets the window's: 896 - 120 = 776. After the window is resized the
    // same rule gives 1000 - 120 = 880, and with the wider picker 1000 - 150 = 850.
    EXPECT_EQ(origin(*picker), (ui::Point{776, 700})) << "at the trailing end, top-aligned";
    EXPECT_GE(origin(*leading->view()).x, close->convertToWindow({0, 0}).x + 54) << "after the three buttons";
    // It follows the window and its own size.
    w->setContentSize({1000, 600});
    EXPECT_EQ(origin(*picker), (ui::Point{880, 600}));
    picker->setFrame({0, 0, 150, 32});
    // The result is dropped on purpose: the title bar is asked for between the picker's change of
    // size and the check of its new place.
    w->titlebarView();
    EXPECT_EQ(origin(*picker), (ui::Point{850, 600}));

    // The title bar takes a click before the content under it.
    ui::activateIgnoringOtherApps();
    // PressedView does not override acceptsFirstMouse, so the window is made key before the
    // clicks, which then need no consent of that kind.
    w->makeKeyAndOrderFront();
    // The picker now covers x 850 to 1000 and y 568 to 600, so this point lies on it and also over
    // the full-size content. The second click, at y 400, is well below the bar and reaches the
    // content.
    EXPECT_TRUE(w->click({900, 590}));
    EXPECT_EQ(picker->presses, 1);
    EXPECT_EQ(content->presses, 0);
    EXPECT_TRUE(w->click({900, 400}));
    EXPECT_EQ(content->presses, 1);

    close->performClick();
    EXPECT_TRUE(w->isClosed()) << "the close button closes the window";

    auto fixed = AppWindow::make({0, 0, 300, 200}, ui::StyleMask::titled);
    // Without the closable bit the button still exists but is disabled; a borderless window has no
    // button at all.
    EXPECT_FALSE(fixed->standardWindowButton(ui::WindowButton::closeButton)->isEnabled());
    fixed->orderFrontRegardless();
    EXPECT_FALSE(fixed->performClose()) << "not closable";
    EXPECT_TRUE(fixed->isVisible());
    auto bare = AppWindow::make({0, 0, 300, 200}, ui::StyleMask::borderless);
    // A window without a title bar does not take the accessory, so its list stays empty.
    bare->addTitlebarAccessoryViewController(trailing);
    EXPECT_EQ(bare->titlebarView(), nullptr);
    EXPECT_EQ(bare->standardWindowButton(ui::WindowButton::closeButton), nullptr);
    EXPECT_TRUE(bare->titlebarAccessoryViewControllers().empty());
}

// A column that reports its layouts and the safe area it found in them.
class ColumnController : public ui::ViewController {
  public:
    int loads = 0;
    int layouts = 0;
    ui::EdgeInsets insets;
    void viewDidLayout() override {
        ++layouts;
        // Read during the layout itself, so a column must already be placed in its window at that
        // time for the inset to come out as 28. Only the values of the latest layout are kept.
        insets = view()->safeAreaInsets();
    }

  protected:
    // Runs when the view is first asked for, and has to hand one over through setView. The count
    // shows that adding the controller to a split view does not load it and that later uses do not
    // load it again.
    void loadView() override {
        ++loads;
        setView(std::make_shared<ui::FlippedView>());
    }
};

TEST_F(WindowGeometryTest, TheSplitViewKeepsItsFixedSidebarAndGivesTheRestToTheContent) {
    auto sidebarColumn = std::make_shared<ColumnController>();
    auto detailColumn = std::make_shared<ColumnController>();
    auto split = std::make_shared<ui::SplitViewController>();
    auto sidebar = ui::SplitViewItem::sidebar(sidebarColumn);
    sidebar->setMinimumThickness(220);
    sidebar->setMaximumThickness(220);
    sidebar->setCanCollapse(false);
    // Refused because collapsing was just turned off; the same call succeeds at the end, once it
    // is allowed.
    EXPECT_FALSE(sidebar->setCollapsed(true));
    split->addSplitViewItem(sidebar);
    split->addSplitViewItem(std::make_shared<ui::SplitViewItem>(detailColumn));
    EXPECT_EQ(split->children().size(), 2u);
    EXPECT_EQ(sidebarColumn->parent(), split.get());
    EXPECT_EQ(sidebarColumn->loads, 0) << "views are made on first use";

    auto w = AppWindow::make({0, 0, 896, 700}, kSettingsStyle);
    // Leaves room for the resize to a width of 1200 further down.
    w->setMaxSize({5000, 5000});
    w->setContentViewController(split);
    EXPECT_EQ(w->contentView(), split->view());
    EXPECT_EQ(sidebarColumn->view()->frame(), (ui::Rect{0, 0, 220, 700}));
    // The sidebar's 220 points and the divider's 1 put the detail at 221, with 896 - 221 = 675
    // left for it.
    EXPECT_EQ(detailColumn->view()->frame(), (ui::Rect{221, 0, 675, 700}));
    EXPECT_EQ(split->splitView()->dividers(), (std::vector<ui::Rect>{{220, 0, 1, 700}}));
    EXPECT_GE(sidebarColumn->layouts, 1);
    EXPECT_EQ(sidebarColumn->insets.top, 28) << "the column reaches under the title bar";
    EXPECT_EQ(sidebarColumn->loads, 1);

    w->orderFrontRegardless();
    struct Resize {
        ui::Size frame;
        ui::Rect detail;
    };
    // At 1200 the detail gets 1200 - 221 = 979. At 200 the sidebar alone is wider than the window:
    // it still keeps its 220, and the detail's width stops at 0 instead of going negative.
    const Resize sizes[] = {{{1200, 600}, {221, 0, 979, 600}}, {{200, 600}, {221, 0, 0, 600}}};
    for (const auto& s : sizes) {
        w->liveResize(s.frame);
        EXPECT_EQ(sidebarColumn->view()->frame(), (ui::Rect{0, 0, 220, s.frame.height}));
        EXPECT_EQ(detailColumn->view()->frame(), s.detail);
    }

    // A sidebar that may collapse leaves the whole width to the content.
    sidebar->setCanCollapse(true);
    EXPECT_TRUE(sidebar->setCollapsed(true));
    w->liveResize({900, 600});
    // The collapsed sidebar's view is hidden, not removed, and the divider goes with it, so the
    // detail starts at 0 and not at 1.
    EXPECT_TRUE(sidebarColumn->view()->isHidden());
    EXPECT_EQ(detailColumn->view()->frame(), (ui::Rect{0, 0, 900, 600}));
    EXPECT_TRUE(split->splitView()->dividers().empty());
}

TEST_F(WindowGeometryTest, AChildControllerHasOneParent) {
    auto first = std::make_shared<ui::ViewController>();
    auto second = std::make_shared<ui::ViewController>();
    auto child = std::make_shared<ui::ViewController>();
    first->addChild(child);
    // Adding the child elsewhere must also take it out of the first parent's list, without a
    // separate call for that.
    second->addChild(child);
    EXPECT_TRUE(first->children().empty());
    EXPECT_EQ(child->parent(), second.get());
    // The child does not keep its parent alive: once the last owner lets go, parent() answers
    // null.
    second.reset();
    EXPECT_EQ(child->parent(), nullptr) << "a gone parent is no parent";
    ASSERT_TRUE(child->view()) << "a plain view by default";
    EXPECT_EQ(child->view()->frame(), ui::Rect{});
}

} // namespace
