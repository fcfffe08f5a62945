// The dictation shortcut's test on the voice page: its panel, the verdict and report for each kind
// of press, and every way the test ends, with the keys given back to the program afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyboard/HotkeyMatch.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Outline.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::events::EventType;
using namespace masks;

// The right Option key has a code of its own; the tests below send 59 and 58 for the Control and
// Option presses that come before a key.
constexpr std::int64_t hkTestKeyD = 2, hkTestKeyF = 3, hkTestKeyEscape = 53, hkTestKeyShift = 56,
                       hkTestKeyRightOption = 61;

// Each test starts the shortcut test from a page in a key window, feeds events to the local
// monitors, and reads the outcome from program-wide state: the alerts shown, the visible windows,
// the monitor count and the recording flag.
class VoiceHotkeyTestTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Shown alerts are kept in one static list, so those of an earlier test would upset the
        // counts checked here.
        ui::Alert::reset();
        window = ui::AppWindow::make({100, 50, 648, 900}, ui::StyleMask::titled | ui::StyleMask::closable);
        page = DetailVC::make(600, true);
        window->setContentView(page->view());
        page->view()->setFrame({0, 0, 648, 900});
        page->show(SettingsSection::voice);
        window->makeKeyAndOrderFront();
        Scheduler::advance(0);
    }
    void TearDown() override {
        // Some tests leave the panel open. A minute is well past the fifteen-second limit, so such
        // a test ends by itself before the page and the window are let go.
        Scheduler::advance(60);
        page.reset();
        window.reset();
        SettingsTest::TearDown();
    }
    // Writes the four settings that make up a key shortcut. Without this call the mode stays the
    // fixture's starting one, which the report names as "modkey".
    void saveKey(std::int64_t keyCode, std::uint64_t mods, const std::string& label) {
        settings().setVoiceHotkeyMode("key");
        settings().setVoiceHotkeyKeyCode(keyCode);
        settings().setVoiceHotkeyModifiers(mods);
        settings().setVoiceHotkeyKeyLabel(label);
    }
    // An empty result means a monitor swallowed the press; a value means the event goes on to the
    // program.
    static std::optional<ui::KeyboardEvent> key(std::int64_t keyCode, std::uint64_t mods,
                                                const std::string& characters) {
        return ui::runLocalMonitors({EventType::keyDown, keyCode, characters, mods, false, characters});
    }
    // The mask is the state after the change: a press carries its modifier's bit, while letting go
    // of the last modifier carries 0.
    static std::optional<ui::KeyboardEvent> flags(std::int64_t keyCode, std::uint64_t mods) {
        return ui::runLocalMonitors({EventType::flagsChanged, keyCode, "", mods, false});
    }
    // The test's panel while it is on screen.
    static std::shared_ptr<ui::AppWindow> testPanel() {
        // The panel is recognised by its title alone. The result is null when no such window is
        // visible, so callers assert before using it.
        for (const auto& shown : ui::AppWindow::visibleWindows())
            if (shown->title() == "Quorvel") return shown;
        return nullptr;
    }
    // The list keeps growing within a test until it is reset, so a second answer is expected as
    // size 2 and read with back().
    static const std::vector<ui::Alert>& alerts() { return ui::Alert::shown(); }
    // While this is true the event tap leaves the shortcut alone, and the press can reach the
    // test's monitor.
    static bool tapPassesKeys() { return HotkeyRecording::active().load(); }
    // Nothing of the test is left listening.
    void expectEnded() {
        EXPECT_FALSE(testPanel());
        EXPECT_EQ(ui::localMonitorCount(), 0u);
        EXPECT_FALSE(tapPassesKeys()) << "the event tap handles the shortcut again";
        // Sends a real Control+D, so a monitor still listening would swallow it or raise another
        // alert. Callers that count alerts afterwards rely on this press.
        EXPECT_TRUE(key(hkTestKeyD, control, "d")) << "a key reaches the program";
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<DetailVC> page;
};

