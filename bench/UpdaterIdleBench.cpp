// One poll of the silent install's idle wait while something holds the install back (target
// 0.1 ms): the idle monitor's tick reads the idle time, the controller asks every postponement
// reason (the real ones; an open window holds) and waits again, logging nothing new.

#include <cstdint>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/updater/SoftwareUpdate.hpp"
#include "settings/AppSettings.hpp"
#include "settings/IdleMonitor.hpp"
#include "ui/UpdaterController.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace updater = platform::updater;

class QuietUpdater final : public updater::Updater {
  public:
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    std::optional<double> lastUpdateCheckDate() const override { return std::nullopt; }
    void checkForUpdatesInBackground() override {}
    void checkForUpdates() override {}
    void resetUpdateCycle() override {}
};

void BM_SilentWaitIdlePoll(benchmark::State& state) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    quorvel::AppSettings::shared().registerDefaults();
    quorvel::AppSettings::shared().setSilentAutoUpdate(true);
    auto fake = std::make_shared<QuietUpdater>();
    updater::StandardUpdaterController::setFactory([fake](updater::UpdaterDelegate*) { return fake; });

    auto collaborators = quorvel::UpdaterController::Collaborators::standard();
    collaborators.windowOpen = [] { return true; };
    auto controller = quorvel::UpdaterController::make(std::move(collaborators));
    controller->start();
    updater::AppcastItem item;
    item.displayVersionString = "9.0";
    controller->willInstallUpdateOnQuit(*fake, item, [] {});
    dispatch::Scheduler::advance(400); // idle past the threshold; the reason is logged once
    if (!controller->hasPendingInstall() || !quorvel::IdleMonitor::shared().isWaiting()) {
        state.SkipWithError("the silent wait is not running");
        return;
    }
    std::int64_t polls = 0;
    for (auto _ : state) {
        dispatch::Scheduler::advance(quorvel::UpdaterController::idlePollSeconds);
        // Keep the hour's fallback from ending the wait: switch silent mode on again now and then,
        // with its log line written outside the timing.
        if (++polls % 100 == 0) {
            state.PauseTiming();
            controller->noteSilentModeEnabled();
            dispatch::Scheduler::advance(0);
            state.ResumeTiming();
        }
    }
    if (!controller->hasPendingInstall()) state.SkipWithError("the wait ended although a reason held");
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SilentWaitIdlePoll)->Unit(benchmark::kMicrosecond);

} // namespace
