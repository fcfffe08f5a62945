// The first-run window: what its page holds on each system and setting, the intro, the footer and
// closing paths, the fixed-width resize, and the live rows (permissions, speech model, language
// pack) driven as a person drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/HotkeyLabels.hpp"
#include "ui/kit/DS.hpp"
#include "ui/welcome/WelcomeWindowController.hpp"

namespace quorvel::test {
namespace welcome_window_test {

namespace ui = platform::ui;
namespace sim = platform::sim;
namespace Scheduler = platform::dispatch::Scheduler;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test runs a real controller on fake collaborators. The fakes do no work of their own: they
// count the calls and keep the callbacks they are given, so a test decides when the logo ends, a
// download reports or the pack check answers. Simulated time and queued work move on only through
// Scheduler::advance. Results are read from views found by identifier, from the text outline of
// the window, and in places straight from the controller's own members.
class WelcomeWindowTest : public SettingsTest {
  public: // the table cases drive the window through these
    void SetUp() override {
        SettingsTest::SetUp();
        // Both permissions start out missing, so both allow buttons are on the page unless a test
        // says otherwise. With 0 the microphone is ungranted and can still raise its prompt; the
        // tests use 3 for a granted one.
        desktop().setAccessibilityTrusted(false);
        desktop().audio().setMicrophoneAuthorization(0);
    }
    void TearDown() override {
        // The controller goes first, so that its window and repeating timer are not still alive
        // while the base fixture takes its own state down.
        controller.reset();
        SettingsTest::TearDown();
    }
    static sim::Desktop& desktop() { return sim::Desktop::current(); }

    // The lambdas capture the fixture and read its flags when called, not when the window is made.
    // A test can therefore flip modelInstalled or usableModel under an open window and the
    // controller sees the new value at its next question.
    WelcomeWindowController::Collaborators fakes() {
        WelcomeWindowController::Collaborators c;
        c.appIcon = {};
        c.makeLogo = [this](ui::Rect frame) {
            WelcomeLogo logo;
            logo.view = std::make_shared<ui::View>(frame);
            logo.play = [this] { ++plays; };
            // The callback is stored, not run, so the intro stays up until the test calls
            // logoFinished() itself.
            logo.setOnFinished = [this](std::function<void()> f) { logoFinished = std::move(f); };
            return logo;
        };
        c.modelInstalled = [this] { return modelInstalled; };
        c.hasUsableModel = [this] { return usableModel; };
        // Nothing finishes by itself here. The test drives the download through reportProgress and
        // finishDownload, and a second download replaces both callbacks of the first.
        c.downloadModel = [this](std::function<void(double)> progress, std::function<void(bool)> done) {
            ++downloads;
            reportProgress = std::move(progress);
            finishDownload = std::move(done);
        };
        // Answers are collected rather than overwritten, so the size of packAnswers is also the
        // number of times the controller has asked.
        c.packInstalled = [this](std::function<void(bool)> answer) {
            packAnswers.push_back(std::move(answer));
        };
        return c;
    }
    // Makes the window without showing it: no intro plays until show(). A controller left from an
    // earlier call is replaced, and both callbacks write to the one list, so calls also records
    // their order.
    WelcomeWindowController& open() {
        controller = WelcomeWindowController::make(fakes());
        controller->onOpenSettings = [this] { calls.push_back("settings"); };
        controller->onClose = [this] { calls.push_back("close"); };
        return *controller;
    }
    ui::AppWindow& win() { return *controller->window(); }
    // Finds hidden views too, which is how a test can ask a hidden button whether it is hidden.
    // The outline, by contrast, leaves hidden controls out.
    ui::View* view(const std::string& id) { return win().contentView()->viewWithIdentifier(id); }
    ui::Button& button(const std::string& id) {
        auto* b = dynamic_cast<ui::Button*>(view(id));
        EXPECT_TRUE(b) << id;
        return *b;
    }
    std::string outline() { return ui::windowOutline(win()); }
    // The outline's lines below the window line.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& line : ui::windowOutlineLines(win())) out.push_back(line.text);
        return out;
    }
    // The controller holds its marks weakly. The reference returned here is good only while the
    // page keeps the label, so do not carry it past a reset of the controller.
    ui::Label& axMark() { return *controller->axStatus.lock(); }
    ui::Label& micMark() { return *controller->micStatus.lock(); }