TEST_F(VoiceHotkeyTestTest, ThePanelAsksForTheShortcutWhileTheTapLeavesKeysAlone) {
    EXPECT_FALSE(tapPassesKeys());
    page->testVoiceHotkey();
    auto panel = testPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isPanel());
    EXPECT_EQ(panel->contentRect().width, 340);
    EXPECT_EQ(panel->contentRect().height, 90);
    EXPECT_EQ(panel->level(), ui::WindowLevel::floating);
    const std::uint32_t style =
        ui::StyleMask::titled | ui::StyleMask::closable | ui::StyleMask::nonactivatingPanel;
    // Masked before comparing, so the panel may carry further style bits.
    EXPECT_EQ(panel->styleMask() & style, style);
    EXPECT_EQ(panel->backingType(), ui::BackingStore::buffered);
    EXPECT_FALSE(panel->isReleasedWhenClosed());
    const std::string outline = ui::formatOutline(ui::windowOutlineLines(*panel));
    EXPECT_NE(outline.find("Press your dictation hotkey…"), std::string::npos) << outline;
    // One monitor serves both key presses and modifier changes, so a single removal is enough to
    // end the listening.
    EXPECT_EQ(ui::localMonitorCount(), 1u);
    EXPECT_TRUE(tapPassesKeys());
    EXPECT_TRUE(alerts().empty());
}

