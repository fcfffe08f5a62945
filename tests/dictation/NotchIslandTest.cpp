// Whether a screen has a camera notch (by its display's modes) and where the notch is (by the
// safe-area inset and the strips beside it).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "dictation/NotchIsland.hpp"
#include "platform/sim/Desktop.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::notch {
namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;

class NotchIslandTest : public PlatformTest {};

// The notched panel in the mode that reserves no strip for the notch: 1512 × 945 points.
ui::ScreenFrame withoutStrip() {
    auto s = Desktop::notchedBuiltInScreen();
    s.height = 945;
    s.safeAreaTop = 0;
    s.auxiliaryTopLeftArea.reset();
    s.auxiliaryTopRightArea.reset();
    return s;
}

ui::ScreenFrame builtIn(std::vector<ui::DisplayMode> modes) {
    ui::ScreenFrame s{0, 0, 1440, 900};
    s.displayId = 3;
    s.builtIn = true;
    s.modes = std::move(modes);
    return s;
}

ui::ScreenFrame external() {
    auto s = Desktop::notchedBuiltInScreen(5);
    s.builtIn = false;
    return s;
}

ui::ScreenFrame unnumbered() {
    auto s = Desktop::notchedBuiltInScreen();
    s.displayId.reset();
    return s;
}

TEST_F(NotchIslandTest, TheDisplayModesTellANotchedBuiltInPanel) {
    struct Case {
        const char* name;
        ui::ScreenFrame screen;
        bool notch;
        std::optional<ui::Rect> rect;
    };
    const Case cases[] = {
        {"notched panel", Desktop::notchedBuiltInScreen(), true, ui::Rect{656, 950, 200, 32}},
        {"notched panel without its strip", withoutStrip(), true, std::nullopt},
        {"16:10 modes only",
         builtIn({{1440, 900, 2880, 1800}, {1440, 900, 1440, 900, true}, {1280, 800, 2560, 1600}}), false,
         std::nullopt},
        {"twin 93 rows taller", builtIn({{0, 0, 3024, 1890}, {0, 0, 3024, 1983}}), true, std::nullopt},
        {"twin 94 rows taller", builtIn({{0, 0, 3024, 1890}, {0, 0, 3024, 1984}}), false, std::nullopt},
        {"taller twin of a picture that is not 16:10", builtIn({{0, 0, 3024, 1964}, {0, 0, 3024, 2000}}),
         false, std::nullopt},
        {"notch only among the duplicates",
         builtIn({{1512, 945, 1512, 945, true}, {1512, 982, 1512, 982, true}}), true, std::nullopt},
        {"no modes", builtIn({}), false, std::nullopt},
        {"external display", external(), false, ui::Rect{656, 950, 200, 32}},
        {"no display number", unnumbered(), false, ui::Rect{656, 950, 200, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop::current().setScreens({c.screen});
        auto screen = ui::mainScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(NotchIsland::hasPhysicalNotch(*screen), c.notch);
        EXPECT_EQ(NotchIsland::notchRect(*screen), c.rect);
    }
}

TEST_F(NotchIslandTest, ADisplayNumberThatIsNoBuiltInDisplayIsNoNotch) {
    Desktop::current().setScreens({Desktop::notchedBuiltInScreen(4)});
    auto screen = *ui::mainScreen();
    for (auto value :
         {ui::DeviceValue{std::int64_t{9}}, ui::DeviceValue{"4"}, ui::DeviceValue{std::int64_t{-4}},
          ui::DeviceValue{std::int64_t{4} + (std::int64_t{1} << 32)}}) {
        screen.deviceDescription["NSScreenNumber"] = value;
        EXPECT_FALSE(NotchIsland::hasPhysicalNotch(screen));
    }
    screen.deviceDescription["NSScreenNumber"] = std::int64_t{4};
    EXPECT_TRUE(NotchIsland::hasPhysicalNotch(screen));
}

TEST_F(NotchIslandTest, TheSafeAreaRuleNeedsAShortStripAndANotchOfSensibleWidth) {
    struct Case {
        double inset;
        double leftMaxX, rightX; // negative: that area is missing
        std::optional<ui::Rect> rect;
    };
    const Case cases[] = {
        {32, 656, 856, ui::Rect{656, 950, 200, 32}},
        {0, 656, 856, std::nullopt},
        {79, 656, 856, ui::Rect{656, 903, 200, 79}},
        {80, 656, 856, std::nullopt},
        {32, 700, 740, std::nullopt},
        {32, 700, 741, ui::Rect{700, 950, 41, 32}},
        {32, 300, 1056, std::nullopt},
        {32, 300, 1055, ui::Rect{300, 950, 755, 32}},
        {32, -1, 856, std::nullopt},
        {32, 656, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inset << " " << c.leftMaxX << " " << c.rightX);
        ui::ScreenInfo screen;
        screen.frame = {0, 0, 1512, 982};
        screen.safeAreaTop = c.inset;
        if (c.leftMaxX >= 0) screen.auxiliaryTopLeftArea = ui::Rect{0, 982 - c.inset, c.leftMaxX, c.inset};
        if (c.rightX >= 0)
            screen.auxiliaryTopRightArea = ui::Rect{c.rightX, 982 - c.inset, 1512 - c.rightX, c.inset};
        EXPECT_EQ(NotchIsland::notchRect(screen), c.rect);
    }
}

} // namespace
} // namespace quorvel::test::notch
