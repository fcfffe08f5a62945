// Mouse clicks and movement delivered by a window to its views, autoresizing, cursor rectangles,
// and the label's cutting modes, alignment and cell size.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/VisualEffectView.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
using ui::Font;

// Records what reaches it, as "down@x,y" in its own coordinates.
class Probe : public ui::View {
  public:
    using View::View;
    std::vector<std::string> events;
    bool firstMouse = false;
    bool transparent = false;

    bool acceptsFirstMouse() const override { return firstMouse; }
    // The base search runs first, because the override only withdraws a hit that landed on this
    // very view; a hit on one of its subviews is still returned. Answering null lets the
    // superview's search go on to what lies behind.
    View* hitTest(ui::Point p) override {
        View* hit = View::hitTest(p);
        return transparent && hit == this ? nullptr : hit;
    }
    void mouseDown(const ui::MouseEvent& e) override { events.push_back("down@" + at(e)); }
    void mouseUp(const ui::MouseEvent& e) override { events.push_back("up@" + at(e)); }
    void mouseEntered(const ui::MouseEvent&) override { events.push_back("entered"); }
    void mouseExited(const ui::MouseEvent&) override { events.push_back("exited"); }
    void updateTrackingAreas() override {
        ++updates;
        // The old area goes before the new one is added. Without this each update would leave one
        // more area on the view, and the count of one checked after the resize would fail.
        if (area) removeTrackingArea(area);
        // The area takes the bounds as they are at this moment, which is why a changed frame needs
        // a new area. It is active always because the panel in these tests is on screen without
        // being key.
        area = std::make_shared<ui::TrackingArea>(bounds(), ui::TrackingOptions::mouseEnteredAndExited |
                                                                ui::TrackingOptions::activeAlways);
        addTrackingArea(area);
    }
    // This only adds, and relies on the list having been emptied before the call; two
    // invalidations in a row must still leave a single rectangle.
    void resetCursorRects() override { addCursorRect(bounds(), ui::Cursor::pointingHand); }

    std::shared_ptr<ui::TrackingArea> area;
    int updates = 0;

  private:
    // Events carry window coordinates, so each probe converts them to its own before writing. For
    // inner, whose origin is 50, 20, a click at 60, 25 becomes "10,5". The casts drop fractions,
    // so the tests use whole points.
    std::string at(const ui::MouseEvent& e) const {
        auto p = convertFromWindow(e.locationInWindow);
        return std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
    }
};

// Sets up a 200 × 100 panel whose content is root, with inner covering x 50 to 90 and y 20 to 50
// of it. Points given to click and moveMouse are in window coordinates, so the panel's own place
// at 100, 100 does not enter into them.
class ViewEventsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        panel = ui::AppWindow::makePanel({100, 100, 200, 100}, ui::StyleMask::nonactivatingPanel);
        root = std::make_shared<Probe>();
        panel->setContentView(root);
        inner = std::make_shared<Probe>(ui::Rect{50, 20, 40, 30});
        root->addSubview(inner);
        // Comes last, when both views are in place, so that the window's request for tracking
        // areas reaches them. It brings the panel to the front without making it key, which the
        // first-mouse cases depend on.
        panel->orderFrontRegardless();
    }
    std::shared_ptr<ui::AppWindow> panel;
    std::shared_ptr<Probe> root, inner;
};

