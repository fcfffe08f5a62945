#pragma once
// Every user setting and small piece of remembered state, each a typed property over one key of the
// application's user defaults. Nothing is cached: a value written anywhere is seen by the next read.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "settings/SettingsTypes.hpp"

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class AppSettings {
    // Setters take strings by reference, numbers by value.
    template <class T> using Param = std::conditional_t<std::is_class_v<T>, const T&, T>;

  public:
    static AppSettings& shared();
    // Registers the defaults and switches the slap gesture off, as at every launch.
    explicit AppSettings(platform::foundation::UserDefaults& defaults);

    // The 28 registered defaults, creation's steps; public so that a test can start a fresh profile.
    void registerDefaults();

    static constexpr int duckMaxPercent = 77;

#define QV_SETTING(T, getter, setter, key)                                                                   \
    T getter() const;                                                                                        \
    void setter(Param<T> value);
#define QV_SETTING_OR(T, getter, setter, key, fallback) QV_SETTING(T, getter, setter, key)
#include "settings/AppSettingsTable.inc"
#undef QV_SETTING_OR
#undef QV_SETTING

    // The shortcut modes, parsed; none for a stored value no version writes.
    std::optional<HotkeyMode> parsedHotkeyMode() const;
    std::optional<InstantSwitchMode> parsedInstantSwitchMode() const;
    std::optional<VoiceHotkeyMode> parsedVoiceHotkeyMode() const;
    VoiceHoldMode parsedVoiceHoldMode() const; // `toggle` only for exactly "toggle"
    // The preferred recogniser, parsed; none for a stored value no version writes.
    std::optional<VoiceEngine> parsedVoiceEngine() const;

    // Computed and special properties
    bool instantSwitchEnabled() const; // falls back to the old "globeSwitchesLayout"
    void setInstantSwitchEnabled(bool value);
    bool caseChangeEnabled() const;
    bool pasteDictationEnabled() const;
    bool snippetPickEnabled() const;
    bool snippetsDisabled() const;

    double mutedBackup(const std::string& name) const; // -1 when nothing is saved
    void setMutedBackup(const std::string& name, std::optional<double> value);

    std::int64_t voiceWarmSeconds() const; // 0 or less reads 30
    void setVoiceWarmSeconds(std::int64_t value);
    bool voiceLiveDraft() const; // always false in this release; the setter still writes
    void setVoiceLiveDraft(bool value);
    bool voiceStreaming() const; // always false in this release; the setter still writes
    void setVoiceStreaming(bool value);
    std::int64_t voiceDuckLevel() const; // 20 when absent, kept within 0...duckMaxPercent
    void setVoiceDuckLevel(std::int64_t value);
    std::int64_t voiceMicGainLevel() const; // 90 when absent, kept within 10...100
    void setVoiceMicGainLevel(std::int64_t value);
    std::int64_t voiceHistoryMinutes() const; // migrated from "voiceHistoryDays" when absent
    void setVoiceHistoryMinutes(std::int64_t value);
    double voiceClipRate() const; // 0 or less reads 1.0
    void setVoiceClipRate(double value);

    std::int64_t pauseMinutes() const; // 0 or less reads 15
    void setPauseMinutes(std::int64_t value);
    bool isPaused() const;

    bool slapEnabled() const;
    void setSlapEnabled(bool value);
    QuickAction slapAction() const;
    void setSlapAction(QuickAction value);
    SlapSensitivity slapSensitivity() const;
    void setSlapSensitivity(SlapSensitivity value);
    bool slapSoundEnabled() const;
    void setSlapSoundEnabled(bool value);
    SlapSound slapSound() const;
    void setSlapSound(SlapSound value);

    SlapDetectorAvailability slapAvailability() const { return slapAvailability_; }
    void setSlapAvailability(SlapDetectorAvailability value) { slapAvailability_ = value; }
    // Main thread: stores the state and posts "quorvelSlapAvailabilityChanged" when it changed.
    void noteSlapAvailability(SlapDetectorAvailability availability);

    std::string menuBarStyle() const; // "brand", "keyboard", "flag" or "hidden"
    MenuBarStyle parsedMenuBarStyle() const;
    void setMenuBarStyle(const std::string& value);
    std::optional<Appearance> appAppearance() const;

    // The system's login-item registration, not a key.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);

  private:
    bool has(const char* key) const;
    // Whether a retention setting is absent or a number; logs the first one that is not.
    bool retentionIsNumber(const char* key) const;
    // The stored value, or the fallback while the key is absent (a mask only when it is an integer).
    bool valueOr(const char* key, bool fallback) const;
    std::int64_t valueOr(const char* key, std::int64_t fallback) const;
    std::uint64_t valueOr(const char* key, std::uint64_t fallback) const;
    std::string valueOr(const char* key, const char* fallback) const;
    void postSlapSettingsChanged();

    platform::foundation::UserDefaults& d_;
    SlapDetectorAvailability slapAvailability_ = SlapDetectorAvailability::off;
    mutable std::atomic<bool> retentionTypeLogged_{false};
};

} // namespace quorvel
