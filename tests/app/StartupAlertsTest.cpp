// The start-up alerts: Accessibility (first grant and re-grant), move to Applications, the relaunch
// offer, Punto Switcher, and the shortcut-clash banner.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppBanner.hpp"
#include "app/DelegateEngineFixture.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "tests/support/CaseNames.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;

const std::string accessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
const std::string loginItemsPane = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

class StartupAlertsTest : public DelegateTest {
  protected:
    // Calling back() on an empty list is undefined, so tests check the number of alerts before
    // using this.
    static const ui::Alert& lastAlert() { return ui::Alert::shown().back(); }
    static std::vector<std::string> opened() { return desktop().openedURLs(); }
    // Installs a supplier that holds its own copy of the pairs and returns the same list on each
    // call, so a simulated relaunch sees the same clashes.
    void clashes(std::vector<std::pair<HotkeySlot, HotkeySlot>> pairs) {
        UiServices::shared().activeHotkeyClashes = [pairs] { return pairs; };
    }
};

struct PermissionCase {
    const char* name;
    // Empty means no earlier version is known; the test passes it on as an empty string.
    std::optional<std::string> updatedFrom;
    std::string title;
    // The key of the body's text, or the text the body starts with.
    std::string bodyKey, bodyStart;
    // How many system Accessibility prompts the call should raise, apart from the app's own alert.
    int prompts;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the type.
// Failures then show the case's name instead of raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

// StartupAlertsTest already brings in the GoogleTest base class, so only the parameter interface
// is added here. TestWithParam would bring in that base a second time.
class PermissionAlertTest : public StartupAlertsTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionAlertTest, TellsAFirstGrantFromAReGrantAfterAnUpdate) {
    const auto& c = GetParam();
    const std::string body = c.bodyKey.empty() ? c.bodyStart : L10n::t(c.bodyKey);
    app->noteVersions(c.updatedFrom.value_or(""), "2.3.7");
    // Answers are button indexes and have to be queued before the alert runs. Here 0 presses "Open
    // Accessibility".
    ui::Alert::scriptAnswers({0});
    app->showPermissionAlertOnce();
    EXPECT_TRUE(app->status().permissionAlertShown);
    // The system prompt is counted before the scheduler moves, so it belongs to the call itself
    // and not to the queued alert.
    EXPECT_EQ(desktop().accessibilityPromptCount(), c.prompts);
    // Queued: the caller goes on before the alert is up.
    EXPECT_TRUE(ui::Alert::shown().empty());
    // The app comes to the front only together with the alert, not when the alert is queued.
    EXPECT_FALSE(ui::Application::shared().isActive());
    advance(0);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_TRUE(ui::Application::shared().isActive());
    EXPECT_EQ(lastAlert().messageText, c.title);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The re-grant row gives just the opening of its text.
    EXPECT_EQ(lastAlert().informativeText.rfind(body, 0), 0u) << lastAlert().informativeText;
    EXPECT_EQ(lastAlert().buttons(), (std::vector<std::string>{"Open Accessibility", "Later"}));
    EXPECT_EQ(opened(), std::vector<std::string>{accessibilityPane});
}

// The second row has an earlier version, so the text must name both, 2.3.6 and 2.3.7, and no
// system prompt is raised.
INSTANTIATE_TEST_SUITE_P(
    PermissionAlert, PermissionAlertTest,
    ::testing::Values(
        PermissionCase{"first grant", std::nullopt, "Quorvel needs Accessibility access", "alert.ax.body", "",
                       1},
        PermissionCase{"re-grant after an update", "2.3.6", "Re-grant Quorvel after the update", "",
                       "Looks like you updated Quorvel (2.3.6 → 2.3.7). Because the signature changed", 0}),
    NamedCase());

TEST_F(StartupAlertsTest, PermissionAlertOncePerRunAndNeverDuringTheFirstRunWindow) {
    app->setWelcomePending(true);
    app->showPermissionAlertOnce();
    advance(0);
    EXPECT_FALSE(app->status().permissionAlertShown);
    EXPECT_TRUE(ui::Alert::shown().empty());

    // The call blocked by the first-run window did not use up the run's single alert, so it can
    // still appear now.
    app->setWelcomePending(false);
    ui::Alert::scriptAnswers({1});
    app->showPermissionAlertOnce();
    app->showPermissionAlertOnce(); // still queued: no second one
    advance(0);
    app->showPermissionAlertOnce();
    advance(0);
    EXPECT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_TRUE(opened().empty()); // "Later" does nothing
    // Four calls in all, one blocked and three after it, give a single system prompt.
    EXPECT_EQ(desktop().accessibilityPromptCount(), 1);
}

