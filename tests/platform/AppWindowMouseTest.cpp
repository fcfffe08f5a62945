// The window's mouse gestures beyond a plain click (modifier keys, the right button, a press held
// down), the frame kept under an autosave name, and the window's first outline line.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/Screen.hpp"
#include "support/PlatformFixture.hpp"

namespace {
namespace app_window_mouse {

namespace ui = platform::ui;

// Printed in decimal by the probe: 0x40000 is 262144, and together with 0x80000 it makes 786432.
constexpr std::uint64_t kControlFlag = 0x40000;

// Records the events that reach it: "down:FLAGS", "up:FLAGS", "right".
class MouseProbe : public ui::View {
  public:
    using View::View;
    std::vector<std::string> events;
    // When false, the right click goes to the base class, which passes it on to the superview.
    bool takesRight = true;

    void mouseDown(const ui::MouseEvent& e) override {
        events.push_back("down:" + std::to_string(e.modifierFlags));
    }
    void mouseUp(const ui::MouseEvent& e) override {
        events.push_back("up:" + std::to_string(e.modifierFlags));
    }
    void rightMouseDown(const ui::MouseEvent& e) override {
        if (!takesRight) return View::rightMouseDown(e);
        events.push_back("right");
    }
};

class AppWindowMouseTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        build();
    }
    // A fresh key window: the content with a view inside it.
    void build() {
        // Replaces the window and both probes, so a test that loops over cases can call build()
        // again and start without old events or recognisers.
        window = ui::AppWindow::make({100, 100, 200, 100}, ui::StyleMask::titled | ui::StyleMask::closable);
        root = std::make_shared<MouseProbe>();
        window->setContentView(root);
        // Covers x 50 to 90 and y 20 to 50 of the content, so kInner at (60, 30) hits this view
        // and not just the root behind it.
        inner = std::make_shared<MouseProbe>(ui::Rect{50, 20, 40, 30});
        root->addSubview(inner);
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        // A window that is not key uses up a right click to come forward, which would spoil the
        // event checks. A fatal failure here leaves build() only; a test that called it directly
        // goes on with its next line.
        ASSERT_TRUE(window->isKeyWindow());
    }
    static constexpr ui::Point kInner{60, 30};
    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<MouseProbe> root, inner;
};

TEST_F(AppWindowMouseTest, AClickCarriesTheModifierFlagsToTheHitView) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> flags; // none: the plain click
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"plain", std::nullopt, {"down:0", "up:0"}},
        {"control", kControlFlag, {"down:262144", "up:262144"}},
        {"control and option", kControlFlag | 0x80000, {"down:786432", "up:786432"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the events of the previous click have to go first.
        inner->events.clear();
        root->events.clear();
        // Uses the call without flags for the plain case, so that its default of 0 is tested as
        // well.
        EXPECT_TRUE(c.flags ? window->click(kInner, *c.flags) : window->click(kInner));
        EXPECT_EQ(inner->events, c.events);
        EXPECT_TRUE(root->events.empty());
    }
}

TEST_F(AppWindowMouseTest, ARightClickGoesToRightMouseDownAndPassesUp) {
    EXPECT_TRUE(window->rightClick(kInner));
    EXPECT_EQ(inner->events, std::vector<std::string>{"right"});
    EXPECT_TRUE(root->events.empty()) << "no left-button events with it";

    inner->events.clear();
    inner->takesRight = false;
    EXPECT_TRUE(window->rightClick(kInner));
    EXPECT_TRUE(inner->events.empty());
    EXPECT_EQ(root->events, std::vector<std::string>{"right"})
        << "the superview hears what the view passes on";

    window->setIgnoresMouseEvents(true);
    // A window that ignores the mouse reports the click as not taken, and the root's count stays
    // at the one event from before.
    EXPECT_FALSE(window->rightClick(kInner));
    EXPECT_EQ(root->events.size(), 1u);
}

TEST_F(AppWindowMouseTest, AWindowThatIsNotKeyTakesTheRightClickOnlyToComeForward) {
    auto other = ui::AppWindow::make({400, 400, 100, 100}, ui::StyleMask::titled);
    other->makeKeyAndOrderFront();
    ASSERT_FALSE(window->isKeyWindow());
    // The click is spent on making the window key: it returns false and no view hears it, though
    // the window is key afterwards.
    EXPECT_FALSE(window->rightClick(kInner));
    EXPECT_TRUE(inner->events.empty());
    EXPECT_TRUE(window->isKeyWindow());
}

