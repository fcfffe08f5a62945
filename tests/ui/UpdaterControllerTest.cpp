/*
 * Plays the update framework, the user and the clock around UpdaterController and checks how it
 * responds. The fixture's factory hands the controller a fake updater at start(), so a test that
 * expects anything of the fake has to start the controller first; the tests then call the delegate
 * methods themselves, as the framework would. Results are read from the fakes' counters, the
 * banners asked for and the log lines beginning with "updater: ". Scheduler::advance moves time
 * and runs the timers that fall due, and the second half follows a downloaded update from delivery
 * to its install, refusal or release.
 */
#include <set>

#include "layout/EngineServices.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/updater/UpdraftTexts.hpp"
#include "settings/IdleMonitor.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/UpdaterController.hpp"

namespace {

using namespace quorvel;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
namespace updater = platform::updater;
using platform::sim::Desktop;

// Holds the framework's settings in plain fields and counts the requests instead of carrying them
// out. It does not call the delegate and does not touch lastCheck, so a test has to supply both
// the events and the date of the last check.
class FakeUpdater final : public updater::Updater {
  public:
    bool checks = true;
    bool downloads = true;
    std::optional<double> lastCheck;
    // Counted apart from userChecks, so a test can tell whether the controller asked for a quiet
    // check or for one with the framework's window.
    int backgroundChecks = 0;
    int userChecks = 0;
    int resets = 0;

    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool on) override { checks = on; }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { downloads = on; }
    std::optional<double> lastUpdateCheckDate() const override { return lastCheck; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    void checkForUpdates() override { ++userChecks; }
    void resetUpdateCycle() override { ++resets; }
};

// Keeps what each banner was given instead of drawing it. The actions are kept with their
// handlers, so a test presses a button by calling its handler.
class FakeBanner final : public BannerPresenter {
  public:
    struct Shown {
        std::string title, body;
        std::vector<Action> actions;
        double autoDismiss;
        // Whether the caller passed these callbacks at all; the callbacks themselves are dropped.
        bool hasClose, hasAbandon;
    };
    std::vector<Shown> shown;
    void show(const std::string& title, const std::string& body, std::vector<Action> actions,
              double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) override {
        shown.push_back({title, body, std::move(actions), autoDismiss, bool(onClose), bool(onAbandon)});
    }
};

// What holds a silent install back, in the controller's order.
struct Busy {
    // The order of the fields matters: a test fills them by position and clears them in this same
    // order to match the reasons in the log. The collaborators read them at each question, so a
    // change counts from the next poll.
    bool dictation = false, model = false, call = false, import = false, hotkey = false, window = false;
};

class UpdaterControllerTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A table case starts over with TearDown() and SetUp(): nothing of the case before stays.
        fake = std::make_shared<FakeUpdater>();
        made = 0;
        delegateSeen = nullptr;
        banner.shown.clear();
        readyBanners.clear();
        busy = {};
        installs = 0;
        observing = false;
        notified = 0;
        platform::foundation::Bundle::main().setBundleIdentifier("ru.quorvel.app");
        platform::foundation::Bundle::main().setInfoString("CFBundleShortVersionString", "1.9");
        // Called from within start(), so made stays 0 until then. It returns the fixture's own
        // fake, and what a test sets or counts there is what the controller sees.
        updater::StandardUpdaterController::setFactory([this](updater::UpdaterDelegate* delegate) {
            ++made;
            delegateSeen = delegate;
            return fake;
        });
        // A plain pointer into the fixture, which therefore has to outlive the controller's use of
        // it.
        EngineServices::shared().banner = &banner;
        // The offer of a downloaded update arrives here with its version, while the offer to turn
        // on betas goes to the banner above.
        UiServices::shared().onUpdateReady = [this](const std::string& version) {
            readyBanners.push_back(version);
        };
        // The controller asks these six questions when an idle moment comes; the lambdas answer
        // from busy as it is at that moment.
        UpdaterController::Collaborators c;
        c.dictationRecording = [this] { return busy.dictation; };
        c.modelDownloading = [this] { return busy.model; };
        c.callRecording = [this] { return busy.call; };
        c.audioImporting = [this] { return busy.import; };
        c.hotkeyRecording = [this] { return busy.hotkey; };
        c.windowOpen = [this] { return busy.window; };
        controller = UpdaterController::make(std::move(c));
        // A fixed starting time, so that dates computed from the clock can be compared exactly.
        Clock::setWallClock(1'800'000'000);
    }
    // The controller goes first, while the settings it works with are still in place. Table cases
    // call this by hand between rows, and the test framework calls it once more after the last
    // one.
    void TearDown() override {
        controller.reset();
        SettingsTest::TearDown();
    }

