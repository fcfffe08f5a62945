// Flipped views, scroll views and their clip, the desktop pointer's enter and exit across windows,
// and the fitting size of wrapping labels.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;

// Hears clicks and the pointer; every event is logged with its name.
class Spot : public ui::View {
  public:
    // The log is held by reference, so it must outlive the view; the tests hand in the fixture's
    // own member.
    Spot(ui::Rect frame, std::string name, std::vector<std::string>& log)
        : View(frame), name_(std::move(name)), log_(log) {}
    // The panels are ordered front without being made key, so a view has to accept the first click
    // for mouseDown to hear it.
    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const ui::MouseEvent& e) override {
        // The logged point is in the view's own coordinates, cut to whole numbers. A Spot is not
        // flipped, so its y counts up from its bottom edge even inside a flipped parent.
        auto p = convertFromWindow(e.locationInWindow);
        log_.push_back(name_ + " down@" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void mouseEntered(const ui::MouseEvent&) override { log_.push_back(name_ + " entered"); }
    void mouseExited(const ui::MouseEvent&) override { log_.push_back(name_ + " exited"); }
    void updateTrackingAreas() override {
        // The old areas go before the new one is added; otherwise areas would pile up with each
        // update and outdated bounds would still be tracked.
        for (auto a : trackingAreas()) removeTrackingArea(a);
        // activeAlways keeps the area working in a panel that is not key, which is how these tests
        // show theirs.
        addTrackingArea(std::make_shared<ui::TrackingArea>(
            bounds(), ui::TrackingOptions::mouseEnteredAndExited | ui::TrackingOptions::activeAlways));
    }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

class ScrollViewTest : public quorvel::test::PlatformTest {
  protected:
    // Each new panel goes in front of the ones before it, so the order of the calls is the
    // stacking order from back to front.
    std::shared_ptr<ui::AppWindow> panelAt(ui::Rect content, std::shared_ptr<ui::View> root) {
        auto panel = ui::AppWindow::makePanel(content, ui::StyleMask::nonactivatingPanel);
        panel->setContentView(std::move(root));
        panel->orderFrontRegardless();
        return panel;
    }
    // A flipped list of rows 20 high and 100 wide, named r0, r1, ...
    std::shared_ptr<ui::FlippedView> list(int rows) {
        // The view is as tall as its rows together, so five rows make a document 100 high.
        auto doc = std::make_shared<ui::FlippedView>(ui::Rect{0, 0, 100, 20.0 * rows});
        // In a flipped parent y counts from the top: r0 lies at 0 to 20, r1 at 20 to 40, and so on
        // downwards.
        for (int i = 0; i < rows; ++i)
            doc->addSubview(std::make_shared<Spot>(ui::Rect{0, 20.0 * i, 100, 20},
                                                   std::string("r").append(std::to_string(i)), log));
        return doc;
    }
    std::vector<std::string> log;
};

TEST_F(ScrollViewTest, AFlippedViewPlacesItsSubviewsFromTheTop) {
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 100});
    // In the root, which is not flipped, this frame spans y 10 to 90. Its top edge at 90 is the
    // zero from which the spot's y is counted down.
    auto flipped = std::make_shared<ui::FlippedView>(ui::Rect{10, 10, 100, 80});
    root->addSubview(flipped);
    auto spot = std::make_shared<Spot>(ui::Rect{5, 10, 30, 20}, "spot", log);
    flipped->addSubview(spot);
    auto panel = panelAt({0, 0, 200, 100}, root);

    // The spot's top edge is 10 below the flipped view's top (window y 90 - 10 = 80).
    EXPECT_EQ(spot->convertToWindow({0, 0}), (ui::Point{15, 60}));
    // The spot is 20 high, so it spans window y 60 to 80, and its own upper edge maps to 80.
    EXPECT_EQ(spot->convertToWindow({0, 20}), (ui::Point{15, 80}));
    EXPECT_EQ(flipped->convertFromWindow({15, 80}), (ui::Point{5, 10})) << "top-down inside the flipped view";
    // The spot's corner is at window (15, 60), so (20, 65) is 5 to the right of it and 5 above it.
    EXPECT_EQ(spot->convertFromWindow({20, 65}), (ui::Point{5, 5}));

    EXPECT_TRUE(panel->click({20, 65}));
    EXPECT_EQ(log, std::vector<std::string>{"spot down@5,5"});
    // Read bottom-up, the spot's frame would span window y 20 to 40 and take this point. The
    // flipped view answers itself because no subview is there.
    EXPECT_EQ(root->hitTest({20, 30}), flipped.get()) << "the bottom-up place of the frame is empty";

    ui::RecordingCanvas canvas;
    spot->layer().backgroundColor = ui::Color::black();
    root->render(canvas);
    ASSERT_FALSE(canvas.ops().empty());
    // The spot is the last view drawn and the one given a background, so the last operation is its
    // fill, in the root's coordinates and already turned the right way up.
    EXPECT_EQ(canvas.ops().back().path, ui::Path::rect({15, 60, 30, 20}));
}

