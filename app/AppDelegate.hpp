#pragma once
// The application delegate: created once by the entry point and kept for the life of the process.
// It runs the start-up, owns the engine, the menu-bar controller, the windows, the engine timers and
// the termination signal sources, and ends the program. Main thread only.
//
// Its parts live in separate files: the start-up sequence (AppDelegateLaunch.cpp), the
// single-instance lock (AppDelegateInstance.cpp), shutdown and signals (AppDelegateShutdown.cpp),
// the start-up alerts (AppDelegateAlerts.cpp), the engine start and watchdog (AppDelegateEngine.cpp),
// the callbacks and window helpers (AppDelegateCallbacks.cpp), the slap gesture
// (AppDelegateSlap.cpp) and the developer switches (AppDelegateDevSwitches.cpp).

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "platform/foundation/ObserverToken.hpp"
#include "platform/ui/Application.hpp"
#include "ui/UiServices.hpp"

namespace platform::dispatch {
class SignalSource;
class Timer;
} // namespace platform::dispatch

namespace quorvel {

class Engine;
class MenuBarController;

// The signals that end the program through the signal shutdown: termination, Control-C, the
// terminal going away and quit from the keyboard. Each gives back what the program changed.
inline constexpr std::initializer_list<int> terminationSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

class AppDelegate : public platform::ui::ApplicationDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
    struct Passkey {};

  public:
    static constexpr const char* openSettingsNotification = "ru.quorvel.app.openSettings";
    static constexpr std::int64_t maxRevivals = 5;
    static constexpr std::int64_t maxRevivalsPerSession = 12;
    static constexpr std::int64_t healthyTicksToReset = 15;

    // What the entry point read of the process before the application object existed.
    struct LaunchFacts {
        bool globeFixRequested = false;     // "QUORVEL_GLOBEFIX" is exactly "1"
        std::vector<std::string> arguments; // the command line after the program's name
    };

    // What the lock step found: whether this process holds the lock, and what is wrong with the
    // lock file when it cannot be used (none while it is fine or merely held by another copy).
    struct LockOutcome {
        bool held = false;
        std::optional<std::string> fault;
    };

    // What the delegate asks of the process, and the steps of the shell's other parts that the
    // start-up runs in its order. The defaults are the real ones: the process ends and sleeps for
    // real, and each step is the delegate's own operation. A test overrides what it follows.
    class Collaborators {
      public:
        virtual ~Collaborators() = default;
        // Ends the process at once with a code (the repair run, the signal path).
        virtual void exitProcess(int code);
        // Blocks the main thread (the lock's retries, the repair run's pause).
        virtual void sleepMainThread(double seconds);
        // The slap wiring behaves as in a build with the gesture on; the setting is then read from
        // its stored key, since the settings object reads it false in this build.
        virtual bool slapGestureBuilt() const;

        virtual LockOutcome acquireSingleInstanceLock(AppDelegate& d);
        virtual void actAsSecondInstance(AppDelegate& d) { d.actAsSecondInstance(); }
        virtual void installTerminationSignalHandlers(AppDelegate& d) {
            d.installTerminationSignalHandlers();
        }
        virtual void observeSecondCopies(AppDelegate& d) { d.observeSecondCopies(); }
        virtual void tryStart(AppDelegate& d) { d.tryStart(); }
        virtual void installRetryTimer(AppDelegate& d) { d.installRetryTimer(); }
        virtual void installWatchdog(AppDelegate& d) { d.installWatchdog(); }
        virtual void checkPuntoConflictOnce(AppDelegate& d) { d.checkPuntoConflictOnce(); }
        virtual void warnHotkeyClashOnce(AppDelegate& d) { d.warnHotkeyClashOnce(); }
    };

