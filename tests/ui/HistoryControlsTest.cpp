// The history window's controls: the entry card's layout and hover fade, the record pill's
// shading, and the button that hands right clicks and Control-clicks to a closure.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Label.hpp"
#include "support/PlatformFixture.hpp"
#include "tests/ui/ColorExpect.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel::test {
namespace historycontrolstest {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// The size is fixed because these buttons have neither title nor image to take one from. The
// identifier tells them apart.
std::shared_ptr<ui::Button> actionButton(const std::string& id) {
    auto button = std::make_shared<ui::Button>();
    button->setIdentifier(id);
    button->setFixedWidth(22);
    button->setFixedHeight(22);
    return button;
}

// A body of a fixed height at any width.
class FixedBody : public ui::View {
  public:
    explicit FixedBody(double height) : height_(height) {}
    // The width is ignored, so the body adds the same 40 to a card's height whatever width the
    // card offers it.
    double heightForWidth(double) const override { return height_; }

  private:
    double height_;
};

// Hears the right clicks its subviews pass on.
class RightClickSink : public ui::View {
  public:
    int rightClicks = 0;
    // The event stops here, as the base handler is not called. This view is the window's content
    // and so the superview of the controls under test, which makes a right click that one of them
    // lets through show up in the count.
    void rightMouseDown(const ui::MouseEvent&) override { ++rightClicks; }
};

// A key window whose content holds the controls under test.
class HistoryControlsTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window = ui::AppWindow::make({100, 100, 400, 300}, ui::StyleMask::titled | ui::StyleMask::closable);
        content = std::make_shared<RightClickSink>();
        window->setContentView(content);
        // The card's tracking area asks for activeInActiveApp, so the app has to be active before
        // a test moves the pointer.
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        // A fatal failure in SetUp makes the test framework skip the test body, so no pointer
        // event is sent to a window that is not key.
        ASSERT_TRUE(window->isKeyWindow());
    }
    std::shared_ptr<HoverCard> placeCard() {
        auto card = std::make_shared<HoverCard>(std::make_shared<ui::Label>("3 Mar, 10:15"), nullptr,
                                                std::make_shared<FixedBody>(40),
                                                std::vector{actionButton("copy"), actionButton("delete")});
        // The height is asked for at the same width the frame gets, so header and body fit exactly
        // with no slack.
        card->setFrame({20, 20, 300, card->heightForWidth(300)});
        content->addSubview(card);
        card->layoutSubtree();
        // This comes after the frame is set and the card is in the window, since the tracking area
        // is expected to cover the card's bounds.
        window->updateTrackingAreas();
        return card;
    }
    // The centre of a view, and a point well outside it, in window coordinates.
    static ui::Point inside(const ui::View& view) {
        // The centre is the same point whether or not the view is flipped, so one formula serves
        // both the card and the pill.
        return view.convertToWindow({view.bounds().width / 2, view.bounds().height / 2});
    }
    // The card spans x 20 to 320 and the pill 50 to 250, so x 390 misses both. A control placed
    // further right would need another point.
    static ui::Point outside() { return {390, 290}; }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<RightClickSink> content;
};