TEST_F(ScrollViewTest, TheScrollerShowsOnlyWhenTheDocumentIsTallerThanTheClip) {
    struct Case {
        const char* name;
        int rows;
        bool hasScroller, autohides;
        ui::ScrollerStyle style;
        bool shown;
        double clipWidth;
    };
    // The clip is 80 high and a row 20, so three rows fall short, four fit exactly and five
    // overflow by 20. An exact fit counts as fitting, and a legacy scroller narrows the clip where
    // an overlay one leaves it at 100.
    const Case cases[] = {
        {"shorter, auto-hiding", 3, true, true, ui::ScrollerStyle::overlay, false, 100},
        {"as tall as the clip", 4, true, true, ui::ScrollerStyle::overlay, false, 100},
        {"taller, auto-hiding overlay", 5, true, true, ui::ScrollerStyle::overlay, true, 100},
        {"taller, no scroller asked", 5, false, true, ui::ScrollerStyle::overlay, false, 100},
        {"shorter, never hiding", 3, true, false, ui::ScrollerStyle::overlay, true, 100},
        {"taller, legacy takes its width", 5, true, true, ui::ScrollerStyle::legacy, true,
         100 - ui::Scroller::width},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ScrollView scroll({0, 0, 100, 80});
        scroll.setScrollerStyle(c.style);
        scroll.setAutohidesScrollers(c.autohides);
        scroll.setHasVerticalScroller(c.hasScroller);
        // The document comes last, so its height is measured against scroller settings that are
        // already in place.
        scroll.setDocumentView(list(c.rows));
        EXPECT_EQ(scroll.showsVerticalScroller(), c.shown);
        EXPECT_EQ(scroll.contentSize(), (ui::Size{c.clipWidth, 80}));
    }
}

