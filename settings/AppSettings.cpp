/*
 * Reads and writes the application's settings through one defaults store, with a single instance
 * per process context. Construction registers the fallback values; most simple getters and setters
 * are then generated from a table, while the handwritten ones repair, limit or migrate what is
 * stored. Repairs happen mainly on reading, because the store may hold values of any type or
 * range. The slap setters also post a notification, after the write, so that observers read the
 * new value.
 */
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

#include <algorithm>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/login/LoginItem.hpp"
#include "platform/system/SystemLog.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

using platform::foundation::Value;
namespace Flags = platform::events::Flags;
namespace Keys = platform::events::Keys;

AppSettings& AppSettings::shared() {
    return platform::ProcessContext::current().get<AppSettings>([] {
        // What the defaults found wrong with the settings files, from the first one read on, goes to our log.
        qvLogTakePlatformLines();
        return new AppSettings(platform::foundation::UserDefaults::standard());
    });
}

AppSettings::AppSettings(platform::foundation::UserDefaults& defaults) : d_(defaults) { registerDefaults(); }

// Settings such as voiceDuckLevel and instantSwitchEnabled are left out on purpose of their
// getters: those test whether the key is present and choose the fallback themselves.
void AppSettings::registerDefaults() {
    Value reg = Value::object();
    reg["autoEnabled"] = true;
    reg["liveFixEnabled"] = true;
    reg["soundEnabled"] = true;
    reg["soundName"] = "Pop";
    reg["soundVolume"] = 0.6;
    reg["hotkeyKeyCode"] = -1;
    reg["hotkeyModifiers"] = static_cast<std::int64_t>(Flags::shift | Flags::alternate);
    reg["triggerSpace"] = true;
    reg["triggerEnter"] = true;
    reg["triggerTab"] = false;
    reg["enterPreConvert"] = true;
    reg["arrowsCancel"] = true;
    reg["voiceSoundEnabled"] = true;
    reg["voiceSoundVolume"] = 0.6;
    reg["translateSoundEnabled"] = true;
    reg["translateSoundName"] = "quorvel";
    reg["translateSoundVolume"] = 0.6;
    reg["slapEnabled"] = false;
    reg["slapAction"] = "manualSwitchOrUndo";
    reg["slapSensitivity"] = std::string(rawValue(SlapSensitivity::balanced));
    reg["slapSoundEnabled"] = true;
    reg["slapSoundID"] = "meow";
    reg["voiceWinOpacity"] = 0.8;
    reg["escCancelsDictation"] = true;
    reg["voiceWarmSeconds"] = 30;
    reg["learnOnUndoEnabled"] = true;
    reg["groupConvert"] = true;
    // The system's tool-tip delay in milliseconds, so that our windows' tool tips come quickly.
    reg["NSInitialToolTipDelay"] = 120;
    d_.registerDefaults(reg);
    // The slap gesture is off after every launch, whatever the previous run stored.
    d_.set("slapEnabled", false);
}

bool AppSettings::has(const char* key) const { return d_.hasObject(key); }

// Presence is tested first, so a stored false is returned as false and is not replaced by a
// fallback of true.
bool AppSettings::valueOr(const char* key, bool fallback) const {
    return has(key) ? d_.boolForKey(key) : fallback;
}

std::int64_t AppSettings::valueOr(const char* key, std::int64_t fallback) const {
    return has(key) ? d_.integerForKey(key) : fallback;
}

std::uint64_t AppSettings::valueOr(const char* key, std::uint64_t fallback) const {
    return d_.inspect(key, [&](const Value* v) {
        // Only an integer counts as a mask; a string, a boolean or a fraction gives the fallback.
        // The cast from signed restores the bits of a mask whose top bit made it negative in the
        // store.
        return v && v->is_number_integer() ? static_cast<std::uint64_t>(v->get<std::int64_t>()) : fallback;
    });
}

std::string AppSettings::valueOr(const char* key, const char* fallback) const {
    return d_.stringForKey(key).value_or(fallback);
}

