// The check of a new shortcut against every application's, the system's and the program's own.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/SystemHotkeys.hpp"

namespace quorvel::test {
namespace {

using namespace HotkeyGuard;
using Value = platform::foundation::Value;

using namespace masks;

// Puts a slot on a trigger and switches it on.
void put(Slot slot, const Trigger& t) {
    // A free function outside the fixture, so it reaches the shared settings directly. The guard's
    // functions take no settings as an argument, so the tests steer them through this state.
    AppSettings& s = AppSettings::shared();
    // Only the main switch, dictation and the instant switch store a mode. For the other slots
    // t.mode is dropped, so a trigger put there should be a "key" one.
    switch (slot) {
    case Slot::convert:
        s.setHotkeyMode(t.mode);
        s.setHotkeyKeyCode(t.keyCode);
        s.setHotkeyModifiers(t.mods);
        break;
    case Slot::voice:
        // The switch has to be on as well: with dictation off, its key is left out of the clashes
        // whatever it is set to.
        s.setVoiceEnabled(true);
        s.setVoiceHotkeyMode(t.mode);
        s.setVoiceHotkeyKeyCode(t.keyCode);
        s.setVoiceHotkeyModifiers(t.mods);
        break;
    // No switch is set here, because translation takes part in the clash check even when it is
    // turned off.
    case Slot::translate:
        s.setTranslateHotkeyKeyCode(t.keyCode);
        s.setTranslateHotkeyModifiers(t.mods);
        break;
    case Slot::instant:
        s.setInstantSwitchEnabled(true);
        s.setInstantSwitchMode(t.mode);
        s.setInstantSwitchKeyCode(t.keyCode);
        s.setInstantSwitchMods(t.mods);
        break;
    case Slot::snippet:
        s.setSnippetPickKeyCode(t.keyCode);
        s.setSnippetPickModifiers(t.mods);
        break;
    case Slot::plainPaste:
        s.setPlainPaste(true);
        s.setPlainPasteKeyCode(t.keyCode);
        s.setPlainPasteModifiers(t.mods);
        break;
    case Slot::caseChange:
        s.setCaseChangeKeyCode(t.keyCode);
        s.setCaseChangeModifiers(t.mods);
        break;
    case Slot::pasteDictation:
        s.setPasteDictationKeyCode(t.keyCode);
        s.setPasteDictationModifiers(t.mods);
        break;
    }
}

} // namespace
} // namespace quorvel::test

namespace quorvel::HotkeyGuard {
// Stands in the namespace of Verdict, where GoogleTest finds it by argument-dependent lookup when
// it prints a failed comparison.
void PrintTo(const Verdict& v, std::ostream* os) {
    // Indexed by the number of the kind, so the order must match the enumerators, and a new kind
    // needs its word here too.
    const char* kinds[] = {"blocked", "warn", "ok"};
    *os << kinds[static_cast<int>(v.kind)] << "(" << v.text << ")";
}
} // namespace quorvel::HotkeyGuard

