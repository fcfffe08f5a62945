#include "app/AppDelegate.hpp"

#include <csignal>
#include <string>

#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {
// What the program changed in the system goes back: the Caps Lock mapping and light, and through
// the guard the Globe key and the accelerometer.
void restoreSystemResources() {
    if (auto* keys = HardwareServices::shared().keys) {
        keys->removeCapsRemapIfOurs();
        keys->shutdownCapsLED(true);
    }
    if (auto* guard = HardwareServices::shared().guard) guard->finishNormally();
}
} // namespace

void AppDelegate::applicationWillTerminate() {
    QV_ASSERT_MAIN();
    // Each of these waits at most 2.0 s.
    if (auto* recorder = CallServices::shared().recorder) recorder->stopForTermination();
    if (auto* voice = DictationServices::shared().voice) voice->unloadForTermination();
    if (slapDetector_) slapDetector_->shutdown();
    VoiceHistory::saveIfPendingAtQuit();
    if (slapSettingsObserver_) {
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(*slapSettingsObserver_);
        slapSettingsObserver_.reset();
    }
    // A second instance never took the lock or touched these; they belong to the running copy.
    if (!isSecondaryInstance_) restoreSystemResources();
}

void AppDelegate::installTerminationSignalHandlers() {
    QV_ASSERT_MAIN();
    // The signals stay blocked (the entry point blocked them before any thread started); the
    // sources take them on the main queue, so shutdown never runs inside a signal handler.
    for (int signo : terminationSignals) {
        signalSources_.push_back(std::make_unique<platform::dispatch::SignalSource>(
            signo, platform::dispatch::Queue::main(), [weak = weakSelf(), signo] {
                if (auto self = weak.lock()) self->signalShutdown(signo);
            }));
    }
}

void AppDelegate::signalShutdown(int signo) {
    QV_ASSERT_MAIN();
    qvLog("получен сигнал {} — сторож останавливает SPU и возвращает 🌐, выхожу", signo);
    if (slapDetector_) slapDetector_->shutdown();
    VoiceHistory::saveIfPendingAtQuit();
    restoreSystemResources();
    collaborators_->exitProcess(0);
}

} // namespace quorvel
