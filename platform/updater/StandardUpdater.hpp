#pragma once
// The framework's own updater: its flags and last check date in a defaults domain of its own
// ("<bundle id>.updraft"), a check every day on the dispatch clock, the feed, the checked download
// and the staged install. The feed is fetched and the archive downloaded, checked and unpacked on
// a background queue; the delegate hears everything on the main queue. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/updater/SoftwareUpdate.hpp"
#include "platform/updater/UpdraftTexts.hpp"

namespace platform::updater {

// The defaults keys of the framework's own domain.
inline constexpr const char* automaticChecksKey = "SUEnableAutomaticChecks";
inline constexpr const char* automaticDownloadsKey = "SUAutomaticallyUpdate";
inline constexpr const char* lastCheckTimeKey = "SULastCheckTime";
// Seconds between scheduled checks.
inline constexpr double updateCheckInterval = 86400;

// "<bundle id>.updraft".
std::string defaultsDomainName();
// Where archives are downloaded and checked: "<caches>/<bundle id>.updraft" (0700).
std::filesystem::path downloadFolder();

class StandardUpdater : public Updater, public std::enable_shared_from_this<StandardUpdater> {
  public:
    explicit StandardUpdater(UpdaterDelegate* delegate);
    ~StandardUpdater() override;

    // Schedules the next check (when automatic checks are on): a day after the last one.
    void start();

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool on) override;
    std::optional<double> lastUpdateCheckDate() const override;
    void checkForUpdatesInBackground() override;
    void checkForUpdates() override;
    void resetUpdateCycle() override;

    // Whether a check is under way (tests).
    bool isChecking() const { return checking_; }

  private:
    struct Outcome;
    void beginCycle(bool userInitiated);
    void feedArrived(const std::optional<Appcast>& appcast, const UpdraftMessage& failure);
    void chooseItem(const Appcast& appcast);
    void download(const AppcastItem& item);
    void downloadEnded(const AppcastItem& item, const Outcome& outcome);
    void installNow(std::uint64_t stage);
    void abort(const UpdateError& error);
    void endCycle();
    void scheduleCheck(double delay);
    void cancelSchedule() { ++scheduleGeneration_; }
    void dropStaged();

    UpdaterDelegate* delegate_;
    bool started_ = false;
    bool checking_ = false;
    bool userInitiated_ = false;
    std::uint64_t scheduleGeneration_ = 0;
    std::uint64_t stageGeneration_ = 0;
    std::optional<std::filesystem::path> staged_;
};

} // namespace platform::updater