// Neither card joins the window. The arrangement can be read straight after construction, and the
// geometry needs only setFrame followed by a direct call of layout.
TEST_F(HistoryControlsTest, ACardHoldsDateKindSpacerAndActionsAboveItsBody) {
    auto date = std::make_shared<ui::Label>("3 Mar, 10:15");
    auto body = std::make_shared<FixedBody>(40);
    auto copy = actionButton("copy");
    HoverCard plain(date, nullptr, body, {copy});
    const auto& items = plain.header()->arrangedSubviews();
    // Fatal on a mismatch, because the lines below index the items up to 2.
    ASSERT_EQ(items.size(), 3u) << "no kind view: date, spacer, actions";
    EXPECT_EQ(items[0], date);
    EXPECT_EQ(items[1]->contentHuggingPriority(ui::Axis::horizontal), 1)
        << "the spacer takes the spare width";
    EXPECT_EQ(items[2], plain.actions());
    EXPECT_EQ(plain.actions()->arrangedSubviews(), (std::vector<std::shared_ptr<ui::View>>{copy}));
    EXPECT_EQ(plain.actions()->spacing(), 2);
    EXPECT_EQ(plain.actions()->alphaValue(), 0) << "hidden until hovered";
    EXPECT_EQ(plain.header()->spacing(), 6);
    EXPECT_EQ(plain.layer().cornerRadius, 10);
    expectColor(plain.background(), ui::Color::white(1, 0.05), "resting background");

    auto kind = std::make_shared<ui::Label>("Dictation");
    HoverCard withKind(std::make_shared<ui::Label>("3 Mar, 10:15"), kind, std::make_shared<FixedBody>(40),
                       {});
    // Four items are expected although this card gets no buttons: the actions view keeps its place
    // even when it is empty. The kind sits between date and spacer.
    ASSERT_EQ(withKind.header()->arrangedSubviews().size(), 4u);
    EXPECT_EQ(withKind.header()->arrangedSubviews()[1], kind);

    // Header 8 from the top, 12 in and 8 from the trailing edge; body 3 below it, 12 in on both
    // sides and 11 above the bottom.
    const double headerHeight = plain.header()->heightForWidth(280);
    // The header is measured at 280, which is 300 less 12 and 8. If it came out 22 high, like its
    // buttons, the card would be 8 + 22 + 3 + 40 + 11 = 84.
    const double height = plain.heightForWidth(300);
    EXPECT_DOUBLE_EQ(height, 8 + headerHeight + 3 + 40 + 11);
    plain.setFrame({0, 0, 300, height});
    // The frame is 300 wide by now, so the fitting size has to agree with the height worked out
    // for that width.
    EXPECT_DOUBLE_EQ(plain.fittingSize().height, height);
    plain.layout();
    EXPECT_EQ(plain.header()->frame(), (ui::Rect{12, 8, 280, headerHeight}));
    // With a 22 high header the body would start at 33. Its width is 300 less 12 on both sides, so
    // it ends 4 short of the header's trailing edge.
    EXPECT_EQ(body->frame(), (ui::Rect{12, 8 + headerHeight + 3, 276, 40}));
    // The frames above count y from the top edge, which holds only in a flipped view.
    EXPECT_TRUE(plain.isFlipped());
}

TEST_F(HistoryControlsTest, HoverFadesTheButtonsInAndLightensTheBackgroundLeavingReverses) {
    auto card = placeCard();
    ASSERT_EQ(card->trackingAreas().size(), 1u);
    // placeCard has already updated the areas once. A second round must not leave two of them, or
    // one pointer move could be reported twice.
    window->updateTrackingAreas();
    ASSERT_EQ(card->trackingAreas().size(), 1u) << "the old area is replaced";
    const auto& area = *card->trackingAreas()[0];
    EXPECT_EQ(area.rect(), card->bounds());
    EXPECT_EQ(area.options(), ui::TrackingOptions::mouseEnteredAndExited |
                                  ui::TrackingOptions::activeInActiveApp |
                                  ui::TrackingOptions::inVisibleRect);

    // from and to are the opacity of the buttons, fromWhite and toWhite the alpha of the white
    // background.
    struct Phase {
        ui::Point pointer;
        double from, to, fromWhite, toWhite;
    };
    // The order matters: the second phase starts from the fully hovered state in which the first
    // one ends.
    for (const Phase& p : {Phase{inside(*card), 0, 1, 0.05, 0.09}, Phase{outside(), 1, 0, 0.09, 0.05}}) {
        window->moveMouse(p.pointer);
        // Half of the 0.14 s fade. The bounds are loose so that they don't fix the timing curve:
        // the buttons must lie between 0.1 and 0.9 and the white between 0.055 and 0.085, in
        // either direction.
        Scheduler::advance(0.07);
        const double alpha = card->actions()->alphaValue();
        const double white = card->presentedBackground().alpha;
        EXPECT_GT(alpha, std::min(p.from, p.to) + 0.1) << "mid-way: " << alpha;
        EXPECT_LT(alpha, std::max(p.from, p.to) - 0.1) << "mid-way: " << alpha;
        EXPECT_GT(white, std::min(p.fromWhite, p.toWhite) + 0.005) << "mid-way: " << white;
        EXPECT_LT(white, std::max(p.fromWhite, p.toWhite) - 0.005) << "mid-way: " << white;
        // 0.07 + 0.08 = 0.15, just past the end of the fade, so the final values must be exact.
        Scheduler::advance(0.08);
        EXPECT_DOUBLE_EQ(card->actions()->alphaValue(), p.to);
        expectColor(card->presentedBackground(), ui::Color::white(1, p.toWhite), "after 0.14 s");
        // The presented colour is the one that moves during the fade, while this is the value the
        // card was given. Both must end up the same.
        expectColor(card->background(), ui::Color::white(1, p.toWhite), "as set");
    }

    // The pointer is outside and the buttons are at 0 here. They must show at once, as the clock
    // is not advanced before the check.
    card->revealForDump();
    EXPECT_EQ(card->actions()->alphaValue(), 1);
}

