/*
 * Exercises a window through its public calls: place in the front-to-back list, what its content
 * view hears, key status and frame geometry. Windows come from AppWindow::make and start off
 * screen, so the tests order them forward before expecting events or a place in the list.
 * Ordering, key status and activation are separate steps, and closing is final.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using ui::AppWindow;

// Records what its window tells it.
class RecordingView : public ui::View {
  public:
    std::vector<char> events;
    void viewDidAppear() override { events.push_back('+'); }
    void viewDidDisappear() override { events.push_back('-'); }
};

class AppWindowTest : public quorvel::test::PlatformTest {};

TEST_F(AppWindowTest, OrderingListsVisibleWindowsFrontToBack) {
    auto a = AppWindow::make({0, 0, 100, 100}, ui::StyleMask::titled);
    auto b = AppWindow::make({0, 0, 1, 1}, ui::StyleMask::borderless);
    EXPECT_TRUE(AppWindow::visibleWindows().empty());
    a->orderFrontRegardless();
    b->orderFrontRegardless();
    // The vectors compare shared pointers, so both the order and the identity of the windows must
    // match. The last window ordered comes first, and ordering a again below moves it without
    // listing it twice.
    EXPECT_EQ(AppWindow::visibleWindows(), (std::vector<std::shared_ptr<AppWindow>>{b, a}));
    a->orderFrontRegardless();
    EXPECT_EQ(AppWindow::visibleWindows(), (std::vector<std::shared_ptr<AppWindow>>{a, b}));
    a->orderOut();
    EXPECT_EQ(AppWindow::visibleWindows(), (std::vector<std::shared_ptr<AppWindow>>{b}));
    // The list must not keep a window alive: b is the last owner here, because the vectors
    // compared above were temporaries.
    b.reset();
    EXPECT_TRUE(AppWindow::visibleWindows().empty()) << "a released window leaves the list";
}

TEST_F(AppWindowTest, ContentViewHearsAppearingAndClosingOnce) {
    auto w = AppWindow::make({0, 0, 10, 10}, ui::StyleMask::titled);
    auto view = std::make_shared<RecordingView>();
    w->setContentView(view);
    EXPECT_TRUE(view->events.empty()) << "a hidden window's view has not appeared";
    // Only the first ordering and the first close may reach the view. The repeats, and the attempt
    // to show the window after closing, must add nothing to the two events.
    w->orderFrontRegardless();
    w->orderFrontRegardless();
    w->close();
    w->close();
    w->makeKeyAndOrderFront();
    EXPECT_EQ(view->events, (std::vector<char>{'+', '-'}));
    EXPECT_TRUE(w->isClosed());
    EXPECT_FALSE(w->isVisible()) << "a closed window stays off screen";

    auto shown = AppWindow::make({0, 0, 10, 10}, ui::StyleMask::titled);
    shown->orderFrontRegardless();
    auto late = std::make_shared<RecordingView>();
    shown->setContentView(late);
    EXPECT_EQ(late->events, std::vector<char>{'+'}) << "a visible window's new view appears at once";
}

TEST_F(AppWindowTest, KeyWindowOfTheActiveApplicationUntilClosed) {
    auto w = AppWindow::make({0, 0, 380, 160}, ui::StyleMask::titled);
    ui::activateIgnoringOtherApps();
    EXPECT_TRUE(ui::Application::shared().isActive());
    w->orderFrontRegardless();
    // Ordering to the front alone does not give key status, even in an active application.
    EXPECT_FALSE(w->isKeyWindow());
    w->makeKeyAndOrderFront();
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_EQ(ui::Application::shared().keyWindow(), w);
    w->close();
    EXPECT_EQ(ui::Application::shared().keyWindow(), nullptr);
}

TEST_F(AppWindowTest, FrameAddsTheTitleBarAndCentres) {
    platform::sim::Desktop::current().setScreens({{0, 0, 1000, 800}});
    auto titled = AppWindow::make({0, 0, 380, 160}, ui::StyleMask::titled);
    titled->center();
    // The title bar adds 28 to the content height of 160, giving 188. Centred on 1000 by 800, x is
    // (1000 - 380) / 2 = 310 and y is (800 - 188) / 2 = 306.
    EXPECT_EQ(titled->frame(), (ui::Rect{310, 306, 380, 188}));
    auto bare = AppWindow::make({0, 0, 1, 1}, ui::StyleMask::borderless);
    // A borderless frame equals its content rectangle, and an origin far outside the screen is
    // kept as given, not pulled back.
    bare->setFrameOrigin(-10000, -10000);
    EXPECT_EQ(bare->frame(), (ui::Rect{-10000, -10000, 1, 1}));
}

} // namespace