TEST_F(ViewEventsTest, AClickReachesTheHitViewOnlyWhenTheWindowTakesIt) {
    struct Case {
        const char* name;
        // rootFirstMouse is true in the cases where nothing may arrive. This shows that a refusal
        // by the hit view is final: the click is not offered to the root behind it.
        bool ignores, firstMouse, transparent, rootFirstMouse;
        ui::Point at;
        std::vector<std::string> inner, root;
    };
    const Case cases[] = {
        {"first mouse", false, true, false, false, {60, 25}, {"down@10,5", "up@10,5"}, {}},
        {"a panel that is not key, without first mouse", false, false, false, true, {60, 25}, {}, {}},
        {"ignoring mouse events", true, true, false, true, {60, 25}, {}, {}},
        {"outside the subview", false, true, false, true, {10, 10}, {}, {"down@10,10", "up@10,10"}},
        {"a see-through subview passes the hit to what lies behind it",
         false,
         true,
         true,
         true,
         {60, 25},
         {},
         {"down@60,25", "up@60,25"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The views and the panel are shared by all cases, so both logs are emptied and all four
        // switches set again on each round.
        inner->events.clear();
        root->events.clear();
        panel->setIgnoresMouseEvents(c.ignores);
        inner->firstMouse = c.firstMouse;
        inner->transparent = c.transparent;
        root->firstMouse = c.rootFirstMouse;
        bool delivered = panel->click(c.at);
        EXPECT_EQ(inner->events, c.inner);
        EXPECT_EQ(root->events, c.root);
        // The result of click must agree with the logs: true exactly when one of the two views got
        // the event.
        EXPECT_EQ(delivered, !c.inner.empty() || !c.root.empty());
    }
    // A view that takes the first mouse but not the event passes it up to its superview.
    class Plain : public ui::View {
      public:
        using View::View;
        bool acceptsFirstMouse() const override { return true; }
    };
    // This view lies at inner's origin, so a click at 55, 25 hits it at 5, 5 and reads the same
    // once inner has it.
    auto plain = std::make_shared<Plain>(ui::Rect{0, 0, 20, 20});
    inner->addSubview(plain);
    inner->events.clear();
    inner->transparent = false;
    panel->setIgnoresMouseEvents(false);
    EXPECT_TRUE(panel->click({55, 25}));
    EXPECT_EQ(inner->events, (std::vector<std::string>{"down@5,5", "up@5,5"}));
}

TEST_F(ViewEventsTest, TrackingAreasHearThePointerCrossThem) {
    EXPECT_EQ(inner->updates, 1) << "the window asked when it came on screen";
    panel->moveMouse({10, 10});
    EXPECT_EQ(root->events, std::vector<std::string>{"entered"});
    EXPECT_TRUE(inner->events.empty());
    // The pointer is still inside root here, and entering a subview does not count as leaving the
    // view around it: root hears "exited" only when the pointer goes to x -5, outside the window.
    panel->moveMouse({60, 25});
    panel->moveMouse({61, 26});
    EXPECT_EQ(inner->events, std::vector<std::string>{"entered"}) << "once while inside";
    panel->moveMouse({-5, 25});
    EXPECT_EQ(inner->events, (std::vector<std::string>{"entered", "exited"}));
    EXPECT_EQ(root->events, (std::vector<std::string>{"entered", "exited"}));

    // A rebuilt area follows the view's new bounds.
    inner->setFrame({50, 20, 100, 30});
    panel->updateTrackingAreas();
    EXPECT_EQ(inner->trackingAreas().size(), 1u);
    EXPECT_EQ(inner->trackingAreas().front()->rect(), (ui::Rect{0, 0, 100, 30}));
    inner->events.clear();
    // x 140 lies inside the new right edge at 150 but beyond the old one at 90, so only the
    // rebuilt area can report it.
    panel->moveMouse({140, 25});
    EXPECT_EQ(inner->events, std::vector<std::string>{"entered"});

    inner->events.clear();
    panel->setIgnoresMouseEvents(true);
    // This move takes the pointer out of inner's area, so an "exited" would be due if the window
    // still listened.
    panel->moveMouse({0, 0});
    EXPECT_TRUE(inner->events.empty()) << "a window ignoring the mouse hears nothing";
}

TEST_F(ViewEventsTest, SizableSubviewsFollowTheirSuperviewAndCursorRectsAreRebuilt) {
    auto fill = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 100});
    fill->setAutoresizingMask(ui::AutoresizingMask::widthSizable | ui::AutoresizingMask::heightSizable);
    auto wide = std::make_shared<ui::View>(ui::Rect{5, 5, 20, 10});
    wide->setAutoresizingMask(ui::AutoresizingMask::widthSizable);
    root->addSubview(fill);
    fill->addSubview(wide);
    // The panel grows by 60 in width and loses 20 in height. fill takes on both changes, while
    // wide, inside fill, takes the width only: 20 + 60 = 80, with its height still 10. root
    // follows the panel although no mask is set on it here.
    panel->setFrame({100, 100, 260, 80});
    EXPECT_EQ(root->frame(), (ui::Rect{0, 0, 260, 80}));
    EXPECT_EQ(fill->frame(), (ui::Rect{0, 0, 260, 80}));
    EXPECT_EQ(wide->frame(), (ui::Rect{5, 5, 80, 10}));
    EXPECT_EQ(inner->frame(), (ui::Rect{50, 20, 40, 30})) << "a view without a mask keeps its size";

    EXPECT_EQ(inner->window(), panel.get());
    // Coming on screen does not fill the cursor rectangles, unlike the tracking areas; they appear
    // with the first invalidation.
    EXPECT_TRUE(inner->cursorRects().empty());
    panel->invalidateCursorRectsForView(*inner);
    panel->invalidateCursorRectsForView(*inner);
    EXPECT_EQ(inner->cursorRects(),
              (std::vector<ui::CursorRect>{{ui::Rect{0, 0, 40, 30}, ui::Cursor::pointingHand}}));
    inner->setFrame({50, 20, 60, 30});
    EXPECT_EQ(inner->cursorRects(),
              (std::vector<ui::CursorRect>{{ui::Rect{0, 0, 60, 30}, ui::Cursor::pointingHand}}))
        << "a new frame renews them";
    inner->removeFromSuperview();
    EXPECT_EQ(inner->window(), nullptr);
}