// A press that lasts long enough goes to the recogniser and the views hear no click. One that is
// too short first fails the recogniser and then arrives as down and up, while a disabled
// recogniser is not told at all.
TEST_F(AppWindowMouseTest, AHeldPressBeginsTheRecognisersUpTheTreeElseItIsAClick) {
    struct Case {
        const char* name;
        double seconds;
        // With onSuperview the recogniser sits on the root while the press still lands on the
        // inner view, so it is found by going up the tree.
        bool onSuperview, enabled;
        std::vector<std::string> recognised, events;
    };
    const Case cases[] = {
        {"long enough", 0.6, false, true, {"began", "ended"}, {}},
        {"exactly the minimum", 0.5, false, true, {"began", "ended"}, {}},
        {"on the superview", 0.6, true, true, {"began", "ended"}, {}},
        {"too short", 0.3, false, true, {"failed"}, {"down:0", "up:0"}},
        {"disabled", 0.6, false, false, {}, {"down:0", "up:0"}},
    };
    for (const auto& c : cases) {
        // Without a new window the recognisers of earlier cases would still be attached and would
        // take part in this press.
        build();
        SCOPED_TRACE(c.name);
        std::vector<std::string> recognised;
        auto press = std::make_shared<ui::PressGestureRecognizer>([&](ui::GestureRecognizer& g) {
            using S = ui::GestureRecognizer::State;
            // Any state other than began and ended is recorded as "failed".
            recognised.push_back(g.state() == S::began   ? "began"
                                 : g.state() == S::ended ? "ended"
                                                         : "failed");
        });
        // The limit is inclusive: a hold of exactly 0.5 is recognised, one of 0.3 is not.
        press->setMinimumPressDuration(0.5);
        press->setEnabled(c.enabled);
        (c.onSuperview ? root : inner)->addGestureRecognizer(press);
        // True for a recognised press and for a plain click alike, so the two lists below are what
        // tells them apart.
        EXPECT_TRUE(window->holdMouse(kInner, c.seconds));
        EXPECT_EQ(recognised, c.recognised);
        EXPECT_EQ(inner->events, c.events);
        EXPECT_TRUE(root->events.empty());
    }
}

TEST_F(AppWindowMouseTest, AHeldPressWithoutRecognisersIsAClickAndNeedsAView) {
    EXPECT_TRUE(window->holdMouse(kInner, 2));
    EXPECT_EQ(inner->events, (std::vector<std::string>{"down:0", "up:0"}));
    // The content is 200 by 100, so no view lies under (500, 500).
    EXPECT_FALSE(window->holdMouse({500, 500}, 2)) << "outside the content";
    window->orderOut();
    EXPECT_FALSE(window->holdMouse(kInner, 2));
    // Still the down and up of the first hold; the two refused ones added nothing.
    EXPECT_EQ(inner->events.size(), 2u);
}

// --- The frame under an autosave name ---------------------------------------------------------

std::string savedFrameValue(const std::string& name) {
    return platform::foundation::UserDefaults::standard().stringForKey("NSWindow Frame " + name).value_or("");
}

// The second half of a saved frame: the first screen's position and size. %g writes whole numbers
// without decimals, as in "150", which the exact text comparisons rely on. Without a screen it
// would give four zeros, so the tests that use it first assert that there is one.
std::string screenPart() {
    const auto screens = ui::screenInfos();
    const auto f = screens.empty() ? ui::Rect{} : screens.front().frame;
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", f.x, f.y, f.width, f.height);
    return text;
}