// The rows share one page and one set of settings, so every row must end its own test before the
// next begins.
TEST_F(VoiceHotkeyTestTest, EachPressIsJudgedAgainstTheStoredShortcut) {
    struct Case {
        const char* name;
        const char* mode; // "key": ⌃⌥D saved
        EventType type;
        std::int64_t keyCode;
        // Bits outside the four modifiers are sent on purpose: option | 0x40 is reported as
        // 0x80000, and Caps Lock does not spoil a matching shortcut.
        std::uint64_t mods;
        const char* characters;
        bool works;
        std::string text;
    } cases[] = {
        {"the lone-modifier mode", "modkey", EventType::keyDown, hkTestKeyD, control, "d", false,
         "Нажато:   ⌃D  (kc=2, mod=0x40000)\nСохранено: одиночный модификатор\n\n"
         "Режим «modkey» — хоткей-клавиша не задана (нужна запись)."},
        {"a modifier press in the lone-modifier mode", "modkey", EventType::flagsChanged,
         hkTestKeyRightOption, option | 0x40, "", false,
         "Нажато:   ⌥?  (kc=61, mod=0x80000)\nСохранено: одиночный модификатор\n\n"
         "Режим «modkey» — хоткей-клавиша не задана (нужна запись)."},
        {"any other mode", "double", EventType::keyDown, hkTestKeyD, 0, "d", false,
         "Нажато:   D  (kc=2, mod=0x0)\nСохранено: double\n\n"
         "Режим «double» — хоткей-клавиша не задана (нужна запись)."},
        {"the right key without Option", "key", EventType::keyDown, hkTestKeyD, control, "d", false,
         "Нажато:   ⌃D  (kc=2, mod=0x40000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)\n\n"
         "Модификатор не совпадает: нажато 0x40000, сохранено 0xc0000."},
        {"another key", "key", EventType::keyDown, hkTestKeyF, control | option, "f", false,
         "Нажато:   ⌃⌥F  (kc=3, mod=0xc0000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)\n\n"
         "keyCode не совпадает: нажата кнопка kc=3, сохранена kc=2."},
        {"the shortcut, Caps Lock aside", "key", EventType::keyDown, hkTestKeyD, control | option | capsLock,
         "d", true, "Нажато:   ⌃⌥D  (kc=2, mod=0xc0000)\nСохранено: ⌃⌥D  (kc=2, mod=0xc0000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so front() below is this row's report and not the first row's.
        ui::Alert::reset();
        settings().setVoiceHotkeyMode(c.mode);
        // Only the "key" rows need a stored shortcut; the other modes are reported by name,
        // whatever key is saved.
        if (std::string(c.mode) == "key") saveKey(hkTestKeyD, control | option, "D");
        page->testVoiceHotkey();
        // A modifier change carries no characters, which is why its report shows "?" in place of a
        // key, as in "⌥?".
        const auto passed =
            c.type == EventType::keyDown ? key(c.keyCode, c.mods, c.characters) : flags(c.keyCode, c.mods);
        EXPECT_FALSE(passed) << "the press is the test's";
        // Stops the whole test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(alerts().size(), 1u);
        const ui::Alert& report = alerts().front();
        EXPECT_EQ(report.messageText, c.works ? "✓ Hotkey works" : "✗ Mismatch");
        EXPECT_EQ(report.alertStyle, c.works ? ui::AlertStyle::informational : ui::AlertStyle::warning);
        EXPECT_EQ(report.buttons(), std::vector<std::string>{"OK"});
        EXPECT_EQ(report.informativeText, c.text);
        expectEnded();
        // expectEnded has just sent another key press; a count still at one shows that it was not
        // judged as a second answer.
        EXPECT_EQ(alerts().size(), 1u) << "one answer per test";
    }
}

TEST_F(VoiceHotkeyTestTest, AKeyShortcutIsJudgedAtItsKeyNotAtTheModifiersHeldFirst) {
    saveKey(hkTestKeyD, control | option, "D");
    page->testVoiceHotkey();
    // With a key shortcut stored, modifier changes pass through unjudged. Were the first one
    // judged, Control alone would be reported as a mismatch before D arrives.
    EXPECT_TRUE(flags(59, control));
    EXPECT_TRUE(flags(58, control | option));
    EXPECT_TRUE(alerts().empty());
    // The verdict uses the mask carried by the key press itself, here both modifiers at once.
    EXPECT_FALSE(key(hkTestKeyD, control | option, "d"));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts().back().messageText, "✓ Hotkey works");
    expectEnded();

    // Only Control held down with the key: the modifiers differ.
    page->testVoiceHotkey();
    // The alerts are not reset between the two halves, so this second run brings the count to 2.
    EXPECT_TRUE(flags(59, control));
    key(hkTestKeyD, control, "d");
    ASSERT_EQ(alerts().size(), 2u);
    EXPECT_EQ(alerts().back().messageText, "✗ Mismatch");
    EXPECT_NE(alerts().back().informativeText.find("Модификатор не совпадает"), std::string::npos);
}

TEST_F(VoiceHotkeyTestTest, AModifierAloneIsThePressForALoneModifierShortcut) {
    // No shortcut is saved first, so the starting lone-modifier mode applies.
    page->testVoiceHotkey();
    EXPECT_TRUE(flags(hkTestKeyShift, 0)) << "letting go of Shift is no press";
    EXPECT_TRUE(alerts().empty());
    // The same key code as the release above; only the Shift bit in the mask makes it a press. It
    // ends the test with a mismatch, since this mode has no stored key to compare with.
    EXPECT_FALSE(flags(hkTestKeyShift, shift)) << "Shift alone is";
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts().back().messageText, "✗ Mismatch");
    EXPECT_EQ(alerts().back().informativeText,
              "Нажато:   ⇧?  (kc=56, mod=0x20000)\nСохранено: одиночный модификатор\n\n"
              "Режим «modkey» — хоткей-клавиша не задана (нужна запись).");
    expectEnded();
    EXPECT_TRUE(key(hkTestKeyD, control | option, "d")) << "the key after the judged press is the program's";
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(VoiceHotkeyTestTest, TheReportStaysInRussianAndShowsAnEmptyLabelAsADot) {
    settings().setLanguage("en");
    // An empty label is stored as it is, and the report puts "·" in its place after the glyphs:
    // "⌘·".
    saveKey(hkTestKeyD, command, "");
    page->testVoiceHotkey();
    // The key matches, so the modifiers decide: shift 0x20000 and command 0x100000 make 0x120000
    // against the stored 0x100000.
    key(hkTestKeyD, shift | command, "D");
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts().front().informativeText,
              "Нажато:   ⇧⌘D  (kc=2, mod=0x120000)\nСохранено: ⌘·  (kc=2, mod=0x100000)\n\n"
              "Модификатор не совпадает: нажато 0x120000, сохранено 0x100000.");
}

