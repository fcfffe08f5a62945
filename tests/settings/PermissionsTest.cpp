/*
 * Checks what the app reports about its launch location and its system permissions, and what it
 * opens for the user. Each test puts a state into the main bundle, the simulated desktop or the
 * logs folder, calls Permissions, and then compares the answers or what the desktop recorded, such
 * as prompt counts and opened URLs. Delays run on the scheduler's clock, so advance() makes them
 * pass without real waiting.
 */
#include <fstream>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/URL.hpp"
#include "settings/Permissions.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::foundation::Bundle;
using platform::sim::Desktop;

class PermissionsTest : public quorvel::test::SettingsTest {
  protected:
    // The per-user cases are built from the home folder the platform reports, so they don't depend
    // on a fixed user name.
    std::string home() { return platform::foundation::FileLocations::home().string(); }
};

TEST_F(PermissionsTest, LaunchLocationIsJudgedByTheBundlePath) {
    struct Case {
        std::string path;
        bool inApplications;
        bool translocated;
        const char* phrase;
    };
    // A folder has to match as a whole path component: /ApplicationsX and ApplicationsOld share
    // the beginning of the name but don't count as Applications. The translocated path also
    // contains a Downloads folder, yet it must be reported as a temporary copy.
    const Case cases[] = {
        {"/Applications/Quorvel.app", true, false, "Программы ✓"},
        {home() + "/Applications/Quorvel.app", true, false, "Программы ✓"},
        {home() + "/ApplicationsOld/Quorvel.app", false, false, "другое место — НЕ из Программ"},
        {"/ApplicationsX/Quorvel.app", false, false, "другое место — НЕ из Программ"},
        {"/private/var/folders/x/AppTranslocation/ABC/d/Downloads/Quorvel.app", false, true,
         "временная копия (App Translocation) — НЕ из Программ"},
        {home() + "/Downloads/Quorvel.app", false, false, "папка «Загрузки» — НЕ из Программ"},
        {home() + "/Desktop/Quorvel.app", false, false, "рабочий стол — НЕ из Программ"},
        {"/Volumes/Quorvel/Quorvel.app", false, false, "смонтированный образ — НЕ из Программ"},
        {"/opt/Quorvel.app", false, false, "другое место — НЕ из Программ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The three queries take no path and judge the main bundle, so its path must be replaced
        // before they run.
        Bundle::main().setBundlePath(c.path);
        EXPECT_EQ(Permissions::isInApplications(), c.inApplications);
        EXPECT_EQ(Permissions::isTranslocated(), c.translocated);
        EXPECT_EQ(Permissions::launchLocationForDiagnostics(), c.phrase);
    }
}

TEST_F(PermissionsTest, TrustChecksAndTheirPrompt) {
    auto& d = Desktop::current();
    EXPECT_FALSE(Permissions::isTrusted());
    EXPECT_FALSE(Permissions::requestTrust()); // still false right after the prompt
    // The plain check and the request together raised one prompt. Once trust is granted, the next
    // request returns true and the count stays at 1.
    EXPECT_EQ(d.accessibilityPromptCount(), 1);
    d.setAccessibilityTrusted(true);
    EXPECT_TRUE(Permissions::requestTrust());
    EXPECT_EQ(d.accessibilityPromptCount(), 1);
}

TEST_F(PermissionsTest, InputMonitoringCheckAndRequest) {
    auto& d = Desktop::current();
    EXPECT_FALSE(Permissions::inputMonitoringGranted()); // undecided counts as not granted
    // The answer has to be in place before the request, which returns its result at once: denied
    // gives false, and the check after it stays false.
    d.setInputMonitoringAnswer(platform::sim::AccessState::denied);
    EXPECT_FALSE(Permissions::requestInputMonitoring());
    EXPECT_FALSE(Permissions::inputMonitoringGranted());
    d.setInputMonitoring(platform::sim::AccessState::granted);
    EXPECT_TRUE(Permissions::inputMonitoringGranted());
    EXPECT_TRUE(Permissions::requestInputMonitoring());
    // Both requests are counted, even the one made when access was already granted, unlike the
    // accessibility prompt above.
    EXPECT_EQ(d.inputMonitoringRequestCount(), 2);
}

TEST_F(PermissionsTest, EachAccessibilityChangeCallsBack200msLater) {
    std::vector<double> calls;
    double start = Clock::uptime();
    // Times are stored relative to the start, so the expected values don't depend on the clock's
    // reading when the test begins.
    auto token = Permissions::observeAXChanges([&] { calls.push_back(Clock::uptime() - start); });
    auto& d = Desktop::current();
    d.setAccessibilityTrusted(true);
    Scheduler::advance(0.1);
    // This second change comes while the first callback is still pending. The two aren't merged
    // and the delay isn't restarted: changes at 0 and 0.1 s call back at 0.2 and 0.3 s.
    d.setAccessibilityTrusted(false);
    Scheduler::advance(1.0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[0], 0.2, 1e-9);
    EXPECT_NEAR(calls[1], 0.3, 1e-9);
    // The observer is taken off the distributed notification center with the token. The change
    // that follows would otherwise add a third call, and the full second leaves ample time for the
    // 200 ms delay.
    platform::foundation::DistributedNotificationCenter::shared().removeObserver(token);
    d.setAccessibilityTrusted(true);
    Scheduler::advance(1.0);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(PermissionsTest, LinksOpenTheirPanesAndTheFeedbackMail) {
    Permissions::openAccessibilitySettings();
    Permissions::openInputMonitoringSettings();
    Permissions::openMicrophoneSettings();
    Permissions::openLoginItemsSettings();
    Permissions::openKeyboardSettings();
    Permissions::openFeedbackMail();
    auto urls = Desktop::current().openedURLs();
    // The whole list is compared, so the order must follow the calls above and an extra URL fails
    // the test too. The mail subject is expected percent-encoded, with a space as %20, since a URL
    // can't carry raw spaces or Cyrillic letters.
    std::vector<std::string> expected = {
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
        "x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
        "x-apple.systempreferences:com.apple.Keyboard-Settings.extension",
        std::string("mailto:") + Permissions::feedbackAddress +
            "?subject=Quorvel%20%E2%80%94%20%D0%BE%D1%82%D0%B7%D1%8B%D0%B2",
    };
    EXPECT_EQ(urls, expected);
}

TEST_F(PermissionsTest, DiagnosticLogOpensTheReleaseLogOrTheLogsFolder) {
    auto logs = platform::foundation::FileLocations::logs();
    // Without the release log the first call has to fall back to the logs folder, so a leftover
    // file must go first.
    std::filesystem::remove(logs / "Quorvel.log");
    Permissions::openDiagnosticLog();
    { std::ofstream(logs / "Quorvel.log") << "x\n"; }
    Permissions::openDiagnosticLog();
    auto urls = Desktop::current().openedURLs();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], platform::foundation::URL::fileURL(logs).absoluteString());
    EXPECT_EQ(urls[1], platform::foundation::URL::fileURL(logs / "Quorvel.log").absoluteString());
    // The fixture's clearLog() removes this build's own log, Quorvel-dev.log, and not the release
    // log created here.
    std::filesystem::remove(logs / "Quorvel.log");
}

} // namespace
