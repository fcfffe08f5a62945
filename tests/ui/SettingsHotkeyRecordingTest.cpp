// Recording a shortcut on the settings page column: what each key shows, when Assign may write, and
// every way a recording ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "keyboard/KeyLabels.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/SystemHotkeys.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using namespace masks;
using Parts = std::vector<std::string>;
using Slot = HotkeyGuard::Slot;
using Value = platform::foundation::Value;

// Feeds key and modifier events to the local monitors of a real settings page and follows a
// recording from its first key to its end. The page judges each event and keeps the pending
// combination, the shared recorder panel displays it, and the shared session holds the way to stop
// it. Only Assign may pass a combination to the callback, which the fixture collects in written;
// every other end must drop it. The page is rebuilt one scheduler turn after an end, so tests look
// at the old stack first, advance, and look again.
constexpr std::int64_t keyV = 9, keyJ = 38, keyReturn = 36, keySpace = 49, keyEscape = 53, keySection = 10,
                       keyGrave = 50;
const std::string what = "insert the last dictation";

// Owns the window and the page column separately and records what the callback receives. The panel
// and the session are shared by all tests, so each recording must be ended before the next page is
// made; finish() and fresh() do this between the cases of a table as well as between tests.
class SettingsHotkeyRecordingTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Titles such as "Set your own…", "Cancel" and "Assign" are compared as English text, so
        // the language is fixed before the first page is built.
        settings().setLanguage("en");
        ui::Alert::reset();
        platform::sim::Desktop::current().activateOwnApplication(nullptr);
        fresh();
    }
    // Every slot on its own key and a new settings window with its page column.
    void fresh() {
        // Every slot on a key of its own, the page's four off.
        settings().setHotkeyMode("combo");
        settings().setHotkeyKeyCode(-1);
        settings().setHotkeyModifiers(shift | option);
        settings().setVoiceHotkeyMode("modkey");
        settings().setVoiceHotkeyKeyCode(61);
        settings().setVoiceHotkeyModifiers(option);
        settings().setTranslateHotkeyKeyCode(17);
        settings().setTranslateHotkeyModifiers(control | option);
        settings().setInstantSwitchEnabled(false);
        settings().setSnippetPickKeyCode(-1);
        settings().setPlainPaste(false);
        settings().setCaseChangeKeyCode(-1);
        settings().setPasteDictationKeyCode(-1);

        window = ui::AppWindow::make({100, 50, 648, 900}, ui::StyleMask::titled | ui::StyleMask::closable);
        page = DetailVC::make(600, true);
        // The window holds only the view, so a test can let the page column go.
        window->setContentView(page->view());
        page->view()->setFrame({0, 0, 648, 900});
        page->show(SettingsSection::snippets);
        window->makeKeyAndOrderFront();
        Scheduler::advance(0);
        written.clear();
    }
    // The order matters: the recording is stopped while its page still exists, the scheduler then
    // runs the rebuild that the stop asked for, and only afterwards do page and window go. Ending
    // the session as well covers a test that has already let its page go, and a second call does
    // no harm.
    void finish() {
        if (page) page->stopHotkeyRecording();
        HotkeyRecording::end();
        Scheduler::advance(0);
        page.reset();
        window.reset();
    }
    void TearDown() override {
        finish();
        SettingsTest::TearDown();
    }

    static HotkeyRecorderPanel& recorder() { return HotkeyRecorderPanel::shared(); }
    // Starts a recording whose callback only notes what it gets, so the stored settings stay
    // untouched and a write shows up as an entry in written.
    void record(Slot slot = Slot::pasteDictation) {
        page->startHotkeyRecording(
            what, slot, [this](std::int64_t keyCode, std::uint64_t mods, const std::string& label) {
                written.emplace_back(keyCode, mods, label);
            });
    }
    // Returns what is left of the event after the monitors: empty if one consumed it, the event
    // itself if it was passed on. Every key carries the text "x", so a cap with the right label
    // must come from the key code.
    static std::optional<ui::KeyboardEvent> key(std::int64_t keyCode, std::uint64_t mods) {
        return ui::runLocalMonitors({platform::events::EventType::keyDown, keyCode, "x", mods, false});
    }
    static std::optional<ui::KeyboardEvent> flags(std::uint64_t mods) {
        return ui::runLocalMonitors({platform::events::EventType::flagsChanged, 59, "", mods, false});
    }
    // The panel's outline below its title.
    static std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const auto& line : ui::windowOutlineLines(*recorder().panel)) out.push_back(line.text);
        out.erase(out.begin());
        return out;
    }
    // What the panel should show: the caps (or the placeholder), the message (or the hint), Assign.
    static std::vector<std::string> expected(const Parts& parts, bool muted,
                                             const std::optional<std::string>& message, bool assign) {
        std::vector<std::string> out{"text \"For: " + what + "\""};
        if (parts.empty()) out.push_back("text \"press keys\"");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out.push_back("text \"+\"");
            out.push_back("text \"" + parts[i] + "\"" + (muted ? " [dimmed]" : ""));
        }
        out.push_back("text \"" + message.value_or(L10n::t("hkrec.hint")) + "\"");
        out.push_back("button \"Cancel\"");
        out.push_back(assign ? "button \"Assign\"" : "button \"Assign\" [disabled]");
        return out;
    }
    // Nothing of the recording is left.
    void expectEnded() {
        EXPECT_FALSE(page->hkRecMonitor);
        EXPECT_EQ(ui::localMonitorCount(), 0u);
        EXPECT_FALSE(page->hkPendingApply);
        EXPECT_FALSE(page->hkFrozen);
        EXPECT_FALSE(page->hkAwaitingRelease);
        EXPECT_EQ(page->hkLastMods, 0u);
        EXPECT_FALSE(HotkeyRecording::session().stop);
        EXPECT_FALSE(recorder().panel->isVisible());
    }
    // Finds a control by the identifier of its row or of the control itself, then searches the
    // subviews depth first. A miss throws with the identifier in the text, which ends the test at
    // that point with a readable cause.
    template <class T> static T& in(DetailVC& page, const std::string& id) {
        auto* view = findView(*page.contentStack, id);
        if (!view) throw std::runtime_error("no view " + id);
        if (auto* own = dynamic_cast<T*>(view)) return *own;
        for (const auto& sub : view->subviews())
            if (auto* found = find<T>(*sub)) return *found;
        throw std::runtime_error("nothing of the kind in " + id);
    }
    template <class T> static T* find(ui::View& root) {
        if (auto* own = dynamic_cast<T*>(&root)) return own;
        for (const auto& sub : root.subviews())
            if (auto* found = find<T>(*sub)) return found;
        return nullptr;
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<DetailVC> page;
    std::vector<std::tuple<std::int64_t, std::uint64_t, std::string>> written;
};

