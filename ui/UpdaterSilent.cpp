// The downloaded update the controller holds: installed when the user is away and nothing is in
// progress, else offered in the ready banner, and released when nobody answers.

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "settings/AppSettings.hpp"
#include "settings/IdleMonitor.hpp"
#include "settings/Log.hpp"
#include "ui/UpdaterController.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;

namespace {
// An unset function counts as not holding; calling an empty std::function would throw.
bool updaterReasonHolds(const std::function<bool()>& check) { return check && check(); }
} // namespace

// Takes over the install callback of a downloaded update, replacing one held before, and chooses
// between the silent wait and the banner. Each branch first clears the timer that belongs to the
// other, so an earlier update's wait cannot act on this one.
bool UpdaterController::willInstallUpdateOnQuit(platform::updater::Updater&,
                                                const platform::updater::AppcastItem& item,
                                                std::function<void()> installNow) {
    const bool silent = AppSettings::shared().silentAutoUpdate();
    pendingVersion_ = item.displayVersionString;
    qvLog("updater: {} скачан, готов к установке (silent={})", qvLogValue(pendingVersion_),
          silent ? "true" : "false");
    pendingInstall_ = std::move(installNow);
    if (silent) {
        // A timer left from an earlier offer would release this update before its own wait ends.
        cancel(pendingSafety_);
        // Forgetting the last reason lets the first delay of this update be logged even if it
        // matches the previous one.
        lastDeferReason_.reset();
        qvLog("updater: жду 5 минут простоя, чтобы поставить {} тихо", qvLogValue(pendingVersion_));
        // Bounds the silent wait: if no clear idle moment comes within 3600 seconds, the banner is
        // shown instead.
        armSilentFallback();
        startIdleWait();
    } else {
        cancel(silentFallback_);
        stopIdleWait();
        armPendingSafety();
        // The banner is asked for in a later turn of the main queue, after this callback has
        // returned to the framework.
        dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &UpdaterController::requestBanner);
    }
    return true;
}

// The checks run in order and stop at the first that holds, so with dictation and an open window
// both active only dictation is reported. The views point at literals and outlive the call.
std::optional<std::string_view> UpdaterController::deferReason() const {
    if (updaterReasonHolds(collaborators_.dictationRecording)) return "идёт диктовка";
    if (updaterReasonHolds(collaborators_.modelDownloading)) return "качается модель";
    if (updaterReasonHolds(collaborators_.callRecording)) return "идёт запись созвона";
    if (updaterReasonHolds(collaborators_.audioImporting)) return "идёт импорт аудио";
    if (updaterReasonHolds(collaborators_.hotkeyRecording)) return "идёт запись комбинации";
    if (updaterReasonHolds(collaborators_.windowOpen)) return "открыто окно";
    return std::nullopt;
}

void UpdaterController::installWhenClear() {
    // The update may have been installed or released since the wait began.
    if (!pendingInstall_) return;
    if (!AppSettings::shared().silentAutoUpdate()) {
        stopIdleWait();
        return;
    }
    const auto reason = deferReason();
    if (!reason) {
        installPendingNow();
        return;
    }
    // The same reason can come back at every poll, so it is logged only when it changes. An empty
    // optional differs from any reason, so the first one is logged.
    if (lastDeferReason_ != *reason) {
        lastDeferReason_ = std::string(*reason);
        qvLog("updater: тихая установка отложена ({}) — жду простоя снова", *reason);
    }
    // Waiting again re-arms the monitor, so a user who stays away is looked at again next poll.
    startIdleWait();
}

void UpdaterController::startIdleWait() {
    // Asks for 300 seconds without input, polled every 20. The callback holds the controller
    // weakly, so the shared monitor does not keep it alive.
    IdleMonitor::shared().waitForIdle(idleThreshold, idlePollSeconds, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->installWhenClear();
    });
}

void UpdaterController::stopIdleWait() { IdleMonitor::shared().stop(); }

