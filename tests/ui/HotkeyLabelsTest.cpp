// The shortcut labels: the same on either keyboard layout, in the interface language.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "ui/HotkeyLabels.hpp"

namespace quorvel::test {
namespace {

namespace Layouts = platform::inputsources::Layouts;

// Writes shortcuts into the settings and checks the text that the label functions make of them. A
// case pairs a setter with a label function and the text expected in Russian and in English. The
// shortcut helpers fill one shortcut's mode, key code and modifier mask, and everyWay repeats a
// check for two layouts times two languages, four runs in all. The settings are not reset between
// those runs, so a check has to write each value it depends on, or leave that value alone
// throughout.
struct LabelCase {
    const char* name;
    std::function<void(AppSettings&)> set;
    std::function<std::string()> label;
    std::string ru, en;
};

class HotkeyLabelsTest : public SettingsTest {
  protected:
    // Runs the check on ABC and on Russian – PC, in Russian and in English.
    void everyWay(const std::function<void(const std::string& lang)>& check) {
        auto& sources = platform::sim::Desktop::current().inputSources();
        // The layout is enabled before it is selected, and the clock then moves on a little so
        // that work due in that time runs before a label is read.
        for (const char* layout : {Layouts::kABC, Layouts::kRussianPC}) {
            sources.enable(layout);
            sources.userSelect(layout);
            platform::dispatch::Scheduler::advance(0.01);
            for (const char* lang : {"ru", "en"}) {
                settings().setLanguage(lang);
                // Lives until the end of the loop body, so a failure inside the check is reported
                // with the layout and language it happened under.
                SCOPED_TRACE(std::string(layout) + " " + lang);
                check(lang);
            }
        }
    }
};

// The stored key label stays as it was. A chord has no key of its own, so it passes -1 as the key
// code.
void mainShortcut(AppSettings& s, const char* mode, std::int64_t key, std::uint64_t mods) {
    s.setHotkeyMode(mode);
    s.setHotkeyKeyCode(key);
    s.setHotkeyModifiers(mods);
}
void dictationShortcut(AppSettings& s, const char* mode, std::int64_t key, std::uint64_t mods) {
    s.setVoiceHotkeyMode(mode);
    s.setVoiceHotkeyKeyCode(key);
    s.setVoiceHotkeyModifiers(mods);
}
void instantSwitch(AppSettings& s, const char* mode, std::int64_t key, std::uint64_t mods) {
    s.setInstantSwitchMode(mode);
    s.setInstantSwitchKeyCode(key);
    s.setInstantSwitchMods(mods);
}

using namespace masks;

TEST_F(HotkeyLabelsTest, EachShortcutReadsTheSameOnEitherLayoutInTheInterfaceLanguage) {
    // The main default is written out because, from the second run on, the settings still hold the
    // last main shortcut of the run before. The translation case can have an empty setter, since
    // no case here writes that shortcut.
    const std::vector<LabelCase> cases = {
        {"main default", [](AppSettings& s) { mainShortcut(s, "combo", -1, 0xA0000); }, hotkeyDisplayString,
         "⌥⇧", "⌥⇧"},
        {"main key", [](AppSettings& s) { mainShortcut(s, "key", 17, control | option); },
         hotkeyDisplayString, "⌃⌥T", "⌃⌥T"},
        {"main double tap of shift and command",
         [](AppSettings& s) { mainShortcut(s, "doubletap", 56, shift | command); }, hotkeyDisplayString,
         "2× ⇧", "2× ⇧"},
        {"main double tap of control", [](AppSettings& s) { mainShortcut(s, "doubletap", 59, control); },
         hotkeyDisplayString, "2× мод.", "2× mod."},
        {"main left shift alone", [](AppSettings& s) { mainShortcut(s, "modkey", 56, shift); },
         hotkeyDisplayString, "клавиша", "key"},
        {"dictation left shift alone", [](AppSettings& s) { dictationShortcut(s, "modkey", 56, shift); },
         voiceHotkeyDisplayString, "Левый ⇧", "Left ⇧"},
        {"dictation chord", [](AppSettings& s) { dictationShortcut(s, "combo", -1, option | shift); },
         voiceHotkeyDisplayString, "⌥⇧·", "⌥⇧·"},
        {"no modifier, no key", [](AppSettings&) {}, [] { return modsPlusKey(0, -1); }, "·", "·"},
        {"main chord of nothing", [](AppSettings& s) { mainShortcut(s, "combo", -1, 0); },
         hotkeyDisplayString, "—", "—"},
        {"instant globe", [](AppSettings& s) { instantSwitch(s, "globe", 63, 0); },
         instantSwitchDisplayString, "🌐", "🌐"},
        {"instant caps lock", [](AppSettings& s) { instantSwitch(s, "modkey", 57, 0x10000); },
         instantSwitchDisplayString, "⇪", "⇪"},
        {"instant right option", [](AppSettings& s) { instantSwitch(s, "modkey", 61, option); },
         instantSwitchDisplayString, "⌥·", "⌥·"},
        {"translation default", [](AppSettings&) {}, translateHotkeyDisplayString, "⌃⌥T", "⌃⌥T"},
    };
    everyWay([&](const std::string& lang) {
        for (const LabelCase& c : cases) {
            c.set(settings());
            EXPECT_EQ(c.label(), lang == "ru" ? c.ru : c.en) << c.name;
        }
    });
}

TEST_F(HotkeyLabelsTest, ModifierKeysAloneAreNamedInFullForDictationAndOnlyInPartForTheMainShortcut) {
    struct Name {
        std::int64_t code;
        const char *ru, *en;
        bool namedForMain;
    };
    const Name names[] = {
        {54, "Правый ⌘", "Right ⌘", true}, {55, "Левый ⌘", "Left ⌘", true},
        {56, "Левый ⇧", "Left ⇧", false},  {58, "Левый ⌥", "Left ⌥", true},
        {59, "Левый ⌃", "Left ⌃", false},  {60, "Правый ⇧", "Right ⇧", true},
        {61, "Правый ⌥", "Right ⌥", true}, {62, "Правый ⌃", "Right ⌃", true},
        {57, "клавиша", "key", false},
    };
    everyWay([&](const std::string& lang) {
        for (const Name& n : names) {
            const std::string name = lang == "ru" ? n.ru : n.en;
            const std::string unnamed = lang == "ru" ? "клавиша" : "key";
            // Both shortcuts get the same code and a mask of 0, so left or right in a name can
            // come only from the key code.
            dictationShortcut(settings(), "modkey", n.code, 0);
            mainShortcut(settings(), "modkey", n.code, 0);
            EXPECT_EQ(voiceHotkeyDisplayString(), name) << n.code;
            EXPECT_EQ(hotkeyDisplayString(), n.namedForMain ? name : unnamed) << n.code;
        }
    });
}

TEST_F(HotkeyLabelsTest, EveryKeyReadsAsOnTheAsciiLayoutWhateverLayoutIsSelected) {
    settings().setTranslateHotkeyModifiers(control | option);
    std::vector<std::string> first;
    everyWay([&](const std::string&) {
        std::vector<std::string> labels;
        for (std::int64_t key = 0; key < 128; ++key) {
            settings().setTranslateHotkeyKeyCode(key);
            labels.push_back(translateHotkeyDisplayString());
        }
        // The first run compares its list with itself; the other three are held to it, so a label
        // that follows the layout or the language fails there.
        if (first.empty()) first = labels;
        EXPECT_EQ(labels, first);
    });
    // Four equal lists could all be wrong in the same way, so one known key is pinned: code 2 has
    // to read D.
    EXPECT_EQ(first[2], "⌃⌥D"); // never "В"
}

} // namespace
} // namespace quorvel::test
