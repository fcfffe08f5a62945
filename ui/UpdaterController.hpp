#pragma once
// The program's one wrapper around the software-update framework: it starts the framework's
// standard controller, keeps automatic downloads in step with automatic checks, checks once shortly
// after launch, serves the check-now commands, picks the channel from the beta setting, logs every
// step of the update cycle, remembers the last failure, offers the beta channel when only a beta is
// newer, and holds a downloaded update until it can be installed silently or the user answers the
// ready banner. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/updater/SoftwareUpdate.hpp"
#include "ui/UiServices.hpp"

namespace platform::dispatch {
class WorkItem;
}

namespace quorvel {

class UpdaterController final : public UpdaterService,
                                public platform::updater::UpdaterDelegate,
                                public std::enable_shared_from_this<UpdaterController> {
    struct Passkey {};

  public:
    // What holds a silent install back, asked at each idle moment. Each answers whether that work
    // is in progress now; an unset one never holds.
    struct Collaborators {
        std::function<bool()> dictationRecording;
        std::function<bool()> modelDownloading;
        std::function<bool()> callRecording;
        std::function<bool()> audioImporting;
        std::function<bool()> hotkeyRecording;
        // A window of the program is on screen and can become the key window.
        std::function<bool()> windowOpen;
        // The dictation controller, the Whisper downloader, the call recorder, the importer, the
        // shortcut recording flag and the program's windows.
        static Collaborators standard();
    };

    struct Failure {
        std::string text;
        double at = 0; // seconds since 1970
    };

    static constexpr double launchCheckDelay = 25;
    static constexpr double recentCheckSeconds = 300;
    static constexpr int staleAfterDays = 7;
    static constexpr double idleThreshold = 300;
    static constexpr double idlePollSeconds = 20;
    static constexpr double pendingTTL = 600;
    static constexpr double silentFallbackTTL = 3600;
    static constexpr double declineTTL = 86400;

    // The process's controller, made on first use with the standard collaborators.
    static UpdaterController& shared();
    // Always held by a shared pointer: its timers and callbacks hold it weakly.
    static std::shared_ptr<UpdaterController> make(Collaborators collaborators = Collaborators::standard());
    UpdaterController(Passkey, Collaborators collaborators);
    ~UpdaterController() override;
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Replaces what is asked before a silent install (the shell's, or a test's).
    void setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

    // UpdaterService
    void start() override;
    void checkNow() override;
    void installPendingNow() override;
    void enableSilentAndInstall() override;
    void declinePending() override;
    bool automaticChecks() const override;
    void setAutomaticChecks(bool on) override;
    void noteSilentModeEnabled() override;
    void cancelSilentWait() override;
    void noteChannelChanged() override;
    bool updatesLookBroken() const override;
    std::optional<std::string> lastFailure() const override;

    // The description and time of the last aborted update cycle; kept for the run.
    const std::optional<Failure>& lastFailureRecord() const { return lastFailure_; }
    // The updater's own date of its last check; none before start().
    std::optional<double> lastSuccessfulCheck() const;
    bool started() const { return controller_ != nullptr; }
    bool hasPendingInstall() const { return static_cast<bool>(pendingInstall_); }
    const std::string& pendingVersion() const { return pendingVersion_; }

    // Display versions compared as text with digit runs compared as numbers: "1.10" after "1.9".
    static int compareVersions(std::string_view a, std::string_view b);

    // The framework's delegate
    std::set<std::string> allowedChannelsForUpdater(platform::updater::Updater&) override;
    void didFinishLoadingAppcast(platform::updater::Updater&,
                                 const platform::updater::Appcast& appcast) override;
    void didFindValidUpdate(platform::updater::Updater&, const platform::updater::AppcastItem& item) override;
    void didNotFindUpdate(platform::updater::Updater&, const platform::updater::UpdateError& error) override;
    void willDownloadUpdate(platform::updater::Updater&, const platform::updater::AppcastItem& item) override;
    void didFailToDownloadUpdate(platform::updater::Updater&, const platform::updater::AppcastItem& item,
                                 const platform::updater::UpdateError& error) override;
    void willScheduleUpdateCheckAfterDelay(platform::updater::Updater&, double seconds) override;
    void didAbortWithError(platform::updater::Updater&, const platform::updater::UpdateError& error) override;
    bool willInstallUpdateOnQuit(platform::updater::Updater&, const platform::updater::AppcastItem& item,
                                 std::function<void()> installNow) override;

    // One idle moment of the silent wait: installs, or logs a new reason and waits again.
    void installWhenClear();

  private:
    platform::updater::Updater* updater() const;
    void launchCheck();
    void offerBetaIfNewerExists(const std::optional<platform::updater::AppcastItem>& item);
    void postStatusChanged();

    // The first reason that holds a silent install back; none when nothing does.
    std::optional<std::string_view> deferReason() const;
    void startIdleWait();
    static void stopIdleWait();
    void requestBanner();
    // Cancels the slot's item and schedules a new one holding this controller weakly.
    void arm(std::shared_ptr<platform::dispatch::WorkItem>& slot, double seconds,
             void (UpdaterController::*fired)());
    static void cancel(std::shared_ptr<platform::dispatch::WorkItem>& slot);
    void armPendingSafety() { arm(pendingSafety_, pendingTTL, &UpdaterController::offerExpired); }
    void armSilentFallback() {
        arm(silentFallback_, silentFallbackTTL, &UpdaterController::silentFallbackFired);
    }
    void releaseWaits();
    void silentFallbackFired();
    void offerExpired();
    void declineExpired();

    Collaborators collaborators_;
    std::unique_ptr<platform::updater::StandardUpdaterController> controller_;
    std::function<void()> pendingInstall_;
    std::string pendingVersion_;
    std::optional<std::string> lastDeferReason_;
    std::shared_ptr<platform::dispatch::WorkItem> pendingSafety_;
    std::shared_ptr<platform::dispatch::WorkItem> silentFallback_;
    std::optional<Failure> lastFailure_;
};

} // namespace quorvel