void UpdaterController::installPendingNow() {
    // Every wait goes first, so no timer can offer or release the update once its install has
    // begun.
    cancel(pendingSafety_);
    cancel(silentFallback_);
    stopIdleWait();
    if (pendingInstall_) {
        // The callback is moved out and the member emptied before the call, so code that runs
        // during the install sees nothing pending and cannot start it twice. The explicit null is
        // needed because a moved-from std::function has an unspecified state.
        auto action = std::move(pendingInstall_);
        pendingInstall_ = nullptr;
        qvLog("updater: ставлю {} по запросу пользователя", qvLogValue(pendingVersion_));
        action();
        return;
    }
    qvLog("updater: показываю штатное окно установки {}", qvLogValue(pendingVersion_));
    // Nothing is held at this point, so checkNow() passes its banner branch and reaches the
    // framework.
    checkNow();
}

void UpdaterController::enableSilentAndInstall() {
    // The setting is stored before the install starts, since the install may end the process.
    AppSettings::shared().setSilentAutoUpdate(true);
    qvLog("updater: пользователь выбрал тихие автообновления");
    installPendingNow();
}

void UpdaterController::declinePending() {
    if (!pendingInstall_) return;
    qvLog("updater: {} отклонён крестиком — при выходе НЕ ставим, вернусь через сутки",
          qvLogValue(pendingVersion_));
    // The update stays held, but its release moves from 600 to 86400 seconds away. A manual check
    // in that time can still bring the banner back.
    arm(pendingSafety_, declineTTL, &UpdaterController::declineExpired);
}

// A held update only needs the silent wait started; with none, the framework's cycle is reset
// instead.
void UpdaterController::noteSilentModeEnabled() {
    if (pendingInstall_) {
        qvLog("updater: включили тихий режим при готовом апдейте — жду простоя");
        armSilentFallback();
        startIdleWait();
        return;
    }
    if (auto* u = updater()) u->resetUpdateCycle();
}

void UpdaterController::cancelSilentWait() {
    stopIdleWait();
    cancel(silentFallback_);
    // The held install itself is left alone; only the wait and its logged reason are forgotten.
    lastDeferReason_.reset();
}

void UpdaterController::requestBanner() {
    if (const auto& ready = UiServices::shared().onUpdateReady) ready(pendingVersion_);
}

// Each slot holds at most one live item, so arming again restarts the countdown. The member
// function runs only if the controller still exists, and the handler empties its own slot.
void UpdaterController::arm(std::shared_ptr<dispatch::WorkItem>& slot, double seconds,
                            void (UpdaterController::*fired)()) {
    cancel(slot);
    slot = dispatch::WorkItem::make([weak = weak_from_this(), fired] {
        if (auto self = weak.lock()) ((*self).*fired)();
    });
    dispatch::asyncAfter(dispatch::Queue::main(), seconds, slot);
}

void UpdaterController::cancel(std::shared_ptr<dispatch::WorkItem>& slot) {
    // Dropping the pointer alone would not stop an item the queue still holds.
    if (slot) slot->cancel();
    slot.reset();
}

// With nothing left to install, a silent wait switched on meanwhile has nothing to wait for.
void UpdaterController::releaseWaits() {
    cancel(silentFallback_);
    stopIdleWait();
}

void UpdaterController::silentFallbackFired() {
    silentFallback_.reset();
    if (!pendingInstall_) return;
    // The 60 is silentFallbackTTL in minutes, 3600 / 60, written by hand; change the two together.
    qvLog("updater: тихо поставить {} не вышло за {} мин — показываю плашку", qvLogValue(pendingVersion_),
          60);
    stopIdleWait();
    // From here the update is an ordinary offer, released after pendingTTL if nobody answers.
    armPendingSafety();
    requestBanner();
}

void UpdaterController::offerExpired() {
    pendingSafety_.reset();
    if (!pendingInstall_) return;
    // Letting go of the callback comes before the cycle is reset, so the framework starts over
    // with nothing held here.
    pendingInstall_ = nullptr;
    releaseWaits();
    // The 10 is pendingTTL in minutes, 600 / 60, and has to follow that constant.
    qvLog("updater: плашку {} не тронули за {} мин — отпускаю установку и перезавожу расписание",
          qvLogValue(pendingVersion_), 10);
    if (auto* u = updater()) u->resetUpdateCycle();
}

// Ends a declined offer a day later in the same way as an unanswered one.
void UpdaterController::declineExpired() {
    pendingSafety_.reset();
    if (!pendingInstall_) return;
    pendingInstall_ = nullptr;
    releaseWaits();
    qvLog("updater: сутки после отказа прошли — перезавожу расписание обновлений");
    if (auto* u = updater()) u->resetUpdateCycle();
}

} // namespace quorvel