    // What the delegate holds, for a look from outside.
    struct Status {
        bool engineRunning = false;
        bool welcomePending = false;
        bool observingAccessibility = false; // the start-up's Accessibility observer is installed
        std::int64_t retryTicks = 0;
        bool relaunchOffered = false;
        std::int64_t revivals = 0;
        std::int64_t revivalsTotal = 0;
        std::int64_t healthyTicks = 0;
        double lastRevivalAt = 0;
        bool permissionAlertShown = false;
        bool moveAlertShown = false;
        bool puntoAlertShown = false;
        bool secondaryInstance = false;
        std::size_t signalSources = 0;
        bool slapDetector = false;
        bool observingSlapSettings = false;
        bool settingsWindow = false;
        bool historyWindow = false;
        bool welcomeWindow = false;
    };

    // Always held by a shared pointer: closures hold it weakly. No collaborators means the real ones.
    static std::shared_ptr<AppDelegate> make();
    static std::shared_ptr<AppDelegate> make(LaunchFacts facts,
                                             std::shared_ptr<Collaborators> collaborators = nullptr);
    AppDelegate(Passkey, LaunchFacts facts, std::shared_ptr<Collaborators> collaborators);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- the application object's handlers
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // ---- single instance
    // True when this process now holds the lock. False when another process holds it (a second
    // copy), or when the lock file cannot be used, which sets `singleInstanceFault()`.
    bool acquireSingleInstanceLock();
    const std::optional<std::string>& singleInstanceFault() const { return singleInstanceFault_; }
    // The open lock file while this process holds the lock, else -1.
    int singleInstanceLockFD() const { return singleInstanceFD_; }
    // A lock file that cannot be used: said on standard error, exit 1 (2 in a repair run); no
    // second-copy request, nothing else.
    void refuseToStart();
    // A process without the lock: exit 2 in a repair run, else ask the running copy for its
    // settings and quit 0.15 s later.
    void actAsSecondInstance();
    // From now on a second copy's request opens the settings (or is refused as a login race).
    void observeSecondCopies();

    // ---- shutdown
    void installTerminationSignalHandlers();
    // What a termination signal does on the main queue: restore, then exit 0.
    void signalShutdown(int signo);

    // ---- start-up alerts
    void showPermissionAlertOnce();
    void showMoveToApplicationsAlertOnce();
    // After repeated failures with Accessibility granted: a new copy, since this one may never get it.
    void offerRelaunch();
    void checkPuntoConflictOnce();
    void warnHotkeyClashOnce();

    // ---- engine start, retry and watchdog
    // The engine and its status item, made by the start-up; given from outside when only the
    // engine's own start is run.
    void useEngine(std::shared_ptr<Engine> engine, std::shared_ptr<MenuBarController> menuBar);
    void tryStart();
    // Another attempt on every Accessibility change, until the engine runs.
    void observeAccessibilityChanges();
    void installRetryTimer();
    void installWatchdog();
    // The version before this launch (none when the same or the first) and this one, for the
    // permission alert's text.
    void noteVersions(const std::string& previous, const std::string& current);
    // The first-run window is on its way or up: it explains the permission, so nothing on top of it.
    void setWelcomePending(bool pending);

    // ---- windows
    void openSettings(std::optional<SettingsSection> section);
    void openVoiceHistory();
    void showWelcome();

    // ---- slap gesture (only when the build enables it)
    void configureSlapGesture();
    // The answers to a change of the settings and of the sensor.
    void reconcileSlapGesture();
    void slapAvailabilityChanged(SlapDetectorAvailability availability);
    void performSlapAction(const SlapEvent& event);
    // After the Input Monitoring grant: the detector reopens its sensor with the new permission.
    void restartSlapAfterInputMonitoringGrant();

    // This run's private folder for developer pictures and dumps (mode 0700, made on first use
    // and logged once); none when it can't be made.
    std::optional<std::filesystem::path> developerOutputFolder();

