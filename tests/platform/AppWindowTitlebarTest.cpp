// The title bar as every picture of a window draws it: the window's title, and its three buttons
// drawn by the title bar itself, so they show at any opacity.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using ui::AppWindow;

constexpr double titlebarScale = 2;

struct TitlebarPixels {
    ui::Bitmap::Pixels pixels;
    double windowHeight = 0;
    // The pixel at a point of the window (y up) as 0xRRGGBB.
    std::uint32_t at(ui::Point p) const {
        const int x = static_cast<int>(p.x * titlebarScale),
                  y = static_cast<int>((windowHeight - p.y) * titlebarScale);
        return pixels.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) +
                           static_cast<std::size_t>(x)] &
               0xFFFFFF;
    }
    // Whether anything darker than the white page is drawn in a strip of the window.
    bool inked(ui::Rect r) const {
        for (double y = r.y; y < r.maxY(); y += 0.5)
            for (double x = r.x; x < r.maxX(); x += 0.5)
                if ((at({x, y}) & 0xFF) < 0xC0) return true;
        return false;
    }
};

// The title bar alone over a white page, at an opacity.
TitlebarPixels drawTitlebar(AppWindow& window, double alpha = 1) {
    const auto bar = window.titlebarView();
    const ui::Size size = window.frame().size();
    auto pixels = ui::Bitmap::renderPixels(
        size, titlebarScale,
        [&](ui::Canvas& canvas) {
            canvas.setAlpha(alpha);
            bar->render(canvas);
        },
        ui::Color::white(1));
    EXPECT_TRUE(pixels);
    return {pixels.value_or(ui::Bitmap::Pixels{}), size.height};
}

int titlebarRed(std::uint32_t rgb) { return static_cast<int>(rgb >> 16); }
int titlebarGreen(std::uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }

class AppWindowTitlebarTest : public quorvel::test::PlatformTest {
  protected:
    std::shared_ptr<AppWindow> make(const std::string& title, std::uint32_t extra = 0) {
        auto window =
            AppWindow::make({0, 0, 400, 200}, ui::StyleMask::titled | ui::StyleMask::closable | extra);
        window->setAppearanceName(ui::AppearanceName::aqua);
        window->setTitle(title);
        return window;
    }
    // The strip of the title bar where a centred title sits, in window coordinates.
    static ui::Rect titleStrip(const AppWindow& window, double from, double to) {
        const double top = window.frame().height;
        return {from, top - AppWindow::titleBarHeight + 8, to - from, AppWindow::titleBarHeight - 16};
    }
};

TEST_F(AppWindowTitlebarTest, TheTitleIsDrawnUnlessTheWindowHidesIt) {
    struct Case {
        const char* title;
        ui::TitleVisibility visibility;
        bool drawn;
    };
    const Case cases[] = {
        {"Write to the developer", ui::TitleVisibility::visible, true},
        {"What’s new", ui::TitleVisibility::visible, true},
        {"Write to the developer", ui::TitleVisibility::hidden, false},
        {"", ui::TitleVisibility::visible, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + (c.visibility == ui::TitleVisibility::hidden ? " (hidden)" : ""));
        auto window = make(c.title);
        window->setTitleVisibility(c.visibility);
        const auto picture = drawTitlebar(*window);
        // Past the buttons: only the title can be there.
        EXPECT_EQ(picture.inked(titleStrip(*window, 80, 320)), c.drawn);
    }
}

TEST_F(AppWindowTitlebarTest, TheTitleKeepsClearOfTheAccessoriesAndIsCutToTheRoomLeft) {
    auto window = make("Dictation and clipboard history, the whole of it");
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 180, AppWindow::titleBarHeight});
    accessory->setView(view);
    accessory->setLayoutAttribute(ui::LayoutAttribute::trailing);
    window->addTitlebarAccessoryViewController(accessory);
    const auto picture = drawTitlebar(*window);
    EXPECT_TRUE(picture.inked(titleStrip(*window, 76, 400 - 180 - 8))) << "cut, not gone";
    EXPECT_FALSE(picture.inked(titleStrip(*window, 400 - 180 - 6, 400)))
        << "the title runs under the accessory";
    // The outline names the window once: the title bar adds no line of its own for it.
    const std::string outline = ui::windowOutline(*window);
    EXPECT_EQ(outline.find("clipboard history"), outline.rfind("clipboard history")) << outline;
}

TEST_F(AppWindowTitlebarTest, TheButtonsAreDrawnByTheTitleBarAtAnyOpacity) {
    auto window = make("Title"); // closable only: the other two are disabled
    const auto close = window->standardWindowButton(ui::WindowButton::closeButton);
    const auto zoom = window->standardWindowButton(ui::WindowButton::zoomButton);
    ASSERT_TRUE(close && zoom);
    auto centre = [](const ui::Button& b) {
        return b.convertToWindow({b.bounds().width / 2, b.bounds().height / 2});
    };
    for (double alpha : {1.0, 0.5}) {
        SCOPED_TRACE(alpha);
        const auto picture = drawTitlebar(*window, alpha);
        const std::uint32_t closeColour = picture.at(centre(*close));
        EXPECT_GT(titlebarRed(closeColour) - titlebarGreen(closeColour), alpha > 0.9 ? 120 : 50)
            << std::hex << closeColour;
        const std::uint32_t zoomColour = picture.at(centre(*zoom));
        EXPECT_LT(titlebarGreen(zoomColour), 0xFF) << "a disabled button is a grey disc";
        EXPECT_EQ(titlebarRed(zoomColour), titlebarGreen(zoomColour));
    }
}

} // namespace
