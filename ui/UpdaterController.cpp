/*
 * Drives the software-update framework for the program and turns its callbacks into log lines, a
 * recorded failure and a beta offer. start() creates the framework's controller with this object
 * as delegate and schedules one delayed check; until then updater() is null and the other methods
 * fall back to defaults or do nothing. A check, manual or scheduled, comes back through the
 * delegate methods, which read the beta setting, log each step and post a status change when a
 * cycle aborts. If an update is already held for install, a manual check offers it again instead
 * of asking the framework.
 */
#include "ui/UpdaterController.hpp"

#include <cmath>
#include <cstdint>

#include "calls/AudioImporter.hpp"
#include "calls/CallRecorder.hpp"
#include "dictation/ModelDownloader.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "keyboard/HotkeyMatch.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/updater/UpdraftTexts.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;
namespace updater = platform::updater;

namespace {

// Lets the process context build the controller on first use. It is held by shared pointer because
// weak_from_this(), used by the timers and callbacks, yields an empty pointer for an object that
// no shared_ptr owns.
struct SharedUpdaterController {
    std::shared_ptr<UpdaterController> controller = UpdaterController::make();
};

const char* updaterBoolText(bool value) { return value ? "true" : "false"; }

// Serves the log lines only; the framework learns the channel from allowedChannelsForUpdater.
std::string updaterChannelText() { return AppSettings::shared().betaChannel() ? "beta" : "стабильный"; }

// A bundle without an identifier is read as an empty string and so counts as a release build.
bool updaterDevelopmentBuild() {
    return platform::foundation::Bundle::main().bundleIdentifier().value_or("").ends_with(".dev");
}

// A development build starts no updater unless asked to; the check says so rather than nothing.
void updaterShowUpdatesOff() {
    platform::ui::Alert alert;
    alert.alertStyle = platform::ui::AlertStyle::informational;
    alert.messageText = L10n::t("upd.devOff");
    alert.informativeText = L10n::t("upd.devOffBody");
    alert.addButton("OK");
    alert.runModal();
}

// Feed values and error texts come from outside: no line of the log may be forged with them.
std::string updaterOutside(const std::string& value) { return qvLogValue(value); }

// A plain comparison, since std::isdigit must not be given a negative char, which a byte of
// non-ASCII text can be.
bool updaterIsDigit(char c) { return c >= '0' && c <= '9'; }

// The framework's code arrives as an optional int; a missing one is looked up as 0, and a value
// with no case below gets the default text. The views point at literals, so they stay valid after
// the error object is gone.
std::string_view updaterNoUpdateReason(const std::optional<int>& reason) {
    switch (reason.value_or(0)) {
    case static_cast<int>(updater::NoUpdateFoundReason::onLatestVersion): return "у нас уже свежая";
    case static_cast<int>(updater::NoUpdateFoundReason::onNewerThanLatestVersion):
        return "у нас новее, чем в фиде";
    case static_cast<int>(updater::NoUpdateFoundReason::systemIsTooOld):
        return "версия требует более новой macOS";
    case static_cast<int>(updater::NoUpdateFoundReason::systemIsTooNew):
        return "версия помечена как несовместимая с этой macOS";
    case static_cast<int>(updater::NoUpdateFoundReason::hardwareDoesNotSupportARM64):
        return "версия только для Apple Silicon";
    default: return "причина не указана";
    }
}

} // namespace

// Each function looks up its shared object when it is asked, not here, so building the set does
// not create the recorders or downloaders, and each answer is of the moment.
UpdaterController::Collaborators UpdaterController::Collaborators::standard() {
    Collaborators c;
    c.dictationRecording = [] { return VoiceController::shared().isRecording(); };
    // Any model: a Whisper one, Parakeet (its mirror too) or the streaming one.
    c.modelDownloading = [] {
        return ModelDownloader::shared().downloadingName().has_value() ||
               ParakeetEngine::shared().downloading() || OfflinePolicy::shared().userDownloadsInFlight() > 0;
    };
    c.callRecording = [] { return CallRecorder::shared().isBusy(); };
    c.audioImporting = [] { return AudioImporter::shared().isRunning(); };
    c.hotkeyRecording = [] { return HotkeyRecording::active().load(); };
    c.windowOpen = [] {
        // A visible window that cannot become key does not hold an install back.
        for (const auto& window : platform::ui::AppWindow::visibleWindows())
            if (window && window->canBecomeKeyWindow()) return true;
        return false;
    };
    return c;
}

