#pragma once
// Collaborators for a delegate under test. Nothing ends or blocks the process: the hooks a test
// sets say what an exit or a sleep does. Each start-up step a test sets runs instead of the
// delegate's own, so the start-up's order can be followed on its own.

#include <functional>
#include <optional>
#include <string>

#include "app/AppDelegate.hpp"

namespace quorvel::test {

struct TestCollaborators : AppDelegate::Collaborators {
    std::function<void(int)> onExit;
    std::function<void(double)> onSleep;
    // As a build with the slap gesture on.
    bool slapBuilt = false;

    void exitProcess(int code) override {
        if (onExit) onExit(code);
    }
    void sleepMainThread(double seconds) override {
        if (onSleep) onSleep(seconds);
    }
    bool slapGestureBuilt() const override { return slapBuilt; }

    // The start-up steps; an empty one is the delegate's own.
    std::function<bool()> lock;
    std::optional<std::string> lockFault; // what a set lock step reports as wrong with the lock file
    std::function<void()> secondInstance;
    std::function<void()> signalHandlers;
    std::function<void()> secondCopies;
    std::function<void()> start;
    std::function<void()> retryTimer;
    std::function<void()> watchdog;
    std::function<void()> punto;
    std::function<void()> hotkeyClash;

    AppDelegate::LockOutcome acquireSingleInstanceLock(AppDelegate& d) override {
        if (!lock) return Collaborators::acquireSingleInstanceLock(d);
        bool held = lock();
        return {held, held ? std::nullopt : lockFault};
    }
    void actAsSecondInstance(AppDelegate& d) override {
        run(secondInstance, d, &AppDelegate::actAsSecondInstance);
    }
    void installTerminationSignalHandlers(AppDelegate& d) override {
        run(signalHandlers, d, &AppDelegate::installTerminationSignalHandlers);
    }
    void observeSecondCopies(AppDelegate& d) override {
        run(secondCopies, d, &AppDelegate::observeSecondCopies);
    }
    void tryStart(AppDelegate& d) override { run(start, d, &AppDelegate::tryStart); }
    void installRetryTimer(AppDelegate& d) override { run(retryTimer, d, &AppDelegate::installRetryTimer); }
    void installWatchdog(AppDelegate& d) override { run(watchdog, d, &AppDelegate::installWatchdog); }
    void checkPuntoConflictOnce(AppDelegate& d) override {
        run(punto, d, &AppDelegate::checkPuntoConflictOnce);
    }
    void warnHotkeyClashOnce(AppDelegate& d) override {
        run(hotkeyClash, d, &AppDelegate::warnHotkeyClashOnce);
    }

  private:
    static void run(const std::function<void()>& step, AppDelegate& d, void (AppDelegate::*own)()) {
        if (step)
            step();
        else
            (d.*own)();
    }
};

} // namespace quorvel::test