TEST_F(ScrollViewTest, AFlippedDocumentStartsAtItsTopAndScrollsWithinItsLength) {
    // The clip spans window y 30 to 80; below it the panel goes on for 30 points.
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 90});
    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect{0, 30, 100, 50});
    scroll->setScrollerStyle(ui::ScrollerStyle::overlay);
    scroll->setAutohidesScrollers(true);
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(list(5)); // 100 high
    scroll->scrollToTop();
    root->addSubview(scroll);
    auto panel = panelAt({0, 0, 100, 90}, root);

    auto clip = scroll->contentView();
    EXPECT_TRUE(clip->isFlipped());
    // The visible part is told in the document's flipped coordinates, so y 0 is the top of row 0.
    EXPECT_EQ(clip->documentVisibleRect(), (ui::Rect{0, 0, 100, 50}));
    EXPECT_DOUBLE_EQ(scroll->verticalScroller()->doubleValue(), 0);
    // The knob stands for the visible share, 50 of 100 points.
    EXPECT_DOUBLE_EQ(scroll->verticalScroller()->knobProportion(), 0.5);

    // The rows in the clip take the pointer and clicks; where a row lies below the clip it is
    // neither reached nor tracked.
    EXPECT_TRUE(panel->click({50, 75}));
    // Window y 75 is 5 below the clip's top at 80, so it falls in row 0. The row counts from its
    // own bottom edge: 20 - 5 = 15.
    EXPECT_EQ(log, std::vector<std::string>{"r0 down@50,15"});
    log.clear();
    panel->moveMouse({50, 85}); // above the scroll view
    // The distance from the clip's top at 80 picks the row: 80 - 45 = 35 lies in row 1 (20 to 40),
    // 80 - 35 = 45 in row 2 (40 to 60), and 80 - 10 = 70 would be row 3.
    panel->moveMouse({50, 45}); // row 1
    panel->moveMouse({50, 35}); // row 2, half of it in the clip
    panel->moveMouse({50, 10}); // where row 3 lies, under the clip
    EXPECT_EQ(log, (std::vector<std::string>{"r1 entered", "r1 exited", "r2 entered", "r2 exited"}));
    EXPECT_FALSE(panel->click({50, 10}));
    log.clear();

    // The furthest origin is the document's height less the clip's, 100 - 50 = 50, so 1000 is
    // pulled back to that.
    clip->scrollToPoint({0, 1000});
    EXPECT_EQ(clip->boundsOrigin(), (ui::Point{0, 50})) << "kept at the document's end";
    EXPECT_DOUBLE_EQ(scroll->verticalScroller()->doubleValue(), 1);
    // With the origin at 50, window y 60 is document y 20 + 50 = 70, which is in row 3.
    panel->moveMouse({50, 60});
    EXPECT_EQ(log, std::vector<std::string>{"r3 entered"});
    log.clear();
    // Document y is 45 + 50 = 95, which is 15 below the top of row 4 and so 5 above its bottom.
    EXPECT_TRUE(panel->click({50, 35}));
    EXPECT_EQ(log, std::vector<std::string>{"r4 down@50,5"});

    // Drawing is cut at the clip.
    ui::RecordingCanvas canvas;
    scroll->render(canvas);
    bool clipped = false;
    for (const auto& op : canvas.ops())
        clipped = clipped || (op.kind == ui::RecordingCanvas::Op::Kind::clip &&
                              op.path == ui::Path::rect({0, 30, 100, 50}));
    EXPECT_TRUE(clipped);
    scroll->scrollToTop();
    EXPECT_EQ(clip->boundsOrigin(), (ui::Point{0, 0}));
}

TEST_F(ScrollViewTest, AnOverlayScrollerLetsClicksThroughToTheRows) {
    ui::ScrollView scroll({0, 0, 100, 50});
    scroll.setScrollerStyle(ui::ScrollerStyle::overlay);
    scroll.setHasVerticalScroller(true);
    scroll.setDocumentView(list(5));
    ASSERT_TRUE(scroll.showsVerticalScroller());
    // The point is 5 below the top at the right edge, over both row 0 and the scroller. An overlay
    // scroller passes the hit to the row beneath; a legacy one keeps it.
    EXPECT_EQ(scroll.hitTest({95, 45}), scroll.documentView()->subviews().front().get());
    scroll.setScrollerStyle(ui::ScrollerStyle::legacy);
    EXPECT_EQ(scroll.hitTest({95, 45}), scroll.verticalScroller().get());
}