namespace {

using platform::foundation::UserDefaults;

// A setting read as the defaults convert it.
template <class T> T stored(UserDefaults& d, const char* key);
// The setting's type selects the read. The primary template has no body, so a plain table row of a
// type without a specialisation here fails at link time.
template <> bool stored<bool>(UserDefaults& d, const char* key) { return d.boolForKey(key); }
template <> std::int64_t stored<std::int64_t>(UserDefaults& d, const char* key) {
    return d.integerForKey(key);
}
template <> std::uint64_t stored<std::uint64_t>(UserDefaults& d, const char* key) {
    return static_cast<std::uint64_t>(d.integerForKey(key));
}
template <> double stored<double>(UserDefaults& d, const char* key) { return d.doubleForKey(key); }

template <class T> void store(UserDefaults& d, const char* key, const T& value) { d.set(key, value); }
// Masks are kept as the signed integers the defaults hold.
void store(UserDefaults& d, const char* key, std::uint64_t value) {
    // For a std::uint64_t this overload is preferred to the template. The cast keeps all 64 bits,
    // so a mask with only the top bit set is stored as the lowest signed value and reads back
    // unchanged.
    d.set(key, static_cast<std::int64_t>(value));
}

// The type a fallback is written in within the table.
template <class T> using Fallback = std::conditional_t<std::is_same_v<T, std::string>, const char*, T>;

} // namespace

// Each plain row of the included table becomes one getter and setter pair. Both use the same key,
// and the getter leaves a missing value to the defaults.
#define QV_SETTING(T, getter, setter, key)                                                                   \
    T AppSettings::getter() const { return stored<T>(d_, key); }                                             \
    void AppSettings::setter(Param<T> value) { store(d_, key, value); }
// For rows with their own fallback. The cast to Fallback picks the right valueOr: a bare 5 would
// be ambiguous between the bool and integer overloads, and a string setting has to arrive as const
// char*.
#define QV_SETTING_OR(T, getter, setter, key, fallback)                                                      \
    T AppSettings::getter() const { return valueOr(key, Fallback<T>(fallback)); }                            \
    void AppSettings::setter(Param<T> value) { store(d_, key, value); }
#include "settings/AppSettingsTable.inc"
#undef QV_SETTING_OR
#undef QV_SETTING

// Empty when the stored text names no known mode, so callers have to handle that case.
std::optional<HotkeyMode> AppSettings::parsedHotkeyMode() const { return fromRaw<HotkeyMode>(hotkeyMode()); }
std::optional<InstantSwitchMode> AppSettings::parsedInstantSwitchMode() const {
    return fromRaw<InstantSwitchMode>(instantSwitchMode());
}
std::optional<VoiceHotkeyMode> AppSettings::parsedVoiceHotkeyMode() const {
    return fromRaw<VoiceHotkeyMode>(voiceHotkeyMode());
}
// Unlike its neighbours this has no empty result: restored always yields a mode.
VoiceHoldMode AppSettings::parsedVoiceHoldMode() const { return VoiceHoldModes::restored(voiceHoldMode()); }
std::optional<VoiceEngine> AppSettings::parsedVoiceEngine() const {
    return fromRaw<VoiceEngine>(voiceEngine());
}

// Computed and special properties

bool AppSettings::instantSwitchEnabled() const {
    // Until this key is present, globeSwitchesLayout decides. The setter writes only the first
    // key, so after one call the other no longer matters.
    if (has("instantSwitchEnabled")) return d_.boolForKey("instantSwitchEnabled");
    return d_.boolForKey("globeSwitchesLayout");
}
void AppSettings::setInstantSwitchEnabled(bool value) { d_.set("instantSwitchEnabled", value); }

// A negative key code means no key is assigned; 0 is a real code and counts as enabled.
bool AppSettings::caseChangeEnabled() const { return caseChangeKeyCode() >= 0; }
bool AppSettings::pasteDictationEnabled() const { return pasteDictationKeyCode() >= 0; }
bool AppSettings::snippetPickEnabled() const { return snippetPickKeyCode() >= 0; }
// True only when none of the three expansion keys is on; a single one keeps snippets in use.
bool AppSettings::snippetsDisabled() const {
    return !snippetExpandSpace() && !snippetExpandEnter() && !snippetExpandTab();
}

double AppSettings::mutedBackup(const std::string& name) const {
    std::string key = "mutedVol." + name;
    // -1.0 stands for no backup, which keeps it apart from a saved volume of 0.0.
    return has(key.c_str()) ? d_.doubleForKey(key) : -1.0;
}

void AppSettings::setMutedBackup(const std::string& name, std::optional<double> value) {
    std::string key = "mutedVol." + name;
    // An empty value removes the key instead of storing a marker, so mutedBackup answers -1.0
    // again.
    if (value)
        d_.set(key, *value);
    else
        d_.removeObject(key);
}

std::int64_t AppSettings::voiceWarmSeconds() const {
    auto v = d_.integerForKey("voiceWarmSeconds");
    // The setter stores its argument unchecked, so the correction is made here: after storing 0 or
    // -5 the getter answers 30.
    return v <= 0 ? 30 : v;
}
void AppSettings::setVoiceWarmSeconds(std::int64_t value) { d_.set("voiceWarmSeconds", value); }

