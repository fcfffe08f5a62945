/*
 * Checks the closures that a launched AppDelegate installs in the menu bar, dictation, learner and
 * updater services. A test launches the delegate, fires a closure as the service would, and
 * compares the call log, the recorded banners or the shown alerts with what is expected. Work that
 * a closure queues runs at Scheduler::advance, so several tests look both before and after that
 * call. The services are shared by the process, so loops that relaunch reset the delegate and
 * either clear leftovers or count from a baseline.
 */
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppBanner.hpp"
#include "app/MenuBarController.hpp"
#include "app/StartupFixture.hpp"
#include "layout/EngineServices.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::foundation::Value;

class CallbacksTest : public StartupTest {
  protected:
    // Marks the first-run window as already shown, so that a launch doesn't have it pending. The
    // microphone test overrides this, since a pending window holds back the request.
    void SetUp() override {
        StartupTest::SetUp();
        adoptLayoutData();
        settings().setDidShowWelcome(true);
    }
    // Launched, with the banners recorded from then on.
    AppDelegate& launched() {
        // The recorder goes in after launch(), so banners of the launch itself aren't in it. Tests
        // that call launch() alone work with the real AppBanner instead.
        auto& d = launch();
        EngineServices::shared().banner = &banners;
        return d;
    }
    // EngineServices is given this object's address, so it belongs to the fixture and keeps
    // collecting across relaunches within one test; a loop that counts from zero has to clear it.
    RecBanner banners;
};

// A banner in one line: "title | body | buttons (coral ones starred) | auto-dismiss | callbacks".
std::string shape(const RecBanner::Shown& b) {
    // With no buttons the part between the bars stays empty, which gives "title | body | | 5 s |".
    // The seconds go through a stream because std::to_string would print 5.000000.
    std::string out = b.title + " | " + b.body + " |";
    for (const auto& a : b.actions) out += " [" + a.title + (a.coral ? "*]" : "]");
    std::ostringstream seconds;
    seconds << b.autoDismiss;
    out += " | " + seconds.str() + " s |";
    if (b.onClose) out += " onClose";
    if (b.onAbandon) out += " onAbandon";
    return out;
}

// Each row fires one menu closure and lists the exact calls it may cause, so an extra call fails
// as well as a missing one. Switching auto off must log nothing.
TEST_F(CallbacksTest, MenuBarClosures) {
    struct Case {
        const char* name;
        std::function<void(MenuBarController&)> fire;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"settings", [](auto& m) { m.onOpenSettings(); }, {"settings.make", "settings.show(-)"}},
        {"privacy", [](auto& m) { m.onOpenPrivacy(); }, {"settings.make", "settings.show(privacy)"}},
        {"history", [](auto& m) { m.onShowVoiceHistory(); }, {"history.make", "history.show"}},
        {"updates", [](auto& m) { m.onCheckUpdates(); }, {"updater.checkNow"}},
        {"call recording", [](auto& m) { m.onToggleCallRecording(); }, {"calls.toggle"}},
        {"quit", [](auto& m) { m.onQuit(); }, {"exit(0)"}},
        {"auto", [](auto& m) { m.onToggleAuto(false); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous row's delegate so that the windows are made anew; otherwise the
        // privacy row would find a settings window and log no settings.make.
        delegate.reset();
        // Puts the exit in the log, where the quit row expects it as exit(0).
        ui::Application::setExitHandler([](int code) { mark("exit(" + std::to_string(code) + ")"); });
        auto& d = launched();
        // The launch logs calls of its own. Taking the size here lets the comparison below start
        // at the first entry the closure caused.
        auto before = recorded().size();
        ASSERT_EQ(MenuBarController::shared(), d.menuBar());
        c.fire(*MenuBarController::shared());
        Scheduler::advance(0);
        auto all = recorded();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  c.calls);
    }
}

// Opens each window by several routes and counts how often it was made and shown. One make with
// several shows proves that the delegate keeps the window.
TEST_F(CallbacksTest, TheWindowsAreMadeOnceAndReused) {
    auto& d = launched();
    d.menuBar()->onOpenSettings();
    d.menuBar()->onOpenPrivacy();
    d.openSettings(SettingsSection::about);
    EXPECT_EQ(count("· settings.make"), 1);
    EXPECT_TRUE(
        inOrder(trace(), {"· settings.show(-)", "· settings.show(privacy)", "· settings.show(about)"}));

    // The history window's own link opens the voice settings.
    d.openVoiceHistory();
    d.openVoiceHistory();
    EXPECT_EQ(count("· history.make"), 1);
    EXPECT_EQ(count("· history.show"), 2);
    ASSERT_TRUE(historyWindow);
    historyWindow->onOpenVoiceSettings();
    EXPECT_TRUE(has("· settings.show(voice)"));

    // The first-run window: its link opens the settings, its close ends the wait.
    d.setWelcomePending(true);
    d.showWelcome();
    d.showWelcome();
    EXPECT_EQ(count("· welcome.make"), 1);
    ASSERT_TRUE(welcomeWindow);
    welcomeWindow->onOpenSettings();
    // The first plain show came from onOpenSettings above and the second from the welcome window's
    // link.
    EXPECT_EQ(count("· settings.show(-)"), 2);
    // Following the link leaves the first-run wait in place; it takes onClose to end it.
    EXPECT_TRUE(d.status().welcomePending);
    welcomeWindow->onClose();
    EXPECT_FALSE(d.status().welcomePending);
}