UpdaterController& UpdaterController::shared() {
    return *platform::ProcessContext::current().get<SharedUpdaterController>().controller;
}

// make_shared needs a public constructor, and the private Passkey keeps others from calling it, so
// each instance is made here and owned by a shared pointer.
std::shared_ptr<UpdaterController> UpdaterController::make(Collaborators collaborators) {
    return std::make_shared<UpdaterController>(Passkey{}, std::move(collaborators));
}

UpdaterController::UpdaterController(Passkey, Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// The queued items hold this object weakly, so one that still ran would find nothing to call;
// cancelling drops them at once.
UpdaterController::~UpdaterController() {
    cancel(pendingSafety_);
    cancel(silentFallback_);
}

updater::Updater* UpdaterController::updater() const {
    return controller_ ? &controller_->updater() : nullptr;
}

// A second call returns at once, so there is one framework controller and one launch check per
// object.
void UpdaterController::start() {
    QV_ASSERT_MAIN();
    if (controller_) return;
    // The framework's windows speak the interface language of the moment, as every other window.
    updater::setLanguageSource([] { return std::string(rawValue(L10n::current())); });
    // The framework gets a raw pointer to this object as its delegate. That holds because
    // controller_ is a member and is destroyed with it.
    controller_ = std::make_unique<updater::StandardUpdaterController>(this);
    auto& u = controller_->updater();
    const bool devBuild = updaterDevelopmentBuild();
    const bool checks = u.automaticallyChecksForUpdates();
    // Downloads follow the checks setting, except in a development build, where they are switched
    // off even if checks are on.
    u.setAutomaticallyDownloadsUpdates(checks && !devBuild);
    qvLog("updater: started (check={} silent={}{})", updaterBoolText(checks),
          updaterBoolText(AppSettings::shared().silentAutoUpdate()),
          devBuild ? ", DEV: скачивание запрещено" : "");
    // The check waits launchCheckDelay, 25 seconds, and the weak pointer lets the controller go
    // away in the meantime.
    if (checks)
        dispatch::postWeakAfter(dispatch::Queue::main(), launchCheckDelay, weak_from_this(),
                                &UpdaterController::launchCheck);
}

// The setting is read again here because the user can switch checks off during the delay after
// start().
void UpdaterController::launchCheck() {
    auto* u = updater();
    if (!u || !u->automaticallyChecksForUpdates()) return;
    // Skips the request if the framework has checked within recentCheckSeconds. A check 120
    // seconds ago is recent enough; one exactly 300 seconds ago is not, and neither is a missing
    // date, so both lead to a new check.
    if (auto last = u->lastUpdateCheckDate();
        last && dispatch::Clock::secondsSince1970() - *last < recentCheckSeconds) {
        qvLog("updater: проверку при запуске пропускаю — {} только что проверял сам", updater::frameworkName);
        return;
    }
    qvLog("updater: проверка при запуске");
    u->checkForUpdatesInBackground();
}

// Reads as on before start(), when there is no updater to ask.
bool UpdaterController::automaticChecks() const {
    auto* u = updater();
    return u ? u->automaticallyChecksForUpdates() : true;
}

// The framework keeps both settings, so a call before start() is dropped and nothing is remembered
// here.
void UpdaterController::setAutomaticChecks(bool on) {
    auto* u = updater();
    if (!u) return;
    u->setAutomaticallyChecksForUpdates(on);
    u->setAutomaticallyDownloadsUpdates(on);
}

// With an update held, this shows the ready banner again; otherwise it hands over to the
// framework, or explains in a development build without a controller that updates are off.
void UpdaterController::checkNow() {
    QV_ASSERT_MAIN();
    const auto version = platform::foundation::Bundle::main().infoString("CFBundleShortVersionString");
    qvLog("updater: нажата проверка вручную (версия {}, канал {})", updaterOutside(version.value_or("?")),
          updaterChannelText());
    platform::ui::activateIgnoringOtherApps();
    if (pendingInstall_) {
        qvLog("updater: проверка вручную при готовом {} — показываю плашку вместо пустого запроса",
              updaterOutside(pendingVersion_));
        // The user is here and gets the offer now, so the silent wait ends and the offer starts a
        // fresh pendingTTL of 600 seconds. Without this the idle wait could install the update
        // while the banner is still up.
        cancel(silentFallback_);
        stopIdleWait();
        armPendingSafety();
        if (const auto& ready = UiServices::shared().onUpdateReady) ready(pendingVersion_);
        return;
    }
    if (controller_)
        controller_->checkForUpdates();
    else if (updaterDevelopmentBuild())
        updaterShowUpdatesOff();
}

void UpdaterController::noteChannelChanged() {
    qvLog("updater: канал = {}", updaterChannelText());
    // The new channel is not passed along: the framework takes it from allowedChannelsForUpdater.
    // Before start() there is no cycle to reset.
    if (auto* u = updater()) u->resetUpdateCycle();
}

std::optional<double> UpdaterController::lastSuccessfulCheck() const {
    auto* u = updater();
    return u ? u->lastUpdateCheckDate() : std::nullopt;
}

// The cases are tried in order. Checks switched off are not a fault, so the answer is false
// whatever failed before. With a check date, age alone decides: 7 * 86400 is 604800 seconds, so a
// check 2 days old gives false even after a failure, and one 8 days old gives true. Only without
// an updater or a date does the recorded failure count.
bool UpdaterController::updatesLookBroken() const {
    if (auto* u = updater()) {
        if (!u->automaticallyChecksForUpdates()) return false;
        if (auto last = u->lastUpdateCheckDate())
            return dispatch::Clock::secondsSince1970() - *last > staleAfterDays * 86400.0;
    }
    return lastFailure_.has_value();
}

std::optional<std::string> UpdaterController::lastFailure() const {
    if (!lastFailure_) return std::nullopt;
    return lastFailure_->text;
}

// Negative, zero or positive as a sorts before, with or after b. For "1.10" and "1.9" the "1" and
// "." match, then the run "10" is longer than "9", giving 1. "1.02" and "1.2" compare equal
// because the zero is skipped. Digits are not converted to a number, so a run of any length cannot
// overflow.
int UpdaterController::compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (updaterIsDigit(a[i]) && updaterIsDigit(b[j])) {
            // Whole digit runs, leading zeros aside: the longer number is the larger one.
            while (i < a.size() && a[i] == '0' && i + 1 < a.size() && updaterIsDigit(a[i + 1])) ++i;
            while (j < b.size() && b[j] == '0' && j + 1 < b.size() && updaterIsDigit(b[j + 1])) ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && updaterIsDigit(a[ei])) ++ei;
            while (ej < b.size() && updaterIsDigit(b[ej])) ++ej;
            // With leading zeros gone, runs of equal length order the same as text and as numbers,
            // so 19 and 21 need only a text compare.
            const auto ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            // Equal runs are stepped over whole; they can differ in length before the zeros are
            // skipped, so i and j move separately.
            i = ei;
            j = ej;
            continue;
        }
        // Also reached when only one side has a digit. The unsigned casts give bytes above 127 the
        // same order whether or not char is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up and all before it matched, so the one with more left is larger: "1.2.1"
    // comes after "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Posted from a later turn of the main queue, so observers do not run inside the framework's