bool AppSettings::voiceLiveDraft() const { return false; }
void AppSettings::setVoiceLiveDraft(bool value) { d_.set("voiceLiveDraft", value); }
bool AppSettings::voiceStreaming() const { return false; }
void AppSettings::setVoiceStreaming(bool value) { d_.set("voiceStreaming", value); }

std::int64_t AppSettings::voiceDuckLevel() const {
    // Presence is tested because 0 is a valid level and must not turn into 20.
    if (!has("voiceDuckLevel")) return 20;
    return std::clamp<std::int64_t>(d_.integerForKey("voiceDuckLevel"), 0, duckMaxPercent);
}
void AppSettings::setVoiceDuckLevel(std::int64_t value) {
    // Limited on writing as well as on reading, since the stored value can also come from
    // elsewhere than this setter.
    d_.set("voiceDuckLevel", std::clamp<std::int64_t>(value, 0, duckMaxPercent));
}

std::int64_t AppSettings::voiceMicGainLevel() const {
    if (!has("voiceMicGainLevel")) return 90;
    // The floor is 10, not 0: a stored 0 reads as 10 and 250 reads as 100.
    return std::clamp<std::int64_t>(d_.integerForKey("voiceMicGainLevel"), 10, 100);
}
void AppSettings::setVoiceMicGainLevel(std::int64_t value) {
    d_.set("voiceMicGainLevel", std::clamp<std::int64_t>(value, 10, 100));
}

bool AppSettings::retentionIsNumber(const char* key) const {
    auto stored = d_.object(key);
    // A missing value counts as fine, so the caller goes on to its usual fallback; only a present
    // value of another type is refused.
    if (!stored || stored->is_number()) return true;
    // A `true` or "1" read as one minute would prune the whole history: other types keep everything.
    if (!retentionTypeLogged_.exchange(true))
        qvLog("настройки: «{}» хранится как {}, а не число — храню историю без срока", key,
              stored->type_name());
    return false;
}

std::int64_t AppSettings::voiceHistoryMinutes() const {
    // The minutes key takes precedence. A value of the wrong type gives 0, which means keeping the
    // history without a time limit, and is left in the store as it was.
    if (has("voiceHistoryMinutes"))
        return retentionIsNumber("voiceHistoryMinutes") ? d_.integerForKey("voiceHistoryMinutes") : 0;
    // Returns before the write below, so an unusable day count is not turned into a stored
    // retention.
    if (!retentionIsNumber("voiceHistoryDays")) return 0;
    // Older versions kept the retention in days; any day count becomes eight hours.
    std::int64_t minutes = d_.integerForKey("voiceHistoryDays") >= 1 ? 480 : 60;
    // This getter writes: 30 days becomes 480 and 0 days becomes 60, and storing the result makes
    // later calls take the first branch.
    d_.set("voiceHistoryMinutes", minutes);
    return minutes;
}
void AppSettings::setVoiceHistoryMinutes(std::int64_t value) { d_.set("voiceHistoryMinutes", value); }

double AppSettings::voiceClipRate() const {
    double v = d_.doubleForKey("voiceClipRate");
    // Zero or a negative rate cannot play a clip, so both read as normal speed.
    return v <= 0.0 ? 1.0 : v;
}
void AppSettings::setVoiceClipRate(double value) { d_.set("voiceClipRate", value); }

std::int64_t AppSettings::pauseMinutes() const {
    auto v = d_.integerForKey("pauseMinutes");
    // Zero or less reads as 15, whatever the setter stored.
    return v <= 0 ? 15 : v;
}
void AppSettings::setPauseMinutes(std::int64_t value) { d_.set("pauseMinutes", value); }

// The pause is a moment in seconds since 1970, so it ends by itself: with 1000 stored, 999.5 is
// paused and 1000 is not.
bool AppSettings::isPaused() const { return platform::dispatch::Clock::secondsSince1970() < pausedUntil(); }

void AppSettings::postSlapSettingsChanged() {
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapSettingsChanged, this);
}

bool AppSettings::slapEnabled() const {
    // Decided at compile time: without the feature the answer is false even if the store holds
    // true.
    if constexpr (ReleaseFeatures::slap) return d_.boolForKey("slapEnabled");
    return false;
}

