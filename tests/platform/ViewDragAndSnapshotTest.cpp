// What a list with draggable rows needs of the toolkit: press, drag and release delivered by the
// window, tracking areas of the active application and of the visible part, view animations along
// the system's curves, snapshots of views, layer shadows, stack insets, pinned widths, image
// buttons that shrink their symbol, and a scroll view's own clip view and line border.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using platform::dispatch::Scheduler::advance;

// Records the press, drags and release that reach it, in its own coordinates, and the pointer.
class DragKitProbe : public ui::View {
  public:
    using View::View;
    // Entries are the kind of event, followed for press, drag and release by "@x,y" in the probe's
    // coordinates. Tests compare the whole list, so an extra event fails them just as a missing
    // one does.
    std::vector<std::string> events;
    // Zero means no tracking area at all, so a probe that leaves it alone records no crossings.
    // Set it before openWindow, since it is read whenever the areas are rebuilt.
    std::uint32_t areaOptions = 0;
    ui::Rect areaRect;

    void mouseDown(const ui::MouseEvent& e) override { events.push_back("down@" + at(e)); }
    void mouseDragged(const ui::MouseEvent& e) override { events.push_back("dragged@" + at(e)); }
    void mouseUp(const ui::MouseEvent& e) override { events.push_back("up@" + at(e)); }
    void mouseEntered(const ui::MouseEvent&) override { events.push_back("entered"); }
    void mouseExited(const ui::MouseEvent&) override { events.push_back("exited"); }
    void updateTrackingAreas() override {
        // The old areas go first, so that however often the toolkit asks for an update the probe
        // ends up with one area at most. A leftover would record the same crossing twice.
        for (auto a : trackingAreas()) removeTrackingArea(a);
        if (areaOptions) addTrackingArea(std::make_shared<ui::TrackingArea>(areaRect, areaOptions));
    }

  private:
    std::string at(const ui::MouseEvent& e) const {
        auto p = convertFromWindow(e.locationInWindow);
        // The cast cuts towards zero. The tests use whole coordinates, so nothing is lost.
        return std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
    }
};

// The colour of one pixel of a PNG, as 0xAARRGGBB (premultiplied).
std::uint32_t dragKitPixel(const std::vector<std::uint8_t>& png, int x, int y) {
    // A pixel that can't be read comes back as 0, fully transparent. The tests expect opaque
    // colours, so a failed read shows up as a mismatch.
    return ui::Bitmap::pixelAt(png, x, y).value_or(0);
}

// An image drawn alone into a picture at scale 1.
std::vector<std::uint8_t> dragKitPictureOf(const std::shared_ptr<const ui::Image>& image) {
    // At scale 1 a point is a pixel, so the tests can pick pixels by the image's own point
    // coordinates. The image must not be null, and a failed rendering gives an empty vector.
    return ui::Bitmap::renderPNG(image->size(), 1,
                                 [&](ui::Canvas& c) {
                                     image->draw(c, {0, 0, image->size().width, image->size().height});
                                 })
        .value_or(std::vector<std::uint8_t>{});
}

class DragKitFlippedClip : public ui::ClipView {
  public:
    bool isFlipped() const override { return true; }
};

class ViewDragAndSnapshotTest : public quorvel::test::PlatformTest {
  protected:
    // A key window of the active application, its content a plain view with the probe in it.
    void openWindow(std::shared_ptr<DragKitProbe> probe) {
        window = ui::AppWindow::make({100, 100, 200, 100}, ui::StyleMask::titled);
        auto root = std::make_shared<ui::View>();
        window->setContentView(root);
        // The probe came by value, so the move gives up this copy while the test keeps its own
        // pointer for reading the events.
        root->addSubview(std::move(probe));
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
    }
    // A member, so that the window outlives openWindow and stays there for the rest of the test.
    std::shared_ptr<ui::AppWindow> window;
};

