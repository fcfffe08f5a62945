/*
 * Exercises the shared banner through its whole life on simulated time: show() queues it on the
 * main queue, Scheduler::advance(0) presents it, and a button, the close button, a click, a drag,
 * the timer, a successor or dismiss() ends it. The callbacks append to the fixture's event list,
 * so their order and number can be compared as text. Ending clears the banner's panel at once
 * while the old window is still fading, so tests keep their own pointers to its parts. Further
 * tests cover the card's size, its place on the screen and the sample pictures.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppBanner.hpp"
#include "app/AppFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Screen.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"

namespace quorvel::test {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;
namespace ui = platform::ui;
using State = ui::GestureRecognizer::State;

class AppBannerTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // Fixes the language, since texts such as the close button's "Close" are compared in
        // English.
        settings().setLanguage("en");
    }

  public: // the table of ways out drives the fixture from its cases
    // Looked up afresh on every call, because the table of ways out drops the shared object
    // between cases.
    static AppBanner& banner() { return AppBanner::shared(); }
    std::vector<std::string> events;

    // The closure copies the text but keeps a pointer to the fixture, so it must not run after the
    // test has ended.
    std::function<void()> record(std::string what) {
        return [this, what] { events.push_back(what); };
    }
    // Buttons that record their press, and whether the banner was already gone by then.
    std::vector<AppBanner::Action> actions(int count) {
        std::vector<AppBanner::Action> out;
        for (int i = 0; i < count; ++i) {
            std::string name = "button " + std::to_string(i);
            out.push_back({name, i == 0, [this, name] {
                               // Looks at the panel when the button is pressed, not when the list
                               // is built, and so records whether dismissal came before the
                               // handler.
                               events.push_back(name +
                                                (banner().panel() ? " while shown" : " after dismissal"));
                           }});
        }
        return out;
    }
    // Shows a recording banner and lets it come on screen and finish its entry.
    void present(int buttons, double autoDismiss) {
        // show() only queues the banner; the panel exists once the advance by zero has run the
        // main queue.
        banner().show("Title", "Body", actions(buttons), autoDismiss, record("close"), record("abandon"));
        Scheduler::advance(0);
        // A failed ASSERT here returns from this helper alone, and the calling test carries on.
        ASSERT_TRUE(banner().panel());
        // Longer than the entry animation, which is complete after 0.22 seconds, so that frames
        // read afterwards are at rest.
        Scheduler::advance(0.3);
        panel = banner().panel();
        buttonsShown = banner().actionButtons();
        close = banner().closeButton();
        pan = banner().panGesture();
        // Null when the banner has action buttons: a click on the card dismisses it only when
        // there are none.
        click = banner().clickGesture();
    }
    // A complete gesture whose offset is measured from where it began; the dismissal is decided
    // when it ends.
    void drag(double tx) {
        pan->perform(State::began, {0, 0});
        pan->perform(State::changed, {tx, 0});
        pan->perform(State::ended, {tx, 0});
    }

    // The presented banner's parts, kept past its end.
    std::shared_ptr<ui::AppWindow> panel;
    std::vector<std::shared_ptr<ui::Button>> buttonsShown;
    std::shared_ptr<ui::Button> close;
    std::shared_ptr<ui::PanGestureRecognizer> pan;
    std::shared_ptr<ui::ClickGestureRecognizer> click;
};

// A view's frame in the coordinates of the top of its tree.
ui::Rect frameInRoot(const ui::View& view) {
    ui::Rect f = view.frame();
    // Adds the origins of the views in between but stops before the root's own. A view at (5, 5)
    // in a row at (60, 10) of the card gives (65, 15).
    for (auto* up = view.superview(); up && up->superview(); up = up->superview()) {
        f.x += up->frame().x;
        f.y += up->frame().y;
    }
    return f;
}

TEST_F(AppBannerTest, EveryWayOutRunsTheCallbacksInItsOrderOnce) {
    struct Case {
        const char* way;
        int buttons;
        // Run twice per case: once to end the banner, and again to show that the ended one no
        // longer reacts.
        std::function<void(AppBannerTest&)> end;
        std::vector<std::string> expected;
        // Set when the way out leaves another banner on screen, so that the panel must have
        // changed instead of being gone.
        bool replaced = false;
    };
    // An action button runs its handler alone, and the close button is the one way that runs two
    // callbacks, "abandon" before "close". The other ways run "abandon" alone.
    const Case cases[] = {
        {"an action button",
         2,
         [](AppBannerTest& t) { t.buttonsShown[1]->performClick(); },
         {"button 1 after dismissal"}},
        {"the close button", 1, [](AppBannerTest& t) { t.close->performClick(); }, {"abandon", "close"}},
        {"a click on a banner without buttons",
         0,
         [](AppBannerTest& t) { t.click->performClick(); },
         {"abandon"}},
        {"a drag off to the right", 1, [](AppBannerTest& t) { t.drag(120); }, {"abandon"}},
        {"the timer", 1, [](AppBannerTest&) { Scheduler::advance(5); }, {"abandon"}},
        {"a new banner",
         1,
         [](AppBannerTest& t) {
             t.banner().show("Next", "Body", {}, 0, nullptr, nullptr);
             Scheduler::advance(0);
         },
         {"abandon"},
         true},
        {"dismiss()", 1, [](AppBannerTest& t) { t.banner().dismiss(); }, {"abandon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Starts the case with a new shared banner, so no state of the previous way out carries
        // over.
        platform::ProcessContext::current().drop<SharedAppBanner>();
        events.clear();
        present(c.buttons, 5); // the timer must not fire for any other way out
        EXPECT_EQ(click != nullptr, c.buttons == 0);

        c.end(*this);
        // Checked without advancing time first: the callbacks have run by the time the way out
        // returns, not after the fade.
        EXPECT_EQ(events, c.expected);
        if (c.replaced) {
            ASSERT_TRUE(banner().panel());
            EXPECT_NE(banner().panel(), panel);
        } else {
            EXPECT_FALSE(banner().panel());
        }
        // Past the fade-out, which hides the old window within 0.16 seconds.
        Scheduler::advance(0.2);
        EXPECT_FALSE(panel->isVisible());

        // Nothing runs twice, whatever happens to the ended banner afterwards.
        c.end(*this);
        banner().dismiss();
        // Well past the five-second timer, which would add a second "abandon" if ending the banner
        // had left it running.
        Scheduler::advance(60);
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(AppBannerTest, ADragWithinSixtyPointsSpringsBackAndOneFurtherDismisses) {
    // An automatic dismissal time of 0 leaves the banner up through all the waiting below.
    present(1, 0);
    ui::Rect rest = panel->frame();
    EXPECT_DOUBLE_EQ(rest.x, banner().restX());

    pan->perform(State::began, {0, 0});
    pan->perform(State::changed, {-30, 4}); // never to the left
    EXPECT_DOUBLE_EQ(panel->frame().x, rest.x);
    // Exactly 60 points still springs back; dismissal needs more than that. The card follows the
    // pointer to the right, while the vertical part of the movement is ignored.
    pan->perform(State::changed, {60, 4});
    EXPECT_DOUBLE_EQ(panel->frame().x, rest.x + 60);
    EXPECT_DOUBLE_EQ(panel->frame().y, rest.y);
    pan->perform(State::ended, {60, 4});
    // The spring back takes no more than 0.15 seconds, and the banner stays the current one
    // without any callback.
    Scheduler::advance(0.15);
    EXPECT_NEAR(panel->frame().x, rest.x, 1e-9);
    EXPECT_EQ(banner().panel(), panel);
    EXPECT_TRUE(events.empty());

    pan->perform(State::began, {0, 0});
    pan->perform(State::changed, {61, 0});
    pan->perform(State::ended, {61, 0});
    // "abandon" runs as soon as the gesture ends, while the card is still visible and fading.
    EXPECT_EQ(events, std::vector<std::string>{"abandon"});
    EXPECT_FALSE(banner().panel());
    Scheduler::advance(0.15);
    EXPECT_TRUE(panel->isVisible()); // still fading out
    Scheduler::advance(0.01);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 0);
    // The card leaves from where it was let go, 61 points right of its rest, and travels a further
    // 360 during the fade.
    EXPECT_NEAR(panel->frame().x, rest.x + 61 + 360, 1e-9);
}

TEST_F(AppBannerTest, ACancelledDragAlsoSpringsBackOrDismisses) {
    present(0, 0);
    pan->perform(State::began, {0, 0});
    // A cancelled or failed gesture is judged by its last offset just like an ended one: 40 points
    // springs back and 90 dismisses. Without this a card could be left standing where the drag
    // broke off.
    pan->perform(State::cancelled, {40, 0});
    EXPECT_TRUE(banner().panel());
    pan->perform(State::began, {0, 0});
    pan->perform(State::failed, {90, 0});
    EXPECT_FALSE(banner().panel());
    EXPECT_EQ(events, std::vector<std::string>{"abandon"});
}

TEST_F(AppBannerTest, TheTimerFiresWhileAMenuIsTrackedAndAnEarlyDismissCancelsIt) {
    namespace RunLoop = platform::dispatch::RunLoop;
    banner().show("Title", "Body", {}, 5, nullptr, record("tracked"));
    Scheduler::advance(0);
    // Runs the loop in the mode used while a menu is open. A timer registered for the default mode
    // alone would not fire here.
    RunLoop::runFor(6, platform::dispatch::RunLoopMode::eventTracking);
    EXPECT_EQ(events, std::vector<std::string>{"tracked"});
    EXPECT_FALSE(banner().panel());

    events.clear();
    banner().show("Title", "Body", {}, 5, nullptr, record("abandon"));
    // Dismissed at two of five seconds; the ten seconds that follow pass the original deadline,
    // and the count stays at one.
    Scheduler::advance(2);
    banner().dismiss();
    EXPECT_EQ(events.size(), 1u);
    Scheduler::advance(10);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AppBannerTest, ANewBannerEndsTheOldOneBeforeItAppears) {
    // Records whether a panel exists at the moment the old banner is abandoned. The expected "no
    // panel" places the callback after the old panel is cleared and before the new one is set.
    banner().show("Old", "Body", actions(1), 0, record("old close"), [this] {
        events.push_back(std::string("old abandon, ") + (banner().panel() ? "a panel shown" : "no panel"));
    });
    // Replacing a banner during its entry is the harder case, because the fade-out has to take
    // over from an unfinished fade-in.
    Scheduler::advance(0.05); // the old one still fading in
    auto old = banner().panel();
    banner().show("New", "Body", {}, 0, record("new close"), record("new abandon"));
    Scheduler::advance(0);
    EXPECT_EQ(events, std::vector<std::string>{"old abandon, no panel"});
    EXPECT_NE(banner().panel(), old);
    Scheduler::advance(0.18);
    EXPECT_FALSE(old->isVisible());
    EXPECT_TRUE(banner().panel()->isVisible());
}

TEST_F(AppBannerTest, AFadingBannersControlsNoLongerAct) {
    // The pointers are copied before the next banner is shown, so that the presses below go to the
    // first card's controls.
    present(1, 0);
    auto first = buttonsShown[0];
    auto firstClose = close;
    auto firstPan = pan;
    first->performClick();
    first->performClick(); // a double click: the handler runs once
    EXPECT_EQ(events, std::vector<std::string>{"button 0 after dismissal"});

    // Both cards belong to the same shared banner object, so an old control that still acted would
    // end or move the new card.
    banner().show("Next", "Body", {}, 0, record("next close"), record("next abandon"));
    Scheduler::advance(0.05); // the first card is still fading out
    first->performClick();
    firstClose->performClick();
    firstPan->perform(State::began, {0, 0});
    firstPan->perform(State::changed, {100, 0});
    firstPan->perform(State::ended, {100, 0});
    EXPECT_EQ(events, std::vector<std::string>{"button 0 after dismissal"});
    ASSERT_TRUE(banner().panel());
    EXPECT_DOUBLE_EQ(banner().panel()->frame().x, banner().restX()); // not moved by the old card's drag
    // Searched without a line end, so any form of the close button's line would be found.
    EXPECT_EQ(logCount("баннер: закрыт крестиком"), 0);
}

TEST_F(AppBannerTest, LogLinesOfTheButtons) {
    std::vector<AppBanner::Action> two = actions(1);
    // Second in the list, so its tag and the number in its log line are 1.
    two.push_back({"no handler", false, nullptr});
    banner().show("Title", "Body", two, 0, record("close"), record("abandon"));
    Scheduler::advance(0);
    banner().actionButtons()[1]->performClick();
    // A button without a handler still dismisses the banner, but the press is logged as unhandled
    // and neither "close" nor "abandon" runs.
    EXPECT_EQ(logCount("баннер: нажата кнопка 1 — обработчика нет!\n"), 1);
    EXPECT_FALSE(banner().panel());

    banner().show("Title", "Body", actions(1), 0, record("close"), record("abandon"));
    Scheduler::advance(0);
    auto button = banner().actionButtons()[0];
    // The handler is looked up by the button's tag. Tag 7 lies outside the list of one action and
    // is treated as having no handler, not used to index past the end.
    button->setTag(7);
    button->performClick();
    EXPECT_EQ(logCount("баннер: нажата кнопка 7 — обработчика нет!\n"), 1);
    EXPECT_FALSE(banner().panel());
    EXPECT_TRUE(events.empty()); // an unhandled press runs no callback either

    banner().show("Title", "Body", actions(1), 0, record("close"), record("abandon"));
    Scheduler::advance(0);
    banner().actionButtons()[0]->performClick();
    // The line end in the search text keeps this line apart from the longer one that reports a
    // missing handler.
    EXPECT_EQ(logCount("баннер: нажата кнопка 0\n"), 1);

    banner().show("Title", "Body", {}, 0, nullptr, nullptr);
    Scheduler::advance(0);
    banner().closeButton()->performClick();
    EXPECT_EQ(logCount("баннер: закрыт крестиком\n"), 1);
}

TEST_F(AppBannerTest, ShowFromAnotherThreadPresentsOnTheMainQueueInCallOrder) {
    std::vector<std::string> presentedOnMain;
    // Passed as the abandon callback, which runs when the next banner replaces this one. The list
    // therefore shows the order of presentation and the thread the callbacks ran on.
    auto ended = [&](std::string name) {
        return [&, name] {
            presentedOnMain.push_back(name + (platform::dispatch::isMainThread() ? "" : " off main"));
        };
    };
    std::thread worker([&] {
        banner().show("A", "Body", {}, 0, nullptr, ended("A"));
        banner().show("B", "Body", {}, 0, nullptr, ended("B"));
    });
    // Joining before C is shown makes the call order certain: A, B, then C.
    worker.join();
    banner().show("C", "Body", {}, 0, nullptr, ended("C"));
    EXPECT_FALSE(banner().panel()); // queued, not presented in place

    Scheduler::advance(0);
    // A was ended by B and B by C, both on the main thread. C is still on screen and has reported
    // nothing.
    EXPECT_EQ(presentedOnMain, (std::vector<std::string>{"A", "B"}));
    ASSERT_TRUE(banner().card());
    EXPECT_TRUE(labelWithText(*banner().card(), "C"));
}

TEST_F(AppBannerTest, ThePanelFloatsWithoutActivatingTheProgramAndSlidesIn) {
    auto& app = ui::Application::shared();
    banner().show("Title", "Body", {}, 0, nullptr, nullptr);
    Scheduler::advance(0);
    // First case: a banner shown while the program is inactive does not activate it. The second
    // case starts with the program active and a key window, which must keep the keyboard.
    EXPECT_FALSE(app.isActive());

    ui::activateIgnoringOtherApps();
    auto window = ui::AppWindow::make({100, 100, 400, 300}, ui::StyleMask::titled);
    window->makeKeyAndOrderFront();
    ASSERT_EQ(app.keyWindow(), window);

    banner().show("Title", "Body", actions(1), 0, nullptr, nullptr);
    Scheduler::advance(0);
    auto p = banner().panel();
    ASSERT_TRUE(p);
    EXPECT_EQ(app.keyWindow(), window);
    EXPECT_FALSE(p->isKeyWindow());
    EXPECT_EQ(ui::AppWindow::visibleWindows().front(), p);

    EXPECT_TRUE(p->isPanel());
    EXPECT_EQ(p->styleMask(), ui::StyleMask::nonactivatingPanel);
    EXPECT_EQ(p->level(), ui::WindowLevel::floating);
    EXPECT_EQ(p->collectionBehavior(),
              ui::CollectionBehavior::canJoinAllSpaces | ui::CollectionBehavior::stationary |
                  ui::CollectionBehavior::ignoresCycle | ui::CollectionBehavior::fullScreenAuxiliary);
    EXPECT_FALSE(p->isOpaque());
    EXPECT_EQ(p->backgroundColor(), ui::Color::clear());
    EXPECT_TRUE(p->hasShadow());
    EXPECT_EQ(p->appearanceName(), "NSAppearanceNameDarkAqua");
    EXPECT_FALSE(banner().panGesture()->delaysPrimaryMouseButtonEvents());

    // Default screen: 1440 × 900 with the menu bar, so the visible frame's top is at 876.
    ui::Size size = p->frame().size();
    // The y axis points up, so the resting origin is the visible top minus the card's height and
    // the margin of 14 points.
    ui::Rect rest{1440 - size.width - 14, 876 - size.height - 14, size.width, size.height};
    EXPECT_DOUBLE_EQ(banner().restX(), rest.x);
    // The entry starts 8 points above the resting place with zero opacity and moves straight down;
    // x is final from the start.
    EXPECT_EQ(p->frame(), (ui::Rect{rest.x, rest.y + 8, size.width, size.height}));
    EXPECT_EQ(p->alphaValue(), 0);

    // Half of the 0.22-second entry, where opacity and height must both lie strictly between their
    // end values.
    Scheduler::advance(0.11);
    EXPECT_GT(p->alphaValue(), 0);
    EXPECT_LT(p->alphaValue(), 1);
    EXPECT_GT(p->frame().y, rest.y);
    EXPECT_LT(p->frame().y, rest.y + 8);

    Scheduler::advance(0.11);
    EXPECT_DOUBLE_EQ(p->alphaValue(), 1);
    EXPECT_NEAR(p->frame().y, rest.y, 1e-9);
    EXPECT_DOUBLE_EQ(p->frame().x, rest.x);
}

TEST_F(AppBannerTest, CardSizesFollowTheTextAndTheWholeBody) {
    const std::string longBody = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "a rather long explanation ";
        return s;
    }();
    const double titleLine = ui::Font::system(14.5, ui::FontWeight::semibold).lineHeight();
    const double bodyLine = ui::Font::system(12.5).lineHeight();
    // Goes from the text column's width to the card's: fittingWidth() adds what surrounds the
    // column, and cardWidth() then keeps the sum between the minimum and the widest card.
    auto fitting = [](const AppBanner::CardMetrics& m, double column) {
        return AppBanner::cardWidth(AppBanner::fittingWidth(m, column), m.minimumWidth);
    };
    struct Case {
        const char* what;
        std::string title, body;
        std::vector<std::string> buttons;
        // The widest row of the text column; 0: the title's.
        double widestRow;
        bool large;
    };
    const Case cases[] = {
        // As wide as the title, as high as the icon: 14 + 40 + 14.
        {"compact, short", "Saved", "Done", {}, 0, false},
        // Raised to the minimum 340; the column is title + 3 + a body line + 12 + 28 high.
        {"large, short", "Saved", "Done", {"OK"}, 0, true},
        // The button row (both pills, the spacing between them and before the spacer) is the widest.
        {"large, fitting",
         "Quorvel 1.8.0 is ready",
         "Either button installs it now.",
         {"Update", "Update automatically"},
         AppBanner::pillWidth("Update") + 10 + AppBanner::pillWidth("Update automatically") + 10,
         true},
        // Every line of a long body, at the widest card.
        {"compact, long body", "Saved", longBody, {}, 1000, false},
        {"large, long body", "Saved", longBody, {"OK"}, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AppBanner::Action> acts;
        for (const auto& b : c.buttons) acts.push_back({b, false, [] {}});
        banner().show(c.title, c.body, acts, 0, nullptr, nullptr);
        // Long enough for the entry to finish, so the frames below are the resting ones.
        Scheduler::advance(1);
        auto card = banner().card();
        ASSERT_TRUE(card);

        // Having action buttons selects the large layout; without them the compact one applies.
        const auto& m = AppBanner::metrics(!c.buttons.empty());
        const ui::Label* title = labelWithText(*card, c.title);
        const ui::Label* body = labelWithText(*card, c.body);
        ASSERT_TRUE(title && body);
        const double width = fitting(m, c.widestRow > 0 ? c.widestRow : title->fittingSize().width);
        ui::Rect bodyFrame = frameInRoot(*body);
        EXPECT_LE(bodyFrame.width, AppBanner::columnWidth(m, width));
        // The body shows every line a label without a limit needs at its width.
        ui::Label whole(c.body);
        whole.setFont(body->font());
        whole.setLineBreak(body->lineBreak());
        whole.setMaximumNumberOfLines(0);
        // Measured with an unlimited label at the width the body really got, so the test follows
        // the font's metrics and needs no fixed line count.
        const std::size_t needed = whole.lines(bodyFrame.width).size();
        EXPECT_EQ(body->lines(bodyFrame.width).size(), needed);
        EXPECT_DOUBLE_EQ(bodyFrame.height, static_cast<double>(needed) * bodyLine);
        const double column =
            titleLine + 3 + static_cast<double>(needed) * bodyLine + (c.large ? 12 + 28 : 0);
        // The taller of the icon and the text column decides, with the inset added above and
        // below. In the short compact case the icon wins.
        const double height = 2 * m.inset + std::max(m.iconSide, column);
        if (c.widestRow >= 1000) {
            EXPECT_GT(needed, 3u) << "the long body is longer than any old limit";
        }
        EXPECT_EQ(card->frame(), (ui::Rect{0, 0, width, height}));
        EXPECT_EQ(banner().panel()->frame().size(), (ui::Size{width, height}));
        // The close button is 16 points square and sits 12 points from the card's right and top
        // edges: 12 + 16 = 28.
        EXPECT_EQ(frameInRoot(*banner().closeButton()), (ui::Rect{width - 28, height - 28, 16, 16}));
        for (std::size_t i = 0; i < c.buttons.size(); ++i)
            EXPECT_EQ(banner().actionButtons()[i]->frame().size(),
                      (ui::Size{AppBanner::pillWidth(c.buttons[i]), 28}));
    }
}

TEST_F(AppBannerTest, TheBodyShowsTheLinesItNeedsAsFarAsTheScreenHasRoom) {
    struct Case {
        int needed;
        // May be fractional or negative, as happens when the rest of the card already fills the
        // screen.
        double room; // for the body, in 15-point lines
        int shown;
    };
    const Case cases[] = {
        {1, 10, 1},   {3, 10, 3},  {7, 10, 7},  {7, 7, 7},  // all of it while it fits
        {7, 6.99, 6}, {7, 4.5, 4}, {7, 0.5, 1}, {7, -3, 1}, // cut to the room, never below a line
        {0, 10, 0},                                         // no body, no lines
    };
    // Part of a line does not count: room for 6.99 lines is 104.85 points and shows six of seven.
    // A body that needs lines keeps at least one even when the room is negative, while an empty
    // body keeps none.
    for (const auto& c : cases)
        EXPECT_EQ(AppBanner::bodyLinesShown(c.needed, 15, c.room * 15), c.shown)
            << c.needed << " lines needed, room for " << c.room;

    // The margin of 14 points is taken off at the top and at the bottom. Without a screen a height
    // of 900 is assumed.
    EXPECT_DOUBLE_EQ(AppBanner::maximumHeight(ui::Rect{0, 70, 1728, 1023}), 1023 - 28);
    EXPECT_DOUBLE_EQ(AppBanner::maximumHeight(std::nullopt), 900 - 28);
}

TEST_F(AppBannerTest, AWholeBodyThatWouldLeaveTheScreenIsCutToIt) {
    const std::string body = L10n::t("call.noSystemAudioBody");
    // Returns how many lines the shown body has at its laid-out width. The check for the label
    // does not abort, because ASSERT cannot be used in a lambda that returns a value.
    auto show = [&] {
        banner().show("Only the microphone", body, {{"Open", true, [] {}}}, 0, nullptr, nullptr);
        Scheduler::advance(1);
        const ui::Label* label = labelWithText(*banner().card(), body);
        EXPECT_TRUE(label);
        return label ? label->lines(frameInRoot(*label).width).size() : 0;
    };
    ui::Label whole(body);
    whole.setFont(ui::Font::system(12.5));
    whole.setLineBreak(ui::LineBreak::wordWrapping);
    whole.setMaximumNumberOfLines(0);
    const std::size_t onAWideScreen = show();
    // The text needs several lines on the normal screen, or there would be nothing for the low one
    // to cut.
    ASSERT_GT(onAWideScreen, 3u);
    EXPECT_EQ(onAWideScreen, whole.lines(frameInRoot(*labelWithText(*banner().card(), body)).width).size());

    // A screen whose visible frame is 160 points high: the card stays within it, less its margins.
    ui::ScreenFrame low;
    // The width stays at 1440 so that fewer lines can come only from the lower height.
    low.width = 1440;
    // The menu bar is added because the visible frame excludes it, which leaves 160 points.
    low.height = 160 + ui::menuBarHeight;
    platform::sim::Desktop::current().setScreens({low});
    const std::size_t onALowScreen = show();
    EXPECT_GE(onALowScreen, 1u);
    EXPECT_LT(onALowScreen, onAWideScreen);
    // The card may be at most 160 - 28 = 132 points high, and its top edge stays 14 points below
    // the visible top.
    EXPECT_LE(banner().panel()->frame().height, 160 - 28);
    EXPECT_LE(banner().panel()->frame().maxY(), 160 - 14);
}

TEST_F(AppBannerTest, WidthAndRestingFrameRules) {
    // The width is held between the minimum and 420: a fitting width of 421 is cut to 420, and 174
    // is raised to a minimum of 340.
    struct WidthCase {
        double fitting, minimum, width;
    } widths[] = {{200, 0, 200},   {420, 0, 420},   {421, 0, 420},  {900, 340, 420},
                  {174, 340, 340}, {340, 340, 340}, {368, 340, 368}};
    for (const auto& c : widths)
        EXPECT_DOUBLE_EQ(AppBanner::cardWidth(c.fitting, c.minimum), c.width)
            << c.fitting << " " << c.minimum;

    // The title in the pill's font (12.5 pt semibold), rounded up, and 11 points on either side.
    EXPECT_DOUBLE_EQ(
        AppBanner::pillWidth("Update"),
        std::ceil(ui::TextMetrics::width("Update", ui::Font::system(12.5, ui::FontWeight::semibold))) + 22);
    // The frame's own origin counts: its top is 70 + 1023 = 1093, so the card's y is 1093 - 112.75
    // - 14 = 966.25.
    EXPECT_EQ(AppBanner::restingFrame(ui::Rect{0, 70, 1728, 1023}, {368, 112.75}),
              (ui::Rect{1728 - 368 - 14, 1093 - 112.75 - 14, 368, 112.75}));
    // With no frame the card is placed against 1440 × 900 at the origin, with no menu bar taken
    // off.
    EXPECT_EQ(AppBanner::restingFrame(std::nullopt, {140, 68}),
              (ui::Rect{1440 - 140 - 14, 900 - 68 - 14, 140, 68}));
}

TEST_F(AppBannerTest, WithoutAScreenTheBannerSitsAgainstA1440By900Frame) {
    platform::sim::Desktop::current().setScreens({});
    banner().show("Saved", "Done", {}, 0, nullptr, nullptr);
    Scheduler::advance(1);
    // A compact card as wide as its text needs, 14 points from the frame's top right corner.
    const double width = banner().panel()->frame().width;
    // The width for an empty text column is the lower bound; the exact value depends on font
    // metrics and is read from the panel.
    EXPECT_GE(width, AppBanner::fittingWidth(AppBanner::compact, 0));
    EXPECT_LT(width, AppBanner::maximumWidth);
    // 68 is the compact height, the 40-point icon with 14 points above and below.
    EXPECT_EQ(banner().panel()->frame(), (ui::Rect{1440 - width - 14, 900 - 68 - 14, width, 68}));
}

TEST_F(AppBannerTest, PillsAndTheCloseButtonTakeTheFirstClickAnywhereOnThem) {
    std::vector<AppBanner::Action> acts = {{"Add", true, [] {}}, {"No thanks", false, [] {}}};
    banner().show("Title", "Body", acts, 0, nullptr, nullptr);
    Scheduler::advance(0);
    auto accent = banner().actionButtons()[0];
    auto plain = banner().actionButtons()[1];
    // Tags follow the order of the actions; the press handler relies on them to find its action.
    EXPECT_EQ(accent->tag(), 0);
    EXPECT_EQ(plain->tag(), 1);
    EXPECT_EQ(accent->layer().backgroundColor, DS::coral);
    EXPECT_EQ(accent->attributedTitle().at(0).color, ui::Color::white(1));
    EXPECT_EQ(plain->layer().backgroundColor, ui::Color::white(1, 0.14));
    EXPECT_EQ(plain->attributedTitle().at(0).color, ui::Color::label());
    EXPECT_TRUE(accent->acceptsFirstMouse());
    EXPECT_TRUE(banner().closeButton()->acceptsFirstMouse());
    EXPECT_EQ(banner().closeButton()->image()->accessibilityDescription(), "Close");

    auto card = banner().card();
    ui::Rect f = frameInRoot(*plain);
    // One point inside the pill's corner, away from its title. The hit must still land on the
    // button itself and not on a view inside it or on the card.
    ui::Point inside{f.x + f.width - 1, f.y + 1};
    EXPECT_EQ(card->hitTest(inside), plain.get());
    // A disabled pill is no longer the view that is hit at that point.
    plain->setEnabled(false);
    EXPECT_NE(card->hitTest(inside), plain.get());
}

TEST_F(AppBannerTest, SamplePicturesArePNGsOfTheCard) {
    auto dir = std::filesystem::path(std::getenv("HOME"));
    struct Case {
        std::function<void(const std::filesystem::path&)> render;
        const char* file;
        // Width and height in pixels; a width of 0 marks a size that depends on font metrics and
        // is checked by range instead.
        std::pair<int, int> pixels;
    } cases[] = {
        // 112.75 points high at two pixels a point, as wide as its text needs (0: checked below).
        {[](const std::filesystem::path& p) { banner().renderSample(p); }, "update.png", {0, 226}},
        // The body is wider than the card can grow: 420 points, two lines of body.
        {[](const std::filesystem::path& p) { banner().renderLearnSample(p); }, "learn.png", {840, 257}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        c.render(dir / c.file);
        auto bytes = platform::system::readFile(dir / c.file);
        ASSERT_TRUE(bytes);
        std::vector<std::uint8_t> png(bytes->begin(), bytes->end());
        const auto size = ui::Bitmap::pngSize(png);
        ASSERT_TRUE(size);
        // A fixed width allows an exact comparison. For the other picture the height is exact,
        // 112.75 × 2 = 225.5 rounded up to 226, and the width is only bounded.
        if (c.pixels.first > 0) {
            EXPECT_EQ(size, c.pixels);
            continue;
        }
        // Its short text keeps the card between the actions' minimum and the widest card.
        EXPECT_EQ(size->second, c.pixels.second);
        // The bounds are doubled because the picture has two pixels to a point.
        EXPECT_GE(size->first, 2 * AppBanner::large.minimumWidth);
        EXPECT_LT(size->first, 2 * AppBanner::maximumWidth);
    }
    banner().renderSample(dir / "missing" / "folder" / "x.png"); // ignored
    // A path in a folder that does not exist is neither created nor reported as an error.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(banner().panel()); // no banner shown by it
}

} // namespace
} // namespace quorvel::test