void AppSettings::setSlapEnabled(bool value) {
    if constexpr (ReleaseFeatures::slap) {
        // Setting the current value again posts nothing, which spares observers needless work and
        // stops a loop if one of them writes the same value back.
        if (slapEnabled() == value) return;
        d_.set("slapEnabled", value);
        postSlapSettingsChanged();
    } else {
        // Without the gesture in the build only a stored true is cleared.
        (void)value;
        // The raw store is read because slapEnabled() is constantly false in such a build and
        // would hide the stored true. The requested value plays no part.
        if (!d_.boolForKey("slapEnabled")) return;
        d_.set("slapEnabled", false);
        postSlapSettingsChanged();
    }
}

QuickAction AppSettings::slapAction() const {
    auto raw = d_.stringForKey("slapAction");
    auto action = raw ? fromRaw<QuickAction>(*raw) : std::nullopt;
    auto& options = QuickActions::slapOptions;
    // Two cases fall back: text that names no action, and a known action that is not offered for
    // the slap gesture.
    if (!action || std::find(options.begin(), options.end(), *action) == options.end())
        return QuickAction::manualSwitchOrUndo;
    return *action;
}

void AppSettings::setSlapAction(QuickAction value) {
    auto& options = QuickActions::slapOptions;
    // An action outside the slap options is ignored, because the getter would not return it
    // anyway.
    if (std::find(options.begin(), options.end(), value) == options.end()) return;
    // Compared with the effective action, not the raw text: choosing the fallback while the store
    // holds unknown text writes nothing, and the getter's answer stays the same.
    if (slapAction() == value) return;
    d_.set("slapAction", std::string(rawValue(value)));
    postSlapSettingsChanged();
}

SlapSensitivity AppSettings::slapSensitivity() const {
    return SlapSensitivities::restored(d_.stringForKey("slapSensitivity"));
}

void AppSettings::setSlapSensitivity(SlapSensitivity value) {
    if (slapSensitivity() == value) return;
    d_.set("slapSensitivity", std::string(rawValue(value)));
    postSlapSettingsChanged();
}

bool AppSettings::slapSoundEnabled() const { return d_.boolForKey("slapSoundEnabled"); }

void AppSettings::setSlapSoundEnabled(bool value) {
    if (slapSoundEnabled() == value) return;
    d_.set("slapSoundEnabled", value);
    postSlapSettingsChanged();
}

SlapSound AppSettings::slapSound() const {
    auto raw = d_.stringForKey("slapSoundID");
    auto sound = raw ? fromRaw<SlapSound>(*raw) : std::nullopt;
    // A missing or unknown sound name reads as meow.
    return sound.value_or(SlapSound::meow);
}

void AppSettings::setSlapSound(SlapSound value) {
    if (slapSound() == value) return;
    d_.set("slapSoundID", std::string(rawValue(value)));
    postSlapSettingsChanged();
}

void AppSettings::noteSlapAvailability(SlapDetectorAvailability availability) {
    // Availability is kept in memory only, not in the store, and has its own notification, posted
    // only on a real change.
    if (slapAvailability_ == availability) return;
    slapAvailability_ = availability;
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapAvailabilityChanged, this);
}

std::string AppSettings::menuBarStyle() const {
    auto v = d_.stringForKey("menuBarStyle");
    if (!v) return "brand";
    if (*v == "brand" || *v == "keyboard" || *v == "flag" || *v == "hidden") return *v;
    // Styles of older versions.
    if (*v == "layout") return "hidden";
    return "brand";
}
MenuBarStyle AppSettings::parsedMenuBarStyle() const {
    return fromRaw<MenuBarStyle>(menuBarStyle()).value_or(MenuBarStyle::brand); // always one of them
}
void AppSettings::setMenuBarStyle(const std::string& value) { d_.set("menuBarStyle", value); }

std::optional<Appearance> AppSettings::appAppearance() const {
    auto theme = appTheme();
    if (theme == "light") return Appearance::aqua;
    if (theme == "dark") return Appearance::darkAqua;
    // Any other theme text gives no value, so neither the light nor the dark look is requested.
    return std::nullopt;
}

// The login service is asked each time and nothing is stored, so a change made outside the program
// shows here too.
bool AppSettings::launchAtLogin() const {
    return platform::login::MainApp::status() == platform::login::Status::enabled;
}

void AppSettings::setLaunchAtLogin(bool value) {
    bool enabled = launchAtLogin();
    // Skips registering or unregistering when the service already reports the wanted state.
    if (value == enabled) return;
    auto error = value ? platform::login::MainApp::registerApp() : platform::login::MainApp::unregisterApp();
    // A failure is only logged. The caller gets no result and has to read launchAtLogin again to
    // learn the actual state.
    if (error) platform::system::systemLog("Quorvel: launchAtLogin error: " + *error);
}

} // namespace quorvel