TEST_F(SettingsHotkeyRecordingTest, EachKeySequenceShowsItsCapsAndArmsOnlyAFreeCompleteCombination) {
    const std::string J = KeyLabels::symbol(keyJ), V = KeyLabels::symbol(keyV);
    // The section key may have no label of its own in the layout; then it shows no cap.
    const Parts onSection = HotkeyRecorderPanel::parts(control | option, KeyLabels::symbol(keySection));
    const std::function<void()> nothing = [] {};
    // Puts another of the program's own slots on the combination the case will press. Such a clash
    // blocks Assign, unlike one with the system, which only warns.
    const std::function<void()> caseOnCtrlOptJ = [this] {
        settings().setCaseChangeKeyCode(keyJ);
        settings().setCaseChangeModifiers(control | option);
    };
    const std::function<void()> caseOnGrave = [this] {
        settings().setCaseChangeKeyCode(keyGrave);
        settings().setCaseChangeModifiers(control | option);
    };
    // The guard treats the section key and the grave key as one, except against the instant
    // switch. This setting takes the grave key, so the section key with the same modifiers must
    // still be free.
    const std::function<void()> instantOnGrave = [this] {
        settings().setInstantSwitchEnabled(true);
        settings().setInstantSwitchMode("key");
        settings().setInstantSwitchKeyCode(keyGrave);
        settings().setInstantSwitchMods(control | option);
    };
    const std::function<void()> ownSlotOnIt = [this] {
        settings().setPasteDictationKeyCode(keyJ);
        settings().setPasteDictationModifiers(control | option);
    };
    // Writes an entry into the system's shortcut table. fresh() does not clear that table, so the
    // entry stays for the cases that follow; none of them presses ⌃Space.
    const std::function<void()> layoutSwitchOnCtrlSpace = [] {
        const Value entry{
            {"enabled", true},
            {"value", Value{{"parameters", Value{32, keySpace, control}}, {"type", "standard"}}}};
        platform::foundation::UserDefaults::domain(SystemHotkeys::domainName)
            .set(SystemHotkeys::tableKey, Value{{"61", entry}});
    };
    const std::string ours = L10n::tf("hkrec.warn.ours", {HotkeyGuard::name(Slot::caseChange)});
    const std::string needMods = L10n::t("snip.needMods");

    struct Step {
        bool down;
        std::int64_t keyCode;
        std::uint64_t mods;
    };
    // Two short makers for the steps: D is a key going down with its modifiers, F a change of the
    // modifiers alone, where the key code is unused.
    const auto D = [](std::int64_t code, std::uint64_t mods) { return Step{true, code, mods}; };
    const auto F = [](std::uint64_t mods) { return Step{false, 0, mods}; };
    // What the panel and the page must show after the last step. Armed means that Assign is
    // enabled and a combination is pending. Awaiting means that a refused key was pressed and the
    // modifiers have not all been up since, so changes of modifiers are ignored until they are.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<Step> steps;
        Parts parts;
        bool muted;
        std::optional<std::string> message;
        bool armed, awaiting;
    };
    // The entries follow one rule. After a refusal, F(control) changes nothing, F(0) ends the wait
    // and F(option) then shows ⌥ alone. A new key down is judged without that wait, which is why
    // ⌘V followed by ⌃⌥J is armed and still awaiting. After an accepted key, releasing modifiers
    // keeps the combination, and pressing a new one starts over.
    const Case cases[] = {
        {"⌘ then V: blocked",
         nothing,
         {F(command), D(keyV, command)},
         {"⌘", V},
         true,
         HotkeyGuard::busyMessage(HotkeyGuard::verdict(keyV, command).text),
         false,
         true},
        {"modifiers alone are shown, never armed",
         nothing,
         {F(control), F(control | option)},
         {"⌃", "⌥"},
         false,
         std::nullopt,
         false,
         false},
        {"⌃⌥J, all released: still armed",
         nothing,
         {F(control), F(control | option), D(keyJ, control | option), F(control), F(0)},
         {"⌃", "⌥", J},
         false,
         std::nullopt,
         true,
         false},
        {"then ⇧: ⇧ alone, not armed",
         nothing,
         {F(control | option), D(keyJ, control | option), F(0), F(shift)},
         {"⇧"},
         false,
         std::nullopt,
         false,
         false},
        {"a bare key: the placeholder", nothing, {D(keyJ, 0)}, {}, true, needMods, false, true},
        {"another own slot",
         caseOnCtrlOptJ,
         {D(keyJ, control | option)},
         {"⌃", "⌥", J},
         true,
         ours,
         false,
         true},
        {"§ and ` are one key",
         caseOnGrave,
         {D(keySection, control | option)},
         onSection,
         true,
         ours,
         false,
         true},
        {"but not for the instant switch",
         instantOnGrave,
         {D(keySection, control | option)},
         onSection,
         false,
         std::nullopt,
         true,
         false},
        {"the slot being edited is no clash",
         ownSlotOnIt,
         {D(keyJ, control | option)},
         {"⌃", "⌥", J},
         false,
         std::nullopt,
         true,
         false},
        {"held by the system: armed with the warning",
         layoutSwitchOnCtrlSpace,
         {D(keySpace, control)},
         {"⌃", KeyLabels::symbol(keySpace)},
         false,
         L10n::tf("hkrec.warn.system", {SystemHotkeys::takenBy(keySpace, control).value_or("?")}),
         true,
         false},
        {"Return with modifiers",
         nothing,
         {D(keyReturn, control | option)},
         {"⌃", "⌥", KeyLabels::symbol(keyReturn)},
         false,
         std::nullopt,
         true,
         false},
        {"refused: modifier changes ignored",
         nothing,
         {D(keyJ, 0), F(control), F(control | option)},
         {},
         true,
         needMods,
         false,
         true},
        {"refused, all up, then a modifier",
         nothing,
         {D(keyJ, 0), F(control), F(0), F(option)},
         {"⌥"},
         false,
         std::nullopt,
         false,
         false},
        {"refused: a key down is judged at once",
         nothing,
         {F(command), D(keyV, command), F(command | control), D(keyJ, control | option)},
         {"⌃", "⌥", J},
         false,
         std::nullopt,
         true,
         true},
        {"Caps Lock and Fn are cut",
         nothing,
         {F(control | capsLock | fn), D(keyJ, option | capsLock | fn)},
         {"⌥", J},
         false,
         std::nullopt,
         true,
         false},
        {"Caps Lock alone shows nothing", nothing, {F(capsLock)}, {}, false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        record();
        for (const auto& step : c.steps)
            EXPECT_FALSE(step.down ? key(step.keyCode, step.mods) : flags(step.mods)) << "consumed";
        EXPECT_EQ(shown(), expected(c.parts, c.muted, c.message, c.armed));
        // The button, the frozen caps and the pending callback are three signs of one state and
        // must agree in every case. If one lagged behind, Assign could be enabled with nothing to
        // write.
        EXPECT_EQ(recorder().commitBtn->isEnabled(), c.armed);
        EXPECT_EQ(page->hkFrozen, c.armed);
        EXPECT_EQ(static_cast<bool>(page->hkPendingApply), c.armed);
        EXPECT_EQ(page->hkAwaitingRelease, c.awaiting);
        // Stopping while a combination is armed must not write it, so this check matters most for
        // the armed cases.
        page->stopHotkeyRecording();
        EXPECT_TRUE(written.empty());
        finish();
        fresh();
    }
}