TEST_F(AppWindowMouseTest, TheFrameIsSavedOnEveryChangeAndTakenByTheNextWindowOfThatName) {
    ASSERT_FALSE(ui::screenInfos().empty());
    window->setFrameAutosaveName("QuorvelTest");
    EXPECT_EQ(window->frameAutosaveName(), "QuorvelTest");
    EXPECT_EQ(savedFrameValue("QuorvelTest"), "") << "naming it saves nothing by itself";

    // The content height of 100 and a title bar of 28 give the saved height of 128.
    window->setFrameOrigin(150, 120);
    EXPECT_EQ(savedFrameValue("QuorvelTest"), "150 120 200 128 " + screenPart())
        << "the frame, title bar included";
    // Sets the outer frame, so 228 is saved as it stands, with nothing added for the title bar.
    window->setFrame({40, 60, 300, 228});
    EXPECT_EQ(savedFrameValue("QuorvelTest"), "40 60 300 228 " + screenPart());
    // Sets the content alone: 400 + 28 gives 428, and the origin stays at 40, 60.
    window->setContentSize({320, 400});
    EXPECT_EQ(savedFrameValue("QuorvelTest"), "40 60 320 428 " + screenPart());

    auto next = ui::AppWindow::make({0, 0, 100, 100}, ui::StyleMask::titled);
    // Taking the name is what applies the saved frame, replacing the one the window was made with.
    next->setFrameAutosaveName("QuorvelTest");
    EXPECT_EQ(next->frame(), (ui::Rect{40, 60, 320, 428}));
    auto unnamed = ui::AppWindow::make({0, 0, 100, 100}, ui::StyleMask::titled);
    unnamed->setFrameAutosaveName("Other");
    EXPECT_EQ(unnamed->frame(), (ui::Rect{0, 0, 100, 128})) << "nothing saved under that name";
}

TEST_F(AppWindowMouseTest, ASavedFrameThatFitsNoScreenOrDoesNotReadIsIgnored) {
    ASSERT_FALSE(ui::screenInfos().empty());
    const auto screen = ui::screenInfos().front().frame;
    // Starts 50 past the right edge of the first screen. The cast to int keeps std::to_string from
    // writing six decimals.
    const auto offScreen =
        std::to_string(static_cast<int>(screen.maxX() + 50)) + " 100 300 300 " + screenPart();
    // A readable value has eight numbers, four for the frame and four for the screen. Each row
    // breaks one condition: a visible position, numeric text, the full count, a width above zero,
    // and nothing after the last number.
    const std::pair<const char*, std::string> values[] = {
        {"off every screen", offScreen},
        {"not numbers", "wide and tall"},
        {"too few numbers", "10 10 300 300"},
        {"no size", "10 10 0 300 " + screenPart()},
        {"something after", "10 10 300 300 " + screenPart() + " x"},
    };
    for (const auto& [what, value] : values) {
        SCOPED_TRACE(what);
        // Stored before the window takes the name, since that is the moment the value is read.
        platform::foundation::UserDefaults::standard().set("NSWindow Frame Kept", value);
        auto w = ui::AppWindow::make({5, 6, 100, 100}, ui::StyleMask::titled);
        w->setFrameAutosaveName("Kept");
        // The window keeps the frame it was made with, 100 of content and 28 of title bar, and not
        // some partly read mixture.
        EXPECT_EQ(w->frame(), (ui::Rect{5, 6, 100, 128}));
    }
}

// --- The window's outline line -----------------------------------------------------------------

TEST_F(AppWindowMouseTest, TheOutlineLineSaysFloatingAndTheAlpha) {
    struct Case {
        int level;
        double alpha;
        const char* line;
    };
    // An alpha of 1 is left out and any other is written with two decimals, 0 included. The level
    // adds a word for floating, while -1 reads like a normal window.
    const Case cases[] = {
        {ui::WindowLevel::normal, 1, "window \"Probe\" 200×100"},
        {ui::WindowLevel::floating, 1, "window \"Probe\" 200×100 floating"},
        {ui::WindowLevel::normal, 0.8, "window \"Probe\" 200×100 alpha 0.80"},
        {ui::WindowLevel::floating, 0.25, "window \"Probe\" 200×100 floating alpha 0.25"},
        {-1, 0, "window \"Probe\" 200×100 alpha 0.00"},
    };
    window->setTitle("Probe");
    for (const auto& c : cases) {
        // Level and alpha are both set in every round, so nothing carries over from the case
        // before on the shared window.
        window->setLevel(c.level);
        window->setAlphaValue(c.alpha);
        EXPECT_EQ(ui::outlineWindowLine(*window), c.line);
    }
}

} // namespace app_window_mouse
} // namespace
