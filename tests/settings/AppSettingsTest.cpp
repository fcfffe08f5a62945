/*
 * Checks the typed settings against the defaults store beneath them. A value can come from three
 * places, in this order: what is stored, what was registered as a default, and a constant in the
 * getter. The tests therefore write on one side and read on the other, raw through defaults() and
 * typed through settings(), and use persistentObject where only a stored value may count. The rest
 * covers what setters and getters do beyond that: clamping, moving old keys over, posting
 * notifications, and state that lives outside the store, such as the autostart entry.
 */
#include <functional>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/login/LoginItem.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using platform::foundation::Value;

class AppSettingsTest : public quorvel::test::SettingsTest {
  protected:
    // Compares as std::string, since the names arrive as pointers and the recorded ones are
    // strings.
    int postsOf(const char* name) {
        return static_cast<int>(std::count(posted.begin(), posted.end(), std::string(name)));
    }
    // Has to run before the setters under test, because a post made earlier is not recorded. Both
    // names go into one list, and postsOf tells them apart.
    void observe() {
        for (const char* n : {quorvelSlapSettingsChanged, quorvelSlapAvailabilityChanged})
            platform::foundation::NotificationCenter::defaultCenter().addObserver(
                n, &settings(), nullptr,
                [this](const platform::foundation::Notification& x) { posted.push_back(x.name); });
    }
    std::vector<std::string> posted;
};

TEST_F(AppSettingsTest, FreshProfileReadsTheRegisteredDefaults) {
    auto& d = defaults();
    // These are compared as raw values, so the type matters as well as the number or text. A
    // default added to or dropped from this table must also change the count checked below.
    const std::pair<const char*, Value> registered[] = {
        {"autoEnabled", true},
        {"liveFixEnabled", true},
        {"soundEnabled", true},
        {"soundName", "Pop"},
        {"soundVolume", 0.6},
        {"hotkeyKeyCode", -1},
        {"hotkeyModifiers", 655360},
        {"triggerSpace", true},
        {"triggerEnter", true},
        {"triggerTab", false},
        {"enterPreConvert", true},
        {"arrowsCancel", true},
        {"voiceSoundEnabled", true},
        {"voiceSoundVolume", 0.6},
        {"translateSoundEnabled", true},
        {"translateSoundName", "quorvel"},
        {"translateSoundVolume", 0.6},
        {"slapEnabled", false},
        {"slapAction", "manualSwitchOrUndo"},
        {"slapSensitivity", "balanced"},
        {"slapSoundEnabled", true},
        {"slapSoundID", "meow"},
        {"voiceWinOpacity", 0.8},
        {"escCancelsDictation", true},
        {"voiceWarmSeconds", 30},
        {"learnOnUndoEnabled", true},
        {"groupConvert", true},
        {"NSInitialToolTipDelay", 120},
    };
    EXPECT_EQ(std::size(registered), 28u);
    for (auto& [key, value] : registered) {
        SCOPED_TRACE(key);
        // object() looks through to the registered defaults, which is why a value is found here
        // although nothing has been stored for most of these keys.
        auto v = d.object(key);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, value);
    }
    // Registration writes nothing but the forced slap switch.
    auto stored = d.persistentDomain();
    // Keeping registered values out of the stored domain means a later change of a default still
    // reaches users who never touched that setting.
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored["slapEnabled"], false);

    auto& s = settings();
    // The same defaults once more through the typed getters, where the mask becomes an unsigned
    // number.
    EXPECT_EQ(s.hotkeyModifiers(), 655360u);
    EXPECT_EQ(s.soundName(), "Pop");
    EXPECT_EQ(s.voiceWarmSeconds(), 30);
    EXPECT_DOUBLE_EQ(s.soundVolume(), 0.6);
    EXPECT_DOUBLE_EQ(s.voiceWinOpacity(), 0.8);
}