TEST_F(ViewDragAndSnapshotTest, DragsAndTheReleaseGoToTheViewThatTookThePressWhereverThePointerIs) {
    auto probe = std::make_shared<DragKitProbe>(ui::Rect{50, 20, 40, 30});
    openWindow(probe);
    EXPECT_FALSE(window->dragMouse({60, 30})) << "no press yet";
    EXPECT_FALSE(window->releaseMouse({60, 30}));
    EXPECT_FALSE(window->pressMouse({500, 500})) << "outside the content";
    EXPECT_FALSE(window->dragMouse({60, 30})) << "a press on nothing drags nothing";

    // The press is inside the probe, which covers x 50 to 90 and y 20 to 50; the drag and the
    // release below are both outside it.
    ASSERT_TRUE(window->pressMouse({60, 30}));
    EXPECT_TRUE(window->dragMouse({150, 90}));
    EXPECT_TRUE(window->releaseMouse({10, 10}));
    EXPECT_FALSE(window->dragMouse({60, 30})) << "the release ends it";
    // The coordinates are the window's less the probe's origin (50, 20): 150,90 becomes 100,70 and
    // 10,10 becomes -40,-10. Exactly three entries also show that the refused calls reached
    // nobody.
    EXPECT_EQ(probe->events, (std::vector<std::string>{"down@10,10", "dragged@100,70", "up@-40,-10"}));
}

TEST_F(ViewDragAndSnapshotTest, AnAreaOfTheActiveApplicationAndOfTheVisiblePartTracksThePointer) {
    auto probe = std::make_shared<DragKitProbe>(ui::Rect{50, 20, 40, 30});
    // Made with an empty rectangle: the visible part is what counts.
    probe->areaOptions = ui::TrackingOptions::mouseEnteredAndExited | ui::TrackingOptions::activeInActiveApp |
                         ui::TrackingOptions::inVisibleRect;
    openWindow(probe);
    window->moveMouse({60, 30});
    window->moveMouse({5, 5});
    EXPECT_EQ(probe->events, (std::vector<std::string>{"entered", "exited"}));

    // The pointer was left outside at 5,5, so the move below does cross into the probe and would
    // be recorded if the application were still active.
    probe->events.clear();
    platform::sim::Desktop::current().ownApplication().setActive(false);
    window->moveMouse({60, 30});
    EXPECT_TRUE(probe->events.empty()) << "the application is not active";
}

TEST_F(ViewDragAndSnapshotTest, TimingCurvesRunFromZeroToOneAtTheirOwnPace) {
    struct Case {
        ui::TimingFunction timing;
        // Progress at half the time. Ease-in and ease-out mirror each other, so their values add
        // up to 1. Ease-in-ease-out is symmetric and passes through 0.5 just as the linear curve
        // does, so this point does not tell those two apart.
        double half;
    } cases[] = {
        {ui::TimingFunction::linear, 0.5},
        {ui::TimingFunction::easeIn, 0.3154},
        {ui::TimingFunction::easeOut, 0.6846},
        {ui::TimingFunction::easeInEaseOut, 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ui::timingProgress(c.timing, 0), 0, 1e-9);
        EXPECT_NEAR(ui::timingProgress(c.timing, 1), 1, 1e-9);
        EXPECT_NEAR(ui::timingProgress(c.timing, 0.5), c.half, 1e-4);
    }
}

TEST_F(ViewDragAndSnapshotTest, AViewAnimatesOnTheMainQueuesClockAndTheNewerAnimationTakesOver) {
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
    // Each completion adds a different power of ten, so the sum shows which ones have run and how
    // often: 11 is the first and the second once each.
    int done = 0;
    // The target is a frame and an alpha, and the one given as nullopt is left out of the
    // animation.
    ui::animate(view, {0.16, ui::TimingFunction::easeOut}, {ui::Rect{0, 100, 10, 10}, std::nullopt},
                [&] { ++done; });
    advance(0.08);
    EXPECT_GT(view->frame().y, 50) << "ease-out has come more than half way at half the time";
    EXPECT_LT(view->frame().y, 100);
    EXPECT_EQ(done, 0);
    // 0.17 s in all, just past the duration of 0.16.
    advance(0.09);
    EXPECT_EQ(view->frame().y, 100);
    EXPECT_EQ(done, 1);

    ui::animate(view, {0.2}, {std::nullopt, 0.0}, [&] { done += 10; });
    advance(0.1);
    // Starts halfway through the older fade, so both are due to end at 0.2 s, one at 0 and the
    // other at 1. The final alpha tells which of them had the say.
    ui::animate(view, {0.1}, {std::nullopt, 1.0});
    advance(0.3);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1) << "the older fade no longer moves the alpha";
    EXPECT_EQ(done, 11) << "but its completion still runs";

    ui::animate(view, {0}, {ui::Rect{1, 2, 3, 4}, std::nullopt}, [&] { done += 100; });
    EXPECT_EQ(view->frame(), (ui::Rect{1, 2, 3, 4}));
    EXPECT_EQ(done, 11) << "queued, not called at once";
    // Moves the clock by nothing, yet runs what is already due.
    advance(0);
    EXPECT_EQ(done, 111);
}

