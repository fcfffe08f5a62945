/*
 * Creates the delegate and supplies the default behaviour of the collaborators through which it
 * ends the process, sleeps and takes the single-instance lock. make() fills in the default
 * collaborators when none are given, then builds the object inside a shared_ptr. After that,
 * status() copies the flags, counters and "does it exist" answers spread over the delegate into
 * one plain snapshot. noteVersions() and setWelcomePending() store what the start-up alerts
 * consult later.
 */
#include "app/AppDelegate.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/MenuBarController.hpp"
#include "layout/Engine.hpp"
#include "settings/Log.hpp"

namespace quorvel {

void AppDelegate::Collaborators::exitProcess(int code) {
    // The flush has to come first, because std::exit does not return.
    qvLogFlush();
    std::exit(code);
}

void AppDelegate::Collaborators::sleepMainThread(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool AppDelegate::Collaborators::slapGestureBuilt() const { return ReleaseFeatures::slap; }

AppDelegate::LockOutcome AppDelegate::Collaborators::acquireSingleInstanceLock(AppDelegate& d) {
    bool held = d.acquireSingleInstanceLock();
    // Read after the attempt, since the attempt is what sets the fault. Not held and no fault
    // means that another copy has the lock.
    return {held, d.singleInstanceFault()};
}

std::shared_ptr<AppDelegate> AppDelegate::make() { return make(LaunchFacts{}); }

std::shared_ptr<AppDelegate> AppDelegate::make(LaunchFacts facts,
                                               std::shared_ptr<Collaborators> collaborators) {
    if (!collaborators) collaborators = std::make_shared<Collaborators>();
    // The object must be born in a shared_ptr: otherwise weak_from_this() yields an empty pointer
    // and the closures that hold it would do nothing.
    return std::make_shared<AppDelegate>(Passkey{}, std::move(facts), std::move(collaborators));
}

AppDelegate::AppDelegate(Passkey, LaunchFacts facts, std::shared_ptr<Collaborators> collaborators)
    : launch_(std::move(facts)), collaborators_(std::move(collaborators)) {}

AppDelegate::~AppDelegate() = default;

AppDelegate::Status AppDelegate::status() const {
    Status s;
    s.engineRunning = engineRunning_;
    s.welcomePending = welcomePending_;
    s.observingAccessibility = axObserver_.has_value();
    s.retryTicks = retryTicks_;
    s.relaunchOffered = relaunchOffered_;
    s.revivals = revivals_;
    s.revivalsTotal = revivalsTotal_;
    s.healthyTicks = healthyTicks_;
    s.lastRevivalAt = lastRevivalAt_;
    s.permissionAlertShown = alertShown_;
    s.moveAlertShown = moveAlertShown_;
    s.puntoAlertShown = puntoAlertShown_;
    s.secondaryInstance = isSecondaryInstance_;
    s.signalSources = signalSources_.size();
    s.slapDetector = slapDetector_ != nullptr;
    s.observingSlapSettings = slapSettingsObserver_.has_value();
    s.settingsWindow = settingsWC_ != nullptr;
    s.historyWindow = historyWC_ != nullptr;
    s.welcomeWindow = welcomeWC_ != nullptr;
    return s;
}

void AppDelegate::noteVersions(const std::string& previous, const std::string& current) {
    // A previous "1.4" with a current "1.5" stores "1.4"; an empty previous or an equal one stores
    // none. Only inequality is tested, so going back to an older version counts as a change too.
    updatedFrom_ =
        (!previous.empty() && previous != current) ? std::optional<std::string>(previous) : std::nullopt;
    currentVersion_ = current;
}

void AppDelegate::setWelcomePending(bool pending) { welcomePending_ = pending; }

} // namespace quorvel
