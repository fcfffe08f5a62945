/*
 * Starts the engine and keeps it running. tryStart makes a single attempt; the retry timer repeats
 * it every 0.5 s until engineRunning_ is set. From then on the watchdog compares that flag with
 * AppHealth every 2 s and, when the engine has died, clears the flag and goes through tryStart
 * again, with growing gaps and two ceilings. useEngine has to come first, since an attempt without
 * an engine counts as failed.
 */
#include "app/AppDelegate.hpp"

#include <memory>
#include <string>

#include "app/MenuBarController.hpp"
#include "keyboard/AppHealth.hpp"
#include "layout/Engine.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel {

using platform::dispatch::Timer;
using platform::dispatch::TimerModes;

void AppDelegate::useEngine(std::shared_ptr<Engine> engine, std::shared_ptr<MenuBarController> menuBar) {
    engine_ = std::move(engine);
    menuBar_ = std::move(menuBar);
}

void AppDelegate::tryStart() {
    QV_ASSERT_MAIN();
    // The timer, the Accessibility observer and the watchdog all end up here, so a late call after
    // a success must do nothing.
    if (engineRunning_) return;

    auto warn = [this] { setPermissionWarning(true); };

    // The first-run window explains the permission itself; no alert on top of it.
    if (welcomePending_ && !Permissions::isTrusted()) {
        warn();
        // The retry timer comes back every 0.5 s; the flag keeps this line from filling the log.
        if (!loggedWaitingForAX_) {
            loggedWaitingForAX_ = true;
            qvLog("жду доступ к Accessibility — движок НЕ запущен; конверсия и диктовка работать не будут, "
                  "пока не разрешат");
        }
        // Leaves before retryTicks_ grows, so time spent in the first-run window does not bring
        // the relaunch offer closer.
        return;
    }

    // A translocated copy never keeps its permission: don't start from there at all.
    if (Permissions::isTranslocated()) {
        warn();
        showMoveToApplicationsAlertOnce();
        return;
    }

    if (!engine_ || !engine_->start()) {
        warn();
        showPermissionAlertOnce();
        ++retryTicks_;
        // Six failures are about 3 s of the retry timer. Failures without the permission count
        // too, so once it is granted the next failure may already bring the offer. The flag is set
        // before the call and is not cleared on success.
        if (Permissions::isTrusted() && retryTicks_ >= 6 && !relaunchOffered_) {
            relaunchOffered_ = true;
            offerRelaunch();
        }
        return;
    }

    engineRunning_ = true;
    welcomePending_ = false;
    retryTicks_ = 0;
    // Missing input monitoring does not undo the start: the engine counts as running, with the
    // warning shown and a separate watch waiting for the grant.
    bool granted = Permissions::inputMonitoringGranted();
    if (menuBar_) menuBar_->needsPermission = !granted;
    if (!granted && !askedInputMonitoring_) {
        askedInputMonitoring_ = true;
        qvLog("нет доступа «Мониторинг ввода» — tap поднят, но событий он не получит; запрашиваю");
        Permissions::requestInputMonitoring();
        // Stops an earlier watch, so that two countdowns never run side by side.
        if (imWatchTimer_) imWatchTimer_->invalidate();
        startInputMonitoringWatch();
    }
    if (menuBar_) menuBar_->refresh();
    qvLog("engine STARTED ok ({})", permissionsLogText());
    if (retryTimer_) retryTimer_->invalidate();
    if (axObserver_) {
        platform::foundation::DistributedNotificationCenter::shared().removeObserver(*axObserver_);
        axObserver_.reset();
    }
}

void AppDelegate::installRetryTimer() {
    if (retryTimer_) retryTimer_->invalidate();
    Weak weak = weakSelf();
    retryTimer_ = Timer::scheduled(
        0.5, true,
        [weak](Timer& timer) {
            auto self = weak.lock();
            // The timer stops itself once the delegate is gone or the engine runs, whoever started
            // it.
            if (!self || self->engineRunning_)
                timer.invalidate();
            else
                self->tryStart();
        },
        TimerModes::common);
}

void AppDelegate::installWatchdog() {
    if (watchdogTimer_) watchdogTimer_->invalidate();
    watchdogTimer_ = platform::dispatch::scheduledWeak(2.0, true, weakSelf(), &AppDelegate::watchdogTick,
                                                       TimerModes::common);
}

