// Layers drawn by views: transactions and their animations on virtual time, the renderer's
// background blur and radial-gradient mask, and pointer moves reaching the title bar's views.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace uilayerstest {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

using UiLayersTest = PlatformTest;

// Drives one layer through four stages on the virtual clock: no transaction, a transaction with
// actions off, a timed one, and a second timed one started halfway through the first. frame()
// holds the value last set, while presentationFrame() holds where the layer is drawn at the
// current virtual time.
TEST_F(UiLayersTest, TransactionsDisableOrAnimateChangesAndTheStoredValueIsTheNewOne) {
    auto layer = std::make_shared<ui::Layer>();
    layer->setFrame({0, 0, 10, 10});
    EXPECT_EQ(layer->implicitAnimations(), 1); // outside any transaction
    {
        ui::Transaction off(true);
        layer->setFrame({0, 0, 20, 10});
    }
    // The count is still 1, so the change made with actions off added no implicit animation and
    // left none running under "frame".
    EXPECT_EQ(layer->implicitAnimations(), 1);
    EXPECT_FALSE(layer->animation("frame"));
    {
        ui::Transaction moving(0.5, ui::TimingFunction::linear);
        layer->setFrame({100, 0, 20, 10});
        layer->setBackgroundColor(ui::Color::white(1));
        {
            // A nested transaction that disables actions leaves the outer one animating afterwards.
            ui::Transaction inner(true);
            layer->setCornerRadius(4);
            EXPECT_FALSE(ui::Transaction::animation());
        }
        // The inner transaction's destructor has run by now, so the outer one is current again
        // with its own duration.
        ASSERT_TRUE(ui::Transaction::animation());
        EXPECT_EQ(ui::Transaction::animation()->duration, 0.5);
    }
    EXPECT_FALSE(ui::Transaction::animation());
    // The stored frame takes the new value at once. The drawn one still stands at x = 0, because
    // no virtual time has passed since the change.
    EXPECT_EQ(layer->frame(), (ui::Rect{100, 0, 20, 10}));
    EXPECT_EQ(layer->presentationFrame(), (ui::Rect{0, 0, 20, 10}));
    // 0.25 s of 0.5 s on a linear curve is half the way, so x goes from 0 to 50.
    Scheduler::advance(0.25);
    EXPECT_EQ(layer->presentationFrame(), (ui::Rect{50, 0, 20, 10}));
    // Changed again midway, it moves on from where it is drawn.
    {
        ui::Transaction moving(0.5, ui::TimingFunction::linear);
        layer->setFrame({0, 0, 20, 10});
    }
    EXPECT_EQ(layer->presentationFrame(), (ui::Rect{50, 0, 20, 10}));
    // The second move ends exactly here. The colour animation, begun 0.25 s before that move, ends
    // halfway through this step, so neither key is left.
    Scheduler::advance(0.5);
    EXPECT_FALSE(layer->animation("frame"));
    EXPECT_FALSE(layer->animation("backgroundColor"));
    EXPECT_EQ(layer->presentationFrame(), layer->frame());
}

// A view half black (left) and half white, with a layer above the middle.
class UiLayersBackdrop : public ui::View {
  public:
    using View::View;

  protected:
    // Paint order matters: white covers the whole view first, then black goes over the left half,
    // which puts a hard edge at x = 20 in a view 40 wide.
    void drawContent(ui::Canvas& canvas) const override {
        canvas.setFillColor(ui::Color::white(1));
        canvas.fillRect(bounds());
        canvas.setFillColor(ui::Color::black());
        canvas.fillRect({0, 0, bounds().width / 2, bounds().height});
    }
};

// Pixels are packed as 0xAARRGGBB. In a black and white picture red alone tells the brightness: 0
// is black, 255 is white.
std::uint32_t uiLayersRed(std::uint32_t argb) { return (argb >> 16) & 0xFF; }
std::uint32_t uiLayersAlpha(std::uint32_t argb) { return argb >> 24; }