// Every open request must be harmless when its factory is empty, and a reopen still answers true
// although no window appears.
TEST_F(CallbacksTest, MissingWindowsOpenNothing) {
    auto& d = launched();
    // The launch installs the settings window; without any factory nothing opens.
    UiServices::shared().makeSettingsWindow = nullptr;
    UiServices::shared().makeHistoryWindow = nullptr;
    UiServices::shared().makeWelcomeWindow = nullptr;
    d.openSettings(std::nullopt);
    d.openVoiceHistory();
    d.showWelcome();
    EXPECT_TRUE(d.applicationShouldHandleReopen(false));
    EXPECT_FALSE(d.status().settingsWindow || d.status().historyWindow || d.status().welcomeWindow);
}

// The last two reopens both pass true, so the different outcome comes from historyFrontmost alone:
// a history window in front is shown again, while one that was merely made gives way to the
// settings.
TEST_F(CallbacksTest, ReopenBringsBackAShownHistoryWindowElseTheSettings) {
    auto& d = launched();
    EXPECT_TRUE(d.applicationShouldHandleReopen(false));
    EXPECT_TRUE(has("· settings.show(-)"));

    d.openVoiceHistory();
    historyFrontmost = true;
    auto settingsShown = count("· settings.show(-)");
    EXPECT_TRUE(d.applicationShouldHandleReopen(true));
    // One show from openVoiceHistory and one from the reopen.
    EXPECT_EQ(count("· history.show"), 2);
    EXPECT_EQ(count("· settings.show(-)"), settingsShown);

    historyFrontmost = false; // made but not shown
    EXPECT_TRUE(d.applicationShouldHandleReopen(true));
    EXPECT_EQ(count("· history.show"), 2);
    EXPECT_EQ(count("· settings.show(-)"), settingsShown + 1);
}

TEST_F(CallbacksTest, RecheckPermissionsNeedsARunningEngineAndInputMonitoring) {
    using AS = platform::sim::AccessState;
    auto& d = launched();
    struct Case {
        bool running, inputMonitoring, needs;
    };
    // The order of the rows matters: the loop starts the engine but has no way to stop it, so rows
    // with running false must come first.
    for (auto c : std::vector<Case>{
             {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}}) {
        // The engine runs once it starts with Accessibility; the cases that need it come last.
        if (c.running && !d.engineRunning()) {
            platform::sim::Desktop::current().setAccessibilityTrusted(true);
            d.tryStart();
        }
        ASSERT_EQ(d.engineRunning(), c.running);
        auto& bar = *MenuBarController::shared();
        platform::sim::Desktop::current().setInputMonitoring(c.inputMonitoring ? AS::granted : AS::denied);
        // Starts from the opposite of the expected value, so the check passes only if
        // recheckPermissions really writes the flag.
        bar.needsPermission = !c.needs;
        bar.recheckPermissions();
        EXPECT_EQ(bar.needsPermission, c.needs) << c.running << c.inputMonitoring;
    }
}

TEST_F(CallbacksTest, DictationStateReachesTheMenuBarOnTheMainQueue) {
    auto& d = launched();
    DictationServices::shared().onStateChange(VoiceState::recording);
    // Still idle, because the closure has only queued the change; the advance below delivers it.
    EXPECT_EQ(d.menuBar()->voiceState(), VoiceState::idle);
    Scheduler::advance(0);
    EXPECT_EQ(d.menuBar()->voiceState(), VoiceState::recording);
}

TEST_F(CallbacksTest, TheLearntWordToast) {
    auto& d = launched();
    UndoLearner::shared().onLearned("слово");
    // The toast is shown within the call itself, without an advance; only the settings reload
    // waits for the queue.
    ASSERT_EQ(banners.shown.size(), 1u);
    auto& b = banners.shown[0];
    EXPECT_EQ(shape(b), "Quorvel | Got it — leaving «слово» alone from now on | | 5 s |");
    // No settings window: nothing to reload; with one, it is reloaded on the main queue.
    Scheduler::advance(0);
    EXPECT_FALSE(has("· settings.reload"));
    d.openSettings(std::nullopt);
    UndoLearner::shared().onLearned("слово");
    Scheduler::advance(0);
    EXPECT_EQ(count("· settings.reload"), 1);
}