TEST_F(SettingsHotkeyRecordingTest, AssignWritesTheCutMaskAndTheJoinedLabelThenRebuilds) {
    record();
    // Caps Lock is in both events but in neither the expected mask nor the label, so it has to be
    // cut before the combination is kept. The later event with ⌃ alone must not shrink the mask
    // that was armed.
    EXPECT_FALSE(flags(control | option | capsLock));
    EXPECT_FALSE(key(keyJ, control | option | capsLock));
    EXPECT_FALSE(flags(control)); // releasing keeps it armed
    // A weak pointer watches the stack without keeping it alive. It must still be valid right
    // after the click, because the sender's page stays for this turn, and expire on the next.
    // Watching the new stack over one more turn rules out a second rebuild.
    std::weak_ptr<ui::StackView> built = page->contentStack;
    recorder().commitBtn->performClick();
    const std::string label = "⌃⌥" + KeyLabels::symbol(keyJ);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front(), std::make_tuple(keyJ, control | option, label));
    expectEnded();
    EXPECT_FALSE(built.expired());
    Scheduler::advance(0);
    EXPECT_TRUE(built.expired());
    built = page->contentStack;
    Scheduler::advance(0);
    EXPECT_EQ(page->contentStack, built.lock()) << "rebuilt once";
    // Keys go where they went before.
    EXPECT_TRUE(key(keyJ, control | option));
}

