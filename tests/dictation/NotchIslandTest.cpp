// Whether a screen has a camera notch (by its display's modes) and where the notch is (by the
// safe-area inset and the strips beside it); the island's geometry, outline and animations.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "dictation/NotchIsland.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Layer.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::notch {
namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;

// Checks the island first through two separate questions put to hand-made screens, then as a live
// object. The display's number, built-in flag and modes decide whether there is a notch, while its
// rectangle comes from the inset and the strips, so a screen may pass one test and fail the other.
// The second fixture prepares an island on a simulated screen, and its tests drive it in order:
// prepare, layout, show, then collapse or hideNow. Animations run on the scheduler's virtual time,
// so a test can stop one midway and read its state.
class NotchIslandTest : public PlatformTest {};

// The notched panel in the mode that reserves no strip for the notch: 1512 × 945 points.
ui::ScreenFrame withoutStrip() {
    // The modes stay those of the notched panel, so the notch is still recognised although nothing
    // is left to compute its rectangle from.
    auto s = Desktop::notchedBuiltInScreen();
    s.height = 945;
    s.safeAreaTop = 0;
    s.auxiliaryTopLeftArea.reset();
    s.auxiliaryTopRightArea.reset();
    return s;
}

// Neither inset nor strips are set here, so rows built with this expect no rectangle and test the
// modes alone.
ui::ScreenFrame builtIn(std::vector<ui::DisplayMode> modes) {
    ui::ScreenFrame s{0, 0, 1440, 900};
    s.displayId = 3;
    s.builtIn = true;
    s.modes = std::move(modes);
    return s;
}

// Geometry and modes stay those of a notched panel, so the refusal can come only from the built-in
// flag.
ui::ScreenFrame external() {
    auto s = Desktop::notchedBuiltInScreen(5);
    s.builtIn = false;
    return s;
}

// Without a number there is no display whose modes could be looked up, and the answer must then be
// no.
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
    // In the first row the notch starts at x 656, is 856 − 656 = 200 wide and sits at y 982 − 32 =
    // 950. Among the modes, 3024 × 1890 is 16:10; a twin of the same width with 93 more rows tells
    // a notch, one with 94 more does not. The last two screens keep their rectangle although the
    // notch is denied.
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
    // The number must match in type and in full width: 4 + 2^32 would become 4 if it were cut to
    // 32 bits, and the string "4" is not an integer.
    for (auto value :
         {ui::DeviceValue{std::int64_t{9}}, ui::DeviceValue{"4"}, ui::DeviceValue{std::int64_t{-4}},
          ui::DeviceValue{std::int64_t{4} + (std::int64_t{1} << 32)}}) {
        screen.deviceDescription["NSScreenNumber"] = value;
        EXPECT_FALSE(NotchIsland::hasPhysicalNotch(screen));
    }
    // The same screen with its proper number passes, so the refusals above came from the value and
    // not from the screen.
    screen.deviceDescription["NSScreenNumber"] = std::int64_t{4};
    EXPECT_TRUE(NotchIsland::hasPhysicalNotch(screen));
}

TEST_F(NotchIslandTest, TheSafeAreaRuleNeedsAShortStripAndANotchOfSensibleWidth) {
    struct Case {
        double inset;
        double leftMaxX, rightX; // negative: that area is missing
        std::optional<ui::Rect> rect;
    };
    // Both limits are exclusive. The inset must lie above 0 and below 80, and the gap above 40 and
    // below half the width, 1512 / 2 = 756: 740 − 700 = 40 and 1056 − 300 = 756 fail, while 41 and
    // 755 pass.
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
        // Built by hand with no display number or modes, which shows that the rectangle does not
        // depend on them.
        ui::ScreenInfo screen;
        screen.frame = {0, 0, 1512, 982};
        screen.safeAreaTop = c.inset;
        if (c.leftMaxX >= 0) screen.auxiliaryTopLeftArea = ui::Rect{0, 982 - c.inset, c.leftMaxX, c.inset};
        if (c.rightX >= 0)
            screen.auxiliaryTopRightArea = ui::Rect{c.rightX, 982 - c.inset, 1512 - c.rightX, c.inset};
        EXPECT_EQ(NotchIsland::notchRect(screen), c.rect);
    }
}

