#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

#include <algorithm>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/login/LoginItem.hpp"
#include "platform/system/SystemLog.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

using platform::foundation::Value;

AppSettings& AppSettings::shared() {
    return platform::ProcessContext::current().get<AppSettings>([] {
        // What the defaults found wrong with the settings files, from the first one read on, goes to our log.
        qvLogTakePlatformLines();
        return new AppSettings(platform::foundation::UserDefaults::standard());
    });
}

AppSettings::AppSettings(platform::foundation::UserDefaults& defaults) : d_(defaults) { registerDefaults(); }

void AppSettings::registerDefaults() {
    Value reg = Value::object();
    reg["autoEnabled"] = true;
    reg["liveFixEnabled"] = true;
    reg["soundEnabled"] = true;
    reg["soundName"] = "Pop";
    reg["soundVolume"] = 0.6;
    reg["hotkeyKeyCode"] = -1;
    reg["hotkeyModifiers"] = 655360;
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

bool AppSettings::boolOr(const char* key, bool fallback) const { return has(key) ? d_.boolForKey(key) : fallback; }

std::int64_t AppSettings::integerOr(const char* key, std::int64_t fallback) const {
    return has(key) ? d_.integerForKey(key) : fallback;
}

std::uint64_t AppSettings::maskPlain(const char* key) const { return static_cast<std::uint64_t>(d_.integerForKey(key)); }

std::uint64_t AppSettings::maskOr(const char* key, std::uint64_t fallback) const {
    return d_.inspect(key, [&](const Value* v) {
        return v && v->is_number_integer() ? static_cast<std::uint64_t>(v->get<std::int64_t>()) : fallback;
    });
}

std::string AppSettings::stringOr(const char* key, const char* fallback) const {
    return d_.stringForKey(key).value_or(fallback);
}

// Layout correction

bool AppSettings::autoEnabled() const { return d_.boolForKey("autoEnabled"); }
void AppSettings::setAutoEnabled(bool value) { d_.set("autoEnabled", value); }

bool AppSettings::liveFixEnabled() const { return d_.boolForKey("liveFixEnabled"); }
void AppSettings::setLiveFixEnabled(bool value) { d_.set("liveFixEnabled", value); }

bool AppSettings::inlineLiveFix() const { return boolOr("inlineLiveFix", true); }
void AppSettings::setInlineLiveFix(bool value) { d_.set("inlineLiveFix", value); }

bool AppSettings::learnOnUndoEnabled() const { return d_.boolForKey("learnOnUndoEnabled"); }
void AppSettings::setLearnOnUndoEnabled(bool value) { d_.set("learnOnUndoEnabled", value); }

bool AppSettings::triggerSpace() const { return d_.boolForKey("triggerSpace"); }
void AppSettings::setTriggerSpace(bool value) { d_.set("triggerSpace", value); }

bool AppSettings::triggerEnter() const { return d_.boolForKey("triggerEnter"); }
void AppSettings::setTriggerEnter(bool value) { d_.set("triggerEnter", value); }

bool AppSettings::triggerTab() const { return d_.boolForKey("triggerTab"); }
void AppSettings::setTriggerTab(bool value) { d_.set("triggerTab", value); }

bool AppSettings::enterPreConvert() const { return d_.boolForKey("enterPreConvert"); }
void AppSettings::setEnterPreConvert(bool value) { d_.set("enterPreConvert", value); }

bool AppSettings::arrowsCancel() const { return d_.boolForKey("arrowsCancel"); }
void AppSettings::setArrowsCancel(bool value) { d_.set("arrowsCancel", value); }

bool AppSettings::groupConvert() const { return d_.boolForKey("groupConvert"); }
void AppSettings::setGroupConvert(bool value) { d_.set("groupConvert", value); }

bool AppSettings::dedupeChatter() const { return d_.boolForKey("dedupeChatter"); }
void AppSettings::setDedupeChatter(bool value) { d_.set("dedupeChatter", value); }

bool AppSettings::twoCapsFix() const { return d_.boolForKey("twoCapsFix"); }
void AppSettings::setTwoCapsFix(bool value) { d_.set("twoCapsFix", value); }

bool AppSettings::typoFix() const { return d_.boolForKey("typoFix"); }
void AppSettings::setTypoFix(bool value) { d_.set("typoFix", value); }

bool AppSettings::developerMode() const { return d_.boolForKey("developerMode"); }
void AppSettings::setDeveloperMode(bool value) { d_.set("developerMode", value); }

std::string AppSettings::lastLayoutCyr() const { return stringOr("lastLayoutCyr", ""); }
void AppSettings::setLastLayoutCyr(const std::string& value) { d_.set("lastLayoutCyr", value); }

std::string AppSettings::lastLayoutLat() const { return stringOr("lastLayoutLat", ""); }
void AppSettings::setLastLayoutLat(const std::string& value) { d_.set("lastLayoutLat", value); }

std::int64_t AppSettings::rescuedCount() const { return d_.integerForKey("rescuedCount"); }
void AppSettings::setRescuedCount(std::int64_t value) { d_.set("rescuedCount", value); }

// Shortcuts

std::int64_t AppSettings::hotkeyKeyCode() const { return d_.integerForKey("hotkeyKeyCode"); }
void AppSettings::setHotkeyKeyCode(std::int64_t value) { d_.set("hotkeyKeyCode", value); }

std::uint64_t AppSettings::hotkeyModifiers() const { return maskPlain("hotkeyModifiers"); }
void AppSettings::setHotkeyModifiers(std::uint64_t value) { d_.set("hotkeyModifiers", static_cast<std::int64_t>(value)); }

std::string AppSettings::hotkeyKeyLabel() const { return stringOr("hotkeyKeyLabel", ""); }
void AppSettings::setHotkeyKeyLabel(const std::string& value) { d_.set("hotkeyKeyLabel", value); }

std::string AppSettings::hotkeyMode() const { return stringOr("hotkeyMode", "combo"); }
void AppSettings::setHotkeyMode(const std::string& value) { d_.set("hotkeyMode", value); }

std::string AppSettings::instantSwitchMode() const { return stringOr("instantSwitchMode", "globe"); }
void AppSettings::setInstantSwitchMode(const std::string& value) { d_.set("instantSwitchMode", value); }

std::int64_t AppSettings::instantSwitchKeyCode() const { return integerOr("instantSwitchKeyCode", 63); }
void AppSettings::setInstantSwitchKeyCode(std::int64_t value) { d_.set("instantSwitchKeyCode", value); }

std::uint64_t AppSettings::instantSwitchMods() const { return maskPlain("instantSwitchMods"); }
void AppSettings::setInstantSwitchMods(std::uint64_t value) { d_.set("instantSwitchMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::instantSwitchKeyLabel() const { return stringOr("instantSwitchKeyLabel", ""); }
void AppSettings::setInstantSwitchKeyLabel(const std::string& value) { d_.set("instantSwitchKeyLabel", value); }

std::string AppSettings::voiceHotkeyMode() const { return stringOr("voiceHotkeyMode", "modkey"); }
void AppSettings::setVoiceHotkeyMode(const std::string& value) { d_.set("voiceHotkeyMode", value); }

std::int64_t AppSettings::voiceHotkeyKeyCode() const { return integerOr("voiceHotkeyKeyCode", 61); }
void AppSettings::setVoiceHotkeyKeyCode(std::int64_t value) { d_.set("voiceHotkeyKeyCode", value); }

std::uint64_t AppSettings::voiceHotkeyModifiers() const { return maskOr("voiceHotkeyMods", 0x80000); }
void AppSettings::setVoiceHotkeyModifiers(std::uint64_t value) { d_.set("voiceHotkeyMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::voiceHotkeyKeyLabel() const { return stringOr("voiceHotkeyKeyLabel", "правый ⌥"); }
void AppSettings::setVoiceHotkeyKeyLabel(const std::string& value) { d_.set("voiceHotkeyKeyLabel", value); }

std::string AppSettings::voiceHoldMode() const { return stringOr("voiceHoldMode", "hold"); }
void AppSettings::setVoiceHoldMode(const std::string& value) { d_.set("voiceHoldMode", value); }

bool AppSettings::translateEnabled() const { return boolOr("translateEnabled", true); }
void AppSettings::setTranslateEnabled(bool value) { d_.set("translateEnabled", value); }

std::int64_t AppSettings::translateHotkeyKeyCode() const { return integerOr("translateHotkeyKeyCode", 17); }
void AppSettings::setTranslateHotkeyKeyCode(std::int64_t value) { d_.set("translateHotkeyKeyCode", value); }

std::uint64_t AppSettings::translateHotkeyModifiers() const { return maskOr("translateHotkeyMods", 0xC0000); }
void AppSettings::setTranslateHotkeyModifiers(std::uint64_t value) { d_.set("translateHotkeyMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::translateHotkeyKeyLabel() const { return stringOr("translateHotkeyKeyLabel", "T"); }
void AppSettings::setTranslateHotkeyKeyLabel(const std::string& value) { d_.set("translateHotkeyKeyLabel", value); }

bool AppSettings::plainPaste() const { return d_.boolForKey("plainPaste"); }
void AppSettings::setPlainPaste(bool value) { d_.set("plainPaste", value); }

std::int64_t AppSettings::plainPasteKeyCode() const { return integerOr("plainPasteKeyCode", 9); }
void AppSettings::setPlainPasteKeyCode(std::int64_t value) { d_.set("plainPasteKeyCode", value); }

std::uint64_t AppSettings::plainPasteModifiers() const { return maskOr("plainPasteMods", 0x120000); }
void AppSettings::setPlainPasteModifiers(std::uint64_t value) { d_.set("plainPasteMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::plainPasteKeyLabel() const { return stringOr("plainPasteKeyLabel", "⇧⌘V"); }
void AppSettings::setPlainPasteKeyLabel(const std::string& value) { d_.set("plainPasteKeyLabel", value); }

std::int64_t AppSettings::caseChangeKeyCode() const { return integerOr("caseChangeKeyCode", -1); }
void AppSettings::setCaseChangeKeyCode(std::int64_t value) { d_.set("caseChangeKeyCode", value); }

std::uint64_t AppSettings::caseChangeModifiers() const { return maskPlain("caseChangeMods"); }
void AppSettings::setCaseChangeModifiers(std::uint64_t value) { d_.set("caseChangeMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::caseChangeKeyLabel() const { return stringOr("caseChangeKeyLabel", ""); }
void AppSettings::setCaseChangeKeyLabel(const std::string& value) { d_.set("caseChangeKeyLabel", value); }

std::int64_t AppSettings::pasteDictationKeyCode() const { return integerOr("pasteDictationKeyCode", -1); }
void AppSettings::setPasteDictationKeyCode(std::int64_t value) { d_.set("pasteDictationKeyCode", value); }

std::uint64_t AppSettings::pasteDictationModifiers() const { return maskPlain("pasteDictationMods"); }
void AppSettings::setPasteDictationModifiers(std::uint64_t value) { d_.set("pasteDictationMods", static_cast<std::int64_t>(value)); }

std::string AppSettings::pasteDictationKeyLabel() const { return stringOr("pasteDictationKeyLabel", ""); }
void AppSettings::setPasteDictationKeyLabel(const std::string& value) { d_.set("pasteDictationKeyLabel", value); }

std::int64_t AppSettings::snippetPickKeyCode() const { return integerOr("snippetPickKeyCode", -1); }
void AppSettings::setSnippetPickKeyCode(std::int64_t value) { d_.set("snippetPickKeyCode", value); }

std::uint64_t AppSettings::snippetPickModifiers() const { return maskPlain("snippetPickModifiers"); }
void AppSettings::setSnippetPickModifiers(std::uint64_t value) { d_.set("snippetPickModifiers", static_cast<std::int64_t>(value)); }

// Sounds

bool AppSettings::silentMode() const { return d_.boolForKey("silentMode"); }
void AppSettings::setSilentMode(bool value) { d_.set("silentMode", value); }

bool AppSettings::soundEnabled() const { return d_.boolForKey("soundEnabled"); }
void AppSettings::setSoundEnabled(bool value) { d_.set("soundEnabled", value); }

std::string AppSettings::soundName() const { return stringOr("soundName", "Pop"); }
void AppSettings::setSoundName(const std::string& value) { d_.set("soundName", value); }

double AppSettings::soundVolume() const { return d_.doubleForKey("soundVolume"); }
void AppSettings::setSoundVolume(double value) { d_.set("soundVolume", value); }

bool AppSettings::voiceSoundEnabled() const { return d_.boolForKey("voiceSoundEnabled"); }
void AppSettings::setVoiceSoundEnabled(bool value) { d_.set("voiceSoundEnabled", value); }

double AppSettings::voiceSoundVolume() const { return d_.doubleForKey("voiceSoundVolume"); }
void AppSettings::setVoiceSoundVolume(double value) { d_.set("voiceSoundVolume", value); }

bool AppSettings::translateSoundEnabled() const { return d_.boolForKey("translateSoundEnabled"); }
void AppSettings::setTranslateSoundEnabled(bool value) { d_.set("translateSoundEnabled", value); }

std::string AppSettings::translateSoundName() const { return stringOr("translateSoundName", "quorvel"); }
void AppSettings::setTranslateSoundName(const std::string& value) { d_.set("translateSoundName", value); }

double AppSettings::translateSoundVolume() const { return d_.doubleForKey("translateSoundVolume"); }
void AppSettings::setTranslateSoundVolume(double value) { d_.set("translateSoundVolume", value); }

// Voice typing

bool AppSettings::voiceEnabled() const { return boolOr("voiceEnabled", true); }
void AppSettings::setVoiceEnabled(bool value) { d_.set("voiceEnabled", value); }

std::string AppSettings::voiceEngine() const { return stringOr("voiceEngine", "parakeet"); }
void AppSettings::setVoiceEngine(const std::string& value) { d_.set("voiceEngine", value); }

std::string AppSettings::voiceModel() const { return stringOr("voiceModel", "small"); }
void AppSettings::setVoiceModel(const std::string& value) { d_.set("voiceModel", value); }

std::string AppSettings::voiceLanguage() const { return stringOr("voiceLanguage", "auto"); }
void AppSettings::setVoiceLanguage(const std::string& value) { d_.set("voiceLanguage", value); }

std::string AppSettings::voiceMicUID() const { return stringOr("voiceMicUID", ""); }
void AppSettings::setVoiceMicUID(const std::string& value) { d_.set("voiceMicUID", value); }

bool AppSettings::voiceNoCapital() const { return d_.boolForKey("voiceNoCapital"); }
void AppSettings::setVoiceNoCapital(bool value) { d_.set("voiceNoCapital", value); }

bool AppSettings::voiceNoFinalPeriod() const { return d_.boolForKey("voiceNoFinalPeriod"); }
void AppSettings::setVoiceNoFinalPeriod(bool value) { d_.set("voiceNoFinalPeriod", value); }

bool AppSettings::voiceNoEmDash() const { return d_.boolForKey("voiceNoEmDash"); }
void AppSettings::setVoiceNoEmDash(bool value) { d_.set("voiceNoEmDash", value); }

bool AppSettings::voiceTrailingSpace() const { return boolOr("voiceTrailingSpace", true); }
void AppSettings::setVoiceTrailingSpace(bool value) { d_.set("voiceTrailingSpace", value); }

bool AppSettings::voiceAutoEnter() const { return d_.boolForKey("voiceAutoEnter"); }
void AppSettings::setVoiceAutoEnter(bool value) { d_.set("voiceAutoEnter", value); }

std::uint64_t AppSettings::voiceAutoEnterMods() const { return maskPlain("voiceAutoEnterMods"); }
void AppSettings::setVoiceAutoEnterMods(std::uint64_t value) { d_.set("voiceAutoEnterMods", static_cast<std::int64_t>(value)); }

bool AppSettings::escCancelsDictation() const { return d_.boolForKey("escCancelsDictation"); }
void AppSettings::setEscCancelsDictation(bool value) { d_.set("escCancelsDictation", value); }

bool AppSettings::escSaveToHistory() const { return boolOr("escSaveToHistory", true); }
void AppSettings::setEscSaveToHistory(bool value) { d_.set("escSaveToHistory", value); }

bool AppSettings::voiceWarmWindow() const { return d_.boolForKey("voiceWarmWindow"); }
void AppSettings::setVoiceWarmWindow(bool value) { d_.set("voiceWarmWindow", value); }

bool AppSettings::voiceHudTop() const { return d_.boolForKey("voiceHudTop"); }
void AppSettings::setVoiceHudTop(bool value) { d_.set("voiceHudTop", value); }

bool AppSettings::voiceHudIsland() const { return d_.boolForKey("voiceHudIsland"); }
void AppSettings::setVoiceHudIsland(bool value) { d_.set("voiceHudIsland", value); }

bool AppSettings::voiceDuck() const { return d_.boolForKey("voiceDuck"); }
void AppSettings::setVoiceDuck(bool value) { d_.set("voiceDuck", value); }

bool AppSettings::voiceMicGain() const { return boolOr("voiceMicGain", true); }
void AppSettings::setVoiceMicGain(bool value) { d_.set("voiceMicGain", value); }

bool AppSettings::voiceUnloadAfterDictation() const { return d_.boolForKey("voiceUnloadAfterDictation"); }
void AppSettings::setVoiceUnloadAfterDictation(bool value) { d_.set("voiceUnloadAfterDictation", value); }

std::int64_t AppSettings::voiceModelIdleMinutes() const { return integerOr("voiceModelIdleMinutes", 60); }
void AppSettings::setVoiceModelIdleMinutes(std::int64_t value) { d_.set("voiceModelIdleMinutes", value); }

std::int64_t AppSettings::voiceChars() const { return d_.integerForKey("voiceChars"); }
void AppSettings::setVoiceChars(std::int64_t value) { d_.set("voiceChars", value); }

std::int64_t AppSettings::voiceWords() const { return d_.integerForKey("voiceWords"); }
void AppSettings::setVoiceWords(std::int64_t value) { d_.set("voiceWords", value); }

// History and snippets

bool AppSettings::voiceHistoryEnabled() const { return boolOr("voiceHistoryEnabled", true); }
void AppSettings::setVoiceHistoryEnabled(bool value) { d_.set("voiceHistoryEnabled", value); }

bool AppSettings::clipboardHistoryEnabled() const { return d_.boolForKey("clipboardHistoryEnabled"); }
void AppSettings::setClipboardHistoryEnabled(bool value) { d_.set("clipboardHistoryEnabled", value); }

bool AppSettings::voiceSaveAudio() const { return d_.boolForKey("voiceSaveAudio"); }
void AppSettings::setVoiceSaveAudio(bool value) { d_.set("voiceSaveAudio", value); }

double AppSettings::voiceWinOpacity() const { return d_.doubleForKey("voiceWinOpacity"); }
void AppSettings::setVoiceWinOpacity(double value) { d_.set("voiceWinOpacity", value); }

bool AppSettings::snippetExpandSpace() const { return boolOr("snippetExpandSpace", true); }
void AppSettings::setSnippetExpandSpace(bool value) { d_.set("snippetExpandSpace", value); }

bool AppSettings::snippetExpandEnter() const { return boolOr("snippetExpandEnter", true); }
void AppSettings::setSnippetExpandEnter(bool value) { d_.set("snippetExpandEnter", value); }

bool AppSettings::snippetExpandTab() const { return boolOr("snippetExpandTab", true); }
void AppSettings::setSnippetExpandTab(bool value) { d_.set("snippetExpandTab", value); }

// Quick action and pause

std::string AppSettings::quickAction() const { return stringOr("quickAction", "copyVoice"); }
void AppSettings::setQuickAction(const std::string& value) { d_.set("quickAction", value); }

double AppSettings::pausedUntil() const { return d_.doubleForKey("pausedUntil"); }
void AppSettings::setPausedUntil(double value) { d_.set("pausedUntil", value); }

// Language, menu bar, appearance and windows

std::string AppSettings::language() const { return stringOr("language", "auto"); }
void AppSettings::setLanguage(const std::string& value) { d_.set("language", value); }

bool AppSettings::menuBarShowLanguage() const { return boolOr("menuBarShowLanguage", true); }
void AppSettings::setMenuBarShowLanguage(bool value) { d_.set("menuBarShowLanguage", value); }

std::string AppSettings::appTheme() const { return stringOr("appTheme", "system"); }
void AppSettings::setAppTheme(const std::string& value) { d_.set("appTheme", value); }

bool AppSettings::simpleMode() const { return d_.boolForKey("simpleMode"); }
void AppSettings::setSimpleMode(bool value) { d_.set("simpleMode", value); }

double AppSettings::proWindowHeight() const { return d_.doubleForKey("proWindowHeight"); }
void AppSettings::setProWindowHeight(double value) { d_.set("proWindowHeight", value); }

// Caps Lock and Globe key

bool AppSettings::capsLEDIndicator() const { return d_.boolForKey("capsLEDIndicator"); }
void AppSettings::setCapsLEDIndicator(bool value) { d_.set("capsLEDIndicator", value); }

bool AppSettings::capsRemapApplied() const { return d_.boolForKey("capsRemapApplied"); }
void AppSettings::setCapsRemapApplied(bool value) { d_.set("capsRemapApplied", value); }

std::int64_t AppSettings::globePrevFnUsage() const { return integerOr("globePrevFnUsage", -1); }
void AppSettings::setGlobePrevFnUsage(std::int64_t value) { d_.set("globePrevFnUsage", value); }

// Start-up and updates

bool AppSettings::didLoginSeed() const { return d_.boolForKey("didLoginSeed"); }
void AppSettings::setDidLoginSeed(bool value) { d_.set("didLoginSeed", value); }

bool AppSettings::didInitialSetup() const { return d_.boolForKey("didInitialSetup"); }
void AppSettings::setDidInitialSetup(bool value) { d_.set("didInitialSetup", value); }

bool AppSettings::didShowWelcome() const { return d_.boolForKey("didShowWelcome"); }
void AppSettings::setDidShowWelcome(bool value) { d_.set("didShowWelcome", value); }

std::string AppSettings::lastRunVersion() const { return stringOr("lastRunVersion", ""); }
void AppSettings::setLastRunVersion(const std::string& value) { d_.set("lastRunVersion", value); }

bool AppSettings::silentAutoUpdate() const { return d_.boolForKey("silentAutoUpdate"); }
void AppSettings::setSilentAutoUpdate(bool value) { d_.set("silentAutoUpdate", value); }

bool AppSettings::betaChannel() const { return d_.boolForKey("betaChannel"); }
void AppSettings::setBetaChannel(bool value) { d_.set("betaChannel", value); }

// Computed and special properties

bool AppSettings::instantSwitchEnabled() const {
    if (has("instantSwitchEnabled")) return d_.boolForKey("instantSwitchEnabled");
    return d_.boolForKey("globeSwitchesLayout");
}
void AppSettings::setInstantSwitchEnabled(bool value) { d_.set("instantSwitchEnabled", value); }

bool AppSettings::caseChangeEnabled() const { return caseChangeKeyCode() >= 0; }
bool AppSettings::pasteDictationEnabled() const { return pasteDictationKeyCode() >= 0; }
bool AppSettings::snippetPickEnabled() const { return snippetPickKeyCode() >= 0; }
bool AppSettings::snippetsDisabled() const {
    return !snippetExpandSpace() && !snippetExpandEnter() && !snippetExpandTab();
}

double AppSettings::mutedBackup(const std::string& name) const {
    std::string key = "mutedVol." + name;
    return has(key.c_str()) ? d_.doubleForKey(key) : -1.0;
}

void AppSettings::setMutedBackup(const std::string& name, std::optional<double> value) {
    std::string key = "mutedVol." + name;
    if (value)
        d_.set(key, *value);
    else
        d_.removeObject(key);
}

std::int64_t AppSettings::voiceWarmSeconds() const {
    auto v = d_.integerForKey("voiceWarmSeconds");
    return v <= 0 ? 30 : v;
}
void AppSettings::setVoiceWarmSeconds(std::int64_t value) { d_.set("voiceWarmSeconds", value); }

bool AppSettings::voiceLiveDraft() const { return false; }
void AppSettings::setVoiceLiveDraft(bool value) { d_.set("voiceLiveDraft", value); }
bool AppSettings::voiceStreaming() const { return false; }
void AppSettings::setVoiceStreaming(bool value) { d_.set("voiceStreaming", value); }

std::int64_t AppSettings::voiceDuckLevel() const {
    if (!has("voiceDuckLevel")) return 20;
    return std::clamp<std::int64_t>(d_.integerForKey("voiceDuckLevel"), 0, duckMaxPercent);
}
void AppSettings::setVoiceDuckLevel(std::int64_t value) {
    d_.set("voiceDuckLevel", std::clamp<std::int64_t>(value, 0, duckMaxPercent));
}

std::int64_t AppSettings::voiceMicGainLevel() const {
    if (!has("voiceMicGainLevel")) return 90;
    return std::clamp<std::int64_t>(d_.integerForKey("voiceMicGainLevel"), 10, 100);
}
void AppSettings::setVoiceMicGainLevel(std::int64_t value) {
    d_.set("voiceMicGainLevel", std::clamp<std::int64_t>(value, 10, 100));
}

std::int64_t AppSettings::voiceHistoryMinutes() const {
    if (has("voiceHistoryMinutes")) return d_.integerForKey("voiceHistoryMinutes");
    // Older versions kept the retention in days; any day count becomes eight hours.
    std::int64_t minutes = d_.integerForKey("voiceHistoryDays") >= 1 ? 480 : 60;
    d_.set("voiceHistoryMinutes", minutes);
    return minutes;
}
void AppSettings::setVoiceHistoryMinutes(std::int64_t value) { d_.set("voiceHistoryMinutes", value); }

double AppSettings::voiceClipRate() const {
    double v = d_.doubleForKey("voiceClipRate");
    return v <= 0.0 ? 1.0 : v;
}
void AppSettings::setVoiceClipRate(double value) { d_.set("voiceClipRate", value); }

std::int64_t AppSettings::pauseMinutes() const {
    auto v = d_.integerForKey("pauseMinutes");
    return v <= 0 ? 15 : v;
}
void AppSettings::setPauseMinutes(std::int64_t value) { d_.set("pauseMinutes", value); }

bool AppSettings::isPaused() const { return platform::dispatch::Clock::secondsSince1970() < pausedUntil(); }

void AppSettings::postSlapSettingsChanged() {
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapSettingsChanged, this);
}

bool AppSettings::slapEnabled() const {
    if constexpr (ReleaseFeatures::slap) return d_.boolForKey("slapEnabled");
    return false;
}

void AppSettings::setSlapEnabled(bool value) {
    if constexpr (ReleaseFeatures::slap) {
        if (slapEnabled() == value) return;
        d_.set("slapEnabled", value);
        postSlapSettingsChanged();
    } else {
        // Without the gesture in the build only a stored true is cleared.
        (void)value;
        if (!d_.boolForKey("slapEnabled")) return;
        d_.set("slapEnabled", false);
        postSlapSettingsChanged();
    }
}

QuickAction AppSettings::slapAction() const {
    auto raw = d_.stringForKey("slapAction");
    auto action = raw ? fromRaw<QuickAction>(*raw) : std::nullopt;
    auto& options = QuickActions::slapOptions;
    if (!action || std::find(options.begin(), options.end(), *action) == options.end())
        return QuickAction::manualSwitchOrUndo;
    return *action;
}

void AppSettings::setSlapAction(QuickAction value) {
    auto& options = QuickActions::slapOptions;
    if (std::find(options.begin(), options.end(), value) == options.end()) return;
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
    return sound.value_or(SlapSound::meow);
}

void AppSettings::setSlapSound(SlapSound value) {
    if (slapSound() == value) return;
    d_.set("slapSoundID", std::string(rawValue(value)));
    postSlapSettingsChanged();
}

void AppSettings::noteSlapAvailability(SlapDetectorAvailability availability) {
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
void AppSettings::setMenuBarStyle(const std::string& value) { d_.set("menuBarStyle", value); }

std::optional<Appearance> AppSettings::appAppearance() const {
    auto theme = appTheme();
    if (theme == "light") return Appearance::aqua;
    if (theme == "dark") return Appearance::darkAqua;
    return std::nullopt;
}

bool AppSettings::launchAtLogin() const {
    return platform::login::MainApp::status() == platform::login::Status::enabled;
}

void AppSettings::setLaunchAtLogin(bool value) {
    bool enabled = launchAtLogin();
    if (value == enabled) return;
    auto error = value ? platform::login::MainApp::registerApp() : platform::login::MainApp::unregisterApp();
    if (error) platform::system::systemLog("Quorvel: launchAtLogin error: " + *error);
}

} // namespace quorvel