// Covers keys that have no registered default, where the getter itself supplies the value. The
// slap getters near the end differ: they parse the strings registered for them.
TEST_F(AppSettingsTest, AbsentKeysReadTheirConstants) {
    auto& s = settings();
    EXPECT_TRUE(s.inlineLiveFix());
    EXPECT_TRUE(s.translateEnabled());
    EXPECT_TRUE(s.voiceEnabled());
    EXPECT_TRUE(s.voiceTrailingSpace());
    EXPECT_TRUE(s.escSaveToHistory());
    EXPECT_TRUE(s.voiceMicGain());
    EXPECT_TRUE(s.voiceHistoryEnabled());
    EXPECT_TRUE(s.snippetExpandSpace() && s.snippetExpandEnter() && s.snippetExpandTab());
    EXPECT_FALSE(s.snippetsDisabled());
    EXPECT_TRUE(s.menuBarShowLanguage());
    EXPECT_FALSE(s.instantSwitchEnabled());
    EXPECT_FALSE(s.plainPaste());
    EXPECT_FALSE(s.dedupeChatter());

    EXPECT_EQ(s.hotkeyMode(), "combo");
    EXPECT_EQ(s.hotkeyKeyLabel(), "");
    EXPECT_EQ(s.instantSwitchMode(), "globe");
    EXPECT_EQ(s.instantSwitchKeyCode(), 63);
    EXPECT_EQ(s.instantSwitchMods(), 0u);
    EXPECT_EQ(s.voiceHotkeyMode(), "modkey");
    EXPECT_EQ(s.voiceHotkeyKeyCode(), 61);
    EXPECT_EQ(s.voiceHotkeyModifiers(), 0x80000u);
    EXPECT_EQ(s.voiceHotkeyKeyLabel(), "правый ⌥");
    EXPECT_EQ(s.voiceHoldMode(), "hold");
    EXPECT_EQ(s.translateHotkeyKeyCode(), 17);
    EXPECT_EQ(s.translateHotkeyModifiers(), 0xC0000u);
    EXPECT_EQ(s.translateHotkeyKeyLabel(), "T");
    EXPECT_EQ(s.plainPasteKeyCode(), 9);
    EXPECT_EQ(s.plainPasteModifiers(), 0x120000u);
    EXPECT_EQ(s.plainPasteKeyLabel(), "⇧⌘V");
    // A key code of -1 stands for no shortcut, and the matching Enabled getter is worked out from
    // it instead of having a key of its own.
    EXPECT_EQ(s.caseChangeKeyCode(), -1);
    EXPECT_FALSE(s.caseChangeEnabled());
    EXPECT_EQ(s.pasteDictationKeyCode(), -1);
    EXPECT_FALSE(s.pasteDictationEnabled());
    EXPECT_EQ(s.snippetPickKeyCode(), -1);
    EXPECT_FALSE(s.snippetPickEnabled());
    EXPECT_EQ(s.voiceEngine(), "parakeet");
    EXPECT_EQ(s.voiceModel(), "small");
    EXPECT_EQ(s.voiceLanguage(), "auto");
    EXPECT_EQ(s.voiceMicUID(), "");
    EXPECT_EQ(s.voiceDuckLevel(), 20);
    EXPECT_EQ(s.voiceMicGainLevel(), 90);
    EXPECT_EQ(s.voiceModelIdleMinutes(), 60);
    EXPECT_EQ(s.quickAction(), "copyVoice");
    EXPECT_EQ(s.pauseMinutes(), 15);
    // An end time of 0 lies in the past for the wall clock, so a fresh profile is not paused.
    EXPECT_DOUBLE_EQ(s.pausedUntil(), 0.0);
    EXPECT_FALSE(s.isPaused());
    EXPECT_EQ(s.language(), "auto");
    EXPECT_EQ(s.menuBarStyle(), "brand");
    EXPECT_EQ(s.appTheme(), "system");
    // The "system" theme gives no appearance at all, which leaves the choice to the system.
    EXPECT_FALSE(s.appAppearance().has_value());
    EXPECT_EQ(s.globePrevFnUsage(), -1);
    EXPECT_EQ(s.lastRunVersion(), "");
    EXPECT_DOUBLE_EQ(s.voiceClipRate(), 1.0);
    EXPECT_DOUBLE_EQ(s.proWindowHeight(), 0.0);
    EXPECT_EQ(s.slapAction(), QuickAction::manualSwitchOrUndo);
    EXPECT_EQ(s.slapSensitivity(), SlapSensitivity::balanced);
    EXPECT_EQ(s.slapSound(), SlapSound::meow);
    EXPECT_EQ(s.slapAvailability(), SlapDetectorAvailability::off);
    // A volume cannot be negative, so -1 can mean that no backup was saved.
    EXPECT_DOUBLE_EQ(s.mutedBackup("voice"), -1.0);
}