TEST_F(VoiceHotkeyTestTest, EscapeAndALoneReleaseAreNoPress) {
    page->testVoiceHotkey();
    // In the lone-modifier mode a press of this key would be judged; with mask 0 it is a release,
    // which neither ends the test nor is swallowed.
    EXPECT_TRUE(flags(hkTestKeyRightOption, 0)) << "letting go of a modifier passes";
    EXPECT_TRUE(testPanel()) << "and the test goes on";
    // Swallowed, so the program does not act on it as well, and it ends the test without a report.
    EXPECT_FALSE(key(hkTestKeyEscape, 0, "\x1b")) << "Escape is the test's";
    EXPECT_TRUE(alerts().empty());
    expectEnded();
}

TEST_F(VoiceHotkeyTestTest, UnansweredTheTestClosesSilentlyAfterFifteenSeconds) {
    page->testVoiceHotkey();
    // The two steps stop at 14.9 and 15.1 seconds, on either side of the limit, so the check does
    // not hang on the exact instant.
    Scheduler::advance(14.9);
    EXPECT_TRUE(testPanel());
    EXPECT_TRUE(tapPassesKeys());
    Scheduler::advance(0.2);
    EXPECT_TRUE(alerts().empty());
    expectEnded();
    // Time runs on after the end to show that no late alert follows.
    Scheduler::advance(30);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(VoiceHotkeyTestTest, ClosingThePanelEndsTheTestAsEscapeDoes) {
    page->testVoiceHotkey();
    // Holds the panel itself, so it stays valid while it is being closed.
    auto panel = testPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->performClose());
    EXPECT_TRUE(alerts().empty());
    expectEnded();
    // Crosses the fifteen-second mark with the panel already gone; the time limit must bring up
    // nothing then.
    Scheduler::advance(20);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(VoiceHotkeyTestTest, ATestOutlivesThePageColumnAndStillLetsGo) {
    page->testVoiceHotkey();
    // Gives up the fixture's hold on the page, and the next line takes its view out of the window.
    // The running test must therefore keep whatever it needs to judge the press and to stop
    // listening.
    page.reset();
    window->setContentView(std::make_shared<ui::View>());
    EXPECT_FALSE(key(hkTestKeyD, control, "d"));
    EXPECT_EQ(alerts().size(), 1u);
    expectEnded();
}

TEST_F(VoiceHotkeyTestTest, WithVoiceInputOffOnlyTheNoticeShows) {
    // The switch is read when the test is asked for, so it has to be off before the call.
    settings().setVoiceEnabled(false);
    page->testVoiceHotkey();
    ASSERT_EQ(alerts().size(), 1u);
    const ui::Alert& notice = alerts().front();
    EXPECT_EQ(notice.messageText, L10n::t("voice.hkTestDisabled"));
    EXPECT_EQ(notice.alertStyle, ui::AlertStyle::informational);
    // "Close" in place of the report's "OK" tells this notice from a verdict.
    EXPECT_EQ(notice.buttons(), std::vector<std::string>{"Close"});
    EXPECT_FALSE(testPanel());
    // The test never starts: no panel, no monitor, and the tap goes on handling the shortcut.
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    EXPECT_FALSE(tapPassesKeys());
}

} // namespace
} // namespace quorvel::test