    std::shared_ptr<WelcomeWindowController> controller;
    std::vector<std::string> calls;
    int plays = 0;
    std::function<void()> logoFinished;
    bool modelInstalled = false;
    bool usableModel = true;
    int downloads = 0;
    std::function<void(double)> reportProgress;
    std::function<void(bool)> finishDownload;
    std::vector<std::function<void(bool)>> packAnswers;
};

// ---- The page

TEST_F(WelcomeWindowTest, TheWindowIsFixedWidthTitledHiddenAndWithoutMinimise) {
    open();
    EXPECT_EQ(win().title(), L10n::t("wel.hi"));
    EXPECT_EQ(win().titleVisibility(), ui::TitleVisibility::hidden);
    EXPECT_TRUE(win().titlebarAppearsTransparent());
    EXPECT_TRUE(win().isMovableByWindowBackground());
    EXPECT_FALSE(win().styleMask() & ui::StyleMask::miniaturizable);
    // Resizable for the height only. The mask cannot express that, so the controller holds the
    // width at 480 during a resize, as the resize tests check.
    EXPECT_TRUE(win().styleMask() & ui::StyleMask::resizable);
    EXPECT_EQ(win().contentRect().width, 480);
    EXPECT_EQ(win().contentRect().height, 640);
    EXPECT_FALSE(win().isVisible()) << "nothing shows before show()";
}

TEST_F(WelcomeWindowTest, ThePageListsItsSectionsAndControlsInOrder) {
    open();
    const std::string text = outline();
    std::vector<std::string> inOrder = {
        L10n::t("wel.hi"),
        platform::text::uppercased(L10n::t("wel.permTitle")),
        L10n::t("wel.permAxT"),
        "[#allow-ax]",
        L10n::t("wel.permMicT"),
        "[#allow-mic]",
        platform::text::uppercased(L10n::t("wel.canTitle")),
        L10n::t("wel.can4"),
        platform::text::uppercased(L10n::t("wel.keysTitle")),
        L10n::t("wel.key2short"),
        L10n::t("wel.key1short"),
        platform::text::uppercased(L10n::t("wel.voiceTitle")),
        "[#voice-download]",
        L10n::t("wel.histSafety"),
        platform::text::uppercased(L10n::t("wel.trTitle")),
        L10n::t("wel.trKeyShort"),
        L10n::t("tr.packName"),
        "[#open-language]",
        platform::text::uppercased(L10n::t("wel.practiceTitle")),
        "[#practice]",
        "[#settings]",
        "[#go]",
        L10n::t("upd.onboard"),
        L10n::t("wel.foot"),
    };
    // Each search starts where the previous match ended, so a part that appears only earlier on
    // the page counts as missing. A match at 100 of a part 12 characters long makes the next
    // search start at 112.
    std::size_t at = 0;
    for (const auto& part : inOrder) {
        const auto found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
        at = found + part.size();
    }
    EXPECT_FALSE(has(text, "[intro]")) << "the intro covers the page only once shown";
}

TEST_F(WelcomeWindowTest, TheShortcutPopUpsLineUpAndKeepToTheirRows) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        // Set before open(), so that the page is built and measured with this language's titles,
        // whose lengths differ.
        AppSettings::shared().setLanguage(language);
        open();
        // The window is never shown in this test, so the frames have to be laid out by hand before
        // they are measured.
        win().contentView()->layoutSubtree();
        std::vector<HotkeyControlBase*> controls;
        std::function<void(ui::View&)> collect = [&](ui::View& v) {
            // The search stops at a control and does not look inside it, so each control is
            // counted once.
            if (auto* control = dynamic_cast<HotkeyControlBase*>(&v)) {
                controls.push_back(control);
                return;
            }
            for (const auto& sub : v.subviews()) collect(*sub);
        };
        collect(*win().contentView());
        // Two are certain; the third depends on whether the system offers translation, so the
        // count is a lower bound.
        ASSERT_GE(controls.size(), 2u) << "layout switch, dictation (and translation)";
        std::vector<double> starts;
        for (auto* control : controls) {
            const ui::Rect f = control->frame();
            const ui::View& row = *control->superview();
            // The checks rely on the row's first subview being its title label. A view put in
            // front of it would fail the assertion below.
            const auto* title = dynamic_cast<const ui::Label*>(row.subviews().front().get());
            ASSERT_TRUE(title);
            const ui::Rect label = title->frame();
            EXPECT_LE(f.maxX(), row.bounds().width + 0.5) << "the control hangs out of its row";
            // There must be 14 points between title and control, with half a point allowed for
            // rounding: a title ending at 200 lets the control start at 213.5 or later.
            EXPECT_GE(f.x, label.maxX() + 14 - 0.5) << "the control runs over its title";
            // The whole title is shown, on as many lines as its room needs.
            std::string shown;
            // The wrapped lines are joined again with single spaces. If the result equals the
            // text, no word was cut off or dropped at this width.
            for (const auto& line : title->lines(label.width)) shown += (shown.empty() ? "" : " ") + line;
            EXPECT_EQ(shown, title->text());
            EXPECT_GE(label.height,
                      static_cast<double>(title->lines(label.width).size()) * title->font().lineHeight() -
                          0.5);
            EXPECT_GE(f.width, control->pop->intrinsicContentSize().width - 0.5)
                << "narrower than its widest item";
            // Each control sits in its own row, so the left edges are turned into window
            // coordinates before they are compared.
            starts.push_back(control->convertToWindow({0, 0}).x);
        }
        for (double x : starts) EXPECT_DOUBLE_EQ(x, starts.front());
        controller->window()->close();
    }
}