TEST_F(AppSettingsTest, RetentionMigratesFromDaysOnceAndStoresTheResult) {
    struct Case {
        std::optional<int> days;
        std::int64_t minutes;
    };
    // A positive number of days becomes 480 minutes whatever its size, as 1 and 3 show. Zero, a
    // negative number or no key at all gives 60.
    for (auto c : {Case{std::nullopt, 60}, Case{3, 480}, Case{1, 480}, Case{0, 60}, Case{-2, 60}}) {
        // The 999 is just a label for the case without a stored day count.
        SCOPED_TRACE(c.days ? *c.days : 999);
        // The result of the case before is still stored, and with it in place the getter would not
        // look at the days again.
        defaults().removeObject("voiceHistoryMinutes");
        defaults().removeObject("voiceHistoryDays");
        if (c.days) defaults().set("voiceHistoryDays", *c.days);
        // This getter also writes: the first read works out the minutes and stores them, which the
        // next check confirms.
        EXPECT_EQ(settings().voiceHistoryMinutes(), c.minutes);
        EXPECT_EQ(defaults().persistentObject("voiceHistoryMinutes"), Value(c.minutes));
        // From now on the old key is never read again.
        defaults().set("voiceHistoryDays", 30);
        // Thirty days would come out as 480 minutes, so the cases that expect 60 are the ones that
        // would catch a second migration.
        EXPECT_EQ(settings().voiceHistoryMinutes(), c.minutes);
    }
    // A stored 0 is a value in its own right and must not be taken for a missing key, which would
    // bring back 60.
    settings().setVoiceHistoryMinutes(0);
    EXPECT_EQ(settings().voiceHistoryMinutes(), 0);
}

// The key names are part of the format on disk: a renamed key would lose what users have stored.
// They are not uniform either, as snippetPickModifiers is spelled out where its neighbours end in
// Mods.
TEST_F(AppSettingsTest, SettersWriteTheirOwnKeysInTheStoredForm) {
    auto& s = settings();
    struct Case {
        std::function<void()> write;
        const char* key;
        Value stored;
    };
    const Case cases[] = {
        {[&] { s.setVoiceHotkeyModifiers(0x40000); }, "voiceHotkeyMods", 0x40000},
        {[&] { s.setTranslateHotkeyModifiers(0x100000); }, "translateHotkeyMods", 0x100000},
        {[&] { s.setPlainPasteModifiers(0x20000); }, "plainPasteMods", 0x20000},
        {[&] { s.setCaseChangeModifiers(0x80000); }, "caseChangeMods", 0x80000},
        {[&] { s.setPasteDictationModifiers(0x40000); }, "pasteDictationMods", 0x40000},
        {[&] { s.setSnippetPickModifiers(0x100000); }, "snippetPickModifiers", 0x100000},
        {[&] { s.setInstantSwitchMods(0x800000); }, "instantSwitchMods", 0x800000},
        {[&] { s.setVoiceHotkeyKeyCode(54); }, "voiceHotkeyKeyCode", 54},
        {[&] { s.setHotkeyMode("doubletap"); }, "hotkeyMode", "doubletap"},
        {[&] { s.setVoiceHoldMode("toggle"); }, "voiceHoldMode", "toggle"},
        {[&] { s.setSoundVolume(0.25); }, "soundVolume", 0.25},
        {[&] { s.setTriggerTab(true); }, "triggerTab", true},
        {[&] { s.setVoiceHotkeyKeyLabel("F5"); }, "voiceHotkeyKeyLabel", "F5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        c.write();
        // Reads the stored layer alone. Through object() a registered default could answer for a
        // setter that had written to the wrong key.
        auto v = defaults().persistentObject(c.key);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.stored);
        // Integers are kept signed, as earlier versions stored them.
        if (c.stored.is_number_integer()) {
            // Both checks are needed, because is_number_integer() is true for unsigned numbers
            // too.
            EXPECT_TRUE(v->is_number_integer() && !v->is_number_unsigned());
        }
    }
}