TEST_F(HistoryControlsTest, OnALightWindowTheCardIsAStrongerWhiteWithAHairline) {
    // Set before the card is made, so the resting look is checked without a change of appearance
    // in between.
    window->setAppearanceName(ui::AppearanceName::aqua);
    auto card = placeCard();
    expectColor(card->background(), ui::Color::white(1, 0.6), "resting on a light window");
    EXPECT_EQ(card->layer().borderWidth, 0.5);
    expectColor(card->layer().borderColor, ui::Color::black().withAlpha(0.16), "the hairline");
    window->moveMouse(inside(*card));
    // Longer than the 0.14 s fade, so the presented colour has settled.
    Scheduler::advance(0.2);
    expectColor(card->presentedBackground(), ui::Color::white(1, 0.85), "hovered on a light window");

    // The window turned dark: the faint white of a dark window, no hairline, still hovered.
    window->setAppearanceName(ui::AppearanceName::darkAqua);
    // Neither the pointer nor the clock has moved since the switch. The card must remember that it
    // is hovered and pick 0.09, not the resting 0.05.
    expectColor(card->background(), ui::Color::white(1, 0.09), "hovered on a dark window");
    EXPECT_EQ(card->layer().borderWidth, 0);
    window->moveMouse(outside());
    Scheduler::advance(0.2);
    expectColor(card->presentedBackground(), ui::Color::white(1, 0.05), "resting on a dark window");
}

TEST_F(HistoryControlsTest, ThePillDarkensWhilePressedAndLightensWithAStrongerShadowWhileHovered) {
    auto pill = std::make_shared<PillButton>();
    int clicks = 0;
    pill->setAction([&](ui::Button&) { ++clicks; });
    // Read before configure, so this is the colour a new pill starts with.
    EXPECT_EQ(pill->base(), DS::coral);
    pill->configure("mic.fill", "Record", DS::coral);
    pill->setFrame({50, 50, 200, 42});
    content->addSubview(pill);
    pill->layoutSubtree();
    window->updateTrackingAreas();

    // The fraction is the share of the second colour. In a linear mix a channel at 0.5 would rise
    // to 0.56 when hovered and fall to 0.41 when pressed.
    const ui::Color hovered = DS::coral.blended(0.12, ui::Color::white(1));
    const ui::Color pressed = DS::coral.blended(0.18, ui::Color::black());
    struct Look {
        bool hovering, pressing;
        ui::Color fill;
        double opacity, radius;
    };
    // The shadow's colour and offset are the same in each look. Only its opacity and radius follow
    // the hover.
    auto expectLook = [&](const Look& look, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(pill->hovering(), look.hovering);
        EXPECT_EQ(pill->pressing(), look.pressing);
        expectColor(pill->fill(), look.fill, "fill");
        expectColor(pill->layer().shadowColor, DS::coral, "shadow colour");
        EXPECT_EQ(pill->layer().shadowOpacity, look.opacity);
        EXPECT_EQ(pill->layer().shadowRadius, look.radius);
        EXPECT_EQ(pill->layer().shadowOffset, (ui::Size{0, -2}));
    };
    expectLook({false, false, DS::coral, 0.3, 7}, "at rest");
    window->moveMouse(inside(*pill));
    expectLook({true, false, hovered, 0.45, 10}, "hovered");
    ASSERT_TRUE(window->pressMouse(inside(*pill)));
    // Pressing wins over hovering for the fill, while the shadow keeps its hovered strength.
    expectLook({true, true, pressed, 0.45, 10}, "pressed");
    // The action belongs to the release, so the press alone must not count.
    EXPECT_EQ(clicks, 0);
    ASSERT_TRUE(window->releaseMouse(inside(*pill)));
    EXPECT_EQ(clicks, 1);
    expectLook({true, false, hovered, 0.45, 10}, "released");
    window->pressMouse(inside(*pill));
    // The button is still held down. Leaving has to clear both states at once, so that the release
    // outside finds nothing to click.
    window->moveMouse(outside());
    expectLook({false, false, DS::coral, 0.3, 7}, "dragged out: neither pressed nor hovered");
    window->releaseMouse(outside());
    EXPECT_EQ(clicks, 1) << "released outside: no click";

    EXPECT_EQ(pill->layer().cornerRadius, 21) << "a full pill at height 42";
    pill->setFrame({50, 50, 200, 30});
    // The radius is half the height and is worked out in layout: 42 gives 21 and 30 gives 15.
    pill->layout();
    EXPECT_EQ(pill->layer().cornerRadius, 15);

    pill->configure("stop.fill", "Stop", ui::Color::systemRed());
    // The pill is neither hovered nor pressed at this point, so the fill is the new colour with
    // nothing mixed in.
    EXPECT_EQ(pill->fill(), ui::Color::systemRed());
    EXPECT_EQ(pill->layer().shadowColor, ui::Color::systemRed());
    // The shown title carries two leading spaces; the image's description below is the plain
    // title.
    EXPECT_EQ(pill->shownTitle(), "  Stop");
    ASSERT_TRUE(pill->image());
    EXPECT_EQ(pill->image()->accessibilityDescription(), "Stop");
    EXPECT_EQ(pill->imagePosition(), ui::ImagePosition::imageLeading);
    EXPECT_EQ(pill->contentTintColor(), ui::Color::white(1));
}

