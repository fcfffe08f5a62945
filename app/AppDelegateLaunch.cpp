// The did-finish-launching handler: the one place where the running application is put together,
// in a fixed order. Work that must wait goes to the main queue with fixed delays; nothing here
// sleeps except the lock's retries and the repair run's pause.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppBanner.hpp"
#include "app/AppDelegate.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "app/StartupEnvironment.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "history/HistoryServices.hpp"
#include "history/HistoryWiring.hpp"
#include "keyboard/AppHealth.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/LayoutData.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"

namespace quorvel {

namespace {

using platform::dispatch::Queue;
namespace KeyModifier = platform::ui::KeyModifier;
using platform::ui::Menu;
using platform::ui::MenuItem;

// The engine's short notices (the paste of the last dictation refused) on the dictation indicator.
// Held by the process context.
struct IndicatorToasts final : ToastPresenter {
    void showToast(const std::string& text, std::function<void()> onClick) override {
        VoiceIndicator::shared().showToast(text, std::move(onClick));
    }
};

// Where the guard's start stands during the launch, on the main thread: whether the attempt is
// over, and whether the Globe key's reconcile waits for it.
struct LaunchGuardStart {
    bool over = false;
    bool globeWaits = false;
};

bool isDevelopmentBuild() {
    auto id = platform::foundation::Bundle::main().bundleIdentifier();
    return id && id->ends_with(".dev");
}

// An item of the standard edit actions. The headless toolkit has no responder chain, so the item
// carries the action's name and its key equivalent only.
std::shared_ptr<MenuItem> standardItem(const char* key, const char* selector, const char* equivalent,
                                       std::uint64_t mask = KeyModifier::command) {
    auto item = std::make_shared<MenuItem>(L10n::t(key), nullptr, equivalent);
    item->setKeyEquivalentModifierMask(mask);
    item->setRepresentedObject(std::string(selector));
    return item;
}

std::shared_ptr<Menu> buildMainMenu() {
    auto main = std::make_shared<Menu>();

    auto appMenu = std::make_shared<Menu>();
    auto quit = std::make_shared<MenuItem>(
        L10n::t("menu.quit"), [](MenuItem&) { platform::ui::Application::shared().terminate(); }, "q");
    quit->setRepresentedObject(std::string("terminate:"));
    appMenu->addItem(quit);
    auto close = std::make_shared<MenuItem>(
        L10n::t("menu.close"),
        [](MenuItem&) {
            for (const auto& window : platform::ui::AppWindow::visibleWindows())
                if (window->isKeyWindow()) {
                    window->close();
                    return;
                }
        },
        "w");
    close->setRepresentedObject(std::string("performClose:"));
    appMenu->addItem(close);
    auto appItem = std::make_shared<MenuItem>("", nullptr);
    appItem->setSubmenu(appMenu);
    main->addItem(appItem);

    auto edit = std::make_shared<Menu>(L10n::t("menu.edit"));
    edit->addItem(standardItem("menu.undo", "undo:", "z"));
    edit->addItem(standardItem("menu.redo", "redo:", "z", KeyModifier::shift | KeyModifier::command));
    edit->addItem(MenuItem::separator());
    edit->addItem(standardItem("menu.cut", "cut:", "x"));
    edit->addItem(standardItem("menu.copy", "copy:", "c"));
    edit->addItem(standardItem("menu.paste", "paste:", "v"));
    edit->addItem(standardItem("menu.selectAll", "selectAll:", "a"));
    auto editItem = std::make_shared<MenuItem>(L10n::t("menu.edit"), nullptr);
    editItem->setSubmenu(edit);
    main->addItem(editItem);
    return main;
}

// The interface language as the system's language preference of this application.
void applyLanguagePreference(const std::string& language) {
    auto& defaults = platform::foundation::UserDefaults::standard();
    if (language != "ru" && language != "en") {
        defaults.removeObject("AppleLanguages");
        return;
    }
    // Without a list of its own the application sees the system-wide one.
    std::optional<std::string> first;
    if (auto own = defaults.arrayForKey("AppleLanguages")) {
        if (!own->empty() && (*own)[0].is_string()) first = (*own)[0].get<std::string>();
    } else {
        auto system = platform::foundation::ProcessInfo::preferredLanguages();
        if (!system.empty()) first = system.front();
    }
    if (first == language) return;
    defaults.set("AppleLanguages", platform::foundation::Value::array({language}));
}

std::optional<SettingsSection> sectionOfArgument(const std::string& argument) {
    if (argument.find("snippets") != std::string::npos) return SettingsSection::snippets;
    if (argument.find("ambiguous") != std::string::npos) return SettingsSection::ambiguous;
    if (argument.find("voice") != std::string::npos) return SettingsSection::voice;
    return std::nullopt;
}

} // namespace

void AppDelegate::runTryStartStep() { collaborators_->tryStart(*this); }
void AppDelegate::runPuntoCheckStep() { collaborators_->checkPuntoConflictOnce(*this); }
void AppDelegate::runHotkeyClashStep() { collaborators_->warnHotkeyClashOnce(*this); }

void AppDelegate::observeAccessibilityChanges() {
    // Called on the main queue already: the attempt runs at once.
    axObserver_ = Permissions::observeAXChanges([weak = weakSelf()] {
        if (auto self = weak.lock()) self->runTryStartStep();
    });
}

void AppDelegate::askForMicrophone() {
    if (auto* mic = DictationServices::shared().microphone) mic->requestAccess([](bool) {});
}

void AppDelegate::applicationDidFinishLaunching() {
    QV_ASSERT_MAIN();
    auto& settings = AppSettings::shared();
    auto& bundle = platform::foundation::Bundle::main();
    auto& steps = *collaborators_;

    // 1. The single-instance lock.
    LockOutcome lock = steps.acquireSingleInstanceLock(*this);
    if (!lock.held) {
        singleInstanceFault_ = lock.fault;
        if (singleInstanceFault_)
            refuseToStart();
        else
            steps.actAsSecondInstance(*this);
        return;
    }

    // 2. A Globe-key state left by the older helper generation; the repair run ends here.
    auto* guard = HardwareServices::shared().guard;
    // With no guard nothing can restore the key, so a repair run has nothing it could confirm.
    bool settled =
        guard ? guard->prepareLegacyGlobeBeforeStart(launch_.globeFixRequested) : !launch_.globeFixRequested;
    if (launch_.globeFixRequested) {
        if (settled) {
            qvLog("GLOBEFIX: системное действие 🌐 восстановлено и legacy receipt retired");
            if (guard) guard->finishNormally();
            steps.sleepMainThread(0.25);
            steps.exitProcess(0);
        } else {
            qvLog("GLOBEFIX: restore+retire не подтверждён; выхожу с receipt/system без изменений");
            steps.sleepMainThread(0.25);
            steps.exitProcess(2);
        }
        return;
    }
    if (!settled) qvLog("globe migration: ordinary startup продолжает без глобальных мутаций до recovery");

    // The language data loads on a background queue meanwhile; step 8 takes it, waiting if need be.
    Queue::global(platform::dispatch::QoS::userInitiated).async([] { (void)LayoutData::shared(); });

    // 3. The launch time, before anything that measures from it.
    AppHealth::launchedAt();

    // 4-5. The main menu and the interface language.
    platform::ui::Application::shared().setMainMenu(buildMainMenu());
    applyLanguagePreference(settings.language());

    // 6. System resources held through the guard. Starting a helper takes a process start; only the
    // Globe key, which goes through the helper, waits for it, and the rest of the start-up goes on.
    auto guardStart = std::make_shared<LaunchGuardStart>();
    if (guard)
        guard->startThen([guardStart](bool) {
            guardStart->over = true;
            if (!guardStart->globeWaits) return;
            if (auto* keys = HardwareServices::shared().keys) keys->reconcileGlobeKey();
        });
    else
        guardStart->over = true;
    if (auto* keys = HardwareServices::shared().keys) {
        keys->reconcileCapsRemap();
        if (guardStart->over)
            keys->reconcileGlobeKey();
        else
            guardStart->globeWaits = true;
        keys->reconcileCapsLED();
    }

    // 7. From here on the termination signals end the process through the signal path.
    steps.installTerminationSignalHandlers(*this);

    // 8. Layout data and the dictation dictionary's fuzzy-matching guard.
    const LayoutData& data = LayoutData::shared();
    const LayoutData* dataPtr = &data;
    VoiceDictionary::configureFuzzyLanguageGuard(
        VoiceDictionary::fuzzyLanguageResourcesAreReady(data.isLoaded(), data.wordsRu().size(),
                                                        data.wordsEn().size()),
        [dataPtr](const std::string& word) {
            return dataPtr->wordsRu().count(word) > 0 || dataPtr->wordsEn().count(word) > 0;
        });

    // 9. The engine, what it sees of the shell, and the status item over its input sources.
    auto engine = Engine::make();
    EngineServices::shared().banner = &AppBanner::shared();
    if (!EngineServices::shared().toasts) // a test's stand-in is kept
        EngineServices::shared().toasts = &platform::ProcessContext::current().get<IndicatorToasts>();
    Pause::installEngineHook();
    useEngine(engine, MenuBarController::make(engine->layoutManager()));

    // 10-12. Callbacks, the second copies' request, the learner, dictation, its history and the call
    // recorder (whose launch steps come next).
    installMenuBarCallbacks();
    steps.observeSecondCopies(*this);
    installLearnerCallbacks();
    installVoiceCallbacks();
    installHistoryServices();
    installCallServices();
    installWindowServices();

    // 13. Dictation warm-up, the history key, clipboard history, unfinished calls.
    if (auto* voice = DictationServices::shared().voice) voice->preload();
    if (auto* history = HistoryServices::shared().launch) {
        history->migrateKeyIfNeeded();
        history->applyClipboardWatcher();
    }
    if (auto* recorder = CallServices::shared().recorder) recorder->recoverUnfinishedSessions();

    // 14. "--settings…" on the command line.
    for (const auto& argument : launch_.arguments) {
        if (argument.rfind("--settings", 0) != 0) continue;
        auto section = sectionOfArgument(argument);
        platform::dispatch::postWeakAfter(Queue::main(), 0.3, weakSelf(), &AppDelegate::openSettings,
                                          section);
        break;
    }

    // 15. Version bookkeeping and the launch line.
    std::string version = bundle.infoString("CFBundleShortVersionString").value_or("");
    std::string previous = settings.lastRunVersion();
    settings.setLastRunVersion(version);
    noteVersions(previous, version);
    qvLog("launched; v{}{} [build {}] (prev {}); {}", version, isDevelopmentBuild() ? "-dev" : "",
          bundle.infoString("QuorvelBuildStamp").value_or("?"),
          previous.empty() ? std::string("—") : previous, permissionsLogText());

    // 16. New crash reports of this program.
    if (UiServices::shared().scanCrashNotesAtLaunch) UiServices::shared().scanCrashNotesAtLaunch();

    // 17. Launch at login, seeded once per installation.
    if (!settings.didLoginSeed()) {
        settings.setDidLoginSeed(true);
        if (!settings.launchAtLogin()) {
            settings.setLaunchAtLogin(true);
            qvLog("умолчания: автозапуск при входе включён разово (он был выключен)");
        }
    }

    // 18. First-run defaults, once per installation.
    if (!settings.didInitialSetup()) {
        settings.setDidInitialSetup(true);
        settings.setLaunchAtLogin(true);
        settings.setVoiceHoldMode(std::string(rawValue(VoiceHoldMode::toggle)));
        settings.setSimpleMode(true);
        qvLog("first run: launchAtLogin={}, voice=toggle, simpleMode=on", settings.launchAtLogin());
    }

    // 19. A lone Shift as the instant-switch key fired after every capital letter.
    if (settings.parsedInstantSwitchMode() == InstantSwitchMode::modkey) {
        auto code = settings.instantSwitchKeyCode();
        if (code == platform::events::Keys::shift || code == platform::events::Keys::rightShift) {
            settings.setInstantSwitchEnabled(false);
            qvLog("миграция: мгновенное переключение было на Shift (keyCode {}) — выключено, оно ложно "
                  "срабатывало после заглавных букв",
                  code);
        }
    }

    // 20. The first-run window.
    if (!settings.didShowWelcome() && !StartupEnvironment::is("QUORVEL_DUMP") &&
        !StartupEnvironment::is("QUORVEL_WINSHOT") && !StartupEnvironment::is("QUORVEL_WELCOMESHOT")) {
        settings.setDidShowWelcome(true);
        setWelcomePending(true);
        platform::dispatch::postWeakAfter(Queue::main(), 0.8, weakSelf(), &AppDelegate::showWelcome);
    }

    // 21. The microphone, when voice typing is on and nobody decided yet.
    if (settings.voiceEnabled() && !welcomePending_) {
        auto* microphone = DictationServices::shared().microphone;
        if (microphone && microphone->status() == MicrophoneAuthorization::notDetermined)
            platform::dispatch::postWeakAfter(Queue::main(), 1.5, weakSelf(), &AppDelegate::askForMicrophone);
    }

    // 22-25. The engine: one attempt now, another on every Accessibility change, the retry timer
    // and the watchdog.
    steps.tryStart(*this);
    observeAccessibilityChanges();
    steps.installRetryTimer(*this);
    steps.installWatchdog(*this);

    // 26. The tap's suspension and a downloaded update.
    installHealthAndUpdaterCallbacks();

    // 27. The update checker.
    if (isDevelopmentBuild() && !StartupEnvironment::is("QUORVEL_UPDATER")) {
        qvLog("updater: dev-сборка — автопроверка обновлений выключена");
    } else if (!StartupEnvironment::is("QUORVEL_DUMP") && !StartupEnvironment::is("QUORVEL_WINSHOT") &&
               !StartupEnvironment::is("QUORVEL_LIVEDIAG") && !StartupEnvironment::is("QUORVEL_HISTDUMP")) {
        if (auto* updater = UiServices::shared().updater) updater->start();
    }

    // 28. A conflicting layout switcher.
    platform::dispatch::postWeakAfter(Queue::main(), 2.5, weakSelf(), &AppDelegate::runPuntoCheckStep);

    // 29. Developer switches, with the shortcut clash warning among them.
    readDeveloperSwitches();
}

} // namespace quorvel