TEST_F(AppSettingsTest, IntegerCheckedMasksFallBackOnlyForNonIntegers) {
    auto& s = settings();
    // A string is not parsed as a number, even when it spells a valid mask, so the constant
    // 0x80000 is returned.
    defaults().set("voiceHotkeyMods", "0x100000");
    EXPECT_EQ(s.voiceHotkeyModifiers(), 0x80000u);
    // 1048576.0 equals 0x100000 in value but is stored as a floating-point number, and the type
    // decides.
    defaults().set("voiceHotkeyMods", 1048576.0);
    EXPECT_EQ(s.voiceHotkeyModifiers(), 0x80000u);
    defaults().set("voiceHotkeyMods", 0);
    EXPECT_EQ(s.voiceHotkeyModifiers(), 0u); // a stored empty mask stays empty
    // A mask is kept as the signed 64-bit integer of its bit pattern.
    s.setTranslateHotkeyModifiers(0xFFFF000000000000ull);
    // The top bit is set, so the stored number is negative, -281474976710656. Converting it back
    // to unsigned restores the same bits, and no flag is lost on the way.
    EXPECT_EQ(defaults().object("translateHotkeyMods"),
              Value(static_cast<std::int64_t>(0xFFFF000000000000ull)));
    EXPECT_EQ(s.translateHotkeyModifiers(), 0xFFFF000000000000ull);
    s.setHotkeyModifiers(0x120000);
    EXPECT_EQ(s.hotkeyModifiers(), 0x120000u);
}