void AppDelegate::watchdogTick() {
    QV_ASSERT_MAIN();
    // An engine not believed running is left to the retry timer, and a suspended tap is not taken
    // for a dead engine.
    if (!engineRunning_ || AppHealth::flags().tapSuspended) return;

    if (AppHealth::engineRunning()) {
        ++healthyTicks_;
        // The back-off resets only after a run of healthy ticks, so an engine that dies again soon
        // after a revival keeps its longer gaps. revivalsTotal_ is left alone and still counts
        // towards the session's ceiling.
        if (revivals_ >= 1 && healthyTicks_ >= healthyTicksToReset) {
            qvLog(
                "сторож: движок устойчиво жив {} тиков — сбрасываю back-off (попыток было {}, всего за сессию {})",
                healthyTicks_, revivals_, revivalsTotal_);
            revivals_ = 0;
            lastRevivalAt_ = 0;
            revivalCeilingLogged_ = false;
        }
        return;
    }

    healthyTicks_ = 0;
    // The watchdog reaches a ceiling again on every tick; the flag limits the line and the warning
    // to the first time.
    auto giveUp = [this](const std::string& line) {
        if (revivalCeilingLogged_) return;
        revivalCeilingLogged_ = true;
        qvLog(line);
        setPermissionWarning(true);
    };

    if (revivalsTotal_ >= maxRevivalsPerSession) {
        giveUp(fmt::format(
            "сторож: {} воскрешений за сессию — прекращаю совсем. Дальше только перезапуск приложения",
            revivalsTotal_));
        return;
    }
    if (revivals_ >= maxRevivals) {
        giveUp(fmt::format(
            "сторож: движок мёртв, {} попыток подряд не помогли — прекращаю. Скорее всего отозван "
            "доступ к Accessibility либо залип TCC; лечится перезапуском приложения",
            maxRevivals));
        return;
    }

    double now = platform::dispatch::Clock::uptime();
    // The gap doubles with each attempt in a row: 2 s at revivals_ 0, 4 s at 1, 8 s at 2. Ticks
    // inside the gap do nothing.
    double gap = static_cast<double>(std::int64_t{2} << revivals_);
    if (now - lastRevivalAt_ < gap) return;
    // Recorded before the attempt, so a failed one also uses up its place and starts the next gap.
    lastRevivalAt_ = now;
    ++revivals_;
    ++revivalsTotal_;
    qvLog(
        "сторож: движок мёртв, а мы считали его запущенным — поднимаю заново (попытка {} из {}, за сессию {} из {})",
        revivals_, maxRevivals, revivalsTotal_, maxRevivalsPerSession);
    // tryStart returns at once while this is set; it sets the flag again if the start succeeds.
    engineRunning_ = false;
    tryStart();
    // The watchdog only watches an engine believed running, so a failed revival would otherwise
    // leave nothing but the Accessibility observer (often gone by now) to try again.
    if (!engineRunning_) installRetryTimer();
}

std::string AppDelegate::permissionsLogText() {
    return fmt::format("AX={} InputMon={}", Permissions::isTrusted(), Permissions::inputMonitoringGranted());
}

void AppDelegate::setPermissionWarning(bool needed) {
    QV_ASSERT_MAIN();
    if (!menuBar_) return;
    menuBar_->needsPermission = needed;
    menuBar_->refresh();
}

void AppDelegate::startInputMonitoringWatch() {
    // Sixty ticks of 1 s, about a minute. The count sits behind a pointer because the closure
    // cannot change its own captured copies.
    auto countdown = std::make_shared<int>(60);
    Weak weak = weakSelf();
    imWatchTimer_ = Timer::scheduled(
        1.0, true,
        [weak, countdown](Timer& timer) {
            auto self = weak.lock();
            if (!self) {
                timer.invalidate();
                return;
            }
            --*countdown;
            auto clearOwn = [&] {
                timer.invalidate();
                self->imWatchTimer_.reset();
            };
            // Checked before the count, so a grant seen on the last tick still clears the warning.
            // When the time runs out, the warning stays.
            if (Permissions::inputMonitoringGranted()) {
                clearOwn();
                self->setPermissionWarning(false);
                // Reopens the slap sensor with the new permission.
                self->restartSlapAfterInputMonitoringGrant();
                qvLog("доступ «Мониторинг ввода» выдан — предупреждение снято, ввод виден");
            } else if (*countdown < 1) {
                clearOwn();
            }
        },
        TimerModes::common);
}

} // namespace quorvel