    // The controller's lines, without the ones of the other components.
    static std::vector<std::string> updaterLines() {
        std::vector<std::string> out;
        for (auto& line : logged())
            if (line.starts_with("updater: ")) out.push_back(line);
        return out;
    }
    // For tests about one kind of line, which must not depend on what else the controller logs
    // along the way.
    static std::vector<std::string> linesWith(const std::string& needle) {
        std::vector<std::string> out;
        for (auto& line : updaterLines())
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }
    // Both version fields get the same text, so the tests do not depend on which of them the
    // controller reads.
    static updater::AppcastItem item(const std::string& version) {
        updater::AppcastItem i;
        i.displayVersionString = version;
        i.versionString = version;
        return i;
    }
    // The framework hands over a downloaded update.
    void deliver(const std::string& version = "9.0") {
        // The action only counts, so installs tells how often the controller really installed.
        // Returning true means that the controller has taken the action over and will run it when
        // it sees fit.
        EXPECT_TRUE(controller->willInstallUpdateOnQuit(*fake, item(version), [this] { ++installs; }));
    }
    // The user touches the keyboard every `every` seconds for `seconds`.
    static void stayBusyFor(double seconds, double every = 100) {
        // Input comes at the start of each step: for 3500 s that is 35 times, at 0, 100 and so on
        // to 3400. Idle time thus reaches 100 s at most, well short of the 300 s that a silent
        // install needs.
        for (double t = 0; t < seconds; t += every) {
            Desktop::current().noteUserInput();
            Scheduler::advance(every);
        }
    }
    // Starts observing at the first call, so a test calls it once beforehand to count what
    // follows. The result is the running total, not the number since the last call.
    int statusNotifications() {
        if (!observing) {
            observing = true;
            platform::foundation::NotificationCenter::defaultCenter().addObserver(
                updaterStatusChanged, nullptr, nullptr, [this](const auto&) { ++notified; });
        }
        // Lets the work queued for this moment run, so that a notification posted through the main
        // queue is counted.
        Scheduler::advance(0);
        return notified;
    }

    std::shared_ptr<FakeUpdater> fake = std::make_shared<FakeUpdater>();
    int made = 0;
    updater::UpdaterDelegate* delegateSeen = nullptr;
    FakeBanner banner;
    std::vector<std::string> readyBanners;
    Busy busy;
    int installs = 0;
    bool observing = false;
    int notified = 0;
    // Declared last and so destroyed first, before the fake and the banner that it was given.
    std::shared_ptr<UpdaterController> controller;
};

// Start and checks

TEST_F(UpdaterControllerTest, SecondStartDoesNothing) {
    controller->start();
    controller->start();
    EXPECT_EQ(made, 1);
    // The framework's events go straight to the controller, which is the delegate itself.
    EXPECT_EQ(delegateSeen, controller.get());
    EXPECT_EQ(linesWith("started").size(), 1u);
    // Well past the 25 s of the launch check, so a second timer from the second start would show
    // up as a count of 2.
    Scheduler::advance(60);
    EXPECT_EQ(fake->backgroundChecks, 1); // one launch check
}

