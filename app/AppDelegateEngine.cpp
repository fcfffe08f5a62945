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

void AppDelegate::tryStart() {
    QV_ASSERT_MAIN();
    if (engineRunning) return;

    auto warn = [this] { setPermissionWarning(true); };

    // The first-run window explains the permission itself; no alert on top of it.
    if (welcomePending && !Permissions::isTrusted()) {
        warn();
        if (!loggedWaitingForAX) {
            loggedWaitingForAX = true;
            qvLog("жду доступ к Accessibility — движок НЕ запущен; конверсия и диктовка работать не будут, "
                  "пока не разрешат");
        }
        return;
    }

    // A translocated copy never keeps its permission: don't start from there at all.
    if (Permissions::isTranslocated()) {
        warn();
        showMoveToApplicationsAlertOnce();
        return;
    }

    if (!engine || !engine->start()) {
        warn();
        showPermissionAlertOnce();
        ++retryTicks;
        if (Permissions::isTrusted() && retryTicks >= 6 && !relaunchOffered) {
            relaunchOffered = true;
            offerRelaunch();
        }
        return;
    }

    engineRunning = true;
    welcomePending = false;
    retryTicks = 0;
    bool granted = Permissions::inputMonitoringGranted();
    if (menuBar) menuBar->needsPermission = !granted;
    if (!granted && !askedInputMonitoring) {
        askedInputMonitoring = true;
        qvLog("нет доступа «Мониторинг ввода» — tap поднят, но событий он не получит; запрашиваю");
        Permissions::requestInputMonitoring();
        if (imWatchTimer) imWatchTimer->invalidate();
        startInputMonitoringWatch();
    }
    if (menuBar) menuBar->refresh();
    qvLog("engine STARTED ok (" + permissionsLogText() + ")");
    if (retryTimer) retryTimer->invalidate();
    if (axObserver) {
        platform::foundation::DistributedNotificationCenter::shared().removeObserver(*axObserver);
        axObserver.reset();
    }
}

void AppDelegate::installRetryTimer() {
    if (retryTimer) retryTimer->invalidate();
    Weak weak = weakSelf();
    retryTimer = Timer::scheduled(
        0.5, true,
        [weak](Timer& timer) {
            bool alive = ifAlive(weak, [&](AppDelegate& self) {
                if (self.engineRunning)
                    timer.invalidate();
                else
                    self.tryStart();
            });
            if (!alive) timer.invalidate();
        },
        TimerModes::common);
}

void AppDelegate::installWatchdog() {
    if (watchdogTimer) watchdogTimer->invalidate();
    Weak weak = weakSelf();
    watchdogTimer = Timer::scheduled(
        2.0, true, [weak](Timer&) { ifAlive(weak, [](AppDelegate& self) { self.watchdogTick(); }); },
        TimerModes::common);
}

void AppDelegate::watchdogTick() {
    QV_ASSERT_MAIN();
    if (!engineRunning || AppHealth::flags().tapSuspended) return;

    if (AppHealth::engineRunning()) {
        ++healthyTicks;
        if (revivals >= 1 && healthyTicks >= healthyTicksToReset) {
            std::string line = "сторож: движок устойчиво жив ";
            line += std::to_string(healthyTicks);
            line += " тиков — сбрасываю back-off (попыток было ";
            line += std::to_string(revivals);
            line += ", всего за сессию ";
            line += std::to_string(revivalsTotal);
            line += ")";
            qvLog(line);
            revivals = 0;
            lastRevivalAt = 0;
            revivalCeilingLogged = false;
        }
        return;
    }

    healthyTicks = 0;
    auto giveUp = [this](const std::string& line) {
        if (revivalCeilingLogged) return;
        revivalCeilingLogged = true;
        qvLog(line);
        setPermissionWarning(true);
    };

    if (revivalsTotal >= maxRevivalsPerSession) {
        std::string line = "сторож: ";
        line += std::to_string(revivalsTotal);
        line += " воскрешений за сессию — прекращаю совсем. Дальше только перезапуск приложения";
        giveUp(line);
        return;
    }
    if (revivals >= maxRevivals) {
        std::string line = "сторож: движок мёртв, ";
        line += std::to_string(maxRevivals);
        line +=
            " попыток подряд не помогли — прекращаю. Скорее всего отозван доступ к Accessibility либо залип "
            "TCC; лечится перезапуском приложения";
        giveUp(line);
        return;
    }

    double now = platform::dispatch::Clock::uptime();
    double gap = static_cast<double>(std::int64_t{2} << revivals);
    if (now - lastRevivalAt < gap) return;
    lastRevivalAt = now;
    ++revivals;
    ++revivalsTotal;
    std::string line = "сторож: движок мёртв, а мы считали его запущенным — поднимаю заново (попытка ";
    line += std::to_string(revivals);
    line += " из ";
    line += std::to_string(maxRevivals);
    line += ", за сессию ";
    line += std::to_string(revivalsTotal);
    line += " из ";
    line += std::to_string(maxRevivalsPerSession);
    line += ")";
    qvLog(line);
    engineRunning = false;
    tryStart();
    // The watchdog only watches an engine believed running, so a failed revival would otherwise
    // leave nothing but the Accessibility observer (often gone by now) to try again.
    if (!engineRunning) installRetryTimer();
}

std::string AppDelegate::permissionsLogText() {
    std::string text = "AX=";
    text += Permissions::isTrusted() ? "true" : "false";
    text += " InputMon=";
    text += Permissions::inputMonitoringGranted() ? "true" : "false";
    return text;
}

void AppDelegate::setPermissionWarning(bool needed) {
    QV_ASSERT_MAIN();
    if (!menuBar) return;
    menuBar->needsPermission = needed;
    menuBar->refresh();
}

void AppDelegate::startInputMonitoringWatch() {
    auto countdown = std::make_shared<int>(60);
    Weak weak = weakSelf();
    imWatchTimer = Timer::scheduled(
        1.0, true,
        [weak, countdown](Timer& timer) {
            bool alive = ifAlive(weak, [&](AppDelegate& self) {
                --*countdown;
                auto clearOwn = [&] {
                    timer.invalidate();
                    self.imWatchTimer.reset();
                };
                if (Permissions::inputMonitoringGranted()) {
                    clearOwn();
                    self.setPermissionWarning(false);
                    // Reopens the slap sensor with the new permission.
                    self.restartSlapAfterInputMonitoringGrant();
                    qvLog("доступ «Мониторинг ввода» выдан — предупреждение снято, ввод виден");
                } else if (*countdown < 1) {
                    clearOwn();
                }
            });
            if (!alive) timer.invalidate();
        },
        TimerModes::common);
}

} // namespace quorvel