class DeveloperSwitchTest : public StartupAlertsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeveloperSwitchTest, SilencesTheThreeAlertsButNotTheRelaunchOffer) {
    const char* name = GetParam();
    // Gives the Punto check something to find; without a running match its silence would prove
    // nothing about the switch.
    desktop().launch("ru.yandex.desktop.PuntoSwitcher", "Punto Switcher");
    {
        ScopedEnv on(name, "1");
        app->showPermissionAlertOnce();
        app->showMoveToApplicationsAlertOnce();
        app->checkPuntoConflictOnce();
        // Answer 1 is "Not now", so the relaunch offer is shown but neither opens a copy nor
        // quits.
        ui::Alert::scriptAnswers({1});
        app->offerRelaunch();
        advance(0);
        EXPECT_FALSE(app->status().permissionAlertShown);
        EXPECT_FALSE(app->status().moveAlertShown);
        EXPECT_FALSE(app->status().puntoAlertShown);
        EXPECT_EQ(desktop().accessibilityPromptCount(), 0);
        EXPECT_EQ(alertTitles(), std::vector<std::string>{"Relaunch Quorvel?"});
    }
    // Any other value is no switch.
    ScopedEnv other(name, "0");
    // One answer for each alert in the order they are queued: "Later" is index 1 in the first two
    // and index 2 in the Punto alert, which has three buttons.
    ui::Alert::scriptAnswers({1, 1, 2});
    app->showPermissionAlertOnce();
    app->showMoveToApplicationsAlertOnce();
    app->checkPuntoConflictOnce();
    advance(0);
    // The relaunch offer from the first block plus the three alerts. Calls made while the switch
    // was on therefore did not mark those alerts as shown.
    EXPECT_EQ(ui::Alert::shown().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(DeveloperSwitches, DeveloperSwitchTest,
                         ::testing::Values("QUORVEL_DUMP", "QUORVEL_OPEN_SETTINGS"),
                         [](const ::testing::TestParamInfo<const char*>& switchName) {
                             return caseName(switchName.param);
                         });

TEST_F(StartupAlertsTest, MoveAlertRevealsTheRunningBundleOnce) {
    // macOS runs a quarantined app from a randomised path like this one under app translocation.
    // The alert must reveal that running copy, not an assumed place in Applications.
    platform::foundation::Bundle::main().setBundlePath(
        std::filesystem::path("/private/var/folders/x/AppTranslocation/ABCD/d/Quorvel.app"));
    app->showMoveToApplicationsAlertOnce();
    app->showMoveToApplicationsAlertOnce();
    advance(0);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(lastAlert().messageText, "Move Quorvel to Applications");
    EXPECT_EQ(lastAlert().informativeText, L10n::t("alert.move.body"));
    EXPECT_EQ(lastAlert().buttons(), (std::vector<std::string>{"Reveal in Finder", "Later"}));
    // No answer is scripted in this test, and the alert behaves as if its first button, "Reveal in
    // Finder", was pressed. Two calls still reveal the bundle once.
    EXPECT_EQ(desktop().revealedFiles(), std::vector<std::filesystem::path>{
                                             "/private/var/folders/x/AppTranslocation/ABCD/d/Quorvel.app"});
}

struct RelaunchCase {
    const char* name;
    int answer;
    // The reason the simulated launch fails with; empty lets it succeed.
    std::optional<std::string> openError;
    // Whether opening a new copy is attempted, even if it then fails. The refused row therefore
    // has true here and false for quitting.
    bool opens;
    bool quits;
};

void PrintTo(const RelaunchCase& c, std::ostream* os) { *os << c.name; }

class RelaunchTest : public StartupAlertsTest, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(RelaunchTest, OpensANewInstanceAndQuitsOnlyWhenThatWorked) {
    const auto& c = GetParam();
    desktop().setApplicationOpenError(c.openError);
    ui::Alert::scriptAnswers({c.answer});
    app->offerRelaunch();
    EXPECT_TRUE(ui::Alert::shown().empty());
    advance(0.1);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(lastAlert().messageText, "Relaunch Quorvel?");
    EXPECT_EQ(lastAlert().informativeText, L10n::t("alert.relaunch.body"));
    EXPECT_EQ(lastAlert().buttons(), (std::vector<std::string>{"Relaunch", "Not now"}));
    auto opens = desktop().applicationOpens();
    // A fatal check, because the first element is read just below.
    ASSERT_EQ(opens.size(), c.opens ? 1u : 0u);
    if (c.opens) {
        EXPECT_EQ(opens[0].bundlePath, "/Applications/Quorvel.app");
        // Opening an app that is already running normally just activates it, so a relaunch has to
        // ask for a separate instance.
        EXPECT_TRUE(opens[0].newInstance);
    }
    // Exits are collected as codes, so the test process survives them. When the launch is refused
    // the list stays empty, and the user keeps a running app.
    EXPECT_EQ(exitCodes, c.quits ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(logCount("перезапуск не удался: новая копия не открылась (launch refused) — остаюсь работать"),
              c.openError ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Relaunch, RelaunchTest,
                         ::testing::Values(RelaunchCase{"Relaunch", 0, std::nullopt, true, true},
                                           RelaunchCase{"Relaunch but the launch is refused", 0,
                                                        "launch refused", true, false},
                                           RelaunchCase{"Not now", 1, std::nullopt, false, false}),
                         NamedCase());

struct PuntoCase {
    std::string bundleIdentifier;
    std::string name;
    bool matched;
};

// Joins identifier and name, since either one alone can be the part that differs. The result goes
// through caseName because GoogleTest accepts only letters, digits and underscores in test names,
// and identifiers contain dots.
std::string puntoCaseName(const ::testing::TestParamInfo<PuntoCase>& info) {
    return caseName(info.param.bundleIdentifier + " " + info.param.name);
}

// The quotes keep an empty name visible in the output.
void PrintTo(const PuntoCase& c, std::ostream* os) { *os << c.bundleIdentifier << " \"" << c.name << "\""; }

class PuntoSwitcherTest : public StartupAlertsTest, public ::testing::WithParamInterface<PuntoCase> {};

TEST_P(PuntoSwitcherTest, IsFoundByIdentifierOrNameInAnyCase) {
    const auto& c = GetParam();
    // An unrelated app is launched first, so a check that simply took the first running app would
    // ask the wrong process to quit.
    desktop().launch("com.example.editor2", "Other");
    int pid = desktop().launch(c.bundleIdentifier, c.name);
    ui::Alert::scriptAnswers({0});
    app->checkPuntoConflictOnce();
    advance(0);
    EXPECT_EQ(app->status().puntoAlertShown, c.matched);
    // For an app that does not match there is no alert to inspect, and lastAlert() would read an
    // empty list.
    if (!c.matched) {
        EXPECT_TRUE(ui::Alert::shown().empty());
        return;
    }
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(lastAlert().messageText, "Punto Switcher is running");
    EXPECT_EQ(lastAlert().buttons(), (std::vector<std::string>{"Quit Punto", "Login Items…", "Later"}));
    EXPECT_EQ(desktop().terminationRequests(), std::vector<int>{pid});
}

// The second row matches by name alone and the third by identifier alone, both in capitals. The
// last contains the word in neither field.
INSTANTIATE_TEST_SUITE_P(PuntoSwitcher, PuntoSwitcherTest,
                         ::testing::Values(PuntoCase{"ru.yandex.desktop.PuntoSwitcher", "Punto Switcher",
                                                     true},
                                           PuntoCase{"com.example.helper", "PUNTO Helper", true},
                                           PuntoCase{"com.example.PUNTO", "", true},
                                           PuntoCase{"com.example.editor", "Editor", false}),
                         puntoCaseName);

TEST_F(StartupAlertsTest, PuntoAlertOncePerRunForTheFirstMatchAndNotDuringTheFirstRunWindow) {
    int first = desktop().launch("ru.yandex.desktop.PuntoSwitcher", "Punto Switcher");
    // Also a match, by its identifier, so the test can tell that only the first one found is acted
    // on.
    desktop().launch("com.example.punto-helper", "Helper");
    app->setWelcomePending(true);
    app->checkPuntoConflictOnce();
    advance(0);
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_FALSE(app->status().puntoAlertShown);

    app->setWelcomePending(false);
    // Two answers are queued although one alert is expected, so a wrongly repeated alert would
    // also have "Quit Punto" pressed for it.
    ui::Alert::scriptAnswers({0, 0});
    app->checkPuntoConflictOnce();
    // Made while the first alert is still queued; the call after the advance covers the case where
    // it has already been shown.
    app->checkPuntoConflictOnce();
    advance(0);
    app->checkPuntoConflictOnce();
    advance(0);
    EXPECT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(desktop().terminationRequests(), std::vector<int>{first});
}

struct PuntoButtonCase {
    const char* name;
    // Index into the alert's buttons: 0 is "Quit Punto", 1 "Login Items…" and 2 "Later".
    int answer;
    std::vector<std::string> opened;
};

void PrintTo(const PuntoButtonCase& c, std::ostream* os) { *os << c.name; }

class PuntoButtonTest : public StartupAlertsTest, public ::testing::WithParamInterface<PuntoButtonCase> {};

TEST_P(PuntoButtonTest, OthersThanQuit) {
    const auto& c = GetParam();
    desktop().launch("ru.yandex.desktop.PuntoSwitcher", "Punto Switcher");
    ui::Alert::scriptAnswers({c.answer});
    app->checkPuntoConflictOnce();
    advance(0);
    EXPECT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(opened(), c.opened);
    // The matching app is running, so an empty list means these buttons leave it alone.
    EXPECT_TRUE(desktop().terminationRequests().empty());
}

// The Punto alert's other buttons.
INSTANTIATE_TEST_SUITE_P(PuntoAlert, PuntoButtonTest,
                         ::testing::Values(PuntoButtonCase{"Login Items", 1, {loginItemsPane}},
                                           PuntoButtonCase{"Later", 2, {}}),
                         NamedCase());

TEST_F(StartupAlertsTest, ClashBannerOnceEverPerPairWhileItsLineIsLoggedAtEveryLaunch) {
    HotkeySlot dictation{"Dictation", SettingsSection::voice};
    HotkeySlot switching{"Switch layout", SettingsSection::switching};
    HotkeySlot translate{"Translate", SettingsSection::translate};
    // The order of pairs matters: a launch shows the banner for the first pair not yet warned of.
    clashes({{dictation, switching}, {translate, switching}});
    const std::string line = "хоткеи: одна комбинация на две функции — Dictation и Switch layout";

    app->warnHotkeyClashOnce();
    // The key joins the two slot names in pair order with a bar, so Dictation and Switch layout
    // become "warnedClash:Dictation|Switch layout".
    EXPECT_TRUE(defaults().boolForKey("warnedClash:Dictation|Switch layout"));
    // One launch marks only the pair its banner named. Marking the second as well would lose its
    // warning, because its banner has not been shown.
    EXPECT_FALSE(defaults().hasObject("warnedClash:Translate|Switch layout"));
    advance(0.5);
    auto& banner = AppBanner::shared();
    ASSERT_TRUE(banner.card());
    EXPECT_TRUE(labelWithText(*banner.card(), "One key, two actions"));
    EXPECT_TRUE(labelWithText(*banner.card(),
                              "The same shortcut runs Dictation and Switch layout. Every press has to "
                              "wait and see whether you are holding or tapping, which makes switching "
                              "feel slow. Give one of them another key."));
    ASSERT_EQ(banner.actionButtons().size(), 1u);
    EXPECT_EQ(banner.actionButtons()[0]->title(), "Open settings");
    EXPECT_EQ(banner.actionButtons()[0]->layer().backgroundColor, DS::coral);
    EXPECT_EQ(logCount(line), 1);
    // No auto-dismiss: still there a minute later.
    advance(60);
    EXPECT_TRUE(banner.card());
    banner.actionButtons()[0]->performClick();
    advance(1);

    // The second launch: the line again, and the banner for the pair not warned of yet.
    auto relaunch = [&] {
        // Dropping the shared banner and making a new delegate stands for a new process. The
        // defaults are kept, so the pairs already warned of stay marked.
        platform::ProcessContext::current().drop<SharedAppBanner>();
        app = AppDelegate::make();
        app->warnHotkeyClashOnce();
        advance(0.5);
    };
    relaunch();
    ASSERT_TRUE(AppBanner::shared().card());
    EXPECT_TRUE(labelWithText(*AppBanner::shared().card(),
                              "The same shortcut runs Translate and Switch layout. Every press has to "
                              "wait and see whether you are holding or tapping, which makes switching "
                              "feel slow. Give one of them another key."));
    EXPECT_TRUE(defaults().boolForKey("warnedClash:Translate|Switch layout"));
    // The log runs on across the simulated launches, so the count grows by one each time, whether
    // or not this pair gets a banner.
    EXPECT_EQ(logCount(line), 2);

    // The third: every pair was told, so only the line.
    relaunch();
    EXPECT_FALSE(AppBanner::shared().card());
    EXPECT_EQ(logCount(line), 3);
}

TEST_F(StartupAlertsTest, NoClashNoBannerNoLine) {
    // No supplier has been set by this test at this point, so the call must cope with having none
    // as well as with an empty list, which comes next.
    app->warnHotkeyClashOnce(); // nothing installed yet
    clashes({});
    app->warnHotkeyClashOnce();
    advance(0.5);
    EXPECT_FALSE(AppBanner::shared().card());
    // Counts by the prefix that clash lines start with, so a line about any pair would be noticed.
    EXPECT_EQ(logCount("хоткеи:"), 0);
}

} // namespace
} // namespace quorvel::test
