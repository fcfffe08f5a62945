// The dictation shortcut test's report: the verdict, the alert's title and every line of its text
// for each kind of press against each kind of stored shortcut.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "settings/AppSettings.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "ui/settings/VoiceHotkeyReport.hpp"

namespace quorvel::test {
namespace {

using namespace masks;

// The numbers reappear in the expected text as kc=2, kc=3 and kc=61, so a change here means
// changing the strings below.
constexpr std::int64_t reportKeyD = 2, reportKeyF = 3, reportRightOption = 61;

// Adds nothing to the base fixture; settings() is needed because the report's title depends on the
// interface language.
class VoiceHotkeyTestReportTest : public SettingsTest {};

TEST_F(VoiceHotkeyTestReportTest, EachPressAgainstEachStoredShortcut) {
    struct Case {
        const char* name;
        std::int64_t keyCode;
        // Only the four modifier bits survive into mod=: control (0x40000) and option (0x80000)
        // give 0xc0000 even in the row that adds capsLock | 0x101.
        std::uint64_t mask;
        const char* characters;
        const char* mode;
        // Printed only in the "key" mode. The combination row can store -1 because the report
        // names the mode and leaves the stored key, mask and label out.
        std::int64_t storedKey;
        std::uint64_t storedMask;
        const char* label;
        bool passed;
        // Compared whole. A pass has two lines; a failure adds a blank line and a single reason,
        // the key code first: F with Shift against ⌃⌥D differs in both, yet only keyCode is named.
        std::string text;
    } cases[] = {
        {"the stored shortcut", reportKeyD, control | option, "d", "key", reportKeyD, control | option, "D",
         true, "Нажато:   ⌃⌥D  (kc=2, mod=0xc0000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)"},
        {"Caps Lock and device bits aside", reportKeyD, control | option | capsLock | 0x101, "d", "key",
         reportKeyD, control | option, "D", true,
         "Нажато:   ⌃⌥D  (kc=2, mod=0xc0000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)"},
        {"one modifier short", reportKeyD, control, "d", "key", reportKeyD, control | option, "D", false,
         "Нажато:   ⌃D  (kc=2, mod=0x40000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)\n\n"
         "Модификатор не совпадает: нажато 0x40000, сохранено 0xc0000."},
        {"another key", reportKeyF, control | option, "f", "key", reportKeyD, control | option, "D", false,
         "Нажато:   ⌃⌥F  (kc=3, mod=0xc0000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)\n\n"
         "keyCode не совпадает: нажата кнопка kc=3, сохранена kc=2."},
        {"another key and modifiers", reportKeyF, shift, "f", "key", reportKeyD, control | option, "D", false,
         "Нажато:   ⇧F  (kc=3, mod=0x20000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)\n\n"
         "keyCode не совпадает: нажата кнопка kc=3, сохранена kc=2."},
        {"right Option in the lone-modifier mode", reportRightOption, option, "", "modkey", reportRightOption,
         option, "правый ⌥", false,
         "Нажато:   ⌥?  (kc=61, mod=0x80000)\nСохранено: одиночный модификатор\n\n"
         "Режим «modkey» — хоткей-клавиша не задана (нужна запись)."},
        {"a combination mode", reportKeyD, 0, "d", "combo", -1, shift | option, "", false,
         "Нажато:   D  (kc=2, mod=0x0)\nСохранено: combo\n\n"
         "Режим «combo» — хоткей-клавиша не задана (нужна запись)."},
        {"an empty label, all four glyphs in order", reportKeyD, command | shift | option | control, "d",
         "key", reportKeyD, command, "", false,
         "Нажато:   ⌃⌥⇧⌘D  (kc=2, mod=0x1e0000)\nСохранено: ⌘·  (kc=2, mod=0x100000)\n\n"
         "Модификатор не совпадает: нажато 0x1e0000, сохранено 0x100000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report =
            voiceHotkeyReport(c.keyCode, c.mask, c.characters, c.mode, c.storedKey, c.storedMask, c.label);
        EXPECT_EQ(report.passed, c.passed);
        // No language is set in this test, so the English titles rest on the one the fixture
        // starts with.
        EXPECT_EQ(report.title, c.passed ? "✓ Hotkey works" : "✗ Mismatch");
        EXPECT_EQ(report.text, c.text);
    }
}

TEST_F(VoiceHotkeyTestReportTest, TheTitleFollowsTheInterfaceLanguageAndTheTextStaysRussian) {
    // Has to come before both reports are built, or they would carry the starting language's
    // titles.
    settings().setLanguage("ru");
    const auto ok = voiceHotkeyReport(reportKeyD, control, "d", "key", reportKeyD, control, "D");
    // The same key with mask 0 against Control gets past the key code comparison and fails on the
    // modifiers, which yields the second title.
    const auto fail = voiceHotkeyReport(reportKeyD, 0, "d", "key", reportKeyD, control, "D");
    EXPECT_EQ(ok.title, "✓ Хоткей работает");
    EXPECT_EQ(fail.title, "✗ Не совпало");
    // Searching backwards from position 0 can match only at the very start, so 0 means the text
    // begins with this Russian prefix.
    EXPECT_EQ(ok.text.rfind("Нажато:   ⌃D  (kc=2", 0), 0u) << ok.text;
}

} // namespace
} // namespace quorvel::test