// Runs the suggestion once per answer from the same stored state. Add learns the word, no records
// it as declined, and abandon stores neither; all three set its strikes back to zero.
TEST_F(CallbacksTest, TheLearnSuggestionAndItsThreeOutcomes) {
    enum class Outcome { add, no, abandon };
    for (auto outcome : {Outcome::add, Outcome::no, Outcome::abandon}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        delegate.reset();
        banners.shown.clear();
        double now = platform::dispatch::Clock::secondsSince1970();
        // Removes what the previous outcome stored, since a word left as learned or declined would
        // spoil the checks of the next one.
        defaults().removeObject(UndoLearner::declinedKey);
        defaults().removeObject(ExceptionStore::learnedKey);
        defaults().set(UndoLearner::strikeCountKey, Value{{"ghbdtn", 2}});
        defaults().set(UndoLearner::strikeTimeKey, Value{{"ghbdtn", now - 60}});
        // A new learner over the store, which then reads the stored state again.
        platform::ProcessContext::current().drop<UndoLearner>();
        UndoLearner::shared();
        // The exception store may still hold the word learnt in the add round, so it has to read
        // the cleared defaults again.
        ExceptionStore::shared().reload();
        auto& d = launched();
        // Reloads are logged only while a settings window exists, and the last check counts them.
        d.openSettings(std::nullopt);
        ASSERT_EQ(UndoLearner::shared()._strikeCount("ghbdtn"), 2);

        UndoLearner::shared().onSuggestLearn("ghbdtn");
        EXPECT_TRUE(banners.shown.empty()); // queued
        Scheduler::advance(0);
        ASSERT_EQ(banners.shown.size(), 1u);
        auto& b = banners.shown[0];
        ASSERT_EQ(shape(b), "Keep “ghbdtn” as is? | Add it to exceptions so Quorvel stops switching it? |"
                            " [Add*] [No thanks] | 20 s | onAbandon");

        auto reloads = count("· settings.reload");
        switch (outcome) {
        case Outcome::add: b.actions[0].handler(); break;
        case Outcome::no: b.actions[1].handler(); break;
        case Outcome::abandon: b.onAbandon(); break;
        }
        Scheduler::advance(0);
        auto declined = defaults().arrayForKey(UndoLearner::declinedKey).value_or(Value::array());
        EXPECT_EQ(ExceptionStore::shared().learned.count("ghbdtn") > 0, outcome == Outcome::add);
        // Compares the whole list, so declining must store this one word and nothing else.
        EXPECT_EQ(declined == Value{"ghbdtn"}, outcome == Outcome::no);
        EXPECT_EQ(UndoLearner::shared()._strikeCount("ghbdtn"), 0);
        // Confirming reloads the settings for the learnt word, and the learnt-word toast reloads too.
        EXPECT_EQ(count("· settings.reload") - reloads, outcome == Outcome::add ? 2 : 0);
    }
}

// Follows the real banner through its 20 s. At 19.5 s the strikes are still 2; at 21 s the banner
// has timed out and counts as abandoned: strikes at zero, word neither declined nor learned.
TEST_F(CallbacksTest, ALearnSuggestionLeftAloneFor20SecondsIsDismissed) {
    double now = platform::dispatch::Clock::secondsSince1970();
    defaults().set(UndoLearner::strikeCountKey, Value{{"ghbdtn", 2}});
    defaults().set(UndoLearner::strikeTimeKey, Value{{"ghbdtn", now - 60}});
    platform::ProcessContext::current().drop<UndoLearner>();
    UndoLearner::shared(); // read afresh now, as at a launch
    launch();              // with the real banner
    UndoLearner::shared().onSuggestLearn("ghbdtn");
    Scheduler::advance(0.5);
    ASSERT_TRUE(AppBanner::shared().panel());
    Scheduler::advance(19);
    EXPECT_EQ(UndoLearner::shared()._strikeCount("ghbdtn"), 2);
    Scheduler::advance(1.5);
    EXPECT_EQ(UndoLearner::shared()._strikeCount("ghbdtn"), 0);
    EXPECT_FALSE(defaults().arrayForKey(UndoLearner::declinedKey).has_value());
    EXPECT_EQ(ExceptionStore::shared().learned.count("ghbdtn"), 0u);
}

// Fires both buttons and the close on one recorded banner, which the recorder keeps, to check that
// each reaches its own updater call.
TEST_F(CallbacksTest, TheUpdateReadyBanner) {
    launched();
    UiServices::shared().onUpdateReady("2.5.0");
    ASSERT_EQ(banners.shown.size(), 1u);
    auto& b = banners.shown[0];
    ASSERT_EQ(shape(b), "Quorvel 2.5.0 is ready | Either button installs it now. |"
                        " [Update] [Update automatically*] | 0 s | onClose");
    b.actions[0].handler();
    b.actions[1].handler();
    b.onClose();
    EXPECT_TRUE(inOrder(recorded(), {"updater.installPendingNow", "updater.enableSilentAndInstall",
                                     "updater.declinePending"}));
}