TEST_F(WelcomeWindowTest, TheTranslationVoiceAndModelPartsFollowTheSystemAndSettings) {
    struct Case {
        int major;
        bool voiceOn, usable, installed;
        bool translation, practiceVoice, ready;
    };
    // Translation appears from major version 15 on. The voice practice line needs voice to be on
    // and a usable model: the last row has voice on but no usable model, so it is absent. The
    // ready text follows the installed flag: the first row is usable but not installed and still
    // offers the download, while the fourth has voice off and is ready all the same.
    const Case cases[] = {
        {15, true, true, false, true, true, false},   {16, true, true, true, true, true, true},
        {14, true, true, false, false, true, false},  {13, false, true, true, false, false, true},
        {15, false, true, false, true, false, false}, {15, true, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("macOS " + std::to_string(c.major) + (c.voiceOn ? " voice on" : " voice off") +
                     (c.usable ? " usable" : " unusable") + (c.installed ? " installed" : ""));
        // The system version, the setting and both model flags are in place before open(), because
        // the outline is read straight afterwards, with no tick or refresh in between.
        platform::foundation::ProcessInfo::setOperatingSystemVersion({c.major, 0, 0});
        settings().setVoiceEnabled(c.voiceOn);
        usableModel = c.usable;
        modelInstalled = c.installed;
        open();
        const std::string text = outline();
        const std::string trKey = translateHotkeyDisplayString();
        EXPECT_EQ(has(text, L10n::t("wel.trNeedOS")), !c.translation);
        EXPECT_EQ(has(text, L10n::t("wel.trKeyShort")), c.translation);
        EXPECT_EQ(has(text, L10n::t("tr.checking")), c.translation);
        EXPECT_EQ(has(text, "[#open-language]"), c.translation);
        EXPECT_EQ(has(text, L10n::format(L10n::t("wel.trSandbox"), {trKey})), c.translation);
        EXPECT_EQ(has(text, L10n::format(L10n::t("wel.practiceTr"), {trKey})), c.translation);
        EXPECT_EQ(has(text, L10n::format(L10n::t("wel.practiceVoice"), {voiceHotkeyDisplayString()})),
                  c.practiceVoice);
        EXPECT_EQ(has(text, L10n::t("wel.voiceReady")), c.ready);
        EXPECT_EQ(has(text, "[#voice-download]"), !c.ready);
        EXPECT_TRUE(has(text, L10n::t("wel.trBody"))) << "the section's body stays on every system";
        // The window has not been shown yet, so this also proves that the question is put while
        // the window is being made.
        EXPECT_EQ(packAnswers.size(), c.translation ? 1u : 0u) << "the pack is asked about only when shown";
        packAnswers.clear();
        controller.reset();
    }
}

// ---- Intro, footer and closing

TEST_F(WelcomeWindowTest, EachShowReplaysTheIntroWhichFadesOverHalfASecond) {
    open();
    controller->show();
    ASSERT_TRUE(win().isVisible());
    EXPECT_TRUE(win().isKeyWindow());
    EXPECT_EQ(win().firstResponder(), nullptr) << "the practice field is not focused";
    auto content = lines();
    ASSERT_GE(content.size(), 2u);
    EXPECT_EQ(content[1], "[intro]") << outline();
    EXPECT_EQ(plays, 0) << "the logo starts on the next turn";
    // Advancing by zero runs the work already queued without letting any simulated time pass.
    Scheduler::advance(0);
    EXPECT_EQ(plays, 1);

    auto overlay = controller->introOverlay.lock();
    ASSERT_TRUE(overlay && logoFinished);
    logoFinished();
    // The fade starts when the logo reports its end and lasts half a second. At 0.25 the overlay
    // is partly transparent; the next step reaches 0.55, past the end.
    Scheduler::advance(0.25);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_GT(overlay->alphaValue(), 0.0);
    EXPECT_LT(overlay->alphaValue(), 1.0);
    Scheduler::advance(0.3);
    EXPECT_TRUE(overlay->isHidden());
    // Hiding also puts the opacity back to 1. Without that, the next show() would bring back an
    // invisible overlay.
    EXPECT_EQ(overlay->alphaValue(), 1.0) << "ready for the next showing";
    EXPECT_FALSE(has(outline(), "[intro]"));
    EXPECT_TRUE(has(outline(), platform::text::uppercased(L10n::t("wel.permTitle"))));

    controller->show();
    Scheduler::advance(0);
    EXPECT_EQ(plays, 2);
    EXPECT_EQ(lines()[1], "[intro]");
    EXPECT_FALSE(overlay->isHidden());
    // The last subview is drawn on top, so the overlay has to be at the back of this list to cover
    // the page.
    EXPECT_EQ(win().contentView()->subviews().back(), overlay) << "the overlay lies over the page";

    // Shown again while the intro fades: the new intro stays up.
    logoFinished();
    // The old fade is 0.2 seconds in when the window is shown again. The next half second takes it
    // to 0.7, beyond its end at 0.5, so a fade that had not been called off would by then have
    // hidden the new intro.
    Scheduler::advance(0.2);
    controller->show();
    Scheduler::advance(0.5);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->alphaValue(), 1.0);
}