// Automatic downloads follow automatic checks, not silent mode: the last row has silent off and
// downloads on. The development identifier is the exception, where start() turns downloads off
// although checks are on.
TEST_F(UpdaterControllerTest, StartLineAndAutomaticDownloads) {
    struct Case {
        std::optional<std::string> identifier;
        bool checks, silent;
        bool downloads;
        std::string line;
    };
    const Case cases[] = {
        {"ru.quorvel.app.dev", true, false, false,
         "updater: started (check=true silent=false, DEV: скачивание запрещено)"},
        {"ru.quorvel.app", true, true, true, "updater: started (check=true silent=true)"},
        {"ru.quorvel.app", false, false, false, "updater: started (check=false silent=false)"},
        {std::nullopt, true, false, true, "updater: started (check=true silent=false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        // After SetUp, which puts the release identifier back for every row.
        platform::foundation::Bundle::main().setBundleIdentifier(c.identifier);
        fake->checks = c.checks;
        // Begins with the opposite of the expected value, so the row passes only if start() really
        // sets it.
        fake->downloads = !c.downloads;
        settings().setSilentAutoUpdate(c.silent);
        controller->start();
        EXPECT_EQ(fake->downloads, c.downloads);
        EXPECT_EQ(updaterLines(), std::vector<std::string>{c.line});
    }
}

TEST_F(UpdaterControllerTest, LaunchCheckAfterTwentyFiveSecondsUnlessTheFrameworkJustChecked) {
    struct Case {
        bool checks;
        std::optional<double> checkedAgo;
        int backgroundChecks;
        std::string line; // empty: none
    };
    const Case cases[] = {
        {true, std::nullopt, 1, "updater: проверка при запуске"},
        {true, 299, 0, "updater: проверку при запуске пропускаю — Updraft только что проверял сам"},
        {true, 300, 1, "updater: проверка при запуске"},
        {false, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        fake->checks = c.checks;
        controller->start();
        // The framework's own check happened just before the launch check runs.
        if (c.checkedAgo) fake->lastCheck = Clock::secondsSince1970() + 25 - *c.checkedAgo;
        // The check is due at 25 s, so nothing may happen at 24.9. When it comes due, a framework
        // check 299 s old is recent enough to skip it, and one 300 s old is not.
        Scheduler::advance(24.9);
        EXPECT_EQ(fake->backgroundChecks, 0);
        Scheduler::advance(0.1);
        EXPECT_EQ(fake->backgroundChecks, c.backgroundChecks);
        EXPECT_EQ(linesWith("при запуске"),
                  c.line.empty() ? std::vector<std::string>{} : std::vector{c.line});
    }
}

// The setting is looked at when the timer fires, not when start() sets it; otherwise the check
// would still run here.
TEST_F(UpdaterControllerTest, LaunchCheckSkippedWhenChecksWereSwitchedOffMeanwhile) {
    controller->start();
    controller->setAutomaticChecks(false);
    Scheduler::advance(30);
    EXPECT_EQ(fake->backgroundChecks, 0);
    EXPECT_TRUE(linesWith("при запуске").empty());
}

TEST_F(UpdaterControllerTest, AutomaticChecksBeforeAndAfterStart) {
    // The development identifier makes start() forbid downloads, which lets the test show that the
    // switch turns them on again along with the checks.
    platform::foundation::Bundle::main().setBundleIdentifier("ru.quorvel.app.dev");
    fake->checks = false;
    EXPECT_TRUE(controller->automaticChecks()); // no framework yet
    controller->setAutomaticChecks(true);       // ignored
    controller->start();
    // The fake still has checks off, so the call made before start() was neither passed on nor
    // remembered.
    EXPECT_FALSE(controller->automaticChecks());
    EXPECT_FALSE(fake->downloads);
    controller->setAutomaticChecks(true); // a development build too
    EXPECT_TRUE(fake->checks);
    EXPECT_TRUE(fake->downloads);
    controller->setAutomaticChecks(false);
    EXPECT_FALSE(fake->checks);
    EXPECT_FALSE(fake->downloads);
}

// The set is built from the setting at each question; an empty set stands for the stable channel.
// Changing the setting is not enough for the framework to act on it: noteChannelChanged resets its
// cycle, once for each change here.
TEST_F(UpdaterControllerTest, ChannelFollowsTheBetaSetting) {
    controller->start();
    EXPECT_EQ(controller->allowedChannelsForUpdater(*fake), std::set<std::string>{});
    settings().setBetaChannel(true);
    EXPECT_EQ(controller->allowedChannelsForUpdater(*fake), std::set<std::string>{"beta"});
    controller->noteChannelChanged();
    settings().setBetaChannel(false);
    controller->noteChannelChanged();
    EXPECT_EQ(fake->resets, 2);
    EXPECT_EQ(linesWith("канал ="),
              (std::vector<std::string>{"updater: канал = beta", "updater: канал = стабильный"}));
}

TEST_F(UpdaterControllerTest, ManualCheckLogsVersionAndChannelAndOpensTheFrameworksWindow) {
    controller->start();
    settings().setBetaChannel(true);
    controller->checkNow();
    // Version and channel are read at the moment of the click, so the second line shows the new
    // state, with a question mark for a version that is missing.
    platform::foundation::Bundle::main().setInfoString("CFBundleShortVersionString", std::nullopt);
    settings().setBetaChannel(false);
    controller->checkNow();
    EXPECT_EQ(fake->userChecks, 2);
    EXPECT_EQ(linesWith("вручную"),
              (std::vector<std::string>{"updater: нажата проверка вручную (версия 1.9, канал beta)",
                                        "updater: нажата проверка вручную (версия ?, канал стабильный)"}));
}

// A development build starts without the framework unless asked to: its check says updates are off
// and how to turn them on, in the interface language; a release build never lands here.
TEST_F(UpdaterControllerTest, ManualCheckWithoutTheFrameworkInADevelopmentBuildSaysUpdatesAreOff) {
    using platform::ui::Alert;
    struct Case {
        const char* identifier;
        const char* language;
        std::vector<std::string> alert; // the message and the informative text; empty: none
    };
    const Case cases[] = {
        {"ru.quorvel.app.dev",
         "en",
         {"Updates are off in this build",
          "This is a development build, and it doesn't look for updates by itself. To turn them on, start "
          "Quorvel with the environment variable QUORVEL_UPDATER=1."}},
        {"ru.quorvel.app.dev",
         "ru",
         {"В этой сборке обновления выключены",
          "Это сборка для разработки, и сама она обновлений не ищет. Чтобы включить их, запусти Quorvel с "
          "переменной окружения QUORVEL_UPDATER=1."}},
        {"ru.quorvel.app", "en", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.language);
        TearDown();
        SetUp();
        platform::foundation::Bundle::main().setBundleIdentifier(std::string(c.identifier));
        settings().setLanguage(c.language);
        // Before start() there is no framework to pass the request to. The development build
        // answers with an alert, while the release build just logs the click.
        controller->checkNow();
        // Message and informative text in turn, so an empty row also demands that no alert was
        // shown.
        std::vector<std::string> seen;
        for (const auto& alert : Alert::shown()) {
            seen.push_back(alert.messageText);
            seen.push_back(alert.informativeText);
        }
        EXPECT_EQ(seen, c.alert);
        EXPECT_EQ(linesWith("нажата проверка вручную").size(), 1u);
        // Started, the same build's check is the framework's.
        controller->start();
        controller->checkNow();
        // The number from the first click is unchanged: the second one went to the framework and
        // added no alert.
        EXPECT_EQ(Alert::shown().size(), c.alert.empty() ? 0u : 1u);
        // One, not two: the click before start() was not kept and carried out later.
        EXPECT_EQ(fake->userChecks, 1);
    }
}

// The framework's texts are asked for again after each change of the setting, without a restart,
// so the language must be looked up at the time of the question. "auto" gives English until the
// preferred languages are set to Russian at the end.
TEST_F(UpdaterControllerTest, TheFrameworkSpeaksTheInterfaceLanguageOfTheMoment) {
    controller->start();
    const std::pair<const char*, const char*> cases[] = {
        {"en", "No updates"}, {"ru", "Обновлений нет"}, {"auto", "No updates"}};
    for (const auto& [language, text] : cases) {
        settings().setLanguage(language);
        EXPECT_EQ(updater::updraftText(updater::UpdraftText::noneTitle), text) << language;
    }
    // "auto" follows the user's first language, as every window does.
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"ru-RU"});
    EXPECT_EQ(updater::updraftText(updater::UpdraftText::noneTitle), "Обновлений нет");
}

