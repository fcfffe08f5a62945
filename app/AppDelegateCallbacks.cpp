// The closures the start-up hands to the other parts, the window helpers and the answer to a
// reopen request. Closures hold the delegate weakly and do nothing once it is gone; interface work
// asked for from other threads is queued on the main queue.

#include <memory>
#include <optional>
#include <string>

#include "app/AppBanner.hpp"
#include "app/AppDelegate.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "keyboard/AppHealth.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "ui/UiServices.hpp"

namespace quorvel {

namespace {

using platform::dispatch::Queue;

BannerPresenter& banner() {
    return EngineServices::shared().banner ? *EngineServices::shared().banner : AppBanner::shared();
}

void refreshMenuBarLater(const AppDelegate::Weak& weak) {
    Queue::main().async([weak] {
        AppDelegate::ifAlive(weak, [](AppDelegate& d) {
            if (d.menuBar) d.menuBar->refresh();
        });
    });
}

void reloadSettingsLater(const AppDelegate::Weak& weak) {
    Queue::main().async([weak] {
        AppDelegate::ifAlive(weak, [](AppDelegate& d) {
            if (d.settingsWC) d.settingsWC->reload();
        });
    });
}

} // namespace

// ---- window helpers

bool AppDelegate::applicationShouldHandleReopen(bool) {
    QV_ASSERT_MAIN();
    if (historyWC && historyWC->isFrontmost())
        historyWC->show();
    else
        openSettings(std::nullopt);
    platform::ui::activateIgnoringOtherApps();
    return true;
}

void AppDelegate::openSettings(std::optional<SettingsSection> section) {
    QV_ASSERT_MAIN();
    if (!settingsWC && UiServices::shared().makeSettingsWindow)
        settingsWC = UiServices::shared().makeSettingsWindow();
    if (settingsWC) settingsWC->show(section);
}

void AppDelegate::openVoiceHistory() {
    QV_ASSERT_MAIN();
    if (!historyWC && UiServices::shared().makeHistoryWindow) {
        historyWC = UiServices::shared().makeHistoryWindow();
        if (historyWC) {
            auto weak = weakSelf();
            historyWC->onOpenVoiceSettings = [weak] {
                ifAlive(weak, [](AppDelegate& d) { d.openSettings(SettingsSection::voice); });
            };
        }
    }
    if (historyWC) historyWC->show();
}

void AppDelegate::showWelcome() {
    QV_ASSERT_MAIN();
    if (!welcomeWC && UiServices::shared().makeWelcomeWindow) {
        welcomeWC = UiServices::shared().makeWelcomeWindow();
        if (welcomeWC) {
            auto weak = weakSelf();
            welcomeWC->onOpenSettings = [weak] {
                ifAlive(weak, [](AppDelegate& d) { d.openSettings(std::nullopt); });
            };
            welcomeWC->onClose = [weak] { ifAlive(weak, [](AppDelegate& d) { d.welcomePending = false; }); };
        }
    }
    if (welcomeWC) welcomeWC->show();
}

// ---- closures of the start-up

void AppDelegate::installMenuBarCallbacks() {
    if (!menuBar) return;
    auto weak = weakSelf();
    auto& bar = *menuBar;

    bar.onOpenSettings = [weak] { ifAlive(weak, [](AppDelegate& d) { d.openSettings(std::nullopt); }); };
    bar.onOpenPrivacy = [weak] {
        ifAlive(weak, [](AppDelegate& d) { d.openSettings(SettingsSection::privacy); });
    };
    bar.onShowVoiceHistory = [weak] { ifAlive(weak, [](AppDelegate& d) { d.openVoiceHistory(); }); };
    bar.onQuickDictate = [weak] {
        ifAlive(weak, [](AppDelegate& d) {
            if (d.engine) d.engine->toggleVoiceFromMenu();
        });
    };
    // The menu bar redraws after asking.
    bar.recheckPermissions = [weak] {
        ifAlive(weak, [](AppDelegate& d) {
            if (d.menuBar)
                d.menuBar->needsPermission = !(d.engineRunning && Permissions::inputMonitoringGranted());
        });
    };
    Pause::onChange() = [weak] {
        ifAlive(weak, [](AppDelegate& d) {
            if (d.menuBar) d.menuBar->refreshAfterPauseChange();
        });
    };
    if (slapGestureBuilt()) configureSlapGesture();
    bar.onCheckUpdates = [] {
        if (auto* updater = UiServices::shared().updater) updater->checkNow();
    };
    bar.onQuit = [] { platform::ui::Application::shared().terminate(); };
    bar.onToggleCallRecording = [] {
        if (auto* recorder = CallServices::shared().recorder) recorder->toggle();
    };
    bar.openMenuForShot();
    // The menu's own action already flips the setting.
    bar.onToggleAuto = [](bool) {};
    if (engine) engine->setOnLayoutMaybeChanged([weak] { refreshMenuBarLater(weak); });
}

void AppDelegate::installLearnerCallbacks() {
    auto weak = weakSelf();
    auto& learner = UndoLearner::shared();
    learner.onLearned = [weak](const std::string& word) {
        if (weak.expired()) return;
        banner().show("Quorvel", L10n::tf("learn.toast", {word}), {}, 5.0, nullptr, nullptr);
        // The list of learnt words shows the new one.
        reloadSettingsLater(weak);
    };
    learner.onSuggestLearn = [weak](const std::string& word) {
        Queue::main().async([weak, word] {
            ifAlive(weak, [&](AppDelegate&) {
                std::vector<BannerPresenter::Action> actions;
                actions.push_back({L10n::t("learn.add"), true, [weak, word] {
                                       UndoLearner::shared().confirmLearn(word);
                                       reloadSettingsLater(weak);
                                   }});
                actions.push_back(
                    {L10n::t("learn.no"), false, [word] { UndoLearner::shared().declineLearn(word); }});
                banner().show(L10n::tf("learn.askTitle", {word}), L10n::t("learn.askBody"),
                              std::move(actions), 20.0, nullptr,
                              [word] { UndoLearner::shared().dismissLearn(word); });
            });
        });
    };
}

void AppDelegate::installVoiceCallbacks() {
    auto weak = weakSelf();
    DictationServices::shared().onStateChange = [weak](VoiceState state) {
        Queue::main().async([weak, state] {
            ifAlive(weak, [state](AppDelegate& d) {
                if (d.menuBar) d.menuBar->setVoiceState(state);
            });
        });
    };
    DictationServices::shared().onNeedModel = [weak] {
        Queue::main().async([weak] {
            ifAlive(weak, [](AppDelegate& d) {
                platform::ui::Alert alert;
                alert.messageText = L10n::t("voice.needModelTitle");
                alert.informativeText = L10n::t("voice.needModelBody");
                alert.addButton(L10n::t("voice.needModelOpen"));
                alert.addButton(L10n::t("voice.needModelLater"));
                platform::ui::activateIgnoringOtherApps();
                if (alert.runModal() == platform::ui::Alert::firstButtonReturn)
                    d.openSettings(SettingsSection::voice);
            });
        });
    };
}

void AppDelegate::installHealthAndUpdaterCallbacks() {
    auto weak = weakSelf();
    AppHealth::flags().onTapSuspended = [weak] { refreshMenuBarLater(weak); };
    UiServices::shared().onUpdateReady = [weak](const std::string& version) {
        if (weak.expired()) return;
        std::vector<BannerPresenter::Action> actions;
        actions.push_back({L10n::t("upd.now"), false, [] {
                               if (auto* updater = UiServices::shared().updater) updater->installPendingNow();
                           }});
        actions.push_back({L10n::t("upd.autoShort"), true, [] {
                               if (auto* updater = UiServices::shared().updater)
                                   updater->enableSilentAndInstall();
                           }});
        banner().show(
            L10n::tf("upd.notifyTitle", {version}), L10n::t("upd.notifyBody"), std::move(actions), 0,
            [] {
                if (auto* updater = UiServices::shared().updater) updater->declinePending();
            },
            nullptr);
    };
}

} // namespace quorvel