TEST_F(WelcomeWindowTest, EveryWayOutStopsTheTimerAndRunsTheRightCallbacks) {
    struct Case {
        const char* name;
        std::function<void(WelcomeWindowTest&)> leave;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"go", [](WelcomeWindowTest& t) { t.button("go").performClick(); }, {"close"}},
        {"return",
         [](WelcomeWindowTest& t) {
             // Nothing has the focus, so Return goes to the default button and has the same effect
             // as pressing "go".
             EXPECT_TRUE(t.win().keyDown({platform::events::Keys::returnKey, "\r", 0, false}));
         },
         {"close"}},
        {"close box", [](WelcomeWindowTest& t) { EXPECT_TRUE(t.win().performClose()); }, {"close"}},
        {"settings",
         [](WelcomeWindowTest& t) { t.button("settings").performClick(); },
         {"settings", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        desktop().setAccessibilityTrusted(false);
        open();
        controller->show();
        Scheduler::advance(1);
        ASSERT_TRUE(controller->permTimer && controller->permTimer->isValid());
        c.leave(*this);
        EXPECT_FALSE(win().isVisible());
        // The order counts as well: leaving through the settings button reports "settings" first
        // and "close" after it.
        EXPECT_EQ(calls, c.calls);
        // Either outcome will do, a timer that has been dropped or one that is still held but no
        // longer valid.
        EXPECT_FALSE(controller->permTimer && controller->permTimer->isValid());

        // Shown again: the same page, the intro replayed, and no refresh of its own.
        controller->show();
        EXPECT_TRUE(win().isVisible());
        desktop().setAccessibilityTrusted(true);
        // Two and a half seconds would hold two ticks of the one-second timer. The grant made just
        // before would then have changed the mark, so an unchanged mark shows that no timer is
        // running.
        Scheduler::advance(2.5);
        EXPECT_EQ(axMark().text(), "—") << "the timer is not made again";
        controller.reset();
    }
}

TEST_F(WelcomeWindowTest, TheTourCopyWithoutCallbacksClosesQuietly) {
    // Made without open(), so neither callback is set. The controller has to get through both ways
    // of closing with empty callbacks.
    controller = WelcomeWindowController::make(fakes());
    controller->show();
    button("settings").performClick();
    EXPECT_FALSE(win().isVisible());
    controller->show();
    win().performClose();
    EXPECT_TRUE(calls.empty());
}

TEST_F(WelcomeWindowTest, TheShellsHandleHandsItsCallbacksToTheWindow) {
    auto handle = makeWelcomeWindow(fakes());
    handle->onClose = [this] { calls.push_back("close"); };
    handle->show();
    // The window is looked up among the visible ones, so this test uses nothing of the handle but
    // its callbacks and show().
    auto shown = ui::AppWindow::visibleWindows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), L10n::t("wel.hi"));
    shown[0]->keyDown({platform::events::Keys::returnKey, "\r", 0, false});
    EXPECT_EQ(calls, std::vector<std::string>{"close"});
    EXPECT_TRUE(ui::AppWindow::visibleWindows().empty());
}