// callback. The block captures nothing and is valid even if the controller is gone.
void UpdaterController::postStatusChanged() {
    dispatch::Queue::main().async(
        [] { platform::foundation::NotificationCenter::defaultCenter().post(updaterStatusChanged); });
}

// The delegate

std::set<std::string> UpdaterController::allowedChannelsForUpdater(updater::Updater&) {
    // Read on each call, so a changed setting counts the next time the framework asks.
    if (AppSettings::shared().betaChannel()) return {"beta"};
    return {};
}

void UpdaterController::didFinishLoadingAppcast(updater::Updater&, const updater::Appcast& appcast) {
    // An empty feed is legal here; front() on an empty list would be undefined, hence the "?".
    qvLog("updater: фид получен, записей {}, верхняя {}", appcast.items.size(),
          appcast.items.empty() ? std::string("?")
                                : updaterOutside(appcast.items.front().displayVersionString));
}

void UpdaterController::didFindValidUpdate(updater::Updater&, const updater::AppcastItem& item) {
    qvLog("updater: найден апдейт {}{}", updaterOutside(item.displayVersionString),
          item.isCriticalUpdate ? " (критический)" : "");
}

void UpdaterController::didNotFindUpdate(updater::Updater&, const updater::UpdateError& error) {
    const std::string_view reason = updaterNoUpdateReason(error.noUpdateFoundReason);
    const auto& item = error.latestAppcastItem;
    if (item)
        qvLog("updater: апдейта нет — {}, свежайшая в фиде {}", reason,
              updaterOutside(item->displayVersionString));
    else
        qvLog("updater: апдейта нет — {}", reason);
    // The item may be absent, and the offer checks for that itself.
    offerBetaIfNewerExists(item);
}