// Clicks the close button of the real panel, so the path from the click to onClose is covered too.
// The update must be declined exactly once and not installed.
TEST_F(CallbacksTest, ClosingTheRealUpdateBannerDeclinesTheUpdate) {
    launch();
    UiServices::shared().onUpdateReady("2.5.0");
    Scheduler::advance(0.5);
    auto close = AppBanner::shared().closeButton();
    ASSERT_TRUE(close);
    close->performClick();
    Scheduler::advance(1);
    EXPECT_EQ(count("· updater.declinePending"), 1);
    EXPECT_FALSE(has("· updater.installPendingNow"));
}

// Answers are button indexes: 0 is "Open settings" and must show the voice section, 1 is "Not now"
// and must open nothing.
TEST_F(CallbacksTest, TheMissingVoiceModelAlert) {
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        delegate.reset();
        launched();
        auto opened = count("· settings.show(voice)");
        // The list of shown alerts grows over both rounds, so the new alert is the one at this
        // index.
        const auto before = ui::Alert::shown().size();
        // The answer has to be in place before the advance below, which is when the queued alert
        // appears and takes it.
        ui::Alert::scriptAnswers({answer});
        DictationServices::shared().onNeedModel();
        EXPECT_EQ(ui::Alert::shown().size(), before); // queued
        Scheduler::advance(0);
        ASSERT_EQ(ui::Alert::shown().size(), before + 1);
        const auto& alert = ui::Alert::shown()[before];
        EXPECT_EQ(alert.messageText, "A recognition model is needed");
        EXPECT_EQ(
            alert.informativeText,
            "To understand speech I need a model — once, then it’s all local, no internet. Open settings?");
        EXPECT_EQ(alert.buttons(), (std::vector<std::string>{"Open settings", "Not now"}));
        EXPECT_EQ(alert.cancelButton(), 1); // Escape
        EXPECT_EQ(count("· settings.show(voice)") - opened, answer == 0 ? 1 : 0);
    }
}

// The request is due 1.5 s after the launch, hence the looks at 1.49 and 1.51. It is made only if
// voice typing is on, the status is undecided and no first-run window is pending; each other row
// breaks one of these.
TEST_F(CallbacksTest, TheMicrophoneRequestRules) {
    using MA = MicrophoneAuthorization;
    struct Case {
        const char* name;
        bool voice;
        MA status;
        bool welcomeDue;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"undecided", true, MA::notDetermined, false, true},
        {"granted", true, MA::authorized, false, false},
        {"denied", true, MA::denied, false, false},
        {"restricted", true, MA::restricted, false, false},
        {"voice typing off", false, MA::notDetermined, false, false},
        {"first-run window pending", true, MA::notDetermined, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        // The launch time is fixed by its first read, so it is cleared to let this row's launch
        // set a new one.
        AppHealth::flags().launchedAtValue.reset();
        // Without this the request logged by the first row would still be found in the later ones.
        clearLog();
        settings().setVoiceEnabled(c.voice);
        settings().setDidShowWelcome(!c.welcomeDue);
        microphone.state = c.status;
        launch();
        at(1.49);
        EXPECT_FALSE(has("· mic.requestAccess"));
        at(1.51);
        EXPECT_EQ(has("· mic.requestAccess"), c.asked);
    }
}

// The services can outlive the delegate, so a closure called late must notice that it is gone.
// Both direct effects and queued ones are covered, as the advance runs whatever the calls left
// behind.
TEST_F(CallbacksTest, ClosuresOfAGoneDelegateDoNothing) {
    launched();
    // Copies taken while the delegate is alive stay callable after the reset, whatever the
    // services hold by then.
    auto learned = UndoLearner::shared().onLearned;
    auto suggest = UndoLearner::shared().onSuggestLearn;
    auto updateReady = UiServices::shared().onUpdateReady;
    auto needModel = DictationServices::shared().onNeedModel;
    auto state = DictationServices::shared().onStateChange;
    delegate.reset();
    learned("a");
    suggest("b");
    updateReady("2.5.0");
    needModel();
    state(VoiceState::recording);
    // These two may be empty after the reset, and calling an empty std::function would throw.
    if (Pause::onChange()) Pause::onChange()();
    if (AppHealth::flags().onTapSuspended) AppHealth::flags().onTapSuspended();
    Scheduler::advance(1);
    EXPECT_TRUE(banners.shown.empty());
    EXPECT_TRUE(ui::Alert::shown().empty());
}

} // namespace
} // namespace quorvel::test
