#pragma once
// What the tests of the four shortcut pop-ups and their recorders share: every shortcut slot on a
// key of its own, key events as a local monitor sees them, and a capture that notes what Assign
// would store.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "ui/HotkeyRecorders.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel::test {

namespace hotkeyKeys {
inline constexpr std::int64_t a = 0, c = 8, e = 14, t = 17, y = 16, j = 38, k = 40, space = 49, grave = 50,
                              section = 10, escape = 53;
inline constexpr std::int64_t leftCommand = 55, leftShift = 56, capsLockKey = 57, leftOption = 58,
                              leftControl = 59, rightShift = 60, rightOption = 61, rightControl = 62,
                              rightCommand = 54;
} // namespace hotkeyKeys

class HotkeyControlTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        settings().setLanguage("en");
        platform::ui::Alert::reset();
        platform::sim::Desktop::current().activateOwnApplication(nullptr);
        everySlotApart();
    }
    void TearDown() override {
        HotkeyRecording::end();
        HotkeyRecorderPanel::shared().hide();
        platform::dispatch::Scheduler::advance(0);
        SettingsTest::TearDown();
    }

    // Main switch ⌥⇧ chord, dictation right ⌥, translation ⌃⌥T; the others off.
    void everySlotApart() {
        using namespace masks;
        settings().setHotkeyMode("combo");
        settings().setHotkeyKeyCode(-1);
        settings().setHotkeyModifiers(shift | option);
        settings().setHotkeyKeyLabel("");
        settings().setVoiceEnabled(true);
        settings().setVoiceHotkeyMode("modkey");
        settings().setVoiceHotkeyKeyCode(hotkeyKeys::rightOption);
        settings().setVoiceHotkeyModifiers(option);
        settings().setTranslateHotkeyKeyCode(hotkeyKeys::t);
        settings().setTranslateHotkeyModifiers(control | option);
        settings().setInstantSwitchEnabled(false);
        settings().setSnippetPickKeyCode(-1);
        settings().setPlainPaste(false);
        settings().setCaseChangeKeyCode(-1);
        settings().setPasteDictationKeyCode(-1);
    }

    static platform::ui::KeyboardEvent down(std::int64_t keyCode, std::uint64_t mods) {
        return {platform::events::EventType::keyDown, keyCode, "x", mods, false};
    }
    // A modifier key went down or up, leaving these flags held.
    static platform::ui::KeyboardEvent flags(std::int64_t keyCode, std::uint64_t mods) {
        return {platform::events::EventType::flagsChanged, keyCode, "", mods, false};
    }
};

// One step of a table: a key-down or a change of the held modifiers.
struct KeyStep {
    bool down = false;
    std::int64_t keyCode = 0;
    std::uint64_t mods = 0;
    platform::ui::KeyboardEvent event() const {
        return {down ? platform::events::EventType::keyDown : platform::events::EventType::flagsChanged,
                keyCode, down ? "x" : "", mods, false};
    }
};
inline KeyStep hkDown(std::int64_t keyCode, std::uint64_t mods) { return {true, keyCode, mods}; }
inline KeyStep hkFlags(std::int64_t keyCode, std::uint64_t mods) { return {false, keyCode, mods}; }

// The shortcuts Assign would have stored, in order.
struct CaptureLog {
    std::vector<RecordedShortcut> applied;
    Capture capture() {
        return [this](const RecordedShortcut& s) -> std::function<void()> {
            return [this, s] { applied.push_back(s); };
        };
    }
};

// The candidate a recorder holds: what its pending action stores, or none.
template <class Recorder> std::optional<RecordedShortcut> candidateOf(Recorder& r, CaptureLog& log) {
    if (!r.pendingApply) return std::nullopt;
    log.applied.clear();
    r.pendingApply();
    if (log.applied.size() != 1) return std::nullopt;
    return log.applied.front();
}

} // namespace quorvel::test

namespace quorvel {
inline void PrintTo(const RecordedShortcut& s, std::ostream* os) {
    *os << "(" << s.mode << ", " << s.keyCode << ", 0x" << std::hex << s.mods << std::dec << ", \""
        << s.keyLabel << "\")";
}
inline void PrintTo(const RecorderCommand& c, std::ostream* os) {
    static constexpr const char* kinds[] = {"none", "render", "warn", "stop"};
    *os << kinds[static_cast<int>(c.kind)] << " [";
    for (const auto& p : c.parts) *os << p << " ";
    *os << "] " << (c.complete ? "complete" : "incomplete") << " \"" << c.text.value_or("") << "\"";
}
} // namespace quorvel
