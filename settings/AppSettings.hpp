#pragma once
// Every user setting and small piece of remembered state, each a typed property over one key of the
// application's user defaults. Nothing is cached: a value written anywhere is seen by the next read.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel {

class AppSettings {
public:
    static AppSettings& shared();
    // Registers the defaults and switches the slap gesture off, as at every launch.
    explicit AppSettings(platform::foundation::UserDefaults& defaults);

    // The 28 registered defaults, creation's steps; public so that a test can start a fresh profile.
    void registerDefaults();

    static constexpr int duckMaxPercent = 77;

    // Layout correction
    bool autoEnabled() const;
    void setAutoEnabled(bool value);
    bool liveFixEnabled() const;
    void setLiveFixEnabled(bool value);
    bool inlineLiveFix() const;
    void setInlineLiveFix(bool value);
    bool learnOnUndoEnabled() const;
    void setLearnOnUndoEnabled(bool value);
    bool triggerSpace() const;
    void setTriggerSpace(bool value);
    bool triggerEnter() const;
    void setTriggerEnter(bool value);
    bool triggerTab() const;
    void setTriggerTab(bool value);
    bool enterPreConvert() const;
    void setEnterPreConvert(bool value);
    bool arrowsCancel() const;
    void setArrowsCancel(bool value);
    bool groupConvert() const;
    void setGroupConvert(bool value);
    bool dedupeChatter() const;
    void setDedupeChatter(bool value);
    bool twoCapsFix() const;
    void setTwoCapsFix(bool value);
    bool typoFix() const;
    void setTypoFix(bool value);
    bool developerMode() const;
    void setDeveloperMode(bool value);
    std::string lastLayoutCyr() const;
    void setLastLayoutCyr(const std::string& value);
    std::string lastLayoutLat() const;
    void setLastLayoutLat(const std::string& value);
    std::int64_t rescuedCount() const;
    void setRescuedCount(std::int64_t value);
    // Shortcuts
    std::int64_t hotkeyKeyCode() const;
    void setHotkeyKeyCode(std::int64_t value);
    std::uint64_t hotkeyModifiers() const;
    void setHotkeyModifiers(std::uint64_t value);
    std::string hotkeyKeyLabel() const;
    void setHotkeyKeyLabel(const std::string& value);
    std::string hotkeyMode() const;
    void setHotkeyMode(const std::string& value);
    std::string instantSwitchMode() const;
    void setInstantSwitchMode(const std::string& value);
    std::int64_t instantSwitchKeyCode() const;
    void setInstantSwitchKeyCode(std::int64_t value);
    std::uint64_t instantSwitchMods() const;
    void setInstantSwitchMods(std::uint64_t value);
    std::string instantSwitchKeyLabel() const;
    void setInstantSwitchKeyLabel(const std::string& value);
    std::string voiceHotkeyMode() const;
    void setVoiceHotkeyMode(const std::string& value);
    std::int64_t voiceHotkeyKeyCode() const;
    void setVoiceHotkeyKeyCode(std::int64_t value);
    std::uint64_t voiceHotkeyModifiers() const;
    void setVoiceHotkeyModifiers(std::uint64_t value);
    std::string voiceHotkeyKeyLabel() const;
    void setVoiceHotkeyKeyLabel(const std::string& value);
    std::string voiceHoldMode() const;
    void setVoiceHoldMode(const std::string& value);
    bool translateEnabled() const;
    void setTranslateEnabled(bool value);
    std::int64_t translateHotkeyKeyCode() const;
    void setTranslateHotkeyKeyCode(std::int64_t value);
    std::uint64_t translateHotkeyModifiers() const;
    void setTranslateHotkeyModifiers(std::uint64_t value);
    std::string translateHotkeyKeyLabel() const;
    void setTranslateHotkeyKeyLabel(const std::string& value);
    bool plainPaste() const;
    void setPlainPaste(bool value);
    std::int64_t plainPasteKeyCode() const;
    void setPlainPasteKeyCode(std::int64_t value);
    std::uint64_t plainPasteModifiers() const;
    void setPlainPasteModifiers(std::uint64_t value);
    std::string plainPasteKeyLabel() const;
    void setPlainPasteKeyLabel(const std::string& value);
    std::int64_t caseChangeKeyCode() const;
    void setCaseChangeKeyCode(std::int64_t value);
    std::uint64_t caseChangeModifiers() const;
    void setCaseChangeModifiers(std::uint64_t value);
    std::string caseChangeKeyLabel() const;
    void setCaseChangeKeyLabel(const std::string& value);
    std::int64_t pasteDictationKeyCode() const;
    void setPasteDictationKeyCode(std::int64_t value);
    std::uint64_t pasteDictationModifiers() const;
    void setPasteDictationModifiers(std::uint64_t value);
    std::string pasteDictationKeyLabel() const;
    void setPasteDictationKeyLabel(const std::string& value);
    std::int64_t snippetPickKeyCode() const;
    void setSnippetPickKeyCode(std::int64_t value);
    std::uint64_t snippetPickModifiers() const;
    void setSnippetPickModifiers(std::uint64_t value);
    // Sounds
    bool silentMode() const;
    void setSilentMode(bool value);
    bool soundEnabled() const;
    void setSoundEnabled(bool value);
    std::string soundName() const;
    void setSoundName(const std::string& value);
    double soundVolume() const;
    void setSoundVolume(double value);
    bool voiceSoundEnabled() const;
    void setVoiceSoundEnabled(bool value);
    double voiceSoundVolume() const;
    void setVoiceSoundVolume(double value);
    bool translateSoundEnabled() const;
    void setTranslateSoundEnabled(bool value);
    std::string translateSoundName() const;
    void setTranslateSoundName(const std::string& value);
    double translateSoundVolume() const;
    void setTranslateSoundVolume(double value);
    // Voice typing
    bool voiceEnabled() const;
    void setVoiceEnabled(bool value);
    std::string voiceEngine() const;
    void setVoiceEngine(const std::string& value);
    std::string voiceModel() const;
    void setVoiceModel(const std::string& value);
    std::string voiceLanguage() const;
    void setVoiceLanguage(const std::string& value);
    std::string voiceMicUID() const;
    void setVoiceMicUID(const std::string& value);
    bool voiceNoCapital() const;
    void setVoiceNoCapital(bool value);
    bool voiceNoFinalPeriod() const;
    void setVoiceNoFinalPeriod(bool value);
    bool voiceNoEmDash() const;
    void setVoiceNoEmDash(bool value);
    bool voiceTrailingSpace() const;
    void setVoiceTrailingSpace(bool value);
    bool voiceAutoEnter() const;
    void setVoiceAutoEnter(bool value);
    std::uint64_t voiceAutoEnterMods() const;
    void setVoiceAutoEnterMods(std::uint64_t value);
    bool escCancelsDictation() const;
    void setEscCancelsDictation(bool value);
    bool escSaveToHistory() const;
    void setEscSaveToHistory(bool value);
    bool voiceWarmWindow() const;
    void setVoiceWarmWindow(bool value);
    bool voiceHudTop() const;
    void setVoiceHudTop(bool value);
    bool voiceHudIsland() const;
    void setVoiceHudIsland(bool value);
    bool voiceDuck() const;
    void setVoiceDuck(bool value);
    bool voiceMicGain() const;
    void setVoiceMicGain(bool value);
    bool voiceUnloadAfterDictation() const;
    void setVoiceUnloadAfterDictation(bool value);
    std::int64_t voiceModelIdleMinutes() const;
    void setVoiceModelIdleMinutes(std::int64_t value);
    std::int64_t voiceChars() const;
    void setVoiceChars(std::int64_t value);
    std::int64_t voiceWords() const;
    void setVoiceWords(std::int64_t value);
    // History and snippets
    bool voiceHistoryEnabled() const;
    void setVoiceHistoryEnabled(bool value);
    bool clipboardHistoryEnabled() const;
    void setClipboardHistoryEnabled(bool value);
    bool voiceSaveAudio() const;
    void setVoiceSaveAudio(bool value);
    double voiceWinOpacity() const;
    void setVoiceWinOpacity(double value);
    bool snippetExpandSpace() const;
    void setSnippetExpandSpace(bool value);
    bool snippetExpandEnter() const;
    void setSnippetExpandEnter(bool value);
    bool snippetExpandTab() const;
    void setSnippetExpandTab(bool value);
    // Quick action and pause
    std::string quickAction() const;
    void setQuickAction(const std::string& value);
    double pausedUntil() const;
    void setPausedUntil(double value);
    // Language, menu bar, appearance and windows
    std::string language() const;
    void setLanguage(const std::string& value);
    bool menuBarShowLanguage() const;
    void setMenuBarShowLanguage(bool value);
    std::string appTheme() const;
    void setAppTheme(const std::string& value);
    bool simpleMode() const;
    void setSimpleMode(bool value);
    double proWindowHeight() const;
    void setProWindowHeight(double value);
    // Caps Lock and Globe key
    bool capsLEDIndicator() const;
    void setCapsLEDIndicator(bool value);
    bool capsRemapApplied() const;
    void setCapsRemapApplied(bool value);
    std::int64_t globePrevFnUsage() const;
    void setGlobePrevFnUsage(std::int64_t value);
    // Start-up and updates
    bool didLoginSeed() const;
    void setDidLoginSeed(bool value);
    bool didInitialSetup() const;
    void setDidInitialSetup(bool value);
    bool didShowWelcome() const;
    void setDidShowWelcome(bool value);
    std::string lastRunVersion() const;
    void setLastRunVersion(const std::string& value);
    bool silentAutoUpdate() const;
    void setSilentAutoUpdate(bool value);
    bool betaChannel() const;
    void setBetaChannel(bool value);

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
    void setMenuBarStyle(const std::string& value);
    std::optional<Appearance> appAppearance() const;

    // The system's login-item registration, not a key.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);

private:
    bool has(const char* key) const;
    bool boolOr(const char* key, bool fallback) const;
    std::int64_t integerOr(const char* key, std::int64_t fallback) const;
    std::uint64_t maskPlain(const char* key) const;
    std::uint64_t maskOr(const char* key, std::uint64_t fallback) const;
    std::string stringOr(const char* key, const char* fallback) const;
    void postSlapSettingsChanged();

    platform::foundation::UserDefaults& d_;
    SlapDetectorAvailability slapAvailability_ = SlapDetectorAvailability::off;
};

} // namespace quorvel