// An island prepared on the notched built-in screen: notch 200 × 32 at x 656, screen 1512 × 982.
class IslandTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Desktop::current().setScreens({Desktop::notchedBuiltInScreen()});
        island = NotchIsland::make();
        // The content height of 20 enters the panel heights expected below: 32 for the notch + 20
        // + 30 = 82.
        ASSERT_TRUE(island->prepare(*ui::mainScreen(), 20));
    }
    static void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }
    // Runs the animation to its end.
    void settle() {
        // The cap of 100 frames, about 1.67 seconds, turns an animation that does not end into a
        // failure instead of an endless loop.
        for (int i = 0; i < 100 && island->isAnimating(); ++i) advance(1.0 / 60);
        ASSERT_FALSE(island->isAnimating());
    }
    void open(double contentWidth) {
        island->layout(contentWidth);
        island->show();
        settle();
    }
    // The lowest y the outline reaches, and the radii of its arcs in order.
    static double outlineBottom(const ui::Path& path) {
        // The y axis points up, so the lowest point is the smallest y. Arcs are left out and the
        // straight segments give the edge.
        double low = 1e9;
        for (const auto& e : path.elements())
            if (e.kind == ui::Path::Element::Kind::lineTo) low = std::min(low, e.point.y);
        return low;
    }
    static std::vector<double> arcRadii(const ui::Path& path) {
        std::vector<double> out;
        for (const auto& e : path.elements())
            if (e.kind == ui::Path::Element::Kind::arc) out.push_back(e.radiusX);
        return out;
    }

    std::shared_ptr<NotchIsland> island;
};

TEST_F(IslandTest, PrepareRefusesAScreenWithoutAUsableNotchAndKeepsWhatItHad) {
    island->layout(100);
    auto frameBefore = island->panel()->frame();
    ui::ScreenInfo good = *ui::mainScreen();
    // Each attempt changes a copy of the good screen and asks for a content height of 60, so a
    // prepare that stored anything before refusing would show in the height, the width limit or
    // the frame.
    auto refused = [&](const char* name, auto change) {
        SCOPED_TRACE(name);
        ui::ScreenInfo screen = good;
        change(screen);
        EXPECT_FALSE(island->prepare(screen, 60));
        EXPECT_EQ(island->notch(), (ui::Rect{656, 950, 200, 32}));
        EXPECT_EQ(island->contentHeight(), 20);
        EXPECT_EQ(island->bodyWidth(2000), 756); // still half of the 1512-wide screen
        island->layout(100);
        EXPECT_EQ(island->panel()->frame(), frameBefore);
    };
    refused("inset 80", [](ui::ScreenInfo& s) { s.safeAreaTop = 80; });
    refused("gap 40",
            [](ui::ScreenInfo& s) { s.auxiliaryTopRightArea->x = s.auxiliaryTopLeftArea->maxX() + 40; });
    refused("gap of half the screen", [](ui::ScreenInfo& s) {
        s.auxiliaryTopLeftArea->width = 300;
        s.auxiliaryTopRightArea->x = 300 + 756;
    });
    refused("no strips", [](ui::ScreenInfo& s) { s.auxiliaryTopLeftArea.reset(); });
}