TEST_F(ScrollViewTest, TheDesktopPointerEntersAndLeavesAcrossWindows) {
    // The frames are empty because the window gives its content view its size; the pointer is
    // found over the whole panel.
    auto back = panelAt({0, 0, 200, 200}, std::make_shared<Spot>(ui::Rect{}, "back", log));
    auto front = panelAt({100, 100, 200, 200}, std::make_shared<Spot>(ui::Rect{}, "front", log));
    auto tip = panelAt({150, 150, 50, 50}, std::make_shared<Spot>(ui::Rect{}, "tip", log));
    tip->setIgnoresMouseEvents(true);

    // movePointer takes desktop coordinates and looks for the window itself, unlike moveMouse on
    // one panel. It also stores the location on the desktop.
    ui::AppWindow::movePointer({50, 50});
    EXPECT_EQ(log, std::vector<std::string>{"back entered"});
    EXPECT_EQ(platform::sim::Desktop::current().mouseLocation(), (ui::Point{50, 50}));
    log.clear();
    ui::AppWindow::movePointer({150, 150}); // both panels are there: the front one takes it
    EXPECT_EQ(log, (std::vector<std::string>{"back exited", "front entered"}));
    log.clear();
    ui::AppWindow::movePointer({160, 160}); // under the tip, which lets the pointer through
    EXPECT_TRUE(log.empty());
    ui::AppWindow::movePointer({500, 500});
    EXPECT_EQ(log, std::vector<std::string>{"front exited"});
    log.clear();
    front->orderOut();
    // The tip still lies over this point but ignores the mouse, and the front panel is gone, so
    // the pointer falls through to the back one.
    ui::AppWindow::movePointer({150, 150});
    EXPECT_EQ(log, std::vector<std::string>{"back entered"}) << "a window off screen hears nothing";
}

TEST_F(ScrollViewTest, AWrappingLabelFitsItsWidestLine) {
    ui::Font font = ui::Font::system(10);
    ui::Label label;
    label.setFont(font);
    label.setLineBreak(ui::LineBreak::wordWrapping);
    // Zero sets no limit on the lines, so only the bounds can cut the text.
    label.setMaximumNumberOfLines(0);
    auto width = [&](const char* text) { return std::ceil(ui::TextMetrics::width(text, font)); };
    constexpr double pad = 2 * ui::TextMetrics::cellPadding;
    const double lines = font.lineHeight();
    // Room for "aaaa" or "bbbb" in a cell, not for both on one line.
    const double widest = std::max(width("aaaa"), width("bbbb"));
    const double narrow = widest + pad + 1;
    // The wrapping cases prove something only if both words together do not fit the narrow width,
    // so this is checked first.
    ASSERT_LT(narrow, width("aaaa bbbb") + pad);
    struct Case {
        const char* text;
        double preferred;
        ui::Size bounds, fits;
    };
    // Each expected width is the widest line plus the padding on both sides, not the width
    // offered. In the last case three lines are needed but the height stops at the bound; the line
    // that does not fit still counts towards the width.
    const Case cases[] = {
        // The line feed breaks; the widest line counts.
        {"aaaa bb\ncc", 0, {1000, 1000}, {std::max(width("aaaa bb"), width("cc")) + pad, 2 * lines}},
        {"aaaa bbbb", 0, {narrow, 1000}, {widest + pad, 2 * lines}}, // wrapped within the bounds
        {"aaaa bbbb",
         narrow,
         {1000, 1000},
         {widest + pad, 2 * lines}}, // the preferred width wraps it as well
        {"aaaa bbbb cccc",
         0,
         {narrow, 2 * lines - 5},
         {std::max(widest, width("cccc")) + pad, 2 * lines - 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        label.setText(c.text);
        // One label serves all the cases, so the preferred width is set each time, with 0 to clear
        // the one before.
        label.setPreferredMaxLayoutWidth(c.preferred);
        EXPECT_EQ(label.sizeThatFits(c.bounds), c.fits);
    }
    label.setText("aaaa bbbb");
    label.setPreferredMaxLayoutWidth(narrow);
    // Unlike sizeThatFits, the intrinsic size leaves out the cell padding.
    EXPECT_EQ(label.intrinsicContentSize(), (ui::Size{widest, 2 * lines}));
}

} // namespace
