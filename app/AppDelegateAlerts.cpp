/*
 * Tells the user about start-up problems: a missing permission, the program's location, a
 * conflicting program, or a hotkey used twice. The alert methods pass a text builder and an answer
 * handler to queueAlert(), which runs the modal alert on a later turn of the main queue. The
 * permission, move and conflict alerts set their flag before queueing, so each appears at most
 * once per delegate; offerRelaunch() tests no flag of its own. The hotkey warning is a banner
 * instead, and remembers the pairs it has told in the user defaults, so that memory outlasts the
 * launch.
 */
#include "app/AppDelegate.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppBanner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"

namespace quorvel {

using platform::dispatch::Queue;
using platform::foundation::URL;
using platform::ui::Alert;
using platform::ui::Workspace;

namespace {

// The developer switches that take the screen for themselves silence the start-up alerts.
bool alertsSilenced() {
    using platform::foundation::ProcessInfo::environment;
    // Only the exact value "1" counts; "true" or "yes" leaves the alerts on.
    return environment("QUORVEL_DUMP") == "1" || environment("QUORVEL_OPEN_SETTINGS") == "1";
}

struct AlertTexts {
    std::string title;
    std::string body;
    std::vector<std::string> buttons;
};

// Builds and runs the alert on a later turn of the main queue, so the caller goes on at once;
// `answered` gets the index of the button pressed.
void queueAlert(std::function<AlertTexts()> texts, std::function<void(int)> answered) {
    // Both functions are moved into the block because the caller has returned by the time it runs.
    // The texts are built inside it, just before the alert appears, and runModal() then holds this
    // block until a button is pressed.
    Queue::main().async([texts = std::move(texts), answered = std::move(answered)] {
        platform::ui::activateIgnoringOtherApps();
        AlertTexts t = texts();
        Alert alert;
        alert.messageText = t.title;
        alert.informativeText = t.body;
        for (auto& b : t.buttons) alert.addButton(b);
        int response = alert.runModal();
        // Buttons are numbered in the order they were added, so a response of firstButtonReturn +
        // 1 reaches the handler as 1, the second entry of `buttons`. Reordering that list means
        // changing the handler that tests the index.
        if (answered) answered(response - Alert::firstButtonReturn);
    });
}

bool containsPunto(const std::string& text) {
    return platform::text::lowercased(text).find("punto") != std::string::npos;
}

} // namespace

void AppDelegate::showPermissionAlertOnce() {
    // Returning here leaves alertShown_ false, so a call made while the welcome window is pending
    // does not use up the one alert: a later call can still show it.
    if (alertShown_ || welcomePending_ || alertsSilenced()) return;
    alertShown_ = true;
    // After an update the list already shows the program as enabled; the alert explains the re-grant.
    if (!updatedFrom_) Permissions::requestTrust();
    // Copies go into the closure so that the queued alert needs nothing from the delegate, which
    // may be gone when it runs.
    std::optional<std::string> previous = updatedFrom_;
    std::string current = currentVersion_;
    queueAlert(
        [previous, current] {
            AlertTexts t;
            if (previous) {
                t.title = L10n::t("alert.regrant.title");
                t.body = L10n::tf("alert.regrant.body", {*previous, current});
            } else {
                t.title = L10n::t("alert.ax.title");
                t.body = L10n::t("alert.ax.body");
            }
            t.buttons = {L10n::t("alert.ax.open"), L10n::t("alert.later")};
            return t;
        },
        [](int button) {
            if (button == 0) Permissions::openAccessibilitySettings();
        });
}

void AppDelegate::showMoveToApplicationsAlertOnce() {
    if (moveAlertShown_ || alertsSilenced()) return;
    moveAlertShown_ = true;
    queueAlert(
        [] {
            return AlertTexts{L10n::t("alert.move.title"),
                              L10n::t("alert.move.body"),
                              {L10n::t("alert.move.reveal"), L10n::t("alert.later")}};
        },
        [](int button) {
            if (button != 0) return;
            auto bundle = URL::fileURL(platform::foundation::Bundle::main().bundlePath());
            Workspace::shared().activateFileViewerSelecting({bundle});
        });
}

void AppDelegate::offerRelaunch() {
    queueAlert(
        [] {
            return AlertTexts{L10n::t("alert.relaunch.title"),
                              L10n::t("alert.relaunch.body"),
                              {L10n::t("alert.relaunch.ok"), L10n::t("alert.relaunch.no")}};
        },
        [](int button) {
            if (button != 0) return;
            auto bundle = URL::fileURL(platform::foundation::Bundle::main().bundlePath());
            Workspace::OpenConfiguration configuration;
            // Without this, macOS would bring forward the copy already running, which is this one,
            // instead of starting another.
            configuration.createsNewApplicationInstance = true;
            Workspace::shared().openApplication(
                bundle, configuration,
                [](std::optional<platform::ui::RunningApplication>, std::optional<std::string> error) {
                    // Quitting without a new copy would leave the user with none.
                    if (error) {
                        qvLog("перезапуск не удался: новая копия не открылась ({}) — остаюсь работать",
                              qvLogValue(*error));
                        return;
                    }
                    // The completion handler can arrive off the main thread, so the quit is queued
                    // there. It comes only after the new copy has opened without an error.
                    Queue::main().async([] { platform::ui::Application::shared().terminate(); });
                });
        });
}

void AppDelegate::checkPuntoConflictOnce() {
    // The flag is set only once an alert is really queued, so until then each call looks through
    // the running programs again.
    if (puntoAlertShown_ || welcomePending_) return;
    std::optional<platform::ui::RunningApplication> punto;
    for (auto& app : Workspace::shared().runningApplications())
        if (containsPunto(app.bundleIdentifier) || containsPunto(app.localizedName)) {
            // The first match is copied out, and the answer handler later carries that copy, so
            // neither depends on the list still existing.
            punto = app;
            break;
        }
    if (!punto || alertsSilenced()) return;
    puntoAlertShown_ = true;
    queueAlert(
        [] {
            return AlertTexts{
                L10n::t("alert.punto.title"),
                L10n::t("alert.punto.body"),
                {L10n::t("alert.punto.quit"), L10n::t("alert.punto.login"), L10n::t("alert.later")}};
        },
        [app = *punto](int button) {
            // Index 2 is "later" and falls through both tests, so nothing happens.
            if (button == 0)
                Workspace::shared().terminate(app);
            else if (button == 1)
                Permissions::openLoginItemsSettings();
        });
}

void AppDelegate::warnHotkeyClashOnce() {
    // The source of clashes is installed by installHealthAndUpdaterCallbacks(). Before that the
    // function is empty, and calling it would throw.
    if (!UiServices::shared().activeHotkeyClashes) return;
    auto clashes = UiServices::shared().activeHotkeyClashes();
    if (clashes.empty()) return;
    // The log line names the first pair on every call that finds a clash, even when its banner was
    // shown in an earlier launch.
    qvLog("хоткеи: одна комбинация на две функции — {} и {}", clashes.front().first.displayName,
          clashes.front().second.displayName);

    // One banner a launch, for the first pair not warned of yet: each pair is told once.
    auto& defaults = platform::foundation::UserDefaults::standard();
    // Names "A" and "B" give "warnedClash:A|B". The key depends on the displayed names and their
    // order, so a renamed function or a swapped pair counts as new.
    auto warnedKey = [](const auto& pair) {
        std::string key = "warnedClash:";
        key += pair.first.displayName;
        key += "|";
        key += pair.second.displayName;
        return key;
    };
    // With A|B already warned of and A|C not, this picks A|C. Further fresh pairs wait for a later
    // call.
    auto fresh = std::find_if(clashes.begin(), clashes.end(),
                              [&](const auto& pair) { return !defaults.boolForKey(warnedKey(pair)); });
    if (fresh == clashes.end()) return;
    defaults.set(warnedKey(*fresh), true);
    const std::string& a = fresh->first.displayName;
    const std::string& b = fresh->second.displayName;

    // The section is copied for the button's closure, which can run after `clashes`, and the
    // references into it, are gone.
    SettingsSection section = fresh->first.section;
    AppBanner::Action open{L10n::t("clash.open"), true, [weak = weakSelf(), section] {
                               if (auto self = weak.lock()) self->openSettings(section);
                           }};
    AppBanner::shared().show(L10n::t("clash.title"), L10n::tf("clash.body", {a, b}), {std::move(open)}, 0,
                             nullptr, nullptr);
}

} // namespace quorvel