// Reasons 1 to 5 have a wording each; a missing reason, 0 and 6 share the last one, so a code the
// controller does not know still gives a readable line.
TEST_F(UpdaterControllerTest, NoUpdateReasons) {
    struct Case {
        std::optional<int> reason;
        std::optional<std::string> newest;
        std::string line;
    };
    const Case cases[] = {
        {1, "1.9", "updater: апдейта нет — у нас уже свежая, свежайшая в фиде 1.9"},
        {2, std::nullopt, "updater: апдейта нет — у нас новее, чем в фиде"},
        {3, std::nullopt, "updater: апдейта нет — версия требует более новой macOS"},
        {4, std::nullopt, "updater: апдейта нет — версия помечена как несовместимая с этой macOS"},
        {5, std::nullopt, "updater: апдейта нет — версия только для Apple Silicon"},
        {std::nullopt, std::nullopt, "updater: апдейта нет — причина не указана"},
        {0, std::nullopt, "updater: апдейта нет — причина не указана"},
        {6, std::nullopt, "updater: апдейта нет — причина не указана"},
    };
    controller->start();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        updater::UpdateError error;
        error.code = updater::noUpdateError;
        error.noUpdateFoundReason = c.reason;
        // The newest version in the feed is optional; the first row has one, and its line names
        // it.
        if (c.newest) error.latestAppcastItem = item(*c.newest);
        controller->didNotFindUpdate(*fake, error);
        expected.push_back(c.line);
    }
    EXPECT_EQ(linesWith("апдейта нет"), expected);
}

