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

#include "hardware/HardwareServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "ui/UiServices.hpp"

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

    // What the entry point read of the process before the application object existed.
    struct LaunchFacts {
        bool globeFixRequested = false;     // "QUORVEL_GLOBEFIX" is exactly "1"
        std::vector<std::string> arguments; // the command line after the program's name
    };

    // Always held by a shared pointer: closures hold it weakly.
    static std::shared_ptr<AppDelegate> make();
    static std::shared_ptr<AppDelegate> make(LaunchFacts facts);
    AppDelegate(Passkey, LaunchFacts facts);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- the application object's handlers
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // ---- single instance
    // True when this process now holds the lock. False when another process holds it (a second
    // copy), or when the lock file cannot be used, which sets `singleInstanceFault`.
    bool acquireSingleInstanceLock();
    // A lock file that cannot be used: said on standard error, exit 1 (2 in a repair run); no
    // second-copy request, nothing else.
    void refuseToStart();
    // A process without the lock: exit 2 in a repair run, else ask the running copy for its
    // settings and quit 0.15 s later.
    void actAsSecondInstance();
    // The running copy's answer to a second copy.
    void secondCopyAskedForSettings();
    void observeSecondCopies();

    // ---- shutdown
    void installTerminationSignalHandlers();
    void signalShutdown(int signo);

    // ---- start-up alerts
    void showPermissionAlertOnce();
    void showMoveToApplicationsAlertOnce();
    void offerRelaunch();
    void checkPuntoConflictOnce();
    void warnHotkeyClashOnce();

    // ---- engine start, retry and watchdog
    void tryStart();
    void installRetryTimer();
    void installWatchdog();
    void watchdogTick();
    void startInputMonitoringWatch();
    // "AX=true|false InputMon=true|false": the two permissions as the launch and start lines give them.
    static std::string permissionsLogText();
    // The menu bar's permission warning, redrawn at once.
    void setPermissionWarning(bool needed);

    // ---- callbacks and windows
    void openSettings(std::optional<SettingsSection> section);
    void openVoiceHistory();
    void showWelcome();
    void installMenuBarCallbacks();
    void installLearnerCallbacks();
    void installVoiceCallbacks();
    void installHealthAndUpdaterCallbacks();

    // ---- slap gesture (only when the build enables it)
    void configureSlapGesture();
    void reconcileSlapGesture();
    void performSlapAction(const SlapEvent& event);
    void slapAvailabilityChanged(SlapDetectorAvailability availability);

    // ---- developer switches
    void readDeveloperSwitches();

    // ---- stored properties, in the order the shell's parts share them
    std::shared_ptr<Engine> engine;
    std::shared_ptr<MenuBarController> menuBar;
    std::unique_ptr<SettingsWindow> settingsWC;
    std::unique_ptr<HistoryWindow> historyWC;
    std::unique_ptr<WelcomeWindow> welcomeWC;
    std::unique_ptr<SlapDetector> slapDetector;
    std::optional<platform::foundation::ObserverToken> slapSettingsObserver;
    std::shared_ptr<platform::dispatch::Timer> retryTimer;
    bool engineRunning = false;
    bool loggedWaitingForAX = false;
    bool askedInputMonitoring = false;
    std::shared_ptr<platform::dispatch::Timer> imWatchTimer;
    bool alertShown = false;
    bool moveAlertShown = false;
    bool relaunchOffered = false;
    std::int64_t retryTicks = 0;
    std::optional<platform::foundation::ObserverToken> axObserver;
    std::shared_ptr<platform::dispatch::Timer> watchdogTimer;
    std::int64_t revivals = 0;
    std::int64_t revivalsTotal = 0;
    std::int64_t healthyTicks = 0;
    double lastRevivalAt = 0;
    bool revivalCeilingLogged = false;
    static constexpr std::int64_t maxRevivals = 5;
    static constexpr std::int64_t maxRevivalsPerSession = 12;
    static constexpr std::int64_t healthyTicksToReset = 15;
    std::optional<std::string> updatedFrom;
    std::string currentVersion;
    bool welcomePending = false;
    int singleInstanceFD = -1;
    // What is wrong with the lock file, for the person who started the program; none while the
    // lock is fine or merely held by another copy.
    std::optional<std::string> singleInstanceFault;
    bool puntoAlertShown = false;
    std::vector<std::unique_ptr<platform::dispatch::SignalSource>> signalSources;
    bool isSecondaryInstance = false;

    LaunchFacts launch;

    // Ends the process at once with a code (the repair run, the signal path). Tests replace it.
    std::function<void(int)> exitProcess;
    // Blocks the main thread (the lock's retries, the repair run's pause). Tests replace it.
    std::function<void(double)> sleepMainThread;

    // What closures keep instead of the delegate; it empties when the delegate goes.
    using Weak = std::weak_ptr<AppDelegate>;
    Weak weakSelf() { return weak_from_this(); }
    // Runs the body with the delegate while it lives; false when it is gone.
    template <typename F> static bool ifAlive(const Weak& weak, F&& body) {
        auto self = weak.lock();
        if (!self) return false;
        body(*self);
        return true;
    }

    // ---- added with the start-up sequence
    // The operations of the shell's other parts that the start-up calls, replaceable so that a test
    // can follow the order on its own; an empty one calls the delegate's own operation.
    struct StartupSeams {
        std::function<bool()> acquireSingleInstanceLock;
        std::function<void()> actAsSecondInstance;
        std::function<void()> installTerminationSignalHandlers;
        std::function<void()> observeSecondCopies;
        std::function<void()> tryStart;
        std::function<void()> installRetryTimer;
        std::function<void()> installWatchdog;
        std::function<void()> checkPuntoConflictOnce;
        std::function<void()> warnHotkeyClashOnce;
    };
    StartupSeams startupSeams;

    // Test seam: the slap wiring behaves as in a build with the gesture on. The setting is then
    // read from its stored key, since the settings object reads it false in this build.
    bool slapBuildSwitchForTests = false;
    bool slapGestureBuilt() const;
    bool slapSettingEnabled() const;
    // After the Input Monitoring grant: the detector reopens its sensor with the new permission.
    void restartSlapAfterInputMonitoringGrant();

    // This run's private folder for developer pictures and dumps (mode 0700, made on first use
    // and logged once); none when it can't be made.
    std::optional<std::filesystem::path> developerOutputFolder();

  private:
    std::optional<std::filesystem::path> developerFolder_;
};

} // namespace quorvel