TEST_F(IslandTest, TheBodyAndPanelFollowTheContent) {
    struct Case {
        double content, body;
    };
    // The body is the content plus 16, held between the notch plus 40 and half the screen: 30 + 16
    // = 46 is raised to 240, 600 gives 616, and 900 + 16 = 916 is cut to 756.
    for (auto c : {Case{30, 240}, Case{600, 616}, Case{900, 756}, Case{0, 240}}) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(island->layout(c.content), c.body);
        auto f = island->panel()->frame();
        // The extra 18 is one shoulder of 9 on either side, which is also why the content starts
        // at x 9.
        EXPECT_EQ(f.width, c.body + 18);
        EXPECT_EQ(f.height, 32 + 20 + 30);
        EXPECT_EQ(f.maxY(), 982);          // the top edge on the screen's top edge
        EXPECT_EQ(f.x + f.width / 2, 756); // centred on the notch
        auto content = island->content()->frame();
        EXPECT_EQ(content, (ui::Rect{9, 30, c.body, 20}));
    }
    // A body narrower than the notch still frames the notch and the shoulders.
    ui::ScreenInfo wide = *ui::mainScreen();
    // Strips ending at 500 and starting at 1200 leave a notch of 700, still under the limit of
    // 756, so the narrowest body becomes 700 + 40 = 740.
    wide.auxiliaryTopLeftArea->width = 500;
    wide.auxiliaryTopRightArea->x = 500 + 700;
    ASSERT_TRUE(island->prepare(wide, 20));
    EXPECT_EQ(island->bodyWidth(10), 740);
    EXPECT_EQ(island->layout(10), 740); // the notch needs more than half the screen
    EXPECT_EQ(island->panel()->frame().width, 758);
}

TEST_F(IslandTest, TheOutlineClosedIsTheNotchAndOpenReachesBelowTheContent) {
    island->layout(30); // body 240, panel 258 × 82
    auto closed = island->silhouette();
    // Panel coordinates start at the bottom, so a closed outline ends 32 below the top edge, at y
    // 50.
    EXPECT_EQ(outlineBottom(closed), 82 - 32);
    EXPECT_EQ(arcRadii(closed), (std::vector<double>{9, 15, 15, 9}));
    // The expected x works out at 9 − 9 = 0: the outline starts in the panel's top left corner,
    // where the shoulder meets the screen edge.
    EXPECT_EQ(closed.elements().front().point, (ui::Point{(258 - 240) / 2.0 - 9, 82}));

    island->show();
    settle();
    EXPECT_DOUBLE_EQ(island->openHeight(), 1);
    auto opened = island->silhouette();
    EXPECT_EQ(outlineBottom(opened), 20); // 10 below the content, which starts at 30
    EXPECT_EQ(arcRadii(opened), (std::vector<double>{9, 15, 15, 9}));
    EXPECT_EQ(island->maskLayer()->path(), opened);
    EXPECT_EQ(island->maskLayer()->frame(), island->shape()->bounds());
    // The island steps the outline itself, so a layer that also animated its path would trail
    // behind the steps.
    EXPECT_EQ(island->maskLayer()->implicitAnimations(), 0);

    // A short notch rounds its lower corners to half its height, the shoulders stay.
    ui::ScreenInfo shallow = *ui::mainScreen();
    shallow.safeAreaTop = 12;
    ASSERT_TRUE(island->prepare(shallow, 20));
    // The island is still open from above; hiding it brings back the closed outline, whose lower
    // corners become 12 / 2 = 6 instead of 15.
    island->hideNow();
    island->layout(30);
    EXPECT_EQ(arcRadii(island->silhouette()), (std::vector<double>{9, 6, 6, 9}));
}

TEST_F(IslandTest, OpeningOvershootsAndShowsTheContentOnlyPastAQuarter) {
    island->layout(300);
    auto startFrame = island->panel()->frame();
    island->show();
    EXPECT_TRUE(island->isVisible());
    double peak = 0, peakAt = 0, elapsed = 0;
    while (island->isAnimating()) {
        advance(1.0 / 60);
        elapsed += 1.0 / 60;
        if (island->openHeight() > peak) {
            peak = island->openHeight();
            // Time is taken as a share of the 0.34 second opening. One frame is about 0.05 of
            // that, so the tolerance of 0.06 below covers the sampling.
            peakAt = elapsed / 0.34;
        }
        if (island->openHeight() < 0.25) {
            EXPECT_EQ(island->content()->alphaValue(), 0);
        }
        // The panel keeps its frame while the outline moves inside it, so opening does not resize
        // the window.
        if (island->isAnimating()) {
            EXPECT_EQ(island->panel()->frame(), startFrame);
        }
        ASSERT_LT(elapsed, 1);
    }
    EXPECT_NEAR(peak, 1.10, 0.01);
    EXPECT_NEAR(peakAt, 0.58, 0.06);
    EXPECT_EQ(island->openHeight(), 1);
    EXPECT_EQ(island->content()->alphaValue(), 1);
    EXPECT_EQ(island->maskLayer()->implicitAnimations(), 0);
}