// As text "1.10" would sort before "1.9"; as numbers 10 is above 9. Leading zeros do not count, so
// 1.01 equals 1.1, digits after letters are numbers too (b2 is below b10), and an empty version is
// below 1.0. The result is exactly -1, 0 or 1.
TEST_F(UpdaterControllerTest, VersionOrderComparesDigitRunsAsNumbers) {
    struct Case {
        const char *a, *b;
        int order;
    };
    const Case cases[] = {{"1.10", "1.9", 1},  {"1.9", "1.10", -1},    {"2.0", "2.0", 0},
                          {"2.0.1", "2.0", 1}, {"", "1.0", -1},        {"1.01", "1.1", 0},
                          {"10", "9", 1},      {"1.0b2", "1.0b10", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(UpdaterController::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The installed version is 1.9. The offer needs a feed version above it, betas switched off and an
// item to name; 1.10 passes because the comparison takes 10 as a number.
TEST_F(UpdaterControllerTest, BetaOfferOnlyWhenTheFeedHasSomethingNewerAndBetasAreOff) {
    struct Case {
        bool beta;
        std::optional<std::string> newest;
        bool offered;
    };
    const Case cases[] = {{false, "1.10", true},
                          {false, "1.9", false},
                          {false, "1.8", false},
                          {true, "1.10", false},
                          {false, std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newest.value_or("none") + (c.beta ? " beta" : ""));
        TearDown();
        SetUp();
        controller->start();
        settings().setBetaChannel(c.beta);
        updater::UpdateError error;
        error.code = updater::noUpdateError;
        error.noUpdateFoundReason = 2;
        if (c.newest) error.latestAppcastItem = item(*c.newest);
        controller->didNotFindUpdate(*fake, error);
        // The banner is asked for on the main queue, so it is there only after the queue has run.
        Scheduler::advance(0);
        // Asserted, because the checks below take the first banner and would have none to look at.
        ASSERT_EQ(banner.shown.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(linesWith("предлагаю включить").size(), c.offered ? 1u : 0u);
        if (!c.offered) continue;
        EXPECT_EQ(linesWith("предлагаю включить")[0],
                  "updater: в фиде есть 1.10, новее нашей 1.9, но бета-канал выключен — предлагаю включить");
        const auto& shown = banner.shown[0];
        EXPECT_EQ(shown.title, "You are on the latest stable");
        EXPECT_NE(shown.body.find("beta 1.10,"), std::string::npos) << shown.body;
        ASSERT_EQ(shown.actions.size(), 1u);
        EXPECT_EQ(shown.actions[0].title, "Turn on betas");
        EXPECT_TRUE(shown.actions[0].coral);
        EXPECT_EQ(shown.autoDismiss, 0);
        EXPECT_FALSE(shown.hasClose || shown.hasAbandon);

        // Registers the observer before the button is pressed, so the one notification that the
        // handler causes is counted.
        const int before = statusNotifications();
        // Pressing the button switches the setting, announces the new status and starts a check
        // with the framework's window, so the beta is looked for at once.
        shown.actions[0].handler();
        EXPECT_TRUE(settings().betaChannel());
        EXPECT_EQ(statusNotifications(), before + 1);
        EXPECT_EQ(fake->userChecks, 1);
    }
}

TEST_F(UpdaterControllerTest, AbortIsRecordedExceptTheNoUpdateCode) {
    controller->start();
    // Called for its side effect: from here on notifications are counted.
    statusNotifications();
    updater::UpdateError none;
    none.code = updater::noUpdateError;
    none.localizedDescription = "nothing newer";
    // Finding nothing newer also reaches the controller as an abort, but it is a normal outcome
    // and must leave neither a failure nor a notification.
    controller->didAbortWithError(*fake, none);
    EXPECT_FALSE(controller->lastFailure());
    EXPECT_EQ(statusNotifications(), 0);

    updater::UpdateError broken;
    broken.code = updater::appcastError;
    broken.localizedDescription = "фид не читается";
    controller->didAbortWithError(*fake, broken);
    EXPECT_EQ(controller->lastFailure(), "фид не читается");
    ASSERT_TRUE(controller->lastFailureRecord());
    // Equal to the second, since no time has been advanced since the abort.
    EXPECT_EQ(controller->lastFailureRecord()->at, Clock::secondsSince1970());
    EXPECT_EQ(statusNotifications(), 1);
    EXPECT_EQ(linesWith("сорвалась"),
              std::vector<std::string>{"updater: проверка сорвалась — фид не читается (код 1002)"});
}

// With checks off, a started controller does not complain, even after 30 days. With checks on, a
// last check 8 days old looks broken, but one 6 days old does not, even after a failure. Without a
// date the failure decides, and so it does before start(), when the framework's date cannot be
// seen.
TEST_F(UpdaterControllerTest, UpdatesLookBroken) {
    const double day = 86400;
    struct Case {
        const char* name;
        bool start, checks;
        std::optional<double> checkedAgo;
        bool failure;
        bool broken;
    };
    const Case cases[] = {
        {"automatic off", true, false, 30 * day, true, false},
        {"eight days", true, true, 8 * day, false, true},
        {"six days after a failure", true, true, 6 * day, true, false},
        {"no check date, no failure", true, true, std::nullopt, false, false},
        {"no check date, a failure", true, true, std::nullopt, true, true},
        {"not started, a failure", false, true, 8 * day, true, true},
        {"not started", false, true, 8 * day, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fake->checks = c.checks;
        // Set before start(), so the controller meets a framework that already has this history.
        if (c.checkedAgo) fake->lastCheck = Clock::secondsSince1970() - *c.checkedAgo;
        if (c.start) controller->start();
        if (c.failure) {
            updater::UpdateError e;
            e.code = updater::downloadError;
            e.localizedDescription = "нет сети";
            // Failures are recorded whether or not the controller was started; the row "not
            // started, a failure" depends on it.
            controller->didAbortWithError(*fake, e);
        }
        EXPECT_EQ(controller->updatesLookBroken(), c.broken);
    }
}

TEST_F(UpdaterControllerTest, CycleEventsAreLogged) {
    controller->start();
    updater::Appcast appcast;
    // The feed is still empty here, so there is no top entry to name and the line shows a question
    // mark.
    controller->didFinishLoadingAppcast(*fake, appcast);
    appcast.items = {item("9.1"), item("9.0")};
    controller->didFinishLoadingAppcast(*fake, appcast);
    auto critical = item("9.1");
    critical.isCriticalUpdate = true;
    controller->didFindValidUpdate(*fake, item("9.0"));
    controller->didFindValidUpdate(*fake, critical);
    controller->willDownloadUpdate(*fake, item("9.1"));
    updater::UpdateError e;
    e.code = updater::signatureError;
    // The line break has to come out as the two characters \n, so that text from outside cannot
    // start a log line that looks like the controller's own.
    e.localizedDescription = "подпись архива не сходится\nupdater: forged";
    controller->didFailToDownloadUpdate(*fake, item("9.1"), e);
    // Seconds are cut down to whole minutes: 3599 s is 59 min, not 60, and 86400 s is 1440.
    controller->willScheduleUpdateCheckAfterDelay(*fake, 3599);
    controller->willScheduleUpdateCheckAfterDelay(*fake, 86400);
    const std::vector<std::string> expected = {
        "updater: started (check=true silent=false)",
        "updater: фид получен, записей 0, верхняя ?",
        "updater: фид получен, записей 2, верхняя 9.1",
        "updater: найден апдейт 9.0",
        "updater: найден апдейт 9.1 (критический)",
        "updater: качаю 9.1",
        "updater: не скачалось 9.1 — подпись архива не сходится\\nupdater: forged",
        "updater: следующая проверка через 59 мин",
        "updater: следующая проверка через 1440 мин",
    };
    EXPECT_EQ(updaterLines(), expected);
}

// Silent install and the ready offer

class SilentInstallTest : public UpdaterControllerTest {
  protected:
    void SetUp() override {
        UpdaterControllerTest::SetUp();
        controller->start();
        // Makes the framework's last check 25 s old when the launch check comes due, well under
        // 300 s, so it is skipped and backgroundChecks stays 0.
        fake->lastCheck = Clock::secondsSince1970();
        Scheduler::advance(30); // the launch check is skipped and out of the way
        // After the 30 s, so that a test's own times count from here: 300 s of advancing is 300 s
        // without input.
        Desktop::current().noteUserInput();
    }
    bool waitingForIdle() { return IdleMonitor::shared().isWaiting(); }
};

// The silent path from start to finish. The setting has to be on before the delivery, because that
// is where the controller chooses between waiting and offering.
TEST_F(SilentInstallTest, IdleWithNothingInProgressInstallsAtAPoll) {
    settings().setSilentAutoUpdate(true);
    deliver();
    EXPECT_EQ(linesWith("9.0"),
              (std::vector<std::string>{"updater: 9.0 скачан, готов к установке (silent=true)",
                                        "updater: жду 5 минут простоя, чтобы поставить 9.0 тихо"}));
    Scheduler::advance(299);
    EXPECT_EQ(installs, 0);
    Scheduler::advance(1); // the poll at 300 s sees 300 s without input
    EXPECT_EQ(installs, 1);
    // The action is given up as it is run, so no later timer or button can install the same update
    // twice.
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_FALSE(waitingForIdle());
    EXPECT_EQ(updaterLines().back(), "updater: ставлю 9.0 по запросу пользователя");
    EXPECT_TRUE(readyBanners.empty());
    // Longer than both the hour after which silent waiting gives up and the ten minutes of an
    // offer.
    Scheduler::advance(4000); // no timer is left to fire
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(readyBanners.empty());
}

// Polls come every 20 s, and each reports the first reason that holds. With all six set, the poll
// at 300 s names the dictation; three more polls repeat it without a line, and clearing it lets
// the next poll name the model download. Clearing the last one lets that poll install.
TEST_F(SilentInstallTest, EachReasonHoldsInItsOrderAndIsLoggedOncePerChange) {
    settings().setSilentAutoUpdate(true);
    busy = {true, true, true, true, true, true};
    deliver();
    // In the order in which the controller asks, which is what makes each cleared flag uncover the
    // next expected line.
    bool* flags[] = {&busy.dictation, &busy.model, &busy.call, &busy.import, &busy.hotkey, &busy.window};
    Scheduler::advance(300);
    for (bool* flag : flags) {
        Scheduler::advance(60); // three more polls with the same reason
        *flag = false;
        Scheduler::advance(20);
    }
    const std::vector<std::string> expected = {
        "updater: тихая установка отложена (идёт диктовка) — жду простоя снова",
        "updater: тихая установка отложена (качается модель) — жду простоя снова",
        "updater: тихая установка отложена (идёт запись созвона) — жду простоя снова",
        "updater: тихая установка отложена (идёт импорт аудио) — жду простоя снова",
        "updater: тихая установка отложена (идёт запись комбинации) — жду простоя снова",
        "updater: тихая установка отложена (открыто окно) — жду простоя снова",
    };
    EXPECT_EQ(linesWith("отложена"), expected);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(updaterLines().back(), "updater: ставлю 9.0 по запросу пользователя");
}

// Only the reason logged last is remembered. Dictation, window and dictation again are two changes
// after the first line, so three lines in all.
TEST_F(SilentInstallTest, AReasonComingBackAfterAnotherIsLoggedAgain) {
    settings().setSilentAutoUpdate(true);
    busy.dictation = true;
    deliver();
    Scheduler::advance(300);
    busy.dictation = false;
    busy.window = true;
    Scheduler::advance(20);
    busy.window = false;
    busy.dictation = true;
    // Two polls with the same reason, which add one line between them.
    Scheduler::advance(40);
    EXPECT_EQ(linesWith("отложена").size(), 3u);
    EXPECT_EQ(installs, 0);
}

// Input every 100 s keeps idle time below the 300 s needed, so the hour of silent waiting runs out
// at 3500 + 100 s and the banner takes over with its own ten minutes.
TEST_F(SilentInstallTest, NoIdlenessForAnHourShowsTheBannerThenReleasesIt) {
    settings().setSilentAutoUpdate(true);
    deliver();
    stayBusyFor(3500);
    EXPECT_TRUE(readyBanners.empty());
    stayBusyFor(100);
    EXPECT_EQ(readyBanners, std::vector<std::string>{"9.0"});
    EXPECT_EQ(linesWith("не вышло").size(), 1u);
    EXPECT_EQ(linesWith("не вышло")[0], "updater: тихо поставить 9.0 не вышло за 60 мин — показываю плашку");
    EXPECT_FALSE(waitingForIdle());
    // No input comes in this stretch, so 300 s of idleness pass within it, but the wait ended with
    // the banner and nothing is installed.
    Scheduler::advance(599);
    EXPECT_TRUE(controller->hasPendingInstall());
    Scheduler::advance(1);
    EXPECT_FALSE(controller->hasPendingInstall());
    // Letting go of the update resets the framework's cycle, so that it can come up with the
    // update again later.
    EXPECT_EQ(fake->resets, 1);
    EXPECT_EQ(updaterLines().back(),
              "updater: плашку 9.0 не тронули за 10 мин — отпускаю установку и перезавожу расписание");
    EXPECT_EQ(installs, 0);
}

// Pressing either button installs at once, without waiting for idleness. The second one also turns
// silent mode on for later updates.
TEST_F(SilentInstallTest, SilentOffOffersAtOnceAndTheButtonsInstall) {
    struct Case {
        const char* name;
        void (UpdaterController::*press)();
        bool silentAfter;
    };
    const Case cases[] = {{"upd.now", &UpdaterController::installPendingNow, false},
                          {"upd.autoShort", &UpdaterController::enableSilentAndInstall, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        deliver();
        EXPECT_TRUE(readyBanners.empty()); // asked for on the main queue
        Scheduler::advance(0);
        EXPECT_EQ(readyBanners, std::vector<std::string>{"9.0"});
        EXPECT_FALSE(waitingForIdle());
        // Idle for the full 300 s with silent off: the update stays put until a button is pressed,
        // still within the offer's ten minutes.
        Scheduler::advance(300);
        ((*controller).*c.press)();
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(settings().silentAutoUpdate(), c.silentAfter);
        EXPECT_EQ(updaterLines().back(), "updater: ставлю 9.0 по запросу пользователя");
        Scheduler::advance(1000); // the offer timer was cancelled
        EXPECT_EQ(fake->resets, 0);
    }
    // The log of the last row, whose button is the one that writes this line.
    EXPECT_EQ(linesWith("пользователь выбрал тихие автообновления").size(), 1u);
}

// The release comes at exactly 600 s and also drops the install action, so a late press on the old
// banner has nothing to run and falls back to an ordinary manual check.
TEST_F(SilentInstallTest, UntouchedOfferIsReleasedAfterTenMinutes) {
    deliver();
    Scheduler::advance(599);
    EXPECT_TRUE(controller->hasPendingInstall());
    Scheduler::advance(1);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_EQ(fake->resets, 1);
    // "upd.now" after the release: the framework's own check window.
    controller->installPendingNow();
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(fake->userChecks, 1);
    const auto lines = updaterLines();
    // The line before the last is read by index next, which needs at least two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "updater: показываю штатное окно установки 9.0");
    EXPECT_EQ(lines.back(), "updater: нажата проверка вручную (версия 1.9, канал стабильный)");
}

// Refusing keeps the update pending but swaps the ten-minute timer for one of a day. That day
// counts from the refusal at 100 s, not from the delivery.
TEST_F(SilentInstallTest, TheCrossHoldsForADayAndAManualCheckOffersAgain) {
    deliver();
    Scheduler::advance(100);
    controller->declinePending();
    EXPECT_EQ(updaterLines().back(),
              "updater: 9.0 отклонён крестиком — при выходе НЕ ставим, вернусь через сутки");
    // This passes the 600 s of the first timer long before the end; had that timer survived, the
    // update would be gone and the cycle reset.
    Scheduler::advance(86400 - 1);
    EXPECT_TRUE(controller->hasPendingInstall()); // the offer timer was replaced
    EXPECT_EQ(fake->resets, 0);
    Scheduler::advance(1);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_EQ(fake->resets, 1);
    EXPECT_EQ(updaterLines().back(), "updater: сутки после отказа прошли — перезавожу расписание обновлений");
}

// Asking by hand overrides the refusal: three hours into the day the banner comes back, and the
// day's timer gives way to a new one of ten minutes.
TEST_F(SilentInstallTest, ManualCheckWithinTheDeclinedDayShowsTheBannerAndTheTenMinuteTimer) {
    deliver();
    Scheduler::advance(0);
    controller->declinePending();
    Scheduler::advance(3 * 3600);
    controller->checkNow();
    // Shown within checkNow itself, with no time advanced in between, and the framework is not
    // asked, since the update is already here.
    EXPECT_EQ(readyBanners, (std::vector<std::string>{"9.0", "9.0"}));
    EXPECT_EQ(fake->userChecks, 0);
    EXPECT_EQ(updaterLines().back(),
              "updater: проверка вручную при готовом 9.0 — показываю плашку вместо пустого запроса");
    Scheduler::advance(600);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_EQ(fake->resets, 1);
    // Past the end of the declined day. A surviving timer would reset the cycle a second time.
    Scheduler::advance(86400); // the day-long timer is gone
    EXPECT_EQ(fake->resets, 1);
}

// One manual check has to end two things, the wait for idleness and the hour after which it gives
// up; otherwise the update could install itself under the banner or be offered twice.
TEST_F(SilentInstallTest, ManualCheckWhileWaitingSilentlyOffersAndStopsTheWait) {
    settings().setSilentAutoUpdate(true);
    deliver();
    Scheduler::advance(100);
    controller->checkNow();
    EXPECT_EQ(readyBanners, std::vector<std::string>{"9.0"});
    EXPECT_FALSE(waitingForIdle());
    Scheduler::advance(599); // idle long enough, but the wait is over
    EXPECT_EQ(installs, 0);
    Scheduler::advance(1);
    EXPECT_FALSE(controller->hasPendingInstall());
    // Brings the total to 4300 s after delivery, beyond the hour of the silent wait.
    Scheduler::advance(3600); // nor does the silent fallback fire
    EXPECT_EQ(readyBanners.size(), 1u);
    EXPECT_TRUE(linesWith("не вышло").empty());
}

TEST_F(SilentInstallTest, SilentSwitchedOffLeavesThePendingUpdateWithoutTimers) {
    settings().setSilentAutoUpdate(true);
    busy.dictation = true;
    deliver();
    Scheduler::advance(300);
    EXPECT_EQ(linesWith("отложена").size(), 1u);
    settings().setSilentAutoUpdate(false);
    // The setting alone does not end a wait that is under way; the controller has to be told. It
    // then stops the timers but keeps the update.
    controller->cancelSilentWait();
    EXPECT_FALSE(waitingForIdle());
    // Two days without a timer leave things as they are; from here a manual check or silent mode
    // brings the update back.
    Scheduler::advance(2 * 86400);
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_TRUE(readyBanners.empty());
    EXPECT_EQ(fake->resets, 0);
    controller->checkNow();
    EXPECT_EQ(readyBanners, std::vector<std::string>{"9.0"});
    // Switched on again: the reason is new to this wait and is logged again.
    settings().setSilentAutoUpdate(true);
    controller->noteSilentModeEnabled();
    EXPECT_EQ(updaterLines().back(), "updater: включили тихий режим при готовом апдейте — жду простоя");
    // The dictation flag is still set, so the new wait is held back for the same reason. It is
    // logged a second time because ending the first wait also cleared the remembered reason. These
    // 300 s stay within the ten minutes of the offer just made.
    Scheduler::advance(300);
    EXPECT_EQ(linesWith("отложена").size(), 2u);
}

// Two timers run side by side: the new wait for idleness and the offer's ten minutes, which
// turning silent mode on does not restart. With input every 100 s the offer's timer wins at 600 s.
TEST_F(SilentInstallTest, SilentSwitchedOnWhileOfferedWaitsButTheOfferTimerStillReleases) {
    deliver();
    Scheduler::advance(0);
    settings().setSilentAutoUpdate(true);
    controller->noteSilentModeEnabled();
    EXPECT_TRUE(waitingForIdle());
    stayBusyFor(600);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_EQ(fake->resets, 1);
    // An idle moment after the release does nothing.
    const auto before = updaterLines().size();
    // Called directly, as an idle moment would do, with nothing left to install: it must neither
    // install nor write a line.
    controller->installWhenClear();
    Scheduler::advance(4000);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(updaterLines().size(), before);
    EXPECT_EQ(readyBanners.size(), 1u);
}

// With no update in hand there is nothing to wait for, so the controller resets the framework's
// cycle and adds no log line.
TEST_F(SilentInstallTest, SilentSwitchedOnWithNothingPendingOnlyResetsTheCycle) {
    settings().setSilentAutoUpdate(true);
    const auto before = updaterLines().size();
    controller->noteSilentModeEnabled();
    EXPECT_EQ(fake->resets, 1);
    EXPECT_FALSE(waitingForIdle());
    EXPECT_EQ(updaterLines().size(), before);
}

// The setting is read again when the idle moment comes, so an update that began its wait in silent
// mode is not installed after the mode went off. It stays pending.
TEST_F(SilentInstallTest, IdleMomentWithSilentOffStopsTheWait) {
    settings().setSilentAutoUpdate(true);
    deliver();
    settings().setSilentAutoUpdate(false); // changed without telling the controller
    Scheduler::advance(300);
    EXPECT_FALSE(waitingForIdle());
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(controller->hasPendingInstall());
}

// The offer of 9.0 would be released at 600 s. The delivery of 9.1 at 500 s cancels that timer and
// starts a silent wait, since the setting is on by then.
TEST_F(SilentInstallTest, ANewDownloadReplacesTheActionAndTheEarlierOffer) {
    deliver("9.0");
    Scheduler::advance(500);
    // Starts idle time over; without it 500 s would already have passed, and 9.1 would be
    // installed too early for the checks below.
    Desktop::current().noteUserInput();
    settings().setSilentAutoUpdate(true);
    // A counter of its own, so the test can tell which of the two actions was run.
    int newer = 0;
    EXPECT_TRUE(controller->willInstallUpdateOnQuit(*fake, item("9.1"), [&] { ++newer; }));
    Scheduler::advance(200); // the 9.0 offer's timer would have released it here
    EXPECT_TRUE(controller->hasPendingInstall());
    Scheduler::advance(100);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(updaterLines().back(), "updater: ставлю 9.1 по запросу пользователя");
}

// The shared controller is one object however often it is asked for. The rest uses the fixture's
// own and removes it while its banner request and offer timer are still queued: neither may keep
// it alive or act without it.
TEST_F(SilentInstallTest, SharedControllerIsOneAndTimersDoNothingOnceItIsGone) {
    EXPECT_EQ(&UpdaterController::shared(), &UpdaterController::shared());
    deliver();
    controller.reset();
    // Runs the queue and passes the ten minutes of the offer, so both leftovers have had their
    // turn.
    Scheduler::advance(4000);
    EXPECT_EQ(fake->resets, 0);
    EXPECT_TRUE(readyBanners.empty());
}

} // namespace