    // ---- what others may look at
    bool engineRunning() const { return engineRunning_; }
    const Engine* engine() const { return engine_.get(); }
    Engine* engine() { return engine_.get(); }
    const MenuBarController* menuBar() const { return menuBar_.get(); }
    const LaunchFacts& launchFacts() const { return launch_; }
    const std::optional<std::string>& updatedFrom() const { return updatedFrom_; }
    const std::string& currentVersion() const { return currentVersion_; }
    std::shared_ptr<const platform::dispatch::Timer> retryTimer() const { return retryTimer_; }
    std::shared_ptr<const platform::dispatch::Timer> watchdogTimer() const { return watchdogTimer_; }
    std::shared_ptr<const platform::dispatch::Timer> inputMonitoringWatchTimer() const {
        return imWatchTimer_;
    }
    Status status() const;

    // The windows' services that need only the program's data (the version's codename, the release
    // notes, the pause lengths, the menu bar's mark), for the tools that draw windows without a shell.
    static void installDataServices();

  private:
    using Weak = std::weak_ptr<AppDelegate>;
    Weak weakSelf() { return weak_from_this(); }

    // The start-up's steps as the collaborators run them, for closures that hold the delegate weakly.
    void runTryStartStep();
    void runPuntoCheckStep();
    void runHotkeyClashStep();
    void secondCopyAskedForSettings();
    // "AX=true|false InputMon=true|false": the two permissions as the launch and start lines give them.
    static std::string permissionsLogText();
    void watchdogTick();
    void startInputMonitoringWatch();
    // The menu bar's permission warning, redrawn at once.
    void setPermissionWarning(bool needed);
    void recheckPermissions();
    void refreshMenuBar();
    void refreshMenuBarAfterPauseChange();
    void reloadSettingsWindow();
    void setVoiceState(VoiceState state);
    void toggleVoiceFromMenu();
    void askForMicrophone();
    void askToOpenVoiceModelSettings();
    void installMenuBarCallbacks();
    void installLearnerCallbacks();
    void installVoiceCallbacks();
    void installCallServices();
    void installWindowServices();
    void installHealthAndUpdaterCallbacks();
    bool slapGestureBuilt() const;
    bool slapSettingEnabled() const;
    void readDeveloperSwitches();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<MenuBarController> menuBar_;
    std::unique_ptr<SettingsWindow> settingsWC_;
    std::unique_ptr<HistoryWindow> historyWC_;
    std::unique_ptr<WelcomeWindow> welcomeWC_;
    std::unique_ptr<SlapDetector> slapDetector_;
    std::optional<platform::foundation::ObserverToken> slapSettingsObserver_;
    std::shared_ptr<platform::dispatch::Timer> retryTimer_;
    bool engineRunning_ = false;
    bool loggedWaitingForAX_ = false;
    bool askedInputMonitoring_ = false;
    std::shared_ptr<platform::dispatch::Timer> imWatchTimer_;
    bool alertShown_ = false;
    bool moveAlertShown_ = false;
    bool relaunchOffered_ = false;
    std::int64_t retryTicks_ = 0;
    std::optional<platform::foundation::ObserverToken> axObserver_;
    std::shared_ptr<platform::dispatch::Timer> watchdogTimer_;
    std::int64_t revivals_ = 0;
    std::int64_t revivalsTotal_ = 0;
    std::int64_t healthyTicks_ = 0;
    double lastRevivalAt_ = 0;
    bool revivalCeilingLogged_ = false;
    std::optional<std::string> updatedFrom_;
    std::string currentVersion_;
    bool welcomePending_ = false;
    int singleInstanceFD_ = -1;
    // What is wrong with the lock file, for the person who started the program; none while the
    // lock is fine or merely held by another copy.
    std::optional<std::string> singleInstanceFault_;
    bool puntoAlertShown_ = false;
    std::vector<std::unique_ptr<platform::dispatch::SignalSource>> signalSources_;
    bool isSecondaryInstance_ = false;
    LaunchFacts launch_;
    std::shared_ptr<Collaborators> collaborators_;
    std::optional<std::filesystem::path> developerFolder_;
};

} // namespace quorvel