TEST_F(SettingsHotkeyRecordingTest, TheCustomItemsRecordIntoTheirSettings) {
    // Both items get a combination first and the page is shown again, so the pop-ups exist with a
    // stored value behind them. The recordings then replace key codes 1 and 32 by 40 and 38.
    settings().setSnippetPickKeyCode(1);
    settings().setSnippetPickModifiers(control | option);
    settings().setCaseChangeKeyCode(32);
    settings().setCaseChangeModifiers(control | option);
    settings().setCaseChangeKeyLabel("⌃⌥U");
    page->reshow();
    const std::pair<const char*, std::int64_t> rows[] = {{"case.assign", keyJ}, {"snip.pickCombo", 40}};
    for (const auto& [row, code] : rows) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(in<ui::PopUpButton>(*page, row).userSelectItem("Set your own…"));
        ASSERT_TRUE(recorder().panel->isVisible());
        // Both recordings use ⌃⇧ but with different keys, so the second does not clash with the
        // slot the first has just filled. The turn after each click rebuilds the page, and the
        // next row is looked up in the new stack.
        EXPECT_FALSE(key(code, control | shift));
        recorder().commitBtn->performClick();
        Scheduler::advance(0);
    }
    EXPECT_EQ(settings().caseChangeKeyCode(), keyJ);
    EXPECT_EQ(settings().caseChangeModifiers(), control | shift);
    EXPECT_EQ(settings().caseChangeKeyLabel(), "⌃⇧" + KeyLabels::symbol(keyJ));
    EXPECT_EQ(settings().snippetPickKeyCode(), 40);
    EXPECT_EQ(settings().snippetPickModifiers(), control | shift);
    EXPECT_TRUE(ui::Alert::shown().empty());
}