TEST_F(WelcomeWindowTest, TabWalksThePageInReadingOrderAndReturnStillLeaves) {
    open();
    controller->show();
    std::vector<std::string> ids;
    for (auto* v : win().keyViewOrder())
        if (!v->identifier().empty()) ids.push_back(v->identifier());
    const std::vector<std::string> expected = {
        "allow-ax", "allow-mic", "voice-download", "open-language", "practice", "settings", "go"};
    // The expected identifiers must turn up in this order, but others may lie between them. The
    // index moves on only at a match, so reaching expected.size() means that all were found in
    // sequence.
    std::size_t at = 0;
    for (const auto& id : ids)
        if (at < expected.size() && id == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << ::testing::PrintToString(ids);

    // Tab to the first control: Return presses it, not the default button.
    ASSERT_TRUE(win().selectNextKeyView());
    ASSERT_TRUE(win().firstResponder());
    EXPECT_EQ(win().firstResponder()->identifier(), "allow-ax");
    win().keyDown({platform::events::Keys::returnKey, "\r", 0, false});
    // The prompt count shows that the focused button took the key; the window still being open
    // shows that the default button did not.
    EXPECT_EQ(desktop().accessibilityPromptCount(), 1);
    EXPECT_TRUE(win().isVisible());
    // Tabbed on to "Let's go", Space takes it.
    for (int i = 0; i < 40 && win().firstResponder() && win().firstResponder()->identifier() != "go"; ++i)
        win().selectNextKeyView();
    ASSERT_TRUE(win().firstResponder());
    // The loop above gives up after 40 steps, so a "go" that Tab cannot reach fails here instead
    // of looping for ever.
    ASSERT_EQ(win().firstResponder()->identifier(), "go");
    win().keyDown({platform::events::Keys::space, " ", 0, false});
    EXPECT_FALSE(win().isVisible());
    EXPECT_EQ(calls, std::vector<std::string>{"close"});
}

// ---- Resize

TEST_F(WelcomeWindowTest, ALiveResizeChangesOnlyTheHeightWithinItsBounds) {
    open();
    controller->show();
    struct Case {
        ui::Size asked;
        double height;
    };
    // Heights are held between 430 and 1200, and the width stays 480 whether more or less is asked
    // for. The cases run on one window, each starting from the size the last one left.
    for (const Case& c : {Case{{480, 800}, 800}, Case{{600, 300}, 430}, Case{{200, 5000}, 1200}}) {
        SCOPED_TRACE(c.asked.height);
        const ui::Rect before = win().frame();
        ASSERT_TRUE(win().liveResize(c.asked));
        EXPECT_EQ(win().frame().width, 480);
        EXPECT_EQ(win().frame().height, c.height);
        EXPECT_EQ(win().frame().x, before.x);
        EXPECT_FALSE(controller->liveResizeX) << "cleared at the end";
    }
}

TEST_F(WelcomeWindowTest, DuringALiveResizeTheWindowIsPutBackWhenItDriftsSideways) {
    open();
    controller->show();
    const double x = win().frame().x;
    // The delegate methods are called by hand, so the test can move the window between the start
    // of the resize and each size notice. The start fixes the x that the window is put back to.
    controller->windowWillStartLiveResize(win());
    // The last value, 0.6, lies just over the tolerance of half a point and must be corrected; the
    // 0.4 further down lies just under it and must stay.
    for (double drift : {3.0, -12.0, 0.6}) {
        win().setFrameOrigin(x + drift, win().frame().y);
        controller->windowDidResize(win());
        EXPECT_EQ(win().frame().x, x) << drift;
    }
    win().setFrameOrigin(x + 0.4, win().frame().y);
    controller->windowDidResize(win());
    EXPECT_DOUBLE_EQ(win().frame().x, x + 0.4) << "half a point is tolerated";
    controller->windowDidEndLiveResize(win());
    // The end of the resize has cleared the remembered x, so a move as large as 50 points is left
    // alone.
    win().setFrameOrigin(x + 50, win().frame().y);
    controller->windowDidResize(win());
    EXPECT_EQ(win().frame().x, x + 50) << "outside a live resize the window goes where it is put";
}

// ---- Permission rows

TEST_F(WelcomeWindowTest, ThePermissionRowsFollowTheSystemOnEachTick) {
    open();
    controller->show();
    EXPECT_EQ(axMark().text(), "—");
    EXPECT_EQ(axMark().textColor(), WelcomeWindowController::tertiaryText);
    EXPECT_FALSE(button("allow-ax").isHidden());

    desktop().setAccessibilityTrusted(true);
    // One second is one tick of the permission timer. No event announces the change, so the row
    // catches up only here.
    Scheduler::advance(1.0);
    EXPECT_EQ(axMark().text(), "✓");
    EXPECT_EQ(axMark().textColor(), DS::coral);
    EXPECT_TRUE(button("allow-ax").isHidden());
    EXPECT_FALSE(has(outline(), "[#allow-ax]"));

    // A permission can be withdrawn while the window is open, so the row must go back as well: the
    // dash returns and the button reappears.
    desktop().setAccessibilityTrusted(false);
    Scheduler::advance(1.0);
    EXPECT_EQ(axMark().text(), "—");
    EXPECT_FALSE(button("allow-ax").isHidden());

    desktop().audio().setMicrophoneAuthorization(3);
    Scheduler::advance(1.0);
    EXPECT_EQ(micMark().text(), "✓");
    EXPECT_TRUE(button("allow-mic").isHidden());
}

TEST_F(WelcomeWindowTest, AGrantedPermissionShowsItsMarkFromTheStart) {
    desktop().setAccessibilityTrusted(true);
    desktop().audio().setMicrophoneAuthorization(3);
    open();
    // The window was neither shown nor advanced, so these marks come from making the page and not
    // from a tick.
    EXPECT_EQ(axMark().text(), "✓");
    EXPECT_EQ(micMark().text(), "✓");
    EXPECT_FALSE(has(outline(), "[#allow-ax]"));
    EXPECT_FALSE(has(outline(), "[#allow-mic]"));
}

TEST_F(WelcomeWindowTest, ADeniedMicrophoneStaysMissingAndIsNotAskedAgain) {
    desktop().audio().setMicrophonePromptAnswer(false);
    open();
    controller->show();
    button("allow-mic").performClick();
    Scheduler::advance(0);
    EXPECT_EQ(desktop().audio().microphonePromptCount(), 1);
    EXPECT_EQ(micMark().text(), "—");
    EXPECT_FALSE(button("allow-mic").isHidden());
    // The first answer has settled the authorization, so this press must not raise the prompt
    // again. The second that follows also lets a tick pass, which must leave the dash in place.
    button("allow-mic").performClick();
    Scheduler::advance(1);
    EXPECT_EQ(desktop().audio().microphonePromptCount(), 1) << "a denied question is not asked again";
    EXPECT_EQ(micMark().text(), "—");
}

TEST_F(WelcomeWindowTest, AnsweringTheMicrophonePromptUpdatesTheRowAtOnce) {
    desktop().audio().setMicrophonePromptAnswer(true);
    open();
    controller->show();
    button("allow-mic").performClick();
    // No simulated time passes, so the tick cannot have run. The mark can only come from the
    // prompt's answer.
    Scheduler::advance(0);
    EXPECT_EQ(micMark().text(), "✓") << "without waiting for the tick";
}

TEST_F(WelcomeWindowTest, AllowingAccessibilityPromptsAndOpensItsPane) {
    open();
    controller->show();
    // One press does two things: it raises the system's prompt and opens the matching pane of the
    // system settings.
    button("allow-ax").performClick();
    EXPECT_EQ(desktop().accessibilityPromptCount(), 1);
    ASSERT_EQ(desktop().openedURLs().size(), 1u);
    EXPECT_TRUE(has(desktop().openedURLs().back(), "Privacy_Accessibility")) << desktop().openedURLs().back();
}

// ---- Speech model

TEST_F(WelcomeWindowTest, TheDownloadShowsItsPercentageAndStartsOnce) {
    open();
    auto& download = button("voice-download");
    EXPECT_EQ(download.title(), L10n::t("wel.voiceDownload"));
    download.performClick();
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(controller->voiceDownloading);
    EXPECT_FALSE(download.isEnabled());
    EXPECT_EQ(download.title(), "0%");
    download.performClick();
    // Called directly because the button is disabled by now and a click on it need not reach the
    // controller. This way the method's own guard is tested too.
    controller->downloadVoice();
    EXPECT_EQ(downloads, 1) << "a second press while it runs does nothing";

    struct Report {
        double fraction;
        const char* shown;
    };
    // Fractions are cut to whole percents, not rounded, so 0.999 shows 99% and 100% is kept for
    // the real end. Values outside 0 to 1 are brought to the nearer bound, and a value that is not
    // a number shows 0%. The row after 100% also shows that the figure may go down.
    for (const Report& r :
         {Report{0.0, "0%"}, Report{0.5, "50%"}, Report{0.999, "99%"}, Report{1.0, "100%"},
          Report{-0.2, "0%"}, Report{1.7, "100%"}, Report{std::numeric_limits<double>::quiet_NaN(), "0%"}}) {
        const std::string before = download.title();
        reportProgress(r.fraction);
        EXPECT_EQ(download.title(), before) << "shown on the main queue";
        Scheduler::advance(0);
        EXPECT_EQ(download.title(), r.shown) << r.fraction;
    }
}

TEST_F(WelcomeWindowTest, AFailedDownloadCanBeRetriedAndASuccessfulOneIsNotRepeated) {
    open();
    auto& download = button("voice-download");
    download.performClick();
    // Unlike a progress report, the end of the download takes effect at once: the checks below run
    // without advancing the scheduler.
    finishDownload(false);
    EXPECT_FALSE(controller->voiceDownloading);
    EXPECT_TRUE(download.isEnabled());
    EXPECT_EQ(download.title(), L10n::t("wel.voiceDownload"));

    download.performClick();
    EXPECT_EQ(downloads, 2);
    // This report is queued but not yet run when the download ends. It comes up in the advance
    // below, where it must be dropped because no download is running any more.
    reportProgress(0.3);
    // Set before the end is reported, so that the controller finds the model installed whenever it
    // asks from then on.
    modelInstalled = true;
    finishDownload(true);
    Scheduler::advance(0);
    EXPECT_EQ(download.title(), L10n::t("wel.voiceReady")) << "a late report does not overwrite the result";
    EXPECT_TRUE(download.isEnabled());
    // The button stays enabled after success, so it is the installed model, not a disabled button,
    // that prevents another download.
    download.performClick();
    EXPECT_EQ(downloads, 2) << "nothing is fetched again while the model is installed";
    EXPECT_EQ(download.title(), L10n::t("wel.voiceReady"));
}

TEST_F(WelcomeWindowTest, ReportsForAReleasedWindowChangeNothing) {
    open();
    controller->show();
    button("voice-download").performClick();
    ASSERT_EQ(packAnswers.size(), 1u);
    std::weak_ptr<WelcomeWindowController> weak = controller;
    controller->window()->close();
    controller.reset();
    // The fixture still holds the download callbacks and the pack answer at this point. A strong
    // reference to the controller in one of them would keep it alive and fail this check.
    EXPECT_TRUE(weak.expired()) << "neither the download nor the check keeps the window alive";
    reportProgress(0.5);
    finishDownload(true);
    packAnswers[0](true);
    // Lets whatever those late callbacks queued run as well, since that work must also cope with
    // the controller being gone.
    Scheduler::advance(1);
}

// ---- Language pack

TEST_F(WelcomeWindowTest, ThePackRowIsCheckedOnceAndShowsTheAnswer) {
    struct Case {
        bool installed;
        std::string shown;
        ui::Color color;
    };
    for (const Case& c : {Case{true, L10n::t("tr.installed"), DS::coral},
                          Case{false, L10n::t("tr.notInstalled"), ui::Color::secondaryLabel()}}) {
        SCOPED_TRACE(c.shown);
        packAnswers.clear();
        open();
        auto& status = *controller->trPackStatus.lock();
        EXPECT_EQ(status.text(), L10n::t("tr.checking"));
        ASSERT_EQ(packAnswers.size(), 1u);
        // The answer is only queued for the main queue, so the label keeps its old text until the
        // scheduler runs.
        packAnswers[0](c.installed);
        EXPECT_EQ(status.text(), L10n::t("tr.checking")) << "shown on the main queue";
        Scheduler::advance(0);
        EXPECT_EQ(status.text(), c.shown);
        EXPECT_EQ(status.textColor(), c.color);
        controller->show();
        // Three seconds cover several permission ticks as well as the showing itself, and neither
        // may repeat the check.
        Scheduler::advance(3);
        EXPECT_EQ(packAnswers.size(), 1u) << "not asked again while the window lives";
        controller.reset();
    }
}

TEST_F(WelcomeWindowTest, TheSystemSettingsButtonOpensLanguageAndRegion) {
    open();
    button("open-language").performClick();
    ASSERT_EQ(desktop().openedURLs().size(), 1u);
    EXPECT_EQ(desktop().openedURLs().back(), WelcomeWindowController::langSettingsURL);
}

TEST_F(WelcomeWindowTest, ThisBuildsTranslationEngineReportsThePackMissing) {
    auto parts = fakes();
    // Only the pack check is the standard one; the logo and the model stay fake, so nothing else
    // in this test depends on the real collaborators.
    parts.packInstalled = WelcomeWindowController::Collaborators::standard().packInstalled;
    controller = WelcomeWindowController::make(std::move(parts));
    // The standard check answers through its callback, so the scheduler has to run before the
    // label can show the result.
    Scheduler::advance(1);
    EXPECT_EQ(controller->trPackStatus.lock()->text(), L10n::t("tr.notInstalled"));
}

} // namespace welcome_window_test
} // namespace quorvel::test