TEST_F(HistoryControlsTest, SecondaryClicksGoToTheClosureAndNeverToggleTheButton) {
    // Only the modifier flags are taken from this event. Each case puts in its own button's centre
    // as the location.
    const ui::MouseEvent controlClick{{0, 0}, 1, platform::events::Flags::control};
    const struct {
        const char* name;
        bool closure;
        bool rightClick;
    } cases[] = {
        {"right click", true, true},
        {"Control-click", true, false},
        {"right click without a closure", false, true},
        {"Control-click without a closure", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = std::make_shared<SecondaryClickButton>();
        // A toggle keeps a trace of an ordinary click in its state, so one that slips through
        // shows in isOn as well as in the action count.
        button->setButtonType(ui::ButtonType::toggle);
        button->setFrame({50, 50, 30, 30});
        content->addSubview(button);
        int secondary = 0, actions = 0;
        if (c.closure) button->onSecondaryClick = [&] { ++secondary; };
        button->setAction([&](ui::Button&) { ++actions; });
        // The sink's count runs on through all the cases, so each compares with the value at its
        // own start.
        const int passedOn = content->rightClicks;
        if (c.rightClick) {
            button->rightMouseDown({inside(*button), 1, 0});
        } else {
            const ui::MouseEvent event{inside(*button), 1, controlClick.modifierFlags};
            // Both halves of the click are sent, so a button that took it for a plain one would
            // have all it needs to toggle.
            button->mouseDown(event);
            button->mouseUp(event);
        }
        // Without a closure the click is swallowed: nothing runs, the button stays off and the
        // superview hears nothing.
        EXPECT_EQ(secondary, c.closure ? 1 : 0);
        EXPECT_EQ(actions, 0);
        EXPECT_FALSE(button->isOn());
        EXPECT_EQ(content->rightClicks, passedOn) << "not passed on to the superview";
        // The next button takes the same frame, and this one's closures refer to counters that end
        // with the iteration.
        button->removeFromSuperview();
    }

    auto button = std::make_shared<SecondaryClickButton>();
    button->setButtonType(ui::ButtonType::toggle);
    button->setFrame({50, 50, 30, 30});
    content->addSubview(button);
    int secondary = 0, actions = 0;
    button->onSecondaryClick = [&] { ++secondary; };
    button->setAction([&](ui::Button&) { ++actions; });
    // The counterpart to the cases above: an ordinary click, sent through the window, must still
    // toggle and act although a closure is set.
    ASSERT_TRUE(window->click(inside(*button)));
    EXPECT_TRUE(button->isOn()) << "a plain click toggles";
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(secondary, 0);
}

} // namespace historycontrolstest
} // namespace quorvel::test