TEST_F(SettingsHotkeyRecordingTest, EveryOtherEndWritesNothingAndRebuildsThePageOnce) {
    // A change of modifiers counts as activity, so this is enough to restart the wait for a key
    // without pressing a new combination.
    const auto press = [] { EXPECT_FALSE(flags(control)); };
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"Escape", [] { EXPECT_FALSE(key(keyEscape, 0)); }},
        {"Cancel", [] { recorder().cancelBtn->performClick(); }},
        {"the close button",
         [] {
             // The panel is shared, so its close button ends the recording and hides the panel but
             // must not close it; the cases after this one show the same panel again.
             EXPECT_FALSE(recorder().panel->performClose()) << "refused as a close";
             EXPECT_FALSE(recorder().panel->isClosed());
         }},
        {"leaving the program",
         [] {
             // The clock first runs past resignGraceSeconds, so that the program is left after the
             // grace period at the start of a recording.
             Scheduler::advance(HotkeyRecording::resignGraceSeconds + 1);
             platform::sim::Desktop::current().deactivateOwnApplication();
             Scheduler::advance(0);
         }},
        {"the settings window closing", [this] { window->close(); }},
        {"90 s without a key",
         [press] {
             // The key after 60 s restarts the wait: the panel is still up at 149 s in all and
             // gone at 151 s, which is 91 s after that key. The total stays below 180 s, so the
             // longer limit cannot be what ended it.
             Scheduler::advance(60);
             press();
             Scheduler::advance(89);
             ASSERT_TRUE(recorder().panel->isVisible());
             Scheduler::advance(2);
         }},
        {"180 s in all",
         [press] {
             // Three waits of 59 s, each followed by a key, make 177 s without ever reaching 90 s
             // of silence. Four more seconds bring the total to 181 s, only 4 s after the last
             // key, so this end comes from the overall limit.
             for (int i = 0; i < 3; ++i) {
                 Scheduler::advance(59);
                 ASSERT_TRUE(recorder().panel->isVisible());
                 press();
             }
             Scheduler::advance(4);
         }},
        {"another recording starting",
         [] {
             // Beginning a new session stops the page's one. The new session is ended at once,
             // because expectEnded() wants no session left at all.
             HotkeyRecording::begin([] {}, nullptr);
             HotkeyRecording::end();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record();
        // Every case starts with an armed combination. An end that wrote the pending value by
        // mistake would therefore show up in written.
        EXPECT_FALSE(key(keyJ, control | option));
        ASSERT_TRUE(page->hkPendingApply);
        std::weak_ptr<ui::StackView> built = page->contentStack;
        c.end();
        Scheduler::advance(0);
        EXPECT_TRUE(written.empty());
        expectEnded();
        EXPECT_TRUE(built.expired());
        built = page->contentStack;
        Scheduler::advance(0);
        EXPECT_EQ(page->contentStack, built.lock()) << "rebuilt once";
        finish();
        fresh();
    }
}