TEST_F(ViewEventsTest, LabelsCutAtTheHeadInTheMiddleOrClip) {
    Font f = Font::system(10);
    // The room in most cases is the measured width of the text wished for, so they do not depend
    // on the font's actual numbers.
    auto width = [&](const char* text) { return ui::TextMetrics::width(text, f); };
    struct Case {
        ui::LineBreak mode;
        const char* text;
        double width;
        const char* shown;
    };
    // Rows whose room is exactly the width of the expected text show that a line that just fits
    // counts as fitting. Clipping returns the whole text even in 10 points, since there the cut is
    // left to the drawing.
    const Case cases[] = {
        {ui::LineBreak::truncatingHead, "abcdefgh", width("…defgh"), "…defgh"},
        {ui::LineBreak::truncatingHead, "abc defg", width("… defg"), "…defg"}, // not "… defg"
        {ui::LineBreak::truncatingHead, "abcdefgh", width("abcdefgh"), "abcdefgh"},
        {ui::LineBreak::truncatingMiddle, "abcdefghij", width("abcdefghij"), "abcdefghij"},
        {ui::LineBreak::clipping, "abcdefghij", 10, "abcdefghij"},
        {ui::LineBreak::truncatingTail, "abcdefgh", width("abcde…"), "abcde…"},
    };
    for (const auto& c : cases) {
        ui::Label label(c.text);
        label.setFont(f);
        label.setLineBreak(c.mode);
        EXPECT_EQ(label.lines(c.width), std::vector<std::string>{c.shown}) << c.text << " in " << c.width;
    }
    // The middle cut keeps a start of up to half the room the ellipsis leaves, and the longest end
    // that fits beside it.
    ui::Label middle("abcdefghij");
    middle.setFont(f);
    middle.setLineBreak(ui::LineBreak::truncatingMiddle);
    const double room = width("abc…hij");
    const auto cut = middle.lines(room);
    ASSERT_EQ(cut.size(), 1u);
    const std::size_t at = cut[0].find("…");
    ASSERT_NE(at, std::string::npos);
    // The ellipsis takes several bytes in UTF-8, so the end begins after its full size and not one
    // position on.
    const std::string start = cut[0].substr(0, at), end = cut[0].substr(at + std::string("…").size());
    EXPECT_FALSE(start.empty());
    EXPECT_EQ(std::string("abcdefghij").substr(0, start.size()), start);
    EXPECT_TRUE(std::string("abcdefghij").ends_with(end));
    EXPECT_LE(ui::TextMetrics::width(start, f), (room - width("…")) / 2);
    EXPECT_LE(ui::TextMetrics::width(cut[0], f), room);
    // Puts one more letter in front of the end that was found. With the end "hij", 10 - 3 - 1 = 6
    // gives "ghij", and with that the line must no longer fit.
    const std::string longer = std::string("abcdefghij").substr(10 - end.size() - 1);
    EXPECT_GT(ui::TextMetrics::width(start + "…" + longer, f), room) << "the end is as long as fits";

    // The cell keeps 2 points free on each side; a bound narrower than that wins.
    ui::Label label("abc");
    label.setFont(f);
    // The text width is rounded up before the 4 points are added. In the second check both
    // dimensions of the bound are too small, and the bound is returned as it is.
    EXPECT_EQ(label.cellSize({10000, 38}), (ui::Size{std::ceil(width("abc")) + 4, f.lineHeight()}));
    EXPECT_EQ(label.cellSize({12, 5}), (ui::Size{12, 5}));

    // Right alignment puts the line against the right edge; clipping clips to the bounds.
    label.setFrame({0, 0, 40, 20});
    label.setAlignment(ui::TextAlignment::right);
    label.setLineBreak(ui::LineBreak::clipping);
    ui::RecordingCanvas canvas;
    label.render(canvas);
    // The clip has to be recorded before the text, or it would not limit it. The text starts at 40
    // minus its exact width, so the drawing uses neither the rounding nor the free points of the
    // cell size.
    ASSERT_EQ(canvas.ops().size(), 2u);
    EXPECT_EQ(canvas.ops()[0].kind, ui::RecordingCanvas::Op::Kind::clip);
    EXPECT_EQ(canvas.ops()[1].text, "abc");
    EXPECT_DOUBLE_EQ(canvas.ops()[1].rect.x, 40 - width("abc"));
}

TEST_F(ViewEventsTest, AVisualEffectViewDrawsItsMaterialInsideItsCorners) {
    ui::VisualEffectView effect(ui::Rect{0, 0, 60, 30});
    effect.setMaterial(ui::VisualEffectMaterial::hudWindow);
    effect.layer().cornerRadius = 11;
    effect.layer().masksToBounds = true;
    ui::RecordingCanvas canvas;
    effect.render(canvas);
    ASSERT_FALSE(canvas.ops().empty());
    // Only the last operation is examined, which leaves open what is recorded before the fill. The
    // fill's own path must carry the corner radius of 11, so the rounding does not rest on a clip
    // alone.
    const auto& fill = canvas.ops().back();
    EXPECT_EQ(fill.kind, ui::RecordingCanvas::Op::Kind::fill);
    EXPECT_EQ(fill.color, ui::VisualEffectView::tint(ui::VisualEffectMaterial::hudWindow));
    EXPECT_EQ(fill.path, ui::Path::roundedRect({0, 0, 60, 30}, 11, 11));
}

} // namespace