TEST_F(ViewDragAndSnapshotTest, ASnapshotKeepsTheAppearanceOfItsMoment) {
    // In a flipped superview too: the view itself is pictured, not the place it would be unflipped.
    struct Flipped : ui::View {
        using View::View;
        bool isFlipped() const override { return true; }
    };
    auto parent = std::make_shared<Flipped>(ui::Rect{0, 0, 100, 100});
    auto view = std::make_shared<ui::View>(ui::Rect{10, 10, 20, 10});
    view->layer().backgroundColor = ui::Color::rgb(1, 0, 0);
    parent->addSubview(view);

    // Scale 2 doubles the pixels but not the size in points: 20 by 10 points are held as 40 by 20
    // pixels.
    auto image = ui::Bitmap::snapshot(*view, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (ui::Size{20, 10}));
    EXPECT_EQ(ui::Bitmap::pngSize(image->pngData()), (std::pair{40, 20}));
    // Recoloured after the snapshot: the image must stay red, while a fresh snapshot comes out
    // blue. The pixel at 10,5 is well inside the 20 by 10 picture.
    view->layer().backgroundColor = ui::Color::rgb(0, 0, 1);
    EXPECT_EQ(dragKitPixel(dragKitPictureOf(image), 10, 5), 0xFFFF0000u);
    EXPECT_EQ(dragKitPixel(dragKitPictureOf(ui::Bitmap::snapshot(*view, 1)), 10, 5), 0xFF0000FFu);

    ui::RecordingCanvas canvas;
    image->draw(canvas, {5, 6, 20, 10}, 0.5);
    ASSERT_EQ(canvas.ops().size(), 1u);
    EXPECT_EQ(canvas.ops()[0].kind, ui::RecordingCanvas::Op::Kind::imageData);
    EXPECT_EQ(canvas.ops()[0].rect, (ui::Rect{5, 6, 20, 10}));
    EXPECT_DOUBLE_EQ(canvas.ops()[0].alpha, 0.5);
    // A view made without a frame has nothing to picture and gives null, so callers have to check
    // the result.
    EXPECT_EQ(ui::Bitmap::snapshot(ui::View{}), nullptr);
}

TEST_F(ViewDragAndSnapshotTest, AShadowIsDrawnUnderTheLayerAndSpreadsOverItsRadius) {
    ui::View view({0, 0, 40, 20});
    auto& layer = view.layer();
    layer.backgroundColor = ui::Color::white(1);
    layer.shadowOpacity = 0.4;
    layer.shadowRadius = 8;
    layer.shadowOffset = {0, -2};
    ui::RecordingCanvas canvas;
    view.render(canvas);
    const auto& ops = canvas.ops();
    ASSERT_GT(ops.size(), 1u);
    double reachedLeft = 0, reachedBottom = 0, alpha = 0;
    std::size_t i = 0;
    // Stops one short of the end: all operations but the last belong to the shadow, and the last
    // is the background.
    for (; i + 1 < ops.size(); ++i) {
        ASSERT_EQ(ops[i].kind, ui::RecordingCanvas::Op::Kind::fill);
        ASSERT_EQ(ops[i].color.red, 0) << "black";
        alpha += ops[i].color.alpha;
        ui::Rect r = ops[i].path.elements()[0].rect;
        // Starting from 0, the layer's own left and bottom edge, the minimum keeps the furthest
        // reach of any ring.
        reachedLeft = std::min(reachedLeft, r.x);
        reachedBottom = std::min(reachedBottom, r.y);
    }
    EXPECT_EQ(ops.back().color, ui::Color::white(1)) << "the background comes last, over the shadow";
    EXPECT_NEAR(alpha, 0.4, 1e-12) << "the rings add up to the opacity under the layer";
    EXPECT_DOUBLE_EQ(reachedLeft, -4) << "half the radius out";
    // Half the radius of 8 gives -4, and the offset of -2 takes it to -6. The left edge stays at
    // -4 because the horizontal offset is 0.
    EXPECT_DOUBLE_EQ(reachedBottom, -6) << "and moved by the offset";
}

