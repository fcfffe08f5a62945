// What the screens and display services report: plain screens have no notch strip, number or
// built-in flag; the notched built-in panel reports its inset, strips beside the notch, display
// number and modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/sim/Desktop.hpp"
#include "platform/ui/Screen.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;

class ScreenTest : public quorvel::test::PlatformTest {};

TEST_F(ScreenTest, APlainScreenHasNoNotchStripNumberOrBuiltInDisplay) {
    auto screen = ui::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->safeAreaTop, 0);
    EXPECT_FALSE(screen->auxiliaryTopLeftArea);
    EXPECT_FALSE(screen->auxiliaryTopRightArea);
    EXPECT_TRUE(screen->deviceDescription.empty());
    EXPECT_EQ(screen->backingScaleFactor, 1);
    EXPECT_FALSE(ui::displayIsBuiltin(1));
    EXPECT_FALSE(ui::displayModes(1, true));
}

TEST_F(ScreenTest, TheNotchedPanelReportsItsStripNumberAndModes) {
    // mainScreen() answers with the first screen of the list, so a notched panel in second place
    // leaves the description empty. The panel was given the number 7, so display 0 is not built
    // in.
    Desktop::current().setScreens({{0, 0, 1920, 1080}, Desktop::notchedBuiltInScreen(7)});
    auto screen = ui::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->deviceDescription.empty()) << "the external display comes first";
    EXPECT_FALSE(ui::displayIsBuiltin(0));

    Desktop::current().setScreens({Desktop::notchedBuiltInScreen(7)});
    screen = ui::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame, (ui::Rect{0, 0, 1512, 982}));
    // The strip's 32 points come off the top of the frame: 982 - 32 = 950.
    EXPECT_EQ(screen->visibleFrame, (ui::Rect{0, 0, 1512, 950})) << "the menu bar covers the notch's strip";
    EXPECT_EQ(screen->backingScaleFactor, 2);
    EXPECT_EQ(screen->safeAreaTop, 32);
    // Both strips start at y 950, since y grows upwards. The left one ends at x 656 and the right
    // one runs from 856 to the panel's edge, 856 + 656 = 1512, which leaves 200 points between
    // them for the notch.
    EXPECT_EQ(screen->auxiliaryTopLeftArea, (ui::Rect{0, 950, 656, 32}));
    EXPECT_EQ(screen->auxiliaryTopRightArea, (ui::Rect{856, 950, 656, 32}));
    EXPECT_EQ(screen->deviceDescription.at("NSScreenNumber"), ui::DeviceValue{std::int64_t{7}});
    EXPECT_TRUE(ui::displayIsBuiltin(7));
    EXPECT_FALSE(ui::displayIsBuiltin(8));

    // With true the list also holds the low-resolution duplicates, which makes it twice as long as
    // the plain one. A number that belongs to no display gives no list at all, not an empty one.
    auto all = ui::displayModes(7, true);
    auto plain = ui::displayModes(7, false);
    ASSERT_TRUE(all && plain);
    EXPECT_FALSE(ui::displayModes(8, true));
    EXPECT_EQ(all->size(), plain->size() * 2);
    for (const auto& mode : *plain) EXPECT_FALSE(mode.lowResolutionDuplicate);
    auto offers = [&](int w, int h) {
        return std::any_of(all->begin(), all->end(),
                           [&](const ui::DisplayMode& m) { return m.pixelWidth == w && m.pixelHeight == h; });
    };
    // The sizes are in pixels and come in pairs: 3024 by 1964 is 1512 by 982 at scale 2, and 3024
    // by 1890 is 1512 by 945 at scale 2.
    EXPECT_TRUE(offers(3024, 1964));
    EXPECT_TRUE(offers(3024, 1890));
    EXPECT_TRUE(offers(1512, 982));
    EXPECT_TRUE(offers(1512, 945));
}

TEST_F(ScreenTest, TheMouseLocationIsTheDesktops) {
    EXPECT_EQ(ui::mouseLocation(), (ui::Point{0, 0}));
    Desktop::current().setMouseLocation({-300.5, 120});
    EXPECT_EQ(ui::mouseLocation(), (ui::Point{-300.5, 120}));
}

} // namespace