TEST_F(AppSettingsTest, ClampsAndFloors) {
    auto& s = settings();
    struct Case {
        const char* key;
        Value stored;
        std::function<double()> read;
        double expected;
    };
    // The values go in raw, past the setters, so these rows test the getters alone. The gain is
    // held to 10 to 100 and the ducking level to 0 to 77. For the pause, the warm time and the
    // clip rate a zero falls back to the default instead of to a limit, as does a negative pause.
    const Case cases[] = {
        {"voiceMicGainLevel", 5, [&] { return double(s.voiceMicGainLevel()); }, 10},
        {"voiceMicGainLevel", 250, [&] { return double(s.voiceMicGainLevel()); }, 100},
        {"voiceDuckLevel", 90, [&] { return double(s.voiceDuckLevel()); }, 77},
        {"voiceDuckLevel", -3, [&] { return double(s.voiceDuckLevel()); }, 0},
        {"pauseMinutes", 0, [&] { return double(s.pauseMinutes()); }, 15},
        {"pauseMinutes", -5, [&] { return double(s.pauseMinutes()); }, 15},
        {"pauseMinutes", 60, [&] { return double(s.pauseMinutes()); }, 60},
        {"voiceWarmSeconds", 0, [&] { return double(s.voiceWarmSeconds()); }, 30},
        {"voiceWarmSeconds", 45, [&] { return double(s.voiceWarmSeconds()); }, 45},
        {"voiceClipRate", 0.0, [&] { return s.voiceClipRate(); }, 1.0},
        {"voiceClipRate", 1.5, [&] { return s.voiceClipRate(); }, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
        defaults().set(c.key, c.stored);
        EXPECT_DOUBLE_EQ(c.read(), c.expected);
    }
    // The setters clamp as well, before storing: 0 is kept as 10 and 100 as 77, so what is on disk
    // is already within the range.
    s.setVoiceMicGainLevel(0);
    EXPECT_EQ(defaults().object("voiceMicGainLevel"), Value(10));
    s.setVoiceDuckLevel(100);
    EXPECT_EQ(defaults().object("voiceDuckLevel"), Value(77));
}

TEST_F(AppSettingsTest, ModesOfThisReleaseReadFalseButStillStore) {
    auto& s = settings();
    // The choice is stored although the getter does not report it, so a getter that returned true
    // here would switch the mode on for anyone who had once chosen it.
    s.setVoiceStreaming(true);
    s.setVoiceLiveDraft(true);
    EXPECT_FALSE(s.voiceStreaming());
    EXPECT_FALSE(s.voiceLiveDraft());
    EXPECT_EQ(defaults().object("voiceStreaming"), Value(true));
    EXPECT_EQ(defaults().object("voiceLiveDraft"), Value(true));
}

TEST_F(AppSettingsTest, SlapSettingsPostOnlyRealChanges) {
    observe();
    auto& s = settings();
    // The switch is forced off: the setter stores false whatever it is given. False is already
    // stored in a fresh profile, so nothing changes and nothing is posted.
    s.setSlapEnabled(true);
    EXPECT_FALSE(s.slapEnabled());
    EXPECT_EQ(defaults().object("slapEnabled"), Value(false));
    EXPECT_EQ(postsOf(quorvelSlapSettingsChanged), 0);

    defaults().set("slapEnabled", true); // a value left by an older run
    // This time the stored true becomes false. The post depends on the stored value changing, not
    // on the argument, which is the same as in the first call.
    s.setSlapEnabled(true);
    EXPECT_EQ(defaults().object("slapEnabled"), Value(false));
    EXPECT_EQ(postsOf(quorvelSlapSettingsChanged), 1);

    // Neither call may store or post: the first action is valid elsewhere but not for a slap, and
    // the second is what the getter already returns.
    s.setSlapAction(QuickAction::copyVoice);          // not a slap option
    s.setSlapAction(QuickAction::manualSwitchOrUndo); // the current value
    EXPECT_EQ(postsOf(quorvelSlapSettingsChanged), 1);
    s.setSlapAction(QuickAction::dictate);
    EXPECT_EQ(s.slapAction(), QuickAction::dictate);
    EXPECT_EQ(postsOf(quorvelSlapSettingsChanged), 2);

    // Each of these three differs from its registered default, balanced, true and meow, so each
    // posts once: 2 + 3 = 5.
    s.setSlapSensitivity(SlapSensitivity::high);
    s.setSlapSoundEnabled(false);
    s.setSlapSound(SlapSound::ouch);
    EXPECT_EQ(postsOf(quorvelSlapSettingsChanged), 5);
    EXPECT_EQ(defaults().object("slapSoundID"), Value("ouch"));
}

TEST_F(AppSettingsTest, StoredEnumerationStringsParseExactly) {
    auto& s = settings();
    struct Case {
        const char* key;
        const char* stored;
        std::function<std::string()> read;
        const char* expected;
    };
    // Turns an optional enumerator into text so that one table can hold all the enumeration types.
    // An empty optional becomes "none", which is none of the strings expected to parse.
    auto raw = [](auto mode) { return mode ? std::string(rawValue(*mode)) : std::string("none"); };
    // Matching is exact, capitals included, and each key has its own set: "globe" is valid for
    // instantSwitchMode but not for hotkeyMode. An unknown string has one of two results. The
    // parsed getters that return an optional give nothing, while the hold mode, the slap settings
    // and the menu bar style fall back to a usable value. "layout" is the odd one, read as
    // "hidden".
    const Case cases[] = {
        {"hotkeyMode", "combo", [&] { return raw(s.parsedHotkeyMode()); }, "combo"},
        {"hotkeyMode", "modkey", [&] { return raw(s.parsedHotkeyMode()); }, "modkey"},
        {"hotkeyMode", "doubletap", [&] { return raw(s.parsedHotkeyMode()); }, "doubletap"},
        {"hotkeyMode", "key", [&] { return raw(s.parsedHotkeyMode()); }, "key"},
        {"hotkeyMode", "Key", [&] { return raw(s.parsedHotkeyMode()); }, "none"},
        {"hotkeyMode", "globe", [&] { return raw(s.parsedHotkeyMode()); }, "none"},
        {"instantSwitchMode", "globe", [&] { return raw(s.parsedInstantSwitchMode()); }, "globe"},
        {"instantSwitchMode", "modkey", [&] { return raw(s.parsedInstantSwitchMode()); }, "modkey"},
        {"instantSwitchMode", "key", [&] { return raw(s.parsedInstantSwitchMode()); }, "key"},
        {"instantSwitchMode", "combo", [&] { return raw(s.parsedInstantSwitchMode()); }, "none"},
        {"voiceHotkeyMode", "modkey", [&] { return raw(s.parsedVoiceHotkeyMode()); }, "modkey"},
        {"voiceHotkeyMode", "combo", [&] { return raw(s.parsedVoiceHotkeyMode()); }, "combo"},
        {"voiceHotkeyMode", "key", [&] { return raw(s.parsedVoiceHotkeyMode()); }, "key"},
        {"voiceHotkeyMode", "doubletap", [&] { return raw(s.parsedVoiceHotkeyMode()); }, "none"},
        {"voiceEngine", "parakeet", [&] { return raw(s.parsedVoiceEngine()); }, "parakeet"},
        {"voiceEngine", "whisper", [&] { return raw(s.parsedVoiceEngine()); }, "whisper"},
        {"voiceEngine", "Whisper", [&] { return raw(s.parsedVoiceEngine()); }, "none"},
        {"voiceHoldMode", "toggle", [&] { return std::string(rawValue(s.parsedVoiceHoldMode())); }, "toggle"},
        {"voiceHoldMode", "hold", [&] { return std::string(rawValue(s.parsedVoiceHoldMode())); }, "hold"},
        {"voiceHoldMode", "Toggle", [&] { return std::string(rawValue(s.parsedVoiceHoldMode())); }, "hold"},
        {"slapAction", "copyVoice", [&] { return std::string(rawValue(s.slapAction())); },
         "manualSwitchOrUndo"},
        {"slapAction", "nonsense", [&] { return std::string(rawValue(s.slapAction())); },
         "manualSwitchOrUndo"},
        {"slapAction", "history", [&] { return std::string(rawValue(s.slapAction())); }, "history"},
        {"slapSensitivity", "HIGH", [&] { return std::string(rawValue(s.slapSensitivity())); }, "balanced"},
        {"slapSensitivity", "high", [&] { return std::string(rawValue(s.slapSensitivity())); }, "high"},
        {"slapSoundID", "ouch", [&] { return std::string(rawValue(s.slapSound())); }, "ouch"},
        {"slapSoundID", "bark", [&] { return std::string(rawValue(s.slapSound())); }, "meow"},
        {"menuBarStyle", "letter", [&] { return s.menuBarStyle(); }, "brand"},
        {"menuBarStyle", "layout", [&] { return s.menuBarStyle(); }, "hidden"},
        {"menuBarStyle", "Flag", [&] { return s.menuBarStyle(); }, "brand"},
        {"menuBarStyle", "keyboard", [&] { return s.menuBarStyle(); }, "keyboard"},
        {"appTheme", "Dark", [&] { return std::string(s.appAppearance() ? "some" : "none"); }, "none"},
        {"appTheme", "dark",
         [&] { return std::string(s.appAppearance() == Appearance::darkAqua ? "dark" : "?"); }, "dark"},
        {"appTheme", "light",
         [&] { return std::string(s.appAppearance() == Appearance::aqua ? "light" : "?"); }, "light"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        // Written raw, since a typed setter might turn an invalid string away and the getter would
        // then never see it.
        defaults().set(c.key, c.stored);
        EXPECT_EQ(c.read(), c.expected);
        // The raw string is what stays stored.
        EXPECT_EQ(defaults().object(c.key), Value(c.stored));
    }
    // Nothing is written back by the readers.
    EXPECT_EQ(defaults().object("menuBarStyle"), Value("keyboard"));
    // With the key gone the getter's constant is parsed instead, so a missing mode gives combo
    // while an unknown one gives nothing.
    defaults().removeObject("hotkeyMode");
    defaults().removeObject("voiceHoldMode");
    EXPECT_EQ(s.parsedHotkeyMode(), HotkeyMode::combo);
    EXPECT_EQ(s.parsedVoiceHoldMode(), VoiceHoldMode::hold);
}

TEST_F(AppSettingsTest, InstantSwitchFallsBackToTheOldKeyUntilWritten) {
    auto& s = settings();
    defaults().set("globeSwitchesLayout", true);
    EXPECT_TRUE(s.instantSwitchEnabled());
    // Unlike the history retention, reading does not migrate: the old key is consulted at each
    // read until the new one is written.
    EXPECT_FALSE(defaults().persistentObject("instantSwitchEnabled").has_value());
    // Writes false, the opposite of the old key, so the next check shows that the new key wins
    // merely by being there.
    s.setInstantSwitchEnabled(false);
    EXPECT_FALSE(s.instantSwitchEnabled());
    EXPECT_EQ(defaults().object("globeSwitchesLayout"), Value(true)); // never removed
}

TEST_F(AppSettingsTest, MutedBackupSavesAndRemoves) {
    auto& s = settings();
    // The value goes under a key built from the name, "mutedVol." followed by "voice", so backups
    // for different names do not overwrite one another.
    s.setMutedBackup("voice", 0.4);
    EXPECT_DOUBLE_EQ(s.mutedBackup("voice"), 0.4);
    EXPECT_DOUBLE_EQ(s.mutedBackup("switch"), -1.0);
    // An empty optional removes the key. Storing some marker instead would make a spent backup
    // look like one still to be restored.
    s.setMutedBackup("voice", std::nullopt);
    EXPECT_FALSE(defaults().object("mutedVol.voice").has_value());
    EXPECT_DOUBLE_EQ(s.mutedBackup("voice"), -1.0);
}

TEST_F(AppSettingsTest, SlapAvailabilityPostsOncePerChange) {
    observe();
    auto& s = settings();
    // The state starts at off, so the first call is a change and posts; the repeat is not and
    // stays silent.
    s.noteSlapAvailability(SlapDetectorAvailability::checking);
    s.noteSlapAvailability(SlapDetectorAvailability::checking);
    EXPECT_EQ(postsOf(quorvelSlapAvailabilityChanged), 1);
    s.noteSlapAvailability(SlapDetectorAvailability::ready);
    EXPECT_EQ(postsOf(quorvelSlapAvailabilityChanged), 2);
    // The availability describes the running program and is kept out of the store, so a new run
    // does not start from an old answer.
    EXPECT_FALSE(defaults().object("slapAvailability").has_value());
    // Puts the state back to off, where the test found it.
    s.noteSlapAvailability(SlapDetectorAvailability::off);
}

TEST_F(AppSettingsTest, ComputedShortcutSwitchesFollowTheirKeyCodes) {
    auto& s = settings();
    // Zero is a real key code, so the switch must be on for it: the test for no shortcut is -1,
    // not zero.
    s.setCaseChangeKeyCode(0);
    s.setPasteDictationKeyCode(9);
    s.setSnippetPickKeyCode(-1);
    EXPECT_TRUE(s.caseChangeEnabled());
    EXPECT_TRUE(s.pasteDictationEnabled());
    EXPECT_FALSE(s.snippetPickEnabled());
    s.setSnippetExpandSpace(false);
    s.setSnippetExpandEnter(false);
    // Two of the three expansion keys are off, yet snippets still count as enabled; they are
    // disabled when the last one goes.
    EXPECT_FALSE(s.snippetsDisabled());
    s.setSnippetExpandTab(false);
    EXPECT_TRUE(s.snippetsDisabled());
}

TEST_F(AppSettingsTest, PauseIsMeasuredAgainstTheWallClock) {
    auto& s = settings();
    // Fixes the wall clock, so that the end time below is exactly 60 seconds away.
    platform::dispatch::Clock::setWallClock(1'700'000'000);
    s.setPausedUntil(1'700'000'060);
    EXPECT_TRUE(s.isPaused());
    // Advancing the scheduler moves the wall clock too. It now equals the end time, and the pause
    // is already over at that very second.
    platform::dispatch::Scheduler::advance(60);
    EXPECT_FALSE(s.isPaused());
}

TEST_F(AppSettingsTest, AValueWrittenSurvivesARestartOfTheStore) {
    // A separate file and store name keep this test away from the store that the fixture's
    // settings() uses.
    auto file = platform::foundation::FileLocations::config() / "quorvel" / "restart-test.json";
    {
        platform::foundation::UserDefaults d("restart-test", file);
        AppSettings s(d);
        s.setVoiceModel("large");
        s.setHotkeyModifiers(0x100000);
        s.setLanguage("ru");
    }
    // The first store and its settings ended with the block above, so the values read below can
    // have come only from the file.
    platform::foundation::UserDefaults d("restart-test", file);
    AppSettings s(d);
    EXPECT_EQ(s.voiceModel(), "large");
    EXPECT_EQ(s.hotkeyModifiers(), 0x100000u);
    EXPECT_EQ(s.language(), "ru");
    // Removed so that a later run does not find these values and pass without writing them.
    std::filesystem::remove(file);
}

TEST_F(AppSettingsTest, LaunchAtLoginIsTheAutostartEntry) {
    auto& s = settings();
    std::vector<std::string> systemLines;
    // Installed before the first call, so the comparison at the end also shows that the successful
    // changes logged nothing.
    platform::system::setSystemLogSink([&](const std::string& l) { systemLines.push_back(l); });
    EXPECT_FALSE(s.launchAtLogin());
    s.setLaunchAtLogin(true);
    EXPECT_TRUE(s.launchAtLogin());
    // The platform's own status is checked beside the getter, to show that the setter reached the
    // login entry and did not just remember a flag.
    EXPECT_EQ(platform::login::MainApp::status(), platform::login::Status::enabled);
    s.setLaunchAtLogin(false);
    EXPECT_FALSE(s.launchAtLogin());

    // From here on registering fails. The setter does not throw: it logs the error, and the getter
    // goes on reporting the real state, which is still off.
    platform::sim::Desktop::current().setLoginItemError("Operation not permitted");
    s.setLaunchAtLogin(true);
    EXPECT_FALSE(s.launchAtLogin());
    EXPECT_EQ(systemLines,
              (std::vector<std::string>{"Quorvel: launchAtLogin error: Operation not permitted"}));
}

} // namespace