TEST_F(ViewDragAndSnapshotTest, AStackKeepsItsInsetsFreeAndAPinnedWidthIsNotStretched) {
    auto pinned = std::make_shared<ui::View>();
    pinned->setFixedWidth(16);
    pinned->setFixedHeight(30);
    pinned->setContentHuggingPriority(1, ui::Axis::horizontal); // looser, but pinned
    auto free = std::make_shared<ui::View>();
    free->setFixedHeight(10);
    ui::StackView row(ui::Axis::horizontal, {pinned, free});
    row.setSpacing(8);
    // Top, left, bottom, right. In the fitting width below, the first 8 is the spacing and the
    // last the right inset; the free view adds 0 because it has no width of its own.
    row.setEdgeInsets({2, 4, 6, 8});
    EXPECT_EQ(row.fittingSize(), (ui::Size{4 + 16 + 8 + 0 + 8, 2 + 30 + 6}));
    EXPECT_DOUBLE_EQ(row.heightForWidth(100), 38);
    row.setFrame({0, 0, 100, 38});
    row.layout();
    // The y of 6 is the bottom inset, as y runs upwards here.
    EXPECT_EQ(pinned->frame(), (ui::Rect{4, 6, 16, 30}));
    // It starts after inset, pinned view and spacing, 4 + 16 + 8 = 28, and takes all the spare
    // width, 64. Its height of 10 is centred in the 30 between the insets: 6 + (30 - 10) / 2 = 16.
    EXPECT_EQ(free->frame(), (ui::Rect{28, 16, 100 - 4 - 8 - 16 - 8, 10}));

    row.removeArrangedSubview(free.get());
    EXPECT_EQ(row.arrangedSubviews().size(), 1u);
    EXPECT_EQ(free->superview(), &row) << "still a subview";
}

TEST_F(ViewDragAndSnapshotTest, AnImageButtonShrinksItsSymbolIntoSmallBounds) {
    auto symbol = ui::Image::systemSymbol("trash", "Delete");
    ASSERT_TRUE(symbol);
    ASSERT_TRUE(ui::Image::systemSymbol("plus"));
    ui::Button button;
    button.setImage(symbol);
    button.setImagePosition(ui::ImagePosition::imageOnly);
    button.setContentTintColor(ui::Color::secondaryLabel());
    button.setFrame({0, 0, 24, 8});
    for (auto scaling : {ui::ImageScaling::none, ui::ImageScaling::proportionallyDown}) {
        button.setImageScaling(scaling);
        ui::RecordingCanvas canvas;
        button.render(canvas);
        ASSERT_EQ(canvas.ops().size(), 1u);
        // The symbol is 16 points square. Unscaled it stays centred and sticks out of the 8-point
        // height, at {4, -4, 16, 16}; scaled down it fits at {8, 0, 8, 8}.
        double side = scaling == ui::ImageScaling::none ? 16 : 8;
        EXPECT_EQ(canvas.ops()[0].rect, (ui::Rect{(24 - side) / 2, (8 - side) / 2, side, side}));
    }
}

TEST_F(ViewDragAndSnapshotTest, AScrollViewTakesItsOwnClipAndKeepsAPointForItsBorder) {
    ui::ScrollView scroll({0, 0, 100, 62});
    auto doc = std::make_shared<ui::View>(ui::Rect{0, 0, 98, 30});
    // Set before the clip is replaced, so that the replacement has a document to carry over.
    scroll.setDocumentView(doc);
    auto clip = std::make_shared<DragKitFlippedClip>();
    scroll.setContentView(clip);
    scroll.setBorderType(ui::BorderType::lineBorder);
    EXPECT_EQ(scroll.contentView(), clip);
    EXPECT_EQ(scroll.documentView(), doc) << "the document moved into the new clip";
    EXPECT_EQ(doc->superview(), clip.get());
    // The line takes one point on each side, leaving 98 by 60 of the 100 by 62.
    EXPECT_EQ(clip->frame(), (ui::Rect{1, 1, 98, 60}));
    EXPECT_EQ(scroll.subviews().back(), scroll.verticalScroller()) << "the scroller stays on top";
    // A short document sits at the top of a flipped clip.
    EXPECT_DOUBLE_EQ(doc->convertToWindow({0, 30}).y, 61);
}

} // namespace