namespace quorvel::test {
namespace {

class HotkeyGuardTest : public SettingsTest {
  protected:
    // The base SetUp runs first, then four slots get triggers that do not clash with one another.
    // Right ⌥ and the ⇧⌥ chord share a modifier but differ as triggers, so a test that moves one
    // slot sees only the clash it made.
    void SetUp() override {
        SettingsTest::SetUp();
        // Apart from what a test puts, every slot on a key of its own.
        put(Slot::convert, {"combo", -1, shift | option});
        put(Slot::voice, {"modkey", 61, option});
        put(Slot::translate, {"key", 17, control | option});
        put(Slot::instant, {"globe", 63, 0});
    }
    static std::vector<std::pair<Slot, Slot>> clashes() { return activeClashes(); }
};

// What blocks is a mask of ⌘ and nothing else. ⌘C is reported by its own name, while ⌘ with key 38
// falls back to a general label.
TEST_F(HotkeyGuardTest, PlainCommandCombinationsAreBlockedAndOthersGoToTheSystem) {
    EXPECT_EQ(verdict(8, command), Verdict::blocked("⌘C"));
    EXPECT_EQ(verdict(38, command), Verdict::blocked("⌘ + клавиша"));
    // One more modifier is enough to get past the block: with ⇧ added, rejection() has nothing to
    // say about the same key.
    EXPECT_EQ(rejection(8, shift | command), std::nullopt);
    EXPECT_EQ(cmdCritical().size(), 18u);

    // ⇧⌘C reaches the system's table, where a shortcut holds it.
    platform::foundation::UserDefaults::domain(SystemHotkeys::domainName)
        .set(SystemHotkeys::tableKey,
             Value{{"64", {{"enabled", true}, {"value", {{"parameters", {99, 8, shift | command}}}}}}});
    // The entry written above is enabled and holds key code 8 with ⇧⌘ among its parameters. The
    // combination that rejection() let through now gets a warning with the function's name, not a
    // block.
    EXPECT_EQ(verdict(8, shift | command), Verdict::warn("Spotlight"));
    // Same key, but ⌃⌘ is neither plain ⌘ nor the mask of the table's entry.
    EXPECT_EQ(verdict(8, control | command), Verdict::ok());
}

TEST_F(HotkeyGuardTest, TheSectionAndGraveKeysAreOneKey) {
    EXPECT_TRUE(sameKey(10, 50));
    EXPECT_TRUE(sameKey(50, 10));
    EXPECT_TRUE(sameKey(11, 11));
    EXPECT_FALSE(sameKey(10, 11));
}

// Tries 129 key codes with 8 masks, 1,032 pairs, against a plain walk through modifierKeys. The
// expected value comes from the table itself, so a changed row there needs no change here.
TEST_F(HotkeyGuardTest, MaskCoversIsTheModifierKeysTable) {
    const std::uint64_t masks[] = {0, shift, control, option, command, shift | command, 0x1E0000, 0x800000};
    // Starts at -1, the code a chord carries in place of a key.
    for (std::int64_t key = -1; key < 128; ++key)
        for (std::uint64_t mask : masks) {
            // A pair is listed when the whole flag of an entry lies in the mask and the key is
            // either of that entry's two codes. Both must come from the same entry: ⇧'s key with
            // only ⌘ in the mask does not count.
            bool listed = false;
            for (const auto& entry : modifierKeys)
                if ((mask & entry.flag) == entry.flag &&
                    (entry.keyCodes[0] == key || entry.keyCodes[1] == key))
                    listed = true;
            EXPECT_EQ(maskCovers(key, mask), listed) << key << " " << mask;
        }
}

TEST_F(HotkeyGuardTest, TriggersCompareByTheirModes) {
    struct Case {
        const char* name;
        Trigger a, b;
        bool same;
    };
    // A modifier key is compared by its code and the mask is ignored; an ordinary key needs the
    // same code and the same mask. A double tap is compared by its modifier, so 56 and 60 are one
    // trigger, and a tap of ⌥ on 58 meets right ⌥ on 61. The globe equals key 63 as a lone
    // modifier key, but no double tap of ⌥.
    const Case cases[] = {
        {"globe and the Fn key alone", {"globe", 63, 0}, {"modkey", 63, 0}, true},
        {"globe and a double tap", {"globe", 63, 0}, {"doubletap", 58, option}, false},
        {"double tap of option and right option", {"doubletap", 58, option}, {"modkey", 61, option}, true},
        {"double tap of option and left option", {"modkey", 58, 0}, {"doubletap", 58, option}, true},
        {"double tap of option and right command", {"doubletap", 58, option}, {"modkey", 54, command}, false},
        {"two double taps of one modifier", {"doubletap", 56, shift}, {"doubletap", 60, shift}, true},
        {"two double taps of two", {"doubletap", 56, shift}, {"doubletap", 58, option}, false},
        {"one modifier key, other masks", {"modkey", 61, option}, {"modkey", 61, 0}, true},
        {"a chord and a key with its modifiers",
         {"combo", -1, shift | option},
         {"key", 0, shift | option},
         false},
        {"keys with other masks", {"key", 17, control}, {"key", 17, control | option}, false},
        {"the section key for the grave key", {"key", 10, control}, {"key", 50, control}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameTrigger(c.a, c.b), c.same) << c.name;
        // The answer must not depend on which slot's trigger is passed first.
        EXPECT_EQ(sameTrigger(c.b, c.a), c.same) << c.name << " (turned round)";
    }
    // The third argument switches the alias of keys 10 and 50 off; the last row above has the same
    // pair equal by default.
    EXPECT_FALSE(sameTrigger({"key", 10, control}, {"key", 50, control}, false));
}

TEST_F(HotkeyGuardTest, TheGraveAliasHoldsExceptForTheInstantSwitch) {
    put(Slot::convert, {"key", 50, control});
    put(Slot::voice, {"key", 10, control});
    EXPECT_EQ(clashes(), (std::vector<std::pair<Slot, Slot>>{{Slot::convert, Slot::voice}}));

    // Dictation goes back to right ⌥, which leaves the main switch on 50 and the instant switch on
    // 10 as the only pair the alias could join.
    put(Slot::voice, {"modkey", 61, option});
    put(Slot::instant, {"key", 10, control});
    EXPECT_TRUE(clashes().empty());
    // Asked from both sides: the instant switch about the main switch's key, then the main switch
    // about the instant switch's. The alias is off whichever of the two asks.
    EXPECT_EQ(ourBusy("key", 10, control, Slot::instant), std::nullopt);
    EXPECT_EQ(ourBusy("key", 50, control, Slot::convert), std::nullopt);
    // Between two other slots the alias holds again.
    EXPECT_EQ(ourBusy("key", 10, control, Slot::voice), name(Slot::convert));
}

TEST_F(HotkeyGuardTest, ASwitchedOffSlotNeverClashesButTranslationAlwaysTakesPart) {
    put(Slot::voice, {"key", 17, control | option}); // the translation's key
    // The key stays stored and only the switch changes, so the clash with translation goes away
    // through the switch alone.
    settings().setVoiceEnabled(false);
    EXPECT_TRUE(clashes().empty());
    EXPECT_EQ(ourBusy("key", 17, control | option, Slot::convert), name(Slot::translate));

    // The reverse case: translation is off and dictation on again, and the pair is still reported.
    settings().setTranslateEnabled(false);
    settings().setVoiceEnabled(true);
    EXPECT_EQ(clashes(), (std::vector<std::pair<Slot, Slot>>{{Slot::voice, Slot::translate}}));
}

// The slots are filled in the reverse of their order, so the expected order of pairs cannot come
// from the order of the calls. Three slots on one trigger give 3 × 2 / 2 = 3 pairs, each with the
// earlier slot first.
TEST_F(HotkeyGuardTest, ThreeSlotsOnOneTriggerGiveThreePairsInSlotOrder) {
    const Trigger t{"key", 9, control | shift};
    put(Slot::pasteDictation, t);
    put(Slot::snippet, t);
    put(Slot::translate, t);
    EXPECT_EQ(clashes(), (std::vector<std::pair<Slot, Slot>>{{Slot::translate, Slot::snippet},
                                                             {Slot::translate, Slot::pasteDictation},
                                                             {Slot::snippet, Slot::pasteDictation}}));
    // Only the first holder in slot order is named, though three slots hold the trigger.
    EXPECT_EQ(ourBusy(t.mode, t.keyCode, t.mods, Slot::convert), name(Slot::translate));
    // The asking slot is passed over, or translation would clash with itself; the next holder is
    // the snippet slot.
    EXPECT_EQ(ourBusy(t.mode, t.keyCode, t.mods, Slot::translate), name(Slot::snippet));
}

// The language is read at each call, so the same functions answer in the other language right
// after setLanguage().
TEST_F(HotkeyGuardTest, TheMessagesFillTheirPlaceholdersInEitherLanguage) {
    settings().setLanguage("ru");
    EXPECT_EQ(busyMessage("⌘C"), "⌘C система уже забрала себе. Отнимать не будем, вам же им пользоваться.");
    EXPECT_EQ(conflictMessage("Spotlight"),
              "Это сочетание уже занято: Spotlight. Назначить можно, но тогда системную функцию стоит "
              "отключить в настройках macOS, иначе сработают обе.");
    EXPECT_EQ(name(Slot::voice), "голосовой набор");
    settings().setLanguage("en");
    EXPECT_EQ(busyMessage("⌘C"), "⌘C is already taken by the system. We won't fight it, you need it too.");
    EXPECT_EQ(needsModifierMessage(),
              "A key with no modifiers gets taken from every app at once, including the one you're reading "
              "this in.");
    EXPECT_EQ(name(Slot::plainPaste), "paste without formatting");

    // The answer has to be queued before busyAlert() shows its alert, which then needs nobody to
    // press a button.
    platform::ui::Alert::scriptAnswers({0});
    busyAlert(name(Slot::voice));
    // An ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(platform::ui::Alert::shown().size(), 1u);
    const auto& alert = platform::ui::Alert::shown().back();
    EXPECT_EQ(alert.messageText, "Shortcut already taken");
    EXPECT_EQ(alert.informativeText, "In Quorvel it's already used for: voice typing. Pick another one — "
                                     "otherwise two actions would fight over one press.");
    EXPECT_EQ(alert.buttons(), std::vector<std::string>{"OK"});
}

// Only ⇧, ⌃, ⌥ and ⌘ count. A mask can be non-zero and still not suffice, so a plain test for zero
// would let Fn with a letter through.
TEST_F(HotkeyGuardTest, EnoughModifiersMeansAnyOfTheFour) {
    EXPECT_FALSE(HotkeyKeys::modifiersSufficient(0, 0));
    EXPECT_FALSE(HotkeyKeys::modifiersSufficient(0, 0x810000)); // Fn and Caps Lock
    // Key code -1 is accepted: a chord has no key, and ⌃ alone is enough here.
    EXPECT_TRUE(HotkeyKeys::modifiersSufficient(-1, control));
}

} // namespace
} // namespace quorvel::test
