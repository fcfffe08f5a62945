// The window clamp: a window that does not fit its screen's visible frame less the margin is shrunk
// to fit and centred there; one that fits stays; one on no screen goes by the main screen.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Screen.hpp"
#include "tests/support/PlatformFixture.hpp"
#include "ui/kit/ScreenClamp.hpp"

namespace quorvel::test {
namespace window_clamp_test {

namespace ui = platform::ui;
using platform::sim::Desktop;

constexpr double clampMargin = 24;

class WindowClampTest : public PlatformTest {
  protected:
    // A screen whose visible frame is that high: the menu bar is added on top.
    static ui::ScreenFrame screenWithVisibleHeight(double x, double width, double visibleHeight) {
        return ui::ScreenFrame{x, 0, width, visibleHeight + ui::menuBarHeight};
    }
    static std::shared_ptr<ui::AppWindow> windowAt(ui::Rect frame) {
        return ui::AppWindow::make(frame, ui::StyleMask::borderless);
    }
    static void expectFrame(const ui::Rect& got, const ui::Rect& want) {
        EXPECT_DOUBLE_EQ(got.x, want.x);
        EXPECT_DOUBLE_EQ(got.y, want.y);
        EXPECT_DOUBLE_EQ(got.width, want.width);
        EXPECT_DOUBLE_EQ(got.height, want.height);
    }
};

TEST_F(WindowClampTest, ATallWindowIsShrunkToTheVisibleHeightLessTheMarginAndCentred) {
    Desktop::current().setScreens({screenWithVisibleHeight(0, 1440, 800)});
    auto window = windowAt({100, 50, 500, 900});
    clampToScreen(*window, clampMargin);
    // 776 high, its width kept, centred in the visible frame below the menu bar.
    expectFrame(window->frame(), {470, 12, 500, 776});
}

TEST_F(WindowClampTest, EachSideIsCutOnlyWhereItExceedsAndTheMarginIsTakenOnce) {
    struct Case {
        ui::Rect frame;
        ui::Rect clamped;
    };
    // Visible frame 1440 × 800 at the origin: allowed 1416 × 776.
    const Case cases[] = {
        // Fits exactly: left where it is.
        {{30, 20, 1416, 776}, {30, 20, 1416, 776}},
        // Fits, not centred: left where it is.
        {{100, 100, 400, 300}, {100, 100, 400, 300}},
        // One point too high: only the height goes.
        {{30, 20, 400, 777}, {520, 12, 400, 776}},
        // Too wide only.
        {{30, 20, 1500, 300}, {12, 250, 1416, 300}},
        // Too wide and too high.
        {{-50, -40, 2000, 1000}, {12, 12, 1416, 776}},
    };
    for (const auto& c : cases) {
        Desktop::current().setScreens({screenWithVisibleHeight(0, 1440, 800)});
        auto window = windowAt(c.frame);
        clampToScreen(*window, clampMargin);
        SCOPED_TRACE(::testing::Message() << c.frame.width << " × " << c.frame.height);
        expectFrame(window->frame(), c.clamped);
    }
}

TEST_F(WindowClampTest, AWindowGoesByTheScreenHoldingItNotThePrimaryOne) {
    // A small screen right of the primary one: visible 1024 × 600.
    Desktop::current().setScreens(
        {screenWithVisibleHeight(0, 1440, 876), screenWithVisibleHeight(1440, 1024, 600)});
    auto window = windowAt({1500, 10, 500, 700});
    clampToScreen(*window, clampMargin);
    expectFrame(window->frame(), {1440 + 262, 12, 500, 576});
}

TEST_F(WindowClampTest, AWindowOnNoScreenIsClampedAgainstTheMainScreen) {
    Desktop::current().setScreens(
        {screenWithVisibleHeight(0, 1440, 800), screenWithVisibleHeight(1440, 1024, 600)});
    auto window = windowAt({9000, 9000, 500, 900});
    clampToScreen(*window, clampMargin);
    // No key window: the main screen is the primary one.
    expectFrame(window->frame(), {470, 12, 500, 776});
}

TEST_F(WindowClampTest, WithoutAnyScreenNothingHappens) {
    Desktop::current().setScreens({});
    ASSERT_TRUE(ui::screenInfos().empty());
    auto window = windowAt({100, 50, 500, 900});
    clampToScreen(*window, clampMargin);
    expectFrame(window->frame(), {100, 50, 500, 900});
}

} // namespace window_clamp_test
} // namespace quorvel::test