// The glass layer spans x = 10 to 30 and has no colour of its own, so a change in the pixels comes
// from its background filter.
TEST_F(UiLayersTest, ABackgroundBlurSoftensWhatLiesBehindOnlyInsideTheLayer) {
    UiLayersBackdrop view(ui::Rect{0, 0, 40, 20});
    auto glass = std::make_shared<ui::Layer>();
    glass->setFrame({10, 0, 20, 20});
    glass->setBackgroundFilters({{ui::LayerFilter::gaussianBlur, 3}});
    view.addSublayer(glass);
    // At scale 1 a pixel is a point, so the x values below can be read against the frames above.
    const auto pixels = ui::Bitmap::renderViewPixels(view, 1);
    ASSERT_TRUE(pixels);
    // Samples row 10, the middle of the 20 rows.
    auto red = [&](int x) {
        return uiLayersRed(pixels->argb[static_cast<std::size_t>(10 * pixels->width + x)]);
    };
    // Beside the edge, inside the layer: grey; outside it the edge stays hard.
    EXPECT_GT(red(19), 20u);
    EXPECT_LT(red(20), 235u);
    // Columns 19 and 20 lie on the two sides of the edge. The blur must mix them without turning
    // their order round.
    EXPECT_GT(red(20), red(19));
    EXPECT_EQ(red(5), 0u);
    EXPECT_EQ(red(35), 255u);
}

// The gradient's alpha decides how much of the red layer shows: opaque black keeps it, clear hides
// it.
TEST_F(UiLayersTest, ARadialGradientMaskFadesTheLayerTowardItsEdge) {
    ui::View view(ui::Rect{0, 0, 40, 40});
    auto spot = std::make_shared<ui::Layer>();
    spot->setFrame({0, 0, 40, 40});
    spot->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    auto fade = std::make_shared<ui::GradientLayer>();
    fade->setFrame({0, 0, 40, 40});
    fade->setColors({ui::Color::black(), ui::Color::clear()});
    fade->setLocations({0, 1});
    // Points are fractions of the frame, so the centre is (20, 20) and the end (40, 40), giving an
    // ellipse with half-axes of 20.
    fade->setStartPoint({0.5, 0.5});
    fade->setEndPoint({1, 1});
    spot->setMask(fade);
    view.addSublayer(spot);
    const auto pixels = ui::Bitmap::renderViewPixels(view, 1);
    ASSERT_TRUE(pixels);
    auto alpha = [&](int x, int y) {
        return uiLayersAlpha(pixels->argb[static_cast<std::size_t>(y * pixels->width + x)]);
    };
    // The centre is nearly opaque. (30, 20) is about 10 of 20 points out, so it is partly faded
    // but still visible.
    EXPECT_GT(alpha(20, 20), 240u);
    EXPECT_GT(alpha(20, 20), alpha(30, 20));
    EXPECT_GT(alpha(30, 20), 0u);
    // Past the ellipse through the end point nothing shows.
    EXPECT_EQ(alpha(1, 1), 0u);
}

// Hears the pointer: "entered", "moved", "exited".
class UiLayersPointerProbe : public ui::View {
  public:
    using View::View;
    std::uint32_t options = ui::TrackingOptions::mouseEnteredAndExited | ui::TrackingOptions::activeAlways;
    std::vector<std::string> events;
    // Replaces the old areas, so that one area stands with the current bounds and options. The
    // loop walks its own copy of the list, because removing an area changes the view's list.
    void updateTrackingAreas() override {
        for (auto areas = trackingAreas(); const auto& a : areas) removeTrackingArea(a);
        addTrackingArea(std::make_shared<ui::TrackingArea>(bounds(), options));
    }
    void mouseEntered(const ui::MouseEvent&) override { events.push_back("entered"); }
    void mouseMoved(const ui::MouseEvent&) override { events.push_back("moved"); }
    void mouseExited(const ui::MouseEvent&) override { events.push_back("exited"); }
};

TEST_F(UiLayersTest, TheTitleBarsViewsHearThePointerAndMovesOnlyWhenTheyAskForThem) {
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "with moves" : "without moves");
        auto window = ui::AppWindow::make({100, 100, 300, 200}, ui::StyleMask::titled);
        window->setContentView(std::make_shared<ui::View>());
        auto probe = std::make_shared<UiLayersPointerProbe>(ui::Rect{0, 0, 60, 28});
        // Must come before the tracking areas are updated, since the area takes the options it
        // finds when it is built.
        if (moves) probe->options |= ui::TrackingOptions::mouseMoved;
        auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
        accessory->setView(probe);
        window->addTitlebarAccessoryViewController(accessory);
        window->makeKeyAndOrderFront();
        window->updateTrackingAreas();
        // The first move only enters, even with moves asked for. The second stays inside and
        // counts as a move, and the third leaves the probe.
        window->moveMouse(probe->convertToWindow({10, 10}));
        window->moveMouse(probe->convertToWindow({20, 10}));
        window->moveMouse({150, 50});
        const std::vector<std::string> expected = moves
                                                      ? std::vector<std::string>{"entered", "moved", "exited"}
                                                      : std::vector<std::string>{"entered", "exited"};
        EXPECT_EQ(probe->events, expected);
        window->close();
    }
}

} // namespace uilayerstest
} // namespace quorvel::test