TEST_F(IslandTest, AnOpenIslandEasesWidthChangesAndIgnoresTinyOnes) {
    open(600); // body 616
    auto wide = island->panel()->frame();
    // The body would change from 616 to 616.4, too little to start an animation or move the panel.
    island->layout(600.4);
    EXPECT_FALSE(island->isAnimating());
    EXPECT_EQ(island->panel()->frame(), wide);

    // A shrinking panel may not take its new width early, or it would cut off the outline that is
    // still wider than the target.
    island->layout(30); // body 240: the frame keeps the wider width until the end
    EXPECT_TRUE(island->isAnimating());
    advance(0.1);
    EXPECT_EQ(island->panel()->frame(), wide);
    EXPECT_GT(island->drawnWidth(), 240);
    EXPECT_LT(island->drawnWidth(), 616);
    settle();
    EXPECT_EQ(island->panel()->frame().width, 258);
    EXPECT_EQ(island->drawnWidth(), 240);
    EXPECT_EQ(island->openHeight(), 1);

    // The content height changes at once.
    island->setContentHeight(43);
    EXPECT_FALSE(island->isAnimating());
    EXPECT_EQ(island->panel()->frame().height, 32 + 43 + 30);
    EXPECT_EQ(island->panel()->frame().maxY(), 982);
}

TEST_F(IslandTest, CollapseOrdersOutAndShowDuringItReopens) {
    open(30);
    island->collapse();
    advance(0.1);
    EXPECT_TRUE(island->isCollapsing());
    EXPECT_LT(island->openHeight(), 1);
    island->show(); // reverses from where it is
    EXPECT_FALSE(island->isCollapsing());
    // One second runs past the end of the abandoned collapse too, so a leftover completion would
    // have hidden the island by now.
    advance(1);
    EXPECT_TRUE(island->isVisible());
    EXPECT_EQ(island->openHeight(), 1);

    island->collapse();
    // Still visible at 0.19 seconds and gone at 0.24, so the collapse ends between the two.
    advance(0.19);
    EXPECT_TRUE(island->isVisible());
    advance(0.05);
    EXPECT_FALSE(island->isVisible());
    EXPECT_EQ(island->openHeight(), 0);
    // The width has shrunk from the body's 240 to the notch's own 200, while the panel keeps its
    // height of 82.
    EXPECT_EQ(island->drawnWidth(), 200);
    EXPECT_EQ(outlineBottom(island->silhouette()), 82 - 32); // gone into the notch

    island->collapse(); // hidden: nothing
    EXPECT_FALSE(island->isAnimating());
    open(30);
    island->hideNow();
    EXPECT_FALSE(island->isVisible());
    EXPECT_FALSE(island->isAnimating());
    EXPECT_EQ(island->content()->alphaValue(), 0);
}

TEST_F(IslandTest, TheViewsLetClicksThroughButNotOnSubviews) {
    open(30);
    auto root = island->panel()->contentView();
    ASSERT_TRUE(root);
    auto f = root->frame();
    // A null hit inside the root view means that no view of the island claims the click.
    EXPECT_EQ(root->hitTest({f.x + 1, f.y + 1}), nullptr);
    auto button = std::make_shared<ui::View>(ui::Rect{0, 0, 20, 20});
    island->content()->addSubview(button);
    auto c = island->content()->frame();
    EXPECT_EQ(root->hitTest({c.x + 5, c.y + 5}), button.get());
    // This point lies in the content but beside the 20-point button, so the content itself must
    // not catch it.
    EXPECT_EQ(root->hitTest({c.x + 30, c.y + 5}), nullptr);
    // The system may not push the panel below the menu bar.
    ui::Rect onTop{0, 950, 100, 40};
    // The rectangle reaches y 990, past the screen's top at 982, and must still come back
    // unchanged.
    EXPECT_EQ(island->panel()->constrainFrameRect(onTop, ui::mainScreen()), onTop);
}

} // namespace
} // namespace quorvel::test::notch