void UpdaterController::willDownloadUpdate(updater::Updater&, const updater::AppcastItem& item) {
    qvLog("updater: качаю {}", updaterOutside(item.displayVersionString));
}

void UpdaterController::didFailToDownloadUpdate(updater::Updater&, const updater::AppcastItem& item,
                                                const updater::UpdateError& error) {
    qvLog("updater: не скачалось {} — {}", updaterOutside(item.displayVersionString),
          updaterOutside(error.localizedDescription));
}

void UpdaterController::willScheduleUpdateCheckAfterDelay(updater::Updater&, double seconds) {
    // Casting infinity or NaN to an integer is undefined, so such a delay is logged as 0. Minutes
    // are cut, not rounded: 119 seconds reads as 1.
    const double minutes = std::isfinite(seconds) ? std::trunc(seconds / 60) : 0;
    qvLog("updater: следующая проверка через {} мин", static_cast<std::int64_t>(minutes));
}

void UpdaterController::didAbortWithError(updater::Updater&, const updater::UpdateError& error) {
    // Finding no update also arrives as an error code; it must not be recorded as a failure.
    if (error.code == updater::noUpdateError) return;
    qvLog("updater: проверка сорвалась — {} (код {})", updaterOutside(error.localizedDescription),
          error.code);
    // Nothing clears this record; the next failure replaces it.
    lastFailure_ = Failure{error.localizedDescription, dispatch::Clock::secondsSince1970()};
    postStatusChanged();
}

// Offers the beta channel only when it is off and the newest feed item is above the installed
// version.
void UpdaterController::offerBetaIfNewerExists(const std::optional<updater::AppcastItem>& item) {
    if (AppSettings::shared().betaChannel() || !item) return;
    const std::string installed =
        platform::foundation::Bundle::main().infoString("CFBundleShortVersionString").value_or("");
    const std::string version = item->displayVersionString;
    // Equal versions give 0 and stop here as well; "2.0" against "1.9" gives 1 and goes on.
    if (compareVersions(version, installed) <= 0) return;
    qvLog("updater: в фиде есть {}, новее нашей {}, но бета-канал выключен — предлагаю включить",
          updaterOutside(version), updaterOutside(installed));
    // The version is copied because the item belongs to the caller, and the banner is looked up
    // when the block runs, since there may be none.
    dispatch::Queue::main().async([weak = weak_from_this(), version] {
        auto* banner = EngineServices::shared().banner;
        if (!banner) return;
        BannerPresenter::Action accept{L10n::t("upd.betaExistsYes"), true, [weak] {
                                           auto self = weak.lock();
                                           if (!self) return;
                                           // The setting must change before checkNow(), so that
                                           // the check it starts is asked for with the beta
                                           // channel allowed.
                                           AppSettings::shared().setBetaChannel(true);
                                           self->postStatusChanged();
                                           self->checkNow();
                                       }};
        banner->show(L10n::t("upd.betaExistsTitle"), L10n::tf("upd.betaExistsBody", {version}), {accept}, 0,
                     nullptr, nullptr);
    });
}

} // namespace quorvel
