// The closures the start-up hands to the other parts, the window helpers and the answer to a
// reopen request. Closures hold the delegate weakly and do nothing once it is gone; interface work
// asked for from other threads is queued on the main queue.

#include <memory>
#include <optional>
#include <string>

#include "app/AnimatedLogoView.hpp"
#include "app/AppBanner.hpp"
#include "app/AppDelegate.hpp"
#include "app/AppHealthState.hpp"
#include "app/Changelog.hpp"
#include "app/DockPresence.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "calls/AudioImporter.hpp"
#include "calls/CallRecorder.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/VoiceController.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "hardware/keys/CapsLED.hpp"
#include "hardware/keys/CapsRemap.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/TapServices.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/UiServices.hpp"
#include "ui/UpdaterController.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/settings/SettingsDeveloperViews.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/welcome/WelcomeWindowController.hpp"

namespace quorvel {

namespace {

using platform::dispatch::Queue;

// The presenter is looked up at each call, so one installed after the callbacks were set is still
// used; with none installed, the banner goes to AppBanner.
BannerPresenter& banner() {
    return EngineServices::shared().banner ? *EngineServices::shared().banner : AppBanner::shared();
}

// What the engine and the event tap see of the dictation controller. Held by the process context.
struct ControllerControls final : VoiceControl, DictationControl {
    // One object implements both interfaces, so the engine and the event tap act on the same
    // controller. Each call fetches the controller anew and keeps no state here.
    void begin() override { VoiceController::shared().begin(); }
    void end() override { VoiceController::shared().end(); }
    bool isBusyWithDictation() const override { return VoiceController::shared().isBusyWithDictation(); }
    bool isRecording() const override { return VoiceController::shared().isRecording(); }
    void cancel() override { VoiceController::shared().cancel(); }
};

} // namespace

// A member function rather than a lambda, so that postWeak() can take its address. The same holds
// for reloadSettingsWindow() and setVoiceState(). Each tests its own part first, as the menu bar
// or the window may not have been made.
void AppDelegate::refreshMenuBar() {
    if (menuBar_) menuBar_->refresh();
}

void AppDelegate::refreshMenuBarAfterPauseChange() {
    if (menuBar_) menuBar_->refreshAfterPauseChange();
}

void AppDelegate::reloadSettingsWindow() {
    if (settingsWC_) settingsWC_->reload();
}

void AppDelegate::setVoiceState(VoiceState state) {
    if (menuBar_) menuBar_->setVoiceState(state);
}

void AppDelegate::toggleVoiceFromMenu() {
    if (engine_) engine_->toggleVoiceFromMenu();
}

void AppDelegate::recheckPermissions() {
    // The warning goes away only when both conditions hold: a running engine without the Input
    // Monitoring grant still sets it to true. This changes the flag alone and does not redraw.
    if (menuBar_) menuBar_->needsPermission = !(engineRunning_ && Permissions::inputMonitoringGranted());
}

// ---- window helpers

bool AppDelegate::applicationShouldHandleReopen(bool) {
    QV_ASSERT_MAIN();
    // A history window already in front stays there; opening the settings would cover what the
    // user is looking at. The argument about visible windows is not used.
    if (historyWC_ && historyWC_->isFrontmost())
        historyWC_->show();
    else
        openSettings(std::nullopt);
    platform::ui::activateIgnoringOtherApps();
    return true;
}

void AppDelegate::openSettings(std::optional<SettingsSection> section) {
    QV_ASSERT_MAIN();
    // The window is made on first use and kept, so later calls show the same one. With no factory
    // installed, or one that returns null, the call does nothing and the next call tries again.
    if (!settingsWC_ && UiServices::shared().makeSettingsWindow)
        settingsWC_ = UiServices::shared().makeSettingsWindow();
    if (settingsWC_) settingsWC_->show(section);
}

void AppDelegate::openVoiceHistory() {
    QV_ASSERT_MAIN();
    if (!historyWC_ && UiServices::shared().makeHistoryWindow) {
        historyWC_ = UiServices::shared().makeHistoryWindow();
        if (historyWC_) {
            // Set once, when the window is made. The delegate owns the window, so a strong pointer
            // in this closure would form a cycle and neither would ever be freed.
            historyWC_->onOpenVoiceSettings = [weak = weakSelf()] {
                if (auto self = weak.lock()) self->openSettings(SettingsSection::voice);
            };
        }
    }
    if (historyWC_) historyWC_->show();
}

void AppDelegate::showWelcome() {
    QV_ASSERT_MAIN();
    if (!welcomeWC_ && UiServices::shared().makeWelcomeWindow) {
        welcomeWC_ = UiServices::shared().makeWelcomeWindow();
        if (welcomeWC_) {
            auto weak = weakSelf();
            welcomeWC_->onOpenSettings = [weak] {
                if (auto self = weak.lock()) self->openSettings(std::nullopt);
            };
            // Clearing the flag lets showPermissionAlertOnce() and checkPuntoConflictOnce() past
            // their first test; while it is set they return without showing anything.
            welcomeWC_->onClose = [weak] {
                if (auto self = weak.lock()) self->setWelcomePending(false);
            };
        }
    }
    if (welcomeWC_) welcomeWC_->show();
}

// ---- closures of the start-up

void AppDelegate::installMenuBarCallbacks() {
    // The menu bar must exist before this runs. Without it the whole method is skipped, including
    // the pause hook, the slap gesture and the engine's layout hook further down.
    if (!menuBar_) return;
    auto weak = weakSelf();
    auto& bar = *menuBar_;

    bar.onOpenSettings = [weak] {
        if (auto self = weak.lock()) self->openSettings(std::nullopt);
    };
    bar.onOpenPrivacy = [weak] {
        if (auto self = weak.lock()) self->openSettings(SettingsSection::privacy);
    };
    bar.onShowVoiceHistory = [weak] {
        if (auto self = weak.lock()) self->openVoiceHistory();
    };
    bar.onQuickDictate = [weak] {
        if (auto self = weak.lock()) self->toggleVoiceFromMenu();
    };
    // The menu bar redraws after asking.
    bar.recheckPermissions = [weak] {
        if (auto self = weak.lock()) self->recheckPermissions();
    };
    // There is one slot for this hook, so assigning replaces an earlier one. The redraw is called
    // directly, not posted, so it is done by the time the hook returns.
    Pause::onChange() = [weak] {
        if (auto self = weak.lock()) self->refreshMenuBarAfterPauseChange();
    };
    if (slapGestureBuilt()) configureSlapGesture();
    // The updater is looked up when the item is chosen, not now, so it may be installed after this
    // method has run. The call recorder below is handled the same way.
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
    // The engine must be set before this point, or its layout hook is never installed here.
    // Posting the redraw lets the engine go on without waiting for the menu bar.
    if (engine_)
        engine_->setOnLayoutMaybeChanged(
            [weak] { platform::dispatch::postWeak(Queue::main(), weak, &AppDelegate::refreshMenuBar); });
}

void AppDelegate::installLearnerCallbacks() {
    auto weak = weakSelf();
    auto& learner = UndoLearner::shared();
    learner.onLearned = [weak](const std::string& word) {
        // The banner uses nothing of the delegate; the weak pointer serves here only as a sign
        // that the shell still exists.
        if (weak.expired()) return;
        banner().show("Quorvel", L10n::tf("learn.toast", {word}), {}, 5.0, nullptr, nullptr);
        // The list of learnt words shows the new one.
        platform::dispatch::postWeak(Queue::main(), weak, &AppDelegate::reloadSettingsWindow);
    };
    learner.onSuggestLearn = [weak](const std::string& word) {
        // The word is copied because the reference is only good during the call. The delegate is
        // tested inside the block, as it may go away between queueing and running.
        Queue::main().async([weak, word] {
            if (weak.expired()) return;
            std::vector<BannerPresenter::Action> actions;
            actions.push_back({L10n::t("learn.add"), true, [weak, word] {
                                   // The word is confirmed before the reload is posted, so the
                                   // settings window rereads its list with the word already
                                   // handled.
                                   UndoLearner::shared().confirmLearn(word);
                                   platform::dispatch::postWeak(Queue::main(), weak,
                                                                &AppDelegate::reloadSettingsWindow);
                               }});
            actions.push_back(
                {L10n::t("learn.no"), false, [word] { UndoLearner::shared().declineLearn(word); }});
            // The learner is told of three different outcomes: confirmLearn() from the first
            // button, declineLearn() from the second, and dismissLearn() through the banner's last
            // callback. Each closure has its own copy of the word, since the banner can stay up
            // after this block ends.
            banner().show(L10n::tf("learn.askTitle", {word}), L10n::t("learn.askBody"), std::move(actions),
                          20.0, nullptr, [word] { UndoLearner::shared().dismissLearn(word); });
        });
    };
}

void AppDelegate::installVoiceCallbacks() {
    // The microphone submenu and the start-up's permission request see the system's devices.
    installSystemAudioServices();
    auto weak = weakSelf();
    // The state travels with the posted call, so the menu bar receives the value this change
    // reported, even if the controller has moved on since.
    DictationServices::shared().onStateChange = [weak](VoiceState state) {
        platform::dispatch::postWeak(Queue::main(), weak, &AppDelegate::setVoiceState, state);
    };
    // Posted because the answer runs a modal alert: called directly, it would hold up the
    // dictation code until the user pressed a button.
    DictationServices::shared().onNeedModel = [weak] {
        platform::dispatch::postWeak(Queue::main(), weak, &AppDelegate::askToOpenVoiceModelSettings);
    };
    // The menu bar's level bars follow the microphone; the hook runs on the capture's queue.
    std::weak_ptr<MenuBarController> bar = menuBar_;
    // The weak pointer is taken from menuBar_ when the callbacks are installed, so the menu bar
    // has to be made first; an empty one stays empty and levels are dropped. Locking it keeps the
    // menu bar alive for the length of the call, even if the main thread lets go of it meanwhile.
    DictationServices::shared().onLevel = [bar](float level) {
        if (auto menuBar = bar.lock()) menuBar->pushLevel(level);
    };
    // The first use makes the controller with its recorder and memory-pressure source. Stand-ins a
    // test installed are kept.
    auto& controls = platform::ProcessContext::current().get<ControllerControls>();
    // DictationServices gets the controller itself, while the engine and the event tap get the
    // adapter. All three are raw pointers to objects that the delegate does not own, so they stay
    // valid after this method and do not depend on the delegate's life.
    if (!DictationServices::shared().voice) DictationServices::shared().voice = &VoiceController::shared();
    if (!EngineServices::shared().voice) EngineServices::shared().voice = &controls;
    if (!TapServices::shared().dictation) TapServices::shared().dictation = &controls;
}

void AppDelegate::askToOpenVoiceModelSettings() {
    platform::ui::Alert alert;
    alert.messageText = L10n::t("voice.needModelTitle");
    alert.informativeText = L10n::t("voice.needModelBody");
    alert.addButton(L10n::t("voice.needModelOpen"));
    alert.addButton(L10n::t("voice.needModelLater"));
    alert.setKeyEquivalent(1, "\x1b"); // Escape is "Not now", not a trip to the settings
    // Dictation is often started while another program is active, so this one is brought forward
    // before the alert opens.
    platform::ui::activateIgnoringOtherApps();
    if (alert.runModal() == platform::ui::Alert::firstButtonReturn) openSettings(SettingsSection::voice);
}

void AppDelegate::installCallServices() {
    auto& calls = CallServices::shared();
    // A test's stand-in is kept.
    if (!calls.recorder) {
        // The recorder and the busy test are set together. If a recorder is already installed,
        // callBusy is left alone too, so it does not report on the real recorder while another one
        // is in use.
        calls.recorder = &CallRecorder::shared();
        DictationServices::shared().callBusy = [] { return CallRecorder::shared().isBusy(); };
    }
    std::weak_ptr<MenuBarController> bar = menuBar_;
    // As with the microphone level, the weak pointer is taken now, so menuBar_ must already be
    // set.
    calls.setCallRecording = [bar](bool on) {
        if (auto menuBar = bar.lock()) menuBar->setCallRecording(on);
    };
    calls.showBanner = [](const std::string& title, const std::string& body,
                          std::vector<BannerPresenter::Action> actions, double autoDismiss) {
        banner().show(title, body, std::move(actions), autoDismiss, nullptr, nullptr);
    };
    calls.dismissBanner = [] { AppBanner::shared().dismiss(); };
}

void AppDelegate::installDataServices() {
    // Each entry is assigned whatever it held before, so a replacement for one of them has to be
    // installed after this has run. The closures capture nothing, which is why the method can be
    // static and work without a delegate.
    auto& services = UiServices::shared();
    services.versionWithName = [](const std::string& version) { return Changelog::versionWithName(version); };
    services.versionCodename = [](const std::string& version) { return Changelog::codename(version); };
    services.releaseNotes = [] {
        std::vector<ReleaseNote> notes;
        notes.reserve(Changelog::releases().size());
        // The values fill ReleaseNote by position, so their order here has to follow the order of
        // its fields.
        for (const auto& release : Changelog::releases())
            notes.push_back({release.version, release.ru, release.en, release.beta});
        return notes;
    };
    services.menuBarMark = [] { return MenuBarController::markImage(); };
    // The lengths are copied into a vector, so callers do not depend on the container that Pause
    // keeps them in.
    services.pauseLengths = [] { return std::vector<int>(Pause::lengths.begin(), Pause::lengths.end()); };
}

void AppDelegate::installWindowServices() {
    // Two kinds of assignment follow. Those behind an "if (!...)" keep what is already installed;
    // the rest, including all of installDataServices(), replace it on every call.
    auto& services = UiServices::shared();
    // A test's stand-in is kept.
    if (!services.makeSettingsWindow) services.makeSettingsWindow = [] { return makeSettingsWindow(); };
    if (!services.makeHistoryWindow) services.makeHistoryWindow = [] { return makeVoiceHistoryWindow(); };
    // The first-run window takes the shell's icon and logo animation, which it cannot reach itself.
    if (!services.makeWelcomeWindow)
        services.makeWelcomeWindow = [] {
            // Starts from the standard parts and replaces only the icon and the logo maker;
            // whatever else standard() filled in stays as it was.
            auto parts = WelcomeWindowController::Collaborators::standard();
            parts.appIcon = [] { return DockPresence::bundleIcon(); };
            parts.makeLogo = [](platform::ui::Rect frame) {
                // The strong pointer leaves in the WelcomeLogo, and whoever holds that keeps the
                // view alive. The two closures hold it weakly, so calling them after the view has
                // gone does nothing.
                auto view = AnimatedLogoView::make(frame);
                std::weak_ptr<AnimatedLogoView> weak = view;
                return WelcomeLogo{view,
                                   [weak] {
                                       if (auto logo = weak.lock()) logo->play();
                                   },
                                   [weak](std::function<void()> finished) {
                                       if (auto logo = weak.lock()) logo->onFinished = std::move(finished);
                                   }};
            };
            return makeWelcomeWindow(std::move(parts));
        };
    if (!services.stopAllClips) services.stopAllClips = [] { VoiceClipPlayerView::stopAll(); };
    if (!services.feedback) services.feedback = &feedbackWindowPresenter();
    if (!services.updater) services.updater = &UpdaterController::shared();
    if (!services.developerViews) services.developerViews = &SettingsDeveloperViews::shared();
    // Only makes the scan available; it runs when something calls this function.
    if (!services.scanCrashNotesAtLaunch) services.scanCrashNotesAtLaunch = [] { CrashNote::scanAtLaunch(); };
    // These closures ask AppHealth at each call and cache nothing, so a window sees the current
    // state whenever it asks.
    services.secureInputShown = [] { return AppHealth::iconState() == AppHealth::IconState::secureInput; };
    services.blockingProblem = [] { return AppHealth::blockingProblem(); };
    services.uptimeDescription = [] { return AppHealth::uptimeDescription(); };
    installDataServices();
    // Only the exact name "history" gives the history reason; any other name, "welcome" for
    // example, counts as settings. An acquire and its release should therefore pass the same name,
    // or they may act on different reasons.
    auto reason = [](const std::string& name) {
        return name == "history" ? DockPresence::Reason::history : DockPresence::Reason::settings;
    };
    services.acquireDockPresence = [reason](const std::string& name) { DockPresence::acquire(reason(name)); };
    services.releaseDockPresence = [reason](const std::string& name) { DockPresence::release(reason(name)); };
    services.applyMenuBarIconStyle = [weak = weakSelf()] {
        if (auto self = weak.lock(); self && self->menuBar_) self->menuBar_->applyIconStyle();
    };
    // Turns a KeyResources member into a closure that can be stored:
    // keyRequest(&KeyResources::reconcileCapsLED) calls reconcileCapsLED() on the key resources
    // present at that moment. They may be installed after this method; until then a request does
    // nothing.
    auto keyRequest = [](void (KeyResources::*reconcile)()) {
        return [reconcile] {
            if (auto* resources = HardwareServices::shared().keys) (resources->*reconcile)();
        };
    };
    auto& switching = services.switchingKeys;
    switching.capsRemapWanted = [] { return CapsRemap::wanted(); };
    switching.capsRemapFailure = []() -> std::optional<CapsRemapFailure> {
        // Read once, so the test and the conversion see the same answer. No failure gives none,
        // foreignMapping keeps its meaning, and every other value becomes hidutilFailed. A value
        // added to CapsRemap::Failure would be reported that way too, unless it is given a case
        // here.
        const auto failure = CapsRemap::failure();
        if (!failure) return std::nullopt;
        return *failure == CapsRemap::Failure::foreignMapping ? CapsRemapFailure::foreignMapping
                                                              : CapsRemapFailure::hidutilFailed;
    };
    // Changes go through the key resources, while the questions around them are put straight to
    // CapsRemap, GlobeKey and CapsLED.
    switching.reconcileCapsRemap = keyRequest(&KeyResources::reconcileCapsRemap);
    switching.reconcileGlobeKey = keyRequest(&KeyResources::reconcileGlobeKey);
    switching.reconcileCapsLED = keyRequest(&KeyResources::reconcileCapsLED);
    switching.globeLooksOrphaned = [] { return GlobeKey::looksOrphaned(); };
    switching.restoreGlobeSystemAction = [] { GlobeKey::restoreSystemAction(); };
    switching.capsLEDRunning = [] { return CapsLED::running(); };
    switching.ledKeyboardCount = [] { return CapsLED::ledKeyboardCount(); };
}

void AppDelegate::installHealthAndUpdaterCallbacks() {
    // While an import runs the dictation controller keeps its models.
    DictationServices::shared().importRunning = [] { return AudioImporter::shared().isRunning(); };
    UiServices::shared().activeHotkeyClashes = [] {
        std::vector<std::pair<HotkeySlot, HotkeySlot>> pairs;
        // Each clash is worked out afresh per call and turned into two slots with a name and a
        // settings section, which is what warnHotkeyClashOnce() reads. The order within a pair is
        // kept, and matters: the key that remembers a warning is built from the names in that
        // order.
        for (auto [a, b] : HotkeyGuard::activeClashes())
            pairs.emplace_back(HotkeySlot{HotkeyGuard::name(a), HotkeyGuard::settingsSection(a)},
                               HotkeySlot{HotkeyGuard::name(b), HotkeyGuard::settingsSection(b)});
        return pairs;
    };
    auto weak = weakSelf();
    // The redraw is posted, so the code that reports the suspended tap does not wait for the menu
    // bar.
    AppHealth::flags().onTapSuspended = [weak] {
        platform::dispatch::postWeak(Queue::main(), weak, &AppDelegate::refreshMenuBar);
    };
    UiServices::shared().onUpdateReady = [weak](const std::string& version) {
        if (weak.expired()) return;
        // The offer has three answers: install this update now, turn on silent updates and
        // install, or decline through the banner's own callback. Each looks up the updater when it
        // is pressed and does nothing if there is none.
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