TEST_F(SettingsHotkeyRecordingTest, ASecondRecordingOfThePageTakesOverTheKeys) {
    record();
    EXPECT_FALSE(key(keyJ, control | option));
    int second = 0;
    page->startHotkeyRecording(what, Slot::caseChange,
                               [&](std::int64_t, std::uint64_t, const std::string&) { ++second; });
    // One monitor, not two: with both in place a key would be judged twice. The second callback
    // alone receives the combination, although it was the first recording that had ⌃⌥J armed.
    EXPECT_EQ(ui::localMonitorCount(), 1u);
    EXPECT_FALSE(page->hkPendingApply) << "the first combination is dropped";
    EXPECT_TRUE(recorder().panel->isVisible());
    EXPECT_FALSE(key(keyJ, control | shift));
    recorder().commitBtn->performClick();
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(written.empty());
}

TEST_F(SettingsHotkeyRecordingTest, AFallenPageColumnLetsGoOfTheKeys) {
    // Nothing left to end it: the next key removes the monitor, ends the session and passes on.
    record();
    EXPECT_FALSE(key(keyJ, control | option));
    // The window still holds the view, but the column that would end the recording is gone. The
    // monitor is therefore still registered until an event reaches it, and that event must come
    // back with its key and modifiers unchanged.
    page.reset();
    ASSERT_EQ(ui::localMonitorCount(), 1u);
    const auto passed = key(keyV, control);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->keyCode, keyV);
    EXPECT_EQ(passed->modifierFlags, control);
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    EXPECT_FALSE(HotkeyRecording::session().stop);
    EXPECT_FALSE(recorder().panel->isVisible());
    EXPECT_TRUE(flags(shift));
    EXPECT_TRUE(written.empty());

    // Ended from outside first, by another recorder's session: that one keeps its session.
    finish();
    fresh();
    record();
    page.reset();
    int stops = 0;
    // Here the session of another recorder ends the old one, which removes the monitor without
    // waiting for a key. The key that follows must pass and must not end the new session.
    HotkeyRecording::begin([&] { ++stops; }, nullptr);
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    EXPECT_TRUE(HotkeyRecording::session().stop);
    EXPECT_TRUE(key(keyV, control));
    EXPECT_TRUE(HotkeyRecording::session().stop);
    HotkeyRecording::end();
    // Ending a session does not call its stop function; only a session that takes over does. That
    // is why finish() stops the page itself before it calls end().
    EXPECT_EQ(stops, 0);
}

TEST_F(SettingsHotkeyRecordingTest, BothPasteLastPresetsTakenOpensTheRecorderAndCancelLeavesTheSwitchOff) {
    // Occupies ⌃⇧V and ⌃⌥V, the two ready-made combinations for this item, with two other slots.
    // Switching it on then finds neither free and has to ask for a combination.
    settings().setSnippetPickKeyCode(keyV);
    settings().setSnippetPickModifiers(control | shift);
    settings().setCaseChangeKeyCode(keyV);
    settings().setCaseChangeModifiers(control | option);
    page->reshow();
    // A loose switch in the on position serves as the sender. After Cancel the stored key code
    // must still be -1, so the item counts as off, and no alert may have been shown on the way.
    ui::Switch on(true);
    page->togglePasteDictation(on);
    ASSERT_TRUE(recorder().panel->isVisible());
    EXPECT_EQ(shown().front(), "text \"For: " + L10n::t("hkrec.what.pasteLast") + "\"");
    recorder().cancelBtn->performClick();
    Scheduler::advance(0);
    EXPECT_EQ(settings().pasteDictationKeyCode(), -1);
    EXPECT_FALSE(settings().pasteDictationEnabled());
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(ui::localMonitorCount(), 0u);
}

} // namespace
} // namespace quorvel::test
