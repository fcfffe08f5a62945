// A slap on the case runs one quick action. The whole gesture sits behind the build switch, off in
// this release: no detector is made and every operation returns at its first test.

#include <string>

#include "app/AppDelegate.hpp"
#include "app/Pause.hpp"
#include "app/StartupEnvironment.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Sound.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

namespace {

bool slapDiagnostics() { return StartupEnvironment::is("QUORVEL_SLAP_DIAG"); }

} // namespace

// Either the build constant or the collaborators can let the gesture in. With the constant on, the
// collaborators are not asked at all.
bool AppDelegate::slapGestureBuilt() const {
    return ReleaseFeatures::slap || collaborators_->slapGestureBuilt();
}

// The source of the setting depends on the build. With the feature compiled in, the typed setting
// answers and the lines below are never reached; otherwise the collaborators must allow the
// gesture and the raw defaults key must be on.
bool AppDelegate::slapSettingEnabled() const {
    if constexpr (ReleaseFeatures::slap) return AppSettings::shared().slapEnabled();
    return collaborators_->slapGestureBuilt() &&
           platform::foundation::UserDefaults::standard().boolForKey("slapEnabled");
}

void AppDelegate::configureSlapGesture() {
    if (!slapGestureBuilt()) return;
    // The callbacks below hold the delegate weakly. The delegate keeps the detector in a member,
    // so a strong capture would make the two keep each other alive.
    auto weak = weakSelf();
    if (HardwareServices::shared().makeSlapDetector) {
        slapDetector_ = HardwareServices::shared().makeSlapDetector(AppSettings::shared().slapSensitivity(),
                                                                    [weak](const SlapEvent& event) {
                                                                        if (auto self = weak.lock())
                                                                            self->performSlapAction(event);
                                                                    });
    }
    // The availability callback goes in before the reconcile at the end, which may enable the
    // detector, so changes from that first start are reported too.
    if (slapDetector_) {
        slapDetector_->onAvailabilityChange = [weak](SlapDetectorAvailability availability) {
            if (auto self = weak.lock()) self->slapAvailabilityChanged(availability);
        };
    }
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    // A second call drops the earlier registration first; otherwise one settings change would run
    // the reconcile twice.
    if (slapSettingsObserver_) center.removeObserver(*slapSettingsObserver_);
    slapSettingsObserver_ =
        center.addObserver(quorvelSlapSettingsChanged, nullptr, &platform::dispatch::Queue::main(),
                           [weak](const platform::foundation::Notification&) {
                               if (auto self = weak.lock()) self->reconcileSlapGesture();
                           });
    reconcileSlapGesture();
}

// Brings the detector in line with the current settings. It runs once at setup and again on each
// slap settings notification, so it sets the full state each time instead of tracking what
// changed.
void AppDelegate::reconcileSlapGesture() {
    if (!slapGestureBuilt() || !slapDetector_) return;
    slapDetector_->setSensitivity(AppSettings::shared().slapSensitivity());
    // Diagnostics can run the detector with the setting off. Availability is then still logged,
    // but performSlapAction drops the slaps, because it tests the setting alone.
    slapDetector_->setEnabled(slapSettingEnabled() || slapDiagnostics());
}

void AppDelegate::slapAvailabilityChanged(SlapDetectorAvailability availability) {
    QV_ASSERT_MAIN();
    if (!slapGestureBuilt()) return;
    AppSettings::shared().noteSlapAvailability(availability);
    switch (availability) {
    case SlapDetectorAvailability::off: qvLog("шлепок: датчик выключен"); break;
    case SlapDetectorAvailability::checking: qvLog("шлепок: ищу встроенный датчик"); break;
    case SlapDetectorAvailability::unavailable:
        qvLog("шлепок: встроенный датчик недоступен — остальное приложение работает обычно");
        break;
    case SlapDetectorAvailability::ready: qvLog("шлепок: поток датчика готов"); break;
    }
}

void AppDelegate::performSlapAction(const SlapEvent& event) {
    QV_ASSERT_MAIN();
    // The setting is read again for each slap, so an event that arrives after the user turned the
    // gesture off has no effect.
    if (!slapGestureBuilt() || !slapSettingEnabled()) return;
    auto& settings = AppSettings::shared();
    QuickAction action = settings.slapAction();
    // While paused only the pause itself can be undone by a slap.
    if (Pause::active() && action != QuickAction::pause) return;

    // This comes after the pause test, so a slap ignored during a pause makes no sound.
    if (settings.slapSoundEnabled() && settings.slapSound() == SlapSound::meow)
        Sounds::play([] { return platform::ui::Sound::fromData(CueSynth::meowData()); }, 0.7, "slap");

    auto toast = [](const char* key) {
        if (auto* toasts = EngineServices::shared().toasts) toasts->showToast(L10n::t(key), nullptr);
    };
    switch (action) {
    case QuickAction::manualSwitchOrUndo:
        if (engine_) engine_->handleSwitchHotkey();
        break;
    case QuickAction::dictate:
        if (engine_) engine_->toggleVoiceFromMenu();
        break;
    case QuickAction::pause:
        // The toast follows the result of the toggle: true shows the paused text, false the
        // resumed one.
        toast(Pause::toggle(static_cast<int>(settings.pauseMinutes())) ? "quick.paused" : "quick.resumed");
        break;
    case QuickAction::history: openVoiceHistory(); break;
    case QuickAction::settings: openSettings(SettingsSection::general); break;
    // A slap with this choice runs nothing, though the sound above and the diagnostic line below
    // still apply.
    case QuickAction::copyVoice: break;
    }

    if (slapDiagnostics()) {
        qvLog("шлепок: действие принято (амплитуда {:.2f} g)", event.amplitude);
    }
}

void AppDelegate::restartSlapAfterInputMonitoringGrant() {
    if (!slapGestureBuilt() || !slapDetector_) return;
    if (!slapSettingEnabled() && !slapDiagnostics()) return;
    // Off and then on restarts a detector that may already be enabled. The tests above let only a
    // wanted detector through, so ending in the enabled state is right.
    slapDetector_->setEnabled(false);
    slapDetector_->setEnabled(true);
}

} // namespace quorvel
