/*
 * Launches the application delegate on the simulated desktop and reads the result from the log
 * trace, the settings and the delegate's own state. The launch handler runs to its end inside the
 * call, and delayed steps run only when at() moves virtual time, so their moments are bracketed by
 * a check just before and one just after. The table tests reuse one fixture for all their rows:
 * they drop the delegate before the next launch, while settings, defaults and the log carry over
 * unless a row resets them. Recorded calls appear in the trace with a leading "· ", and the
 * delegate's own log lines without it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppBanner.hpp"
#include "app/MenuBarController.hpp"
#include "app/StartupFixture.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/LayoutData.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Menu.hpp"
#include "settings/Permissions.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using platform::foundation::Value;

class StartupSequenceTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        // The test bodies launch after this, so the delegate finds the layout data already taken;
        // CoreWiringMenuAndFuzzyGuard reads its word lists from it.
        adoptLayoutData();
    }
};

// Works with make() and a direct call of the handler, because launch() builds a new set of
// collaborators and would discard hooks put in beforehand. The hooks check state in the middle of
// the start-up, which the trace alone cannot show.
TEST_F(StartupSequenceTest, AFirstLaunchRunsItsStepsInOrder) {
    // With the development identifier the version would carry "-dev" in the launch line and
    // "updater.start" would be absent from the trace below.
    releaseBuild();
    auto& d = make();
    // What must already hold, or not yet, when the start-up reaches the other parts.
    steps->lock = [&] {
        mark("seam.lock");
        // The lock comes before anything else is built, so a process that is refused it has no
        // launch time and no menu to undo. This hook returns a bool, so it can use only EXPECT
        // checks: a failed ASSERT returns without a value.
        EXPECT_FALSE(AppHealth::flags().launchedAtValue.has_value());
        EXPECT_FALSE(ui::Application::shared().mainMenu());
        return true;
    };
    steps->secondCopies = [&] {
        mark("seam.observeSecondCopies");
        EXPECT_TRUE(
            AppHealth::flags().launchedAtValue.has_value()); // fixed before the observer measures from it
        // A failed ASSERT leaves only this lambda, not the test; it keeps the lines below from
        // following a null engine or menu bar while the launch itself goes on.
        ASSERT_TRUE(d.engine() && d.menuBar());
        EXPECT_TRUE(d.menuBar()->onOpenSettings && d.menuBar()->onToggleAuto &&
                    d.engine()->hasLayoutObserver());
        EXPECT_EQ(EngineServices::shared().banner, &AppBanner::shared());
        EXPECT_TRUE(EngineServices::shared().pauseActive);
        // Still empty at this point: the learner is connected later than the engine, the menu bar
        // and the banner. By the engine's first start its suggestion callback is in place.
        EXPECT_FALSE(UndoLearner::shared().onLearned);
    };
    steps->start = [&] {
        mark("seam.tryStart");
        EXPECT_TRUE(UndoLearner::shared().onSuggestLearn && DictationServices::shared().onStateChange &&
                    DictationServices::shared().onNeedModel);
        // The first-run window is already known to be due here, although it is made only 0.8 s
        // after the launch. Later steps such as the microphone request depend on this flag.
        EXPECT_TRUE(d.status().welcomePending);
        // False here and true in the retry timer's hook below: together the two checks place the
        // start of the accessibility observation between the engine's first start and the timer.
        EXPECT_FALSE(d.status().observingAccessibility);
        // The callback is connected only after the engine's first start; the check after the
        // handler finds it set.
        EXPECT_FALSE(AppHealth::flags().onTapSuspended);
    };
    steps->retryTimer = [&] {
        mark("seam.retryTimer");
        EXPECT_TRUE(d.status().observingAccessibility);
    };
    // launch() would set this; here it is done by hand, since at() counts its seconds from it.
    launchedAt = platform::dispatch::Clock::uptime();
    d.applicationDidFinishLaunching();

    // inOrder() searches forward from the last match, so other entries may lie between these, but
    // swapping two of them fails. The dash after "prev" stands for an empty previous version, and
    // the Russian defaults line says that launch at login was switched on once because it had been
    // off.
    EXPECT_TRUE(inOrder(trace(), {
                                     "· seam.lock",
                                     "· guard.prepareLegacyGlobe(false)",
                                     "· guard.start",
                                     "· keys.capsRemap",
                                     "· keys.globe",
                                     "· keys.capsLED",
                                     "· seam.signalHandlers",
                                     "· seam.observeSecondCopies",
                                     "· voice.preload",
                                     "· history.migrateKey",
                                     "· history.clipboard",
                                     "· calls.recover",
                                     "launched; v2.4.0 [build abc123] (prev —); AX=false InputMon=false",
                                     "· crash.scan",
                                     "умолчания: автозапуск при входе включён разово (он был выключен)",
                                     "first run: launchAtLogin=true, voice=toggle, simpleMode=on",
                                     "· seam.tryStart",
                                     "· seam.retryTimer",
                                     "· seam.watchdog",
                                     "· updater.start",
                                     "хук пробы: QUORVEL_SECUREPROBE=«нет» HOLDER=«нет»",
                                 }));
    EXPECT_TRUE(AppHealth::flags().onTapSuspended && UiServices::shared().onUpdateReady);
    EXPECT_FALSE(has("· welcome.make"));

    // Then what was scheduled, at its time.
    at(0.79);
    // The window is due at 0.8 s: absent at 0.79, made and shown by 0.81. at() takes a time since
    // the launch, not a step, so the second call moves the clock by only 0.02 s.
    EXPECT_FALSE(has("· welcome.show"));
    at(0.81);
    EXPECT_TRUE(inOrder(trace(), {"· welcome.make", "· welcome.show"}));
    at(1.99);
    EXPECT_FALSE(has("· seam.hotkeyClash"));
    at(2.01);
    EXPECT_TRUE(has("· seam.hotkeyClash"));
    // The two late checks are separate timers: the hotkey clash runs at about 2 s, and the other
    // one between 2.01 and 2.51 s.
    EXPECT_FALSE(has("· seam.punto"));
    at(2.51);
    EXPECT_EQ(count("· seam.punto"), 1);
    // No microphone request while the first-run window is pending, even with voice typing on.
    EXPECT_FALSE(has("· mic.requestAccess"));

    auto& s = settings();
    EXPECT_TRUE(s.didLoginSeed() && s.didInitialSetup() && s.didShowWelcome() && s.simpleMode());
    EXPECT_EQ(s.voiceHoldMode(), "toggle");
    // The launch line above still reported no previous version, so the old value is read before
    // the current one is stored. With nothing stored before, the launch does not count as an
    // update.
    EXPECT_EQ(s.lastRunVersion(), "2.4.0");
    EXPECT_EQ(d.currentVersion(), "2.4.0");
    EXPECT_FALSE(d.updatedFrom().has_value());
}

// Checks what a plain launch connects: the voice dictionary to the layout data, the menu bar to
// its shared instance, and the main menu to the application object.
TEST_F(StartupSequenceTest, CoreWiringMenuAndFuzzyGuard) {
    auto& d = launch();
    // The dictionary's guard asks the same layout data.
    const auto& data = LayoutData::shared();
    auto& fuzzy = VoiceDictionary::fuzzyLanguageGuard();
    EXPECT_TRUE(fuzzy.isReady);
    // Calling an empty std::function throws, and taking begin() of an empty word list is
    // undefined, so these are ASSERT checks that stop the test first.
    ASSERT_TRUE(fuzzy.isWordOfTheLanguage);
    ASSERT_FALSE(data.wordsRu().empty());
    ASSERT_FALSE(data.wordsEn().empty());
    // One function answers for both languages: a word from the Russian list and one from the
    // English list are accepted, and a letter string outside both is refused.
    EXPECT_TRUE(fuzzy.isWordOfTheLanguage(*data.wordsRu().begin()));
    EXPECT_TRUE(fuzzy.isWordOfTheLanguage(*data.wordsEn().begin()));
    EXPECT_FALSE(fuzzy.isWordOfTheLanguage("qzxqzxq"));
    // The menu bar runs over the engine's input sources.
    ASSERT_TRUE(d.engine() && d.menuBar());
    EXPECT_EQ(MenuBarController::shared(), d.menuBar());

    // The main menu: the application menu and Edit, with their key equivalents.
    auto main = ui::Application::shared().mainMenu();
    ASSERT_TRUE(main);
    // The items are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(main->items().size(), 2u);
    struct Row {
        std::string title, key;
        std::uint64_t mask;
    };
    // Flattens a menu into comparable rows. A separator becomes the fixed row "---" with no key
    // and a zero mask, so the expected table can list it like any other item.
    auto rowsOf = [](const ui::Menu& menu) {
        std::vector<Row> out;
        for (auto& i : menu.items())
            out.push_back(i->isSeparator()
                              ? Row{"---", "", 0}
                              : Row{i->title(), i->keyEquivalent(), i->keyEquivalentModifierMask()});
        return out;
    };
    constexpr auto cmd = ui::KeyModifier::command;
    auto app = rowsOf(*main->items()[0]->submenu());
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].title, "Quit");
    EXPECT_EQ(app[0].key, "q");
    EXPECT_EQ(app[1].title, "Close Window");
    EXPECT_EQ(app[1].key, "w");
    EXPECT_EQ(main->items()[1]->title(), "Edit");
    auto edit = rowsOf(*main->items()[1]->submenu());
    // Undo and Redo share the key "z" and differ only in the shift bit of the mask, so the mask
    // has to be compared as well as the title and key.
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> want = {
        {"Undo", "z", cmd},      {"Redo", "z", cmd | ui::KeyModifier::shift},
        {"---", "", 0},          {"Cut", "x", cmd},
        {"Copy", "c", cmd},      {"Paste", "v", cmd},
        {"Select All", "a", cmd}};
    ASSERT_EQ(edit.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(edit[i].title, std::get<0>(want[i]));
        EXPECT_EQ(edit[i].key, std::get<1>(want[i]));
        EXPECT_EQ(edit[i].mask, std::get<2>(want[i])) << edit[i].title;
    }
    // Command-Q quits through the application object.
    main->open();
    // The fixture's exit handler only records the code, so the test goes on after quitting. This
    // "exit(0)" comes from the application object; the delegate's own exits are recorded as
    // "exitProcess(...)".
    EXPECT_TRUE(main->pressKey("q", cmd));
    EXPECT_TRUE(has("· exit(0)"));
}

// Settings and log survive relaunch(), so the counts after it cover both launches: 1 means the
// step ran only the first time, 2 means it ran at both.
TEST_F(StartupSequenceTest, ASecondLaunchOfTheSameVersionRepeatsOnlyTheEveryLaunchSteps) {
    releaseBuild();
    // This combination is what the migration looks for: a modifier key as the instant switch, with
    // the key code that its log line names as Shift.
    settings().setInstantSwitchMode("modkey");
    settings().setInstantSwitchKeyCode(60);
    settings().setInstantSwitchEnabled(true);
    settings().setVoiceEnabled(true);
    launch();
    // Moves past the latest delayed step seen in the first-launch test, at 2.5 s, so the first-run
    // window has been shown before the second launch.
    at(3);
    const std::string shift =
        "миграция: мгновенное переключение было на Shift (keyCode 60) — выключено, оно ложно "
        "срабатывало после заглавных букв";
    EXPECT_EQ(count(shift), 1);
    EXPECT_FALSE(settings().instantSwitchEnabled());
    EXPECT_EQ(settings().instantSwitchMode(), "modkey"); // mode and key stay
    EXPECT_EQ(settings().instantSwitchKeyCode(), 60);

    // Switched on again between the launches, to show that the migration keeps no "done" mark and
    // turns it off a second time.
    settings().setInstantSwitchEnabled(true);
    auto& d = relaunch();
    EXPECT_TRUE(has("launched; v2.4.0 [build abc123] (prev 2.4.0); AX=false InputMon=false"));
    EXPECT_FALSE(d.updatedFrom().has_value());
    EXPECT_FALSE(d.status().welcomePending);
    at(1.49);
    // The log still holds the first launch, which ran for 3 s with voice on, so this also shows
    // that no request was made while the first-run window was pending. The second launch asks at
    // 1.5 s.
    EXPECT_FALSE(has("· mic.requestAccess"));
    at(1.51);
    // Voice on, nothing decided, no first-run window: the microphone is asked for now.
    EXPECT_EQ(count("· mic.requestAccess"), 1);
    at(3);
    EXPECT_EQ(count("умолчания: автозапуск при входе включён разово (он был выключен)"), 1);
    EXPECT_EQ(count("first run: launchAtLogin=true, voice=toggle, simpleMode=on"), 1);
    EXPECT_EQ(count("· welcome.make"), 1);
    EXPECT_EQ(count(shift), 2); // at every launch
    EXPECT_FALSE(settings().instantSwitchEnabled());
}

// The seed is marked as done even when there was nothing to switch on; only the log line about
// switching it on is left out. The first-run line is written either way.
TEST_F(StartupSequenceTest, ALoginItemAlreadyOnIsSeededSilently) {
    settings().setLaunchAtLogin(true);
    ASSERT_TRUE(settings().launchAtLogin());
    launch();
    EXPECT_TRUE(settings().didLoginSeed());
    EXPECT_FALSE(has("умолчания: автозапуск при входе включён разово (он был выключен)"));
    EXPECT_TRUE(has("first run: launchAtLogin=true, voice=toggle, simpleMode=on"));
}

TEST_F(StartupSequenceTest, VersionBookkeepingAndTheLaunchLine) {
    // In version and stamp an empty optional leaves the bundle without that value; in updatedFrom
    // it means that the launch is not taken for an update.
    struct Case {
        std::string previous;
        std::optional<std::string> version, stamp;
        std::string identifier;
        bool trusted, inputMonitoring;
        std::string line;
        std::optional<std::string> updatedFrom;
    };
    using AS = platform::sim::AccessState;
    // A launch counts as an update when the stored version is not empty and differs from the
    // current one, in either direction. In the last row the current version is empty, so "2.4.0"
    // differs and is reported. The development suffix belongs to the log line only: in the fourth
    // row currentVersion() is still "2.4.0" and equals the stored one.
    const std::vector<Case> cases = {
        {"", "2.4.0", "abc123", "ru.quorvel.app", false, false,
         "launched; v2.4.0 [build abc123] (prev —); AX=false InputMon=false", std::nullopt}, // fresh install
        {"2.3.9", "2.4.0", "abc123", "ru.quorvel.app", true, true,
         "launched; v2.4.0 [build abc123] (prev 2.3.9); AX=true InputMon=true", "2.3.9"},
        {"2.5.0", "2.4.0", "abc123", "ru.quorvel.app", true, false,
         "launched; v2.4.0 [build abc123] (prev 2.5.0); AX=true InputMon=false",
         "2.5.0"}, // a downgrade counts
        {"2.4.0", "2.4.0", std::nullopt, "ru.quorvel.app.dev", false, true,
         "launched; v2.4.0-dev [build ?] (prev 2.4.0); AX=false InputMon=true", std::nullopt},
        {"2.4.0", std::nullopt, "s", "ru.quorvel.app", false, false,
         "launched; v [build s] (prev 2.4.0); AX=false InputMon=false", "2.4.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        // Overwrites the version that the previous row's launch stored.
        settings().setLastRunVersion(c.previous);
        auto& bundle = platform::foundation::Bundle::main();
        bundle.setInfoString("CFBundleShortVersionString", c.version);
        bundle.setInfoString("QuorvelBuildStamp", c.stamp);
        bundle.setBundleIdentifier(c.identifier);
        auto& desktop = platform::sim::Desktop::current();
        desktop.setAccessibilityTrusted(c.trusted);
        desktop.setInputMonitoring(c.inputMonitoring ? AS::granted : AS::denied);
        auto& d = launch();
        // The log is not cleared between rows; this works because the expected lines all differ,
        // so an earlier row cannot satisfy a later one.
        EXPECT_TRUE(has(c.line));
        EXPECT_EQ(d.updatedFrom(), c.updatedFrom);
        EXPECT_EQ(d.currentVersion(), c.version.value_or(""));
        EXPECT_EQ(settings().lastRunVersion(), c.version.value_or(""));
    }
}

// Reads the defaults directly, so it keeps the build's own bundle identifier: under the release
// one, defaults() and the settings object would use different domains.
TEST_F(StartupSequenceTest, TheInterfaceLanguageReachesAppleLanguages) {
    struct Case {
        const char* name;
        std::string language;
        std::optional<Value> own;
        std::vector<std::string> system;
        std::optional<Value> after;
    };
    // The first entry of the application's own list, or of the system list when it has none, is
    // compared with the chosen language exactly. A match leaves everything alone; otherwise a list
    // of just that language is stored, so {"en", "ru"} becomes {"ru"} and a system "en-US" does
    // not count as "en". Choices other than "ru" and "en" remove the key.
    const std::vector<Case> cases = {
        {"own list already first", "ru", Value{"ru", "en"}, {"en-US"}, Value{"ru", "en"}},
        {"own list with another first", "ru", Value{"en", "ru"}, {"ru"}, Value{"ru"}},
        {"system list already first", "en", std::nullopt, {"en", "ru"}, std::nullopt},
        {"system list with a region", "en", std::nullopt, {"en-US"}, Value{"en"}},
        {"no list at all", "ru", std::nullopt, {}, Value{"ru"}},
        {"auto removes it", "auto", Value{"ru"}, {"en"}, std::nullopt},
        {"anything else too", "de", Value{"ru"}, {"en"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        settings().setLanguage(c.language);
        // Without the removal, the list left by the previous row would hide the system list that
        // this row is about.
        if (c.own)
            defaults().set("AppleLanguages", *c.own);
        else
            defaults().removeObject("AppleLanguages");
        platform::foundation::ProcessInfo::setPreferredLanguages(c.system);
        launch();
        EXPECT_EQ(defaults().persistentObject("AppleLanguages"), c.after);
    }
}

TEST_F(StartupSequenceTest, TheRepairRunAndTheLockDecideAlone) {
    // settled is the recording guard's verdict on the legacy Globe state. fault separates a lock
    // file that cannot be used from a lock that is simply held; the last two members have
    // defaults, so most rows omit them.
    struct Case {
        const char* name;
        bool globeFix, lock, settled;
        std::vector<std::string> calls;
        std::optional<std::string> line;
        bool withGuard = true;
        std::optional<std::string> fault = std::nullopt;
    };
    // Exit code 0 means a confirmed repair and 2 a repair run that did not achieve it; an ordinary
    // start with an unusable lock file ends with 1. A refused lock without a fault leads to the
    // second-instance path even in a repair run, with no exit code from here. The guard is
    // finished only after a confirmed repair.
    const std::vector<Case> cases = {
        {"repair confirmed",
         true,
         true,
         true,
         {"seam.lock", "guard.prepareLegacyGlobe(true)", "guard.finishNormally", "sleep(250ms)",
          "exitProcess(0)"},
         "GLOBEFIX: системное действие 🌐 восстановлено и legacy receipt retired"},
        {"repair not confirmed",
         true,
         true,
         false,
         {"seam.lock", "guard.prepareLegacyGlobe(true)", "sleep(250ms)", "exitProcess(2)"},
         "GLOBEFIX: restore+retire не подтверждён; выхожу с receipt/system без изменений"},
        // Nothing could have restored the key: the run says so and changes nothing.
        {"repair without a guard",
         true,
         true,
         true,
         {"seam.lock", "sleep(250ms)", "exitProcess(2)"},
         "GLOBEFIX: restore+retire не подтверждён; выхожу с receipt/system без изменений",
         false},
        {"no lock", false, false, true, {"seam.lock", "seam.secondInstance"}, std::nullopt},
        {"no lock in a repair run", true, false, true, {"seam.lock", "seam.secondInstance"}, std::nullopt},
        {"a lock file that cannot be used",
         false,
         false,
         true,
         {"seam.lock", "exitProcess(1)"},
         std::nullopt,
         true,
         "the lock file cannot be used"},
        {"a lock file that cannot be used in a repair run",
         true,
         false,
         true,
         {"seam.lock", "exitProcess(2)"},
         "GLOBEFIX: singleton lock не получен; repair не запускался, exit 2",
         true,
         "the lock file cannot be used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        // The recorded calls are compared as a whole below, so nothing from the previous row may
        // remain.
        clearLog();
        lockGranted = c.lock;
        lockFault = c.fault;
        guard.settled = c.settled;
        HardwareServices::shared().guard = c.withGuard ? &guard : nullptr;
        AppDelegate::LaunchFacts facts;
        facts.globeFixRequested = c.globeFix;
        auto& d = launch(facts);
        // Lets scheduled work run first, so that the comparison would also catch a call made after
        // the handler returned.
        platform::dispatch::Scheduler::runUntilIdle(5);
        // An exact match, unlike inOrder(). The exit seam only records and returns, so this also
        // shows that the delegate does nothing more after asking to exit.
        EXPECT_EQ(recorded(), c.calls);
        EXPECT_FALSE(d.engine());
        EXPECT_FALSE(ui::Application::shared().mainMenu());
        if (c.line) {
            EXPECT_EQ(count(*c.line), 1);
        }
        // A run that ends with 2 must not also report success in the log.
        if (c.line && c.calls.back() == "exitProcess(2)") {
            EXPECT_EQ(count("GLOBEFIX: системное действие 🌐 восстановлено и legacy receipt retired"), 0);
        }
    }
    HardwareServices::shared().guard = &guard;
}

// The same unsettled state that ends a repair run with exit code 2 only adds a log line here: the
// guard and the engine still start.
TEST_F(StartupSequenceTest, AnUnsettledGlobeStateDoesNotStopAnOrdinaryStart) {
    guard.settled = false;
    auto& d = launch();
    EXPECT_TRUE(
        inOrder(trace(), {"· guard.prepareLegacyGlobe(false)",
                          "globe migration: ordinary startup продолжает без глобальных мутаций до recovery",
                          "· guard.start", "· seam.tryStart"}));
    EXPECT_TRUE(d.engine());
}

TEST_F(StartupSequenceTest, TheSettingsArgumentPicksItsSectionBySubstring) {
    settings().setDidShowWelcome(true);
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> shown;
    };
    // An argument counts only if it begins with "--settings"; the section is then searched for
    // anywhere in it, with "snippets" and "ambiguous" tried before "voice". So
    // "--settingsvoiceambiguous" opens ambiguous, an unknown ending opens the window without a
    // section, shown as "-", and "x--settings-voice" opens nothing.
    const std::vector<Case> cases = {
        {{"--settings"}, "settings.show(-)"},
        {{"--settings-voice"}, "settings.show(voice)"},
        {{"--settings=ambiguous"}, "settings.show(ambiguous)"},
        {{"--settings=voice-snippets"}, "settings.show(snippets)"}, // snippets is tested first
        {{"--settingsvoiceambiguous"}, "settings.show(ambiguous)"},
        {{"--settings:other"}, "settings.show(-)"},
        {{"-x", "--settings-voice", "--settings-snippets"}, "settings.show(voice)"}, // the first one counts
        {{"x--settings-voice", "-settings"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // back() on an empty list is undefined, hence the separate name for the row without
        // arguments.
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.back());
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        clearLog();
        AppDelegate::LaunchFacts facts;
        facts.arguments = c.arguments;
        launch(facts);
        // The window is due 0.3 s after the launch, so it is absent just before that and present
        // just after.
        at(0.29);
        EXPECT_FALSE(has("· settings.make"));
        at(0.31);
        if (c.shown) {
            EXPECT_TRUE(inOrder(trace(), {"· settings.make", "· " + *c.shown}));
            EXPECT_EQ(count("· settings.make"), 1);
        } else {
            EXPECT_FALSE(has("· settings.make"));
        }
    }
}

// Two things hold the update checker back: a development identifier without the switch, which is
// logged, and certain dump switches, which are silent.
TEST_F(StartupSequenceTest, TheUpdateCheckerRule) {
    const std::string devLine = "updater: dev-сборка — автопроверка обновлений выключена";
    struct Case {
        const char* name;
        std::string identifier;
        std::vector<std::pair<const char*, const char*>> env;
        bool started, line;
    };
    // Only an identifier that ends in ".dev" is a development build, and only the value "1" turns
    // its checker on. A dump, window shot, live diagnostic or history dump stops the checker even
    // where it would otherwise start, while a welcome shot does not.
    const std::vector<Case> cases = {
        {"release", "ru.quorvel.app", {}, true, false},
        {"development", "ru.quorvel.app.dev", {}, false, true},
        {"development, switch not exactly 1",
         "ru.quorvel.app.dev",
         {{"QUORVEL_UPDATER", "yes"}},
         false,
         true},
        {"development with the switch", "ru.quorvel.app.dev", {{"QUORVEL_UPDATER", "1"}}, true, false},
        {"development with the switch and a dump",
         "ru.quorvel.app.dev",
         {{"QUORVEL_UPDATER", "1"}, {"QUORVEL_DUMP", "1"}},
         false,
         false},
        {"release with a window shot", "ru.quorvel.app", {{"QUORVEL_WINSHOT", "1"}}, false, false},
        {"release with the live diagnostic", "ru.quorvel.app", {{"QUORVEL_LIVEDIAG", "1"}}, false, false},
        {"release with a history dump", "ru.quorvel.app", {{"QUORVEL_HISTDUMP", "1"}}, false, false},
        {"release with a welcome shot", "ru.quorvel.app", {{"QUORVEL_WELCOMESHOT", "1"}}, true, false},
        {"an identifier that only contains .dev", "ru.quorvel.dev.app", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        // Both the environment and the log are emptied for each row: a leftover switch would
        // change the rule's outcome, and a leftover entry would satisfy has().
        clearSwitches();
        clearLog();
        for (auto& [k, v] : c.env) setenv(k, v, 1);
        platform::foundation::Bundle::main().setBundleIdentifier(c.identifier);
        launch();
        EXPECT_EQ(has("· updater.start"), c.started);
        EXPECT_EQ(has(devLine), c.line);
    }
}

// The log is not cleared between rows, which is harmless because the entry is expected in none of
// them.
TEST_F(StartupSequenceTest, DumpSwitchesKeepTheFirstRunWindowAway) {
    for (const char* name : {"QUORVEL_DUMP", "QUORVEL_WINSHOT", "QUORVEL_WELCOMESHOT"}) {
        SCOPED_TRACE(name);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        UiServices::shared().developerViews = nullptr;
        clearSwitches();
        setenv(name, "1", 1);
        auto& d = launch();
        // Past the 0.8 s at which the first-run window would have been made.
        at(1);
        EXPECT_FALSE(d.status().welcomePending);
        // The window stays unshown in the settings too, so the next row starts with it still due
        // and cannot pass merely because an earlier launch had shown it.
        EXPECT_FALSE(settings().didShowWelcome());
        EXPECT_FALSE(has("· welcome.make"));
    }
}

} // namespace
} // namespace quorvel::test
