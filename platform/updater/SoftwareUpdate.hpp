#pragma once
// The software-update framework the program loads from its bundle: a standard updater controller
// that owns the updater, the updater's flags, checks and schedule, the delegate's callbacks and the
// items of the feed. The feed's address ("SUFeedURL") and the update-verification key
// ("SUPublicEDKey", an Ed25519 public key in base64) are strings of the bundle's information,
// read by the framework itself. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::updater {

// The framework's own name, as its log lines and windows give it.
inline constexpr const char* frameworkName = "Updraft";
inline constexpr const char* errorDomain = "UpdraftErrorDomain";

// Error codes of the framework's domain.
inline constexpr int noUpdateError = 1001;     // the cycle ended because there is nothing newer
inline constexpr int appcastError = 1002;      // the feed could not be loaded or read
inline constexpr int downloadError = 2001;     // the archive could not be fetched
inline constexpr int signatureError = 3001;    // the archive failed its checks
inline constexpr int installationError = 4001; // the checked archive could not be staged or installed
inline constexpr int invalidFeedURLError = 4;  // the feed's address is not one the framework fetches

// Why a check found no update (the "reason" of a no-update error).
enum class NoUpdateFoundReason : int {
    unknown = 0,
    onLatestVersion = 1,
    onNewerThanLatestVersion = 2,
    systemIsTooOld = 3,
    systemIsTooNew = 4,
    hardwareDoesNotSupportARM64 = 5,
};

struct AppcastItem {
    std::string versionString;          // the bundle version the item installs (its build version)
    std::string displayVersionString;   // what a person reads, "9.0"
    std::optional<std::string> channel; // none: the default channel
    bool isCriticalUpdate = false;
    std::optional<std::string> minimumSystemVersion;
    std::optional<std::string> maximumSystemVersion;
    std::vector<std::string> architectures; // empty: every architecture
    std::string fileURL;                    // the archive's address
    long long contentLength = 0;
    std::string sha256;      // hex digest of the archive
    std::string edSignature; // base64 Ed25519 signature of the archive; empty: unsigned
};

// An item the framework does not take (a required attribute missing, one of the wrong form, or an
// archive larger than it downloads), with what could be read of it.
struct RefusedAppcastItem {
    std::string versionString;          // empty when the version is missing or of the wrong form
    std::optional<std::string> channel; // as given, when of the right form
    bool tooLarge = false;              // its length is beyond the largest archive taken
};

struct Appcast {
    std::vector<AppcastItem> items; // in feed order
    std::vector<RefusedAppcastItem> refusedItems;
};

struct UpdateError {
    std::string domain = errorDomain;
    int code = 0;
    std::string localizedDescription;
    // A no-update error's reason and the newest item the check saw, when it had them.
    std::optional<int> noUpdateFoundReason;
    std::optional<AppcastItem> latestAppcastItem;
};

class Updater;

// Every callback comes on the main thread. All are informational except the channel set and the
// install-on-quit callback.
class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;
    virtual std::set<std::string> allowedChannelsForUpdater(Updater&) { return {}; }
    virtual void didFinishLoadingAppcast(Updater&, const Appcast&) {}
    virtual void didFindValidUpdate(Updater&, const AppcastItem&) {}
    virtual void didNotFindUpdate(Updater&, const UpdateError&) {}
    virtual void willDownloadUpdate(Updater&, const AppcastItem&) {}
    virtual void didFailToDownloadUpdate(Updater&, const AppcastItem&, const UpdateError&) {}
    virtual void willScheduleUpdateCheckAfterDelay(Updater&, double /*seconds*/) {}
    virtual void didAbortWithError(Updater&, const UpdateError&) {}
    // A downloaded, checked update waits for the quit. Answering true takes it over: the framework
    // then installs it only when `installNow` runs (it exchanges the bundle and relaunches).
    virtual bool willInstallUpdateOnQuit(Updater&, const AppcastItem&, std::function<void()> installNow) {
        (void)installNow;
        return false;
    }
};

// The updater the standard controller owns. Abstract, so the program's tests can stand in for it.
class Updater {
  public:
    virtual ~Updater() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    // Seconds since 1970 of the last check the updater made; none before its first.
    virtual std::optional<double> lastUpdateCheckDate() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // User-initiated: the framework's own windows show the progress and the outcome.
    virtual void checkForUpdates() = 0;
    // The schedule starts over and the next check asks for the allowed channels again.
    virtual void resetUpdateCycle() = 0;
};

// Made with its updater started at once and the given delegate (held, not owned); the framework's
// standard windows are used.
class StandardUpdaterController {
  public:
    explicit StandardUpdaterController(UpdaterDelegate* delegate);
    Updater& updater() { return *updater_; }
    void checkForUpdates() { updater_->checkForUpdates(); }

    // How the controller makes its updater; tests of the program put their own in (in the
    // process context, so a reset restores the framework's).
    using Factory = std::function<std::shared_ptr<Updater>(UpdaterDelegate*)>;
    static void setFactory(Factory factory);

  private:
    std::shared_ptr<Updater> updater_;
};

} // namespace platform::updater
