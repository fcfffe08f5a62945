// The four shortcut pop-ups: their lists and selection, choosing a preset (the guard, the shadow
// warning, what is stored and who hears of it), and a recording from "Custom…" to Assign, Escape, a
// closed window or a control that is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyboard/KeyLabels.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Control.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "tests/ui/HotkeyControlFixture.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {
// Its own scope: the using-declarations below must not reach the next file of a unity batch.
namespace hotkey_presets {

using namespace masks;
using namespace hotkeyKeys;
namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using Titles = std::vector<std::string>;

// Drives the shortcut controls through their pop-ups as a user would and checks the settings,
// alerts and hooks behind them. A chosen preset passes the check for a clash, on the main switch
// also a question about a silenced system function, and is then stored and announced. "Custom…"
// instead opens a shared panel and installs a key monitor; keys build a candidate that only Assign
// stores. Alerts, hooks and the recording session are shared by all controls, so the tests clear
// them between cases. The lists below are in row order, and the numeric rows in the tests are
// positions in them.
const Titles mainPresets = {
    "⌥⇧  Option+Shift",    "⌃⌥  Control+Option",   "Right ⌥",       "Left ⌥",      "Right ⌘", "Left ⌃",
    "2× ⇧  (DoubleShift)", "2× ⌥  (DoubleOption)", "🌐  Globe / Fn", "⇪  Caps Lock"};
// Seven presets, so a stored shortcut outside the list gets row 7 and pushes "Custom…" to row 8.
const Titles instantPresets = {"🌐  Globe / Fn", "⌘Space", "⌃Space", "⇪  Caps Lock",
                               "⌥Space",        "Left ⌃", "Right ⌃"};
const Titles voicePresets = {"Right ⌥  (right Option)", "Right ⌘  (right Command)",
                             "⌥`  (Option + the key under Esc)"};
const Titles translatePresets = {"⌃⌥T  Control+Option+T", "⌥T  Option+T", "⌃⌥E  Control+Option+E",
                                 "⇧⌘T  Shift+Command+T"};

// Builds the whole expected list: the presets, then the stored shortcut if no preset matches it,
// then "Custom…". For the main switch that makes 10 + 1 = 11 rows, or 12 with a row such as "⌃⌥J".
Titles with(Titles rows, const std::optional<std::string>& current) {
    if (current) rows.push_back(*current);
    rows.push_back("Custom…");
    return rows;
}

// Gives the text of the latest alert, or an empty string if none was shown, so a missing alert
// fails a comparison and does not read past an empty list.
std::string alertBody() {
    return ui::Alert::shown().empty() ? "" : ui::Alert::shown().back().informativeText;
}

class HotkeyPresetsTest : public HotkeyControlTest {
  protected:
    // The hooks capture this test object but sit in a shared service that outlives it. They are
    // emptied before the base class cleans up, or a later test could call into a destroyed
    // fixture.
    void TearDown() override {
        UiServices::shared().switchingKeys = {};
        HotkeyControlTest::TearDown();
    }
    // The reconcile calls, in order.
    std::vector<std::string> reconciled;
    // Each hook appends its name to one list, so a single comparison with "caps", "globe" checks
    // that both ran, once each and in that order. Installing the hooks again does not empty the
    // list.
    void fakeReconcile() {
        UiServices::shared().switchingKeys.reconcileCapsRemap = [this] { reconciled.push_back("caps"); };
        UiServices::shared().switchingKeys.reconcileGlobeKey = [this] { reconciled.push_back("globe"); };
    }
    // The result tells whether the row could be chosen, not whether the preset was accepted: a
    // refused preset returns true as well.
    static bool choose(HotkeyControlBase& picker, const std::string& title) {
        return picker.pop->userSelectItem(title);
    }
};

TEST_F(HotkeyPresetsTest, EachStoredShortcutGivesItsListAndSelection) {
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<std::shared_ptr<HotkeyControlBase>()> make;
        Titles rows;
        int selected;
    };
    // The controls are made through functions so that each is built only after its case has stored
    // the shortcut.
    const auto main = [] { return std::make_shared<HotkeyControl>(); };
    const auto instant = [] { return std::make_shared<InstantSwitchControl>(); };
    const auto voice = [] { return std::make_shared<VoiceHotkeyControl>(); };
    const auto translate = [] { return std::make_shared<TranslateHotkeyControl>(); };
    AppSettings& s = settings();
    // The cases fix what counts as a match. A main chord goes by its mask, while ⌃⇧Space must not
    // pass for the instant preset ⌃Space. An unknown mode matches no preset, even with a preset's
    // key or mask, and gets a row of its own.
    const Case cases[] = {
        {"main: the ⌥⇧ chord", [] {}, main, with(mainPresets, std::nullopt), 0},
        {"main: the ⌃⌥ chord, told by its mask", [&] { s.setHotkeyModifiers(control | option); }, main,
         with(mainPresets, std::nullopt), 1},
        {"main: right ⌥, the mask not compared",
         [&] {
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(rightOption);
             s.setHotkeyModifiers(0);
         },
         main, with(mainPresets, std::nullopt), 2},
        {"main: a double tap of left ⌥",
         [&] {
             s.setHotkeyMode("doubletap");
             s.setHotkeyKeyCode(leftOption);
             s.setHotkeyModifiers(option);
         },
         main, with(mainPresets, std::nullopt), 7},
        {"main: a recorded key",
         [&] {
             s.setHotkeyMode("key");
             s.setHotkeyKeyCode(j);
             s.setHotkeyModifiers(control | option);
         },
         main, with(mainPresets, "⌃⌥J"), 10},
        {"main: a chord of no preset", [&] { s.setHotkeyModifiers(control | command); }, main,
         with(mainPresets, "⌃⌘"), 10},
        {"main: a mode no version writes, on the first preset's mask", [&] { s.setHotkeyMode("chord"); },
         main, with(mainPresets, "⌥⇧"), 10},
        {"instant: the Globe key, whatever its mask", [&] { s.setInstantSwitchMods(fn); }, instant,
         with(instantPresets, std::nullopt), 0},
        {"instant: ⌃Space",
         [&] {
             s.setInstantSwitchMode("key");
             s.setInstantSwitchKeyCode(space);
             s.setInstantSwitchMods(control);
         },
         instant, with(instantPresets, std::nullopt), 2},
        {"instant: ⌃⇧Space, the mask compared",
         [&] {
             s.setInstantSwitchMode("key");
             s.setInstantSwitchKeyCode(space);
             s.setInstantSwitchMods(control | shift);
         },
         instant, with(instantPresets, "⌃⇧" + KeyLabels::symbol(space)), 7},
        {"instant: right ⌃",
         [&] {
             s.setInstantSwitchMode("modkey");
             s.setInstantSwitchKeyCode(rightControl);
             s.setInstantSwitchMods(control);
         },
         instant, with(instantPresets, std::nullopt), 6},
        {"instant: a mode no version writes, on the Globe key", [&] { s.setInstantSwitchMode("fn"); },
         instant, with(instantPresets, "·"), 7},
        {"voice: right ⌥", [] {}, voice, with(voicePresets, std::nullopt), 0},
        {"voice: ⌃ and the key under Escape is the third preset",
         [&] {
             s.setVoiceHotkeyMode("key");
             s.setVoiceHotkeyKeyCode(grave);
             // The preset itself stores option, so landing on row 2 with control shows that this
             // difference in the mask does not stop the match.
             s.setVoiceHotkeyModifiers(control);
         },
         voice, with(voicePresets, std::nullopt), 2},
        {"voice: a chord",
         [&] {
             s.setVoiceHotkeyMode("combo");
             s.setVoiceHotkeyKeyCode(-1);
             s.setVoiceHotkeyModifiers(control | option);
         },
         voice, with(voicePresets, "⌃⌥·"), 3},
        {"voice: a mode no version writes, on right ⌥", [&] { s.setVoiceHotkeyMode("option"); }, voice,
         with(voicePresets, "⌥·"), 3},
        {"translate: ⌃⌥T", [] {}, translate, with(translatePresets, std::nullopt), 0},
        {"translate: ⌃⌥E", [&] { s.setTranslateHotkeyKeyCode(e); }, translate,
         with(translatePresets, std::nullopt), 2},
        {"translate: ⌃⌥Y", [&] { s.setTranslateHotkeyKeyCode(y); }, translate, with(translatePresets, "⌃⌥Y"),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        everySlotApart();
        // The instant switch goes back to the Globe key after the common setup, because some cases
        // change just its mask or its mode and rely on key code 63 being there.
        settings().setInstantSwitchMode("globe");
        settings().setInstantSwitchKeyCode(63);
        settings().setInstantSwitchMods(0);
        c.store();
        auto picker = c.make();
        EXPECT_EQ(picker->pop->itemTitles(), c.rows);
        EXPECT_EQ(picker->pop->indexOfSelectedItem(), c.selected);
        // Row and preset index agree as long as the row lies within the presets. For the main
        // switch row 7 gives 7, while row 10 equals the preset count, is the shortcut's own row
        // and gives no match.
        EXPECT_EQ(picker->matchedIndex(), c.selected < static_cast<int>(picker->presets().size())
                                              ? std::optional(c.selected)
                                              : std::nullopt);
    }
}

TEST_F(HotkeyPresetsTest, TheMainSwitchListSpeaksTheInterfaceLanguage) {
    // Set before the control is built, so its rows are made in Russian from the start.
    settings().setLanguage("ru");
    HotkeyControl picker;
    const Titles rows = picker.pop->itemTitles();
    // Stops the test on a list of another length, since the slice up to row 6 and the last row
    // below would otherwise reach outside it.
    ASSERT_EQ(rows.size(), 11u);
    // Rows 2 to 5 are the presets of a single modifier key, whose names contain words to
    // translate.
    EXPECT_EQ(Titles(rows.begin() + 2, rows.begin() + 6),
              (Titles{"Правый ⌥", "Левый ⌥", "Правый ⌘", "Левый ⌃"}));
    EXPECT_EQ(rows.back(), "Свой…");
}

TEST_F(HotkeyPresetsTest, WhileRecordingTheRowAfterThePresetsAsksForKeys) {
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<std::shared_ptr<HotkeyControlBase>()> make;
        // The row that turns into the prompt, equal to the number of presets. With a preset
        // selected, this is "Custom…" itself; otherwise it is the stored shortcut's own row.
        int pressRow;
        std::size_t rows;
    };
    AppSettings& s = settings();
    const Case cases[] = {
        {"main, a preset: Custom… itself", [] {}, [] { return std::make_shared<HotkeyControl>(); }, 10, 11},
        {"main, its own row",
         [&] {
             s.setHotkeyMode("key");
             s.setHotkeyKeyCode(j);
             s.setHotkeyModifiers(control | option);
         },
         [] { return std::make_shared<HotkeyControl>(); }, 10, 12},
        {"instant, its own row",
         [&] {
             s.setInstantSwitchMode("key");
             s.setInstantSwitchKeyCode(j);
             s.setInstantSwitchMods(control);
         },
         [] { return std::make_shared<InstantSwitchControl>(); }, 7, 9},
        {"voice, its own row",
         [&] {
             s.setVoiceHotkeyMode("modkey");
             s.setVoiceHotkeyKeyCode(leftOption);
         },
         [] { return std::make_shared<VoiceHotkeyControl>(); }, 3, 5},
        {"translate, its own row", [&] { s.setTranslateHotkeyKeyCode(y); },
         [] { return std::make_shared<TranslateHotkeyControl>(); }, 4, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        everySlotApart();
        c.store();
        auto picker = c.make();
        const Titles before = picker->pop->itemTitles();
        ASSERT_EQ(before.size(), c.rows);
        // "Custom…" is always last, so 12 rows put it at row 11.
        ASSERT_TRUE(picker->pop->userSelectItem(static_cast<int>(c.rows) - 1)) << "Custom…";
        ASSERT_TRUE(picker->isRecording());
        // The expected list differs from the earlier one in a single title, which also proves that
        // recording neither adds nor removes a row.
        Titles during = before;
        during[static_cast<std::size_t>(c.pressRow)] = "Press a combo…  (Esc)";
        EXPECT_EQ(picker->pop->itemTitles(), during);
        EXPECT_EQ(picker->pop->shownTitle(), "Press a combo…  (Esc)");
        // Ending without a candidate has to bring the old titles back, and it frees the shared
        // recording session for the next case.
        picker->stopRecording();
        EXPECT_EQ(picker->pop->itemTitles(), before);
    }
}

TEST_F(HotkeyPresetsTest, APresetAnotherShortcutHoldsIsRefusedWithTheBusyAlert) {
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<std::shared_ptr<HotkeyControlBase>()> make;
        std::string preset;
        std::string holder;
        // Looks at the shortcut the control would have changed, not at the one that already holds
        // the keys.
        std::function<bool()> unchanged;
    };
    AppSettings& s = settings();
    // Holds for the common starting state, in which the main switch is the ⌥⇧ chord; the case
    // itself changes only the dictation shortcut.
    const auto mainUnchanged = [&] {
        return s.hotkeyMode() == "combo" && s.hotkeyModifiers() == (shift | option);
    };
    const auto voiceUnchanged = [&] {
        return s.voiceHotkeyMode() == "modkey" && s.voiceHotkeyKeyCode() == rightOption;
    };
    const Case cases[] = {
        {"main ⌃⌥ while dictation is that chord",
         [&] {
             s.setVoiceHotkeyMode("combo");
             s.setVoiceHotkeyKeyCode(-1);
             s.setVoiceHotkeyModifiers(control | option);
         },
         [] { return std::make_shared<HotkeyControl>(); }, "⌃⌥  Control+Option", "voice typing",
         mainUnchanged},
        {"dictation ⌥` while the main switch is ⌥`",
         [&] {
             s.setHotkeyMode("key");
             s.setHotkeyKeyCode(grave);
             s.setHotkeyModifiers(option);
         },
         [] { return std::make_shared<VoiceHotkeyControl>(); }, "⌥`  (Option + the key under Esc)",
         "fixing a word (manual hotkey)", voiceUnchanged},
        {"dictation ⌥` while the main switch is ⌥§: one key",
         [&] {
             s.setHotkeyMode("key");
             // The clash check counts this key and grave as one, so the ⌥` preset is refused
             // although the stored shortcut was set with another constant.
             s.setHotkeyKeyCode(section);
             s.setHotkeyModifiers(option);
         },
         [] { return std::make_shared<VoiceHotkeyControl>(); }, "⌥`  (Option + the key under Esc)",
         "fixing a word (manual hotkey)", voiceUnchanged},
        {"translation ⌥T while the case change is there",
         [&] {
             s.setCaseChangeKeyCode(t);
             s.setCaseChangeModifiers(option);
         },
         [] { return std::make_shared<TranslateHotkeyControl>(); }, "⌥T  Option+T", "changing the case",
         [&] { return s.translateHotkeyModifiers() == (control | option); }},
        {"instant Right ⌃ while dictation is right ⌃", [&] { s.setVoiceHotkeyKeyCode(rightControl); },
         [] { return std::make_shared<InstantSwitchControl>(); }, "Right ⌃", "voice typing",
         [&] { return s.instantSwitchMode() == "globe"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        everySlotApart();
        c.store();
        // Without the reset, alerts of earlier cases would add to the count, and front() would
        // return the first case's alert.
        ui::Alert::reset();
        fakeReconcile();
        reconciled.clear();
        auto picker = c.make();
        // Selection and rows are noted before the choice, as the refused row must not stay
        // selected afterwards.
        const int before = picker->pop->indexOfSelectedItem();
        const Titles rows = picker->pop->itemTitles();
        ASSERT_TRUE(choose(*picker, c.preset));
        ASSERT_EQ(ui::Alert::shown().size(), 1u);
        EXPECT_EQ(ui::Alert::shown().front().messageText, "Shortcut already taken");
        EXPECT_EQ(alertBody(), "In Quorvel it's already used for: " + c.holder +
                                   ". Pick another one — otherwise two actions would fight over one press.");
        EXPECT_TRUE(c.unchanged());
        // The refusal comes before anything is stored, so there is no new key for the hooks to act
        // on.
        EXPECT_TRUE(reconciled.empty());
        EXPECT_EQ(picker->pop->indexOfSelectedItem(), before);
        EXPECT_EQ(picker->pop->itemTitles(), rows);
    }
}

TEST_F(HotkeyPresetsTest, TheGlobePresetOfTheMainSwitchAsksFirstAndOnlyTheFirstButtonStores) {
    fakeReconcile();
    HotkeyControl picker;
    // Answers count from zero, so 1 is the second button, Cancel. The script covers one alert; the
    // second choice further down runs without a script and is stored.
    ui::Alert::scriptAnswers({1});
    ASSERT_TRUE(choose(picker, "🌐  Globe / Fn"));
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    // Another alert is shown later in this test, so everything read through this reference is read
    // before that.
    const ui::Alert& asked = ui::Alert::shown().front();
    EXPECT_EQ(asked.messageText, "The shortcut goes to Quorvel");
    EXPECT_EQ(
        asked.informativeText,
        "It will switch the language instantly. While it's on, the 🌐 key's system action won't respond to "
        "this shortcut. Turn the toggle off and it returns — we don't touch system settings.");
    EXPECT_EQ(asked.buttons(), (Titles{"Take the shortcut", "Cancel"}));
    // Cancel must leave the chord in the settings, call no hook and put the selection back from
    // row 8 to row 0.
    EXPECT_EQ(settings().hotkeyMode(), "combo");
    EXPECT_EQ(settings().hotkeyModifiers(), shift | option);
    EXPECT_TRUE(reconciled.empty());
    EXPECT_EQ(picker.pop->indexOfSelectedItem(), 0);

    // A recorded key leaves its label in the settings. Planting one here shows that storing this
    // preset empties it, so an old label cannot stay with the new key.
    settings().setHotkeyKeyLabel("stale");
    ASSERT_TRUE(choose(picker, "🌐  Globe / Fn"));
    // The count was not reset, so the second question brings it to two.
    EXPECT_EQ(ui::Alert::shown().size(), 2u);
    EXPECT_EQ(settings().hotkeyMode(), "modkey");
    EXPECT_EQ(settings().hotkeyKeyCode(), 63);
    EXPECT_EQ(settings().hotkeyModifiers(), fn);
    EXPECT_EQ(settings().hotkeyKeyLabel(), "");
    EXPECT_EQ(reconciled, (Titles{"caps", "globe"}));
    EXPECT_EQ(picker.pop->indexOfSelectedItem(), 8);
}

TEST_F(HotkeyPresetsTest, AMainSwitchPresetWithoutAShadowStoresAtOnceAndReconciles) {
    fakeReconcile();
    HotkeyControl picker;
    ASSERT_TRUE(choose(picker, "Right ⌘"));
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().hotkeyMode(), "modkey");
    EXPECT_EQ(settings().hotkeyKeyCode(), rightCommand);
    EXPECT_EQ(settings().hotkeyModifiers(), command);
    EXPECT_EQ(reconciled, (Titles{"caps", "globe"}));
    EXPECT_EQ(picker.pop->indexOfSelectedItem(), 4);
    // Without the shell's services nothing is reconciled, and nothing breaks.
    UiServices::shared().switchingKeys = {};
    // With the hooks emptied, choosing a preset still has to store it, so the control must cope
    // with hooks that are not set.
    ASSERT_TRUE(choose(picker, "2× ⇧  (DoubleShift)"));
    EXPECT_EQ(settings().hotkeyMode(), "doubletap");
    EXPECT_EQ(settings().hotkeyKeyCode(), leftShift);
    EXPECT_EQ(settings().hotkeyModifiers(), shift);
}

TEST_F(HotkeyPresetsTest, AnInstantSwitchPresetStoresAndTellsThePageWithoutAWarning) {
    fakeReconcile();
    settings().setInstantSwitchKeyLabel("stale");
    InstantSwitchControl picker;
    int changes = 0;
    // The check inside the callback proves the order: the new mode is already in the settings when
    // the page is told, so the page can read them at once.
    picker.onChange = [&] {
        ++changes;
        EXPECT_EQ(settings().instantSwitchMode(), "key") << "stored first";
    };
    ASSERT_TRUE(choose(picker, "⌃Space"));
    // ⌃Space does silence a system function according to shadows(), yet this control stores it
    // without asking, unlike the main switch with the Globe key.
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().instantSwitchMode(), "key");
    EXPECT_EQ(settings().instantSwitchKeyCode(), space);
    EXPECT_EQ(settings().instantSwitchMods(), control);
    EXPECT_EQ(settings().instantSwitchKeyLabel(), "");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(reconciled.empty()) << "the page reconciles";
    EXPECT_EQ(picker.pop->indexOfSelectedItem(), 2);
}

TEST_F(HotkeyPresetsTest, DictationAndTranslationPresetsStoreTheirFields) {
    VoiceHotkeyControl voice;
    ASSERT_TRUE(choose(voice, "⌥`  (Option + the key under Esc)"));
    EXPECT_EQ(settings().voiceHotkeyMode(), "key");
    EXPECT_EQ(settings().voiceHotkeyKeyCode(), grave);
    EXPECT_EQ(settings().voiceHotkeyModifiers(), option);
    EXPECT_EQ(settings().voiceHotkeyKeyLabel(), "");
    EXPECT_EQ(voice.pop->indexOfSelectedItem(), 2);

    struct Case {
        int index;
        std::int64_t keyCode;
        std::uint64_t mods;
        const char* label;
    };
    // The order starts away from the default row and returns to it last, so each choice really
    // moves the selection and the default preset is stored as well.
    const Case cases[] = {{1, t, option, "T"},
                          {2, e, control | option, "E"},
                          {3, t, shift | command, "T"},
                          {0, t, control | option, "T"}};
    TranslateHotkeyControl translate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Renewed for each case, so a label left from the case before cannot hide that one was not
        // written.
        settings().setTranslateHotkeyKeyLabel("stale");
        ASSERT_TRUE(translate.pop->userSelectItem(c.index));
        EXPECT_EQ(settings().translateHotkeyKeyCode(), c.keyCode);
        EXPECT_EQ(settings().translateHotkeyModifiers(), c.mods);
        // Translation presets store the letter as the key label, where the dictation preset above
        // stores an empty one.
        EXPECT_EQ(settings().translateHotkeyKeyLabel(), c.label);
        EXPECT_EQ(translate.pop->indexOfSelectedItem(), c.index);
    }
    EXPECT_TRUE(ui::Alert::shown().empty());
}

TEST_F(HotkeyPresetsTest, TheCurrentShortcutsRowChangesNothing) {
    settings().setHotkeyMode("key");
    settings().setHotkeyKeyCode(j);
    settings().setHotkeyModifiers(control | option);
    HotkeyControl picker;
    // Row 10 is the stored shortcut's own row, one above "Custom…". Choosing it must neither start
    // a recording nor be taken for a preset.
    ASSERT_TRUE(picker.pop->userSelectItem(10));
    EXPECT_FALSE(picker.isRecording());
    EXPECT_EQ(settings().hotkeyKeyCode(), j);
    EXPECT_EQ(picker.pop->itemTitles(), with(mainPresets, "⌃⌥J"));
    EXPECT_EQ(picker.pop->indexOfSelectedItem(), 10);
}

TEST_F(HotkeyPresetsTest, ShadowsNamesTheSystemFunctionAShortcutSilences) {
    struct Case {
        const char* mode;
        std::int64_t keyCode;
        std::uint64_t mods;
        std::optional<std::string> name;
    };
    // Space with both ⌃ and ⌘ names Spotlight, so command decides before control. Caps Lock is
    // recognised by its key even with a mask of 0, and key 63 gives the same name in both of its
    // modes. The mode matters too: Space with command names nothing as a modifier key.
    const Case cases[] = {
        {"key", space, command, "Spotlight (search)"},
        {"key", space, control | command, "Spotlight (search)"},
        {"key", space, control, "the system's language switch"},
        {"key", space, option, std::nullopt},
        {"key", j, command, std::nullopt},
        {"modkey", capsLockKey, capsLock, "Caps Lock (capitals)"},
        {"modkey", capsLockKey, 0, "Caps Lock (capitals)"},
        {"globe", 63, 0, "the 🌐 key's system action"},
        {"modkey", 63, fn, "the 🌐 key's system action"},
        {"modkey", space, command, std::nullopt},
        {"combo", -1, control | option, std::nullopt},
        {"doubletap", leftShift, shift, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.keyCode));
        EXPECT_EQ(InstantSwitchControl::shadows(c.mode, c.keyCode, c.mods), c.name);
    }
    // The name follows the language at the time of the call; there is no control here to rebuild.
    settings().setLanguage("ru");
    EXPECT_EQ(InstantSwitchControl::shadows("globe", 63, 0), "системное действие клавиши 🌐");
}

TEST_F(HotkeyPresetsTest, TheControlSizesLikeARowControlAndPrintsAsItsPopUp) {
    auto picker = std::make_shared<HotkeyControl>();
    picker->setIdentifier("switch.manualKey");
    EXPECT_EQ(picker->frame().width, 230);
    EXPECT_EQ(picker->frame().height, 26);
    // 230 is a lower bound, not a fixed width: the control also has to be wide enough for its
    // pop-up's own content.
    const ui::Size fitting = picker->fittingSize();
    EXPECT_GE(fitting.width, 230);
    EXPECT_GE(fitting.width, picker->pop->intrinsicContentSize().width);
    EXPECT_EQ(fitting.height, 26);
    EXPECT_EQ(picker->heightForWidth(300), 26);
    // A fixed width replaces the computed one exactly, whatever the titles need.
    picker->setFixedWidth(260);
    EXPECT_EQ(picker->fittingSize().width, 260);

    // The frame is made taller than the control's 26 on purpose. The pop-up fills the width of 260
    // and its middle has to lie at 40 / 2 = 20.
    picker->setFrame({0, 0, 260, 40});
    picker->layoutSubtree();
    const ui::Rect pop = picker->pop->frame();
    EXPECT_EQ(pop.x, 0);
    EXPECT_EQ(pop.width, 260);
    EXPECT_EQ(pop.y + pop.height / 2, 20) << "centred";

    // The control prints as one line with its own identifier on the pop-up, so no wrapper shows up
    // in an outline.
    EXPECT_EQ(ui::outline(*picker), "popup = ⌥⇧  Option+Shift [#switch.manualKey]\n");
    ui::setEnabledDeep(*picker, false);
    EXPECT_EQ(ui::outline(*picker), "popup = ⌥⇧  Option+Shift [disabled] [#switch.manualKey]\n");

    // In a setting row the row titles it.
    ui::setEnabledDeep(*picker, true);
    // Takes the fixed width away again, so the row below is measured with the natural width of at
    // least 230.
    picker->setFixedWidth(std::nullopt);
    auto title = std::make_shared<ui::Label>("Fix by hotkey");
    SettingRow row("Fix by hotkey", std::nullopt, {title, picker}, title, picker, nullptr, 0);
    row.setIdentifier("switch.manual");
    // Inside a row the title and the row's identifier appear on the pop-up's line, and the
    // control's own identifier is no longer printed.
    EXPECT_EQ(ui::outline(row), "popup \"Fix by hotkey\" = ⌥⇧  Option+Shift [#switch.manual]\n");
    EXPECT_GE(row.fittingSize().width, 230 + title->fittingSize().width);
    EXPECT_EQ(row.heightForWidth(600), SettingRow::minimumHeight);
}

// ---- a recording through the control ----

class HotkeyPresetsRecordingTest : public HotkeyPresetsTest {
  protected:
    // The control is the content of a key window, so that a test can close that window in the
    // middle of a recording.
    void SetUp() override {
        HotkeyPresetsTest::SetUp();
        window = ui::AppWindow::make({100, 50, 400, 100}, ui::StyleMask::titled | ui::StyleMask::closable);
        picker = std::make_shared<HotkeyControl>();
        window->setContentView(picker);
        window->makeKeyAndOrderFront();
        Scheduler::advance(0);
    }
    // The recording ends first, because its panel, monitor and session are shared and would stay
    // behind for the next test. The control may already be gone, as one test drops it itself.
    void TearDown() override {
        if (picker) picker->stopRecording();
        picker.reset();
        window.reset();
        HotkeyPresetsTest::TearDown();
    }
    static HotkeyRecorderPanel& panel() { return HotkeyRecorderPanel::shared(); }
    // Returns the event if the monitors let it through and nothing if one consumed it.
    // EXPECT_FALSE around a press therefore means that the recording took the key.
    static std::optional<ui::KeyboardEvent> press(const ui::KeyboardEvent& event) {
        return ui::runLocalMonitors(event);
    }
    // Starts a recording and checks that the panel, the single monitor and the session's stop
    // function are all in place. A failed ASSERT leaves only this helper; the calling test runs
    // on.
    void startFromCustom() {
        ASSERT_TRUE(picker->pop->userSelectItem("Custom…"));
        ASSERT_TRUE(panel().panel && panel().panel->isVisible());
        ASSERT_EQ(ui::localMonitorCount(), 1u);
        ASSERT_TRUE(HotkeyRecording::session().stop);
    }
    // Checks each trace a recording could leave behind. The panel is dereferenced without a test,
    // so a recording must have been started earlier.
    void expectEnded() {
        EXPECT_FALSE(picker->isRecording());
        EXPECT_EQ(ui::localMonitorCount(), 0u);
        EXPECT_FALSE(HotkeyRecording::session().stop);
        EXPECT_FALSE(panel().panel->isVisible());
        EXPECT_FALSE(picker->recorder.pendingApply);
    }
    // The untouched state: the ⌥⇧ chord in the settings, selected as row 0, with no extra row in
    // the list.
    void expectOldShortcut() {
        EXPECT_EQ(settings().hotkeyMode(), "combo");
        EXPECT_EQ(settings().hotkeyModifiers(), shift | option);
        EXPECT_EQ(picker->pop->itemTitles(), with(mainPresets, std::nullopt));
        EXPECT_EQ(picker->pop->indexOfSelectedItem(), 0);
    }

    std::shared_ptr<ui::AppWindow> window;
    // The window holds this control as its content too, so resetting this pointer alone does not
    // destroy it.
    std::shared_ptr<HotkeyControl> picker;
};

TEST_F(HotkeyPresetsRecordingTest, TheMonitorConsumesEveryKeyAndAssignStoresTheCandidate) {
    fakeReconcile();
    startFromCustom();
    // The panel is shared by all controls, so its text has to say which shortcut is being
    // recorded.
    EXPECT_NE(ui::windowOutline(*panel().panel).find("For: fix layout by hotkey"), std::string::npos);
    EXPECT_FALSE(press(flags(leftControl, control)));
    EXPECT_FALSE(press(down(a, control)));
    // Letting go of control after the key must not turn the candidate into control alone; what
    // Assign stores is still ⌃A.
    EXPECT_FALSE(press(flags(leftControl, 0)));
    ASSERT_TRUE(panel().commitBtn->isEnabled());
    panel().commitBtn->performClick();
    EXPECT_EQ(settings().hotkeyMode(), "key");
    EXPECT_EQ(settings().hotkeyKeyCode(), a);
    EXPECT_EQ(settings().hotkeyModifiers(), control);
    // A recorded key stores its label, whereas the main presets store an empty one.
    EXPECT_EQ(settings().hotkeyKeyLabel(), "A");
    EXPECT_EQ(reconciled, (Titles{"caps", "globe"}));
    expectEnded();
    EXPECT_EQ(picker->pop->itemTitles(), with(mainPresets, "⌃A"));
    EXPECT_EQ(picker->pop->indexOfSelectedItem(), 10);
    // Keys reach the window again.
    EXPECT_TRUE(press(down(a, control)));
}

TEST_F(HotkeyPresetsRecordingTest, ARefusedKeyLeavesAssignOffAndTheWarningInThePanel) {
    startFromCustom();
    // The refused key is consumed all the same, so ⌘C does not reach the window while recording.
    EXPECT_FALSE(press(down(c, command)));
    EXPECT_FALSE(panel().commitBtn->isEnabled());
    EXPECT_NE(ui::windowOutline(*panel().panel).find("⌘C is already taken by the system."),
              std::string::npos);
    // Clicking the disabled button must do nothing. The recording is still open at the end of the
    // test, and TearDown stops it.
    panel().commitBtn->performClick();
    EXPECT_EQ(settings().hotkeyMode(), "combo");
}

TEST_F(HotkeyPresetsRecordingTest, EveryOtherEndKeepsTheOldShortcut) {
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    // The cases share one window, and closing it comes last because nothing here opens it again.
    const Case cases[] = {
        {"Escape with ⌃⌥ held",
         [] {
             EXPECT_FALSE(press(flags(leftControl, control | option)));
             EXPECT_FALSE(press(down(escape, control | option)));
         }},
        {"Cancel", [] { panel().cancelBtn->performClick(); }},
        {"the panel's close box", [] { panel().panel->performClose(); }},
        {"the settings window closing", [this] { window->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFromCustom();
        EXPECT_FALSE(press(down(j, control | option)));
        // Each case first needs a valid candidate; without one, keeping the old shortcut would
        // prove nothing about the way the recording ended.
        ASSERT_TRUE(picker->recorder.pendingApply);
        c.end();
        // Lets work that is already due run, so an end that finishes through the scheduler is
        // complete before the checks.
        Scheduler::advance(0);
        expectEnded();
        expectOldShortcut();
    }
}

TEST_F(HotkeyPresetsRecordingTest, AControlThatIsGoneLetsGoOfTheKeys) {
    startFromCustom();
    EXPECT_FALSE(press(down(j, control | option)));
    // Both owners have to let go, the window and the fixture, before the control is really
    // destroyed.
    window->setContentView(nullptr);
    picker.reset();
    // The monitor outlives the control until something triggers its removal, here the next key
    // press.
    ASSERT_EQ(ui::localMonitorCount(), 1u);
    // The first key after that finds no control, so it has to be passed on unchanged, and the same
    // press removes the monitor, ends the session and hides the panel.
    const auto passed = press(down(k, control));
    ASSERT_TRUE(passed) << "passed on";
    EXPECT_EQ(passed->keyCode, k);
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    EXPECT_FALSE(HotkeyRecording::session().stop);
    EXPECT_FALSE(panel().panel->isVisible());
    EXPECT_EQ(settings().hotkeyMode(), "combo");

    // Gone and then the session ends on its own: the monitor goes with it.
    picker = std::make_shared<HotkeyControl>();
    window->setContentView(picker);
    startFromCustom();
    window->setContentView(nullptr);
    picker.reset();
    // Beginning another session ends the one before it. That alone has to remove the orphaned
    // monitor and hide the panel, with no key press involved.
    HotkeyRecording::begin([] {}, nullptr);
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    EXPECT_FALSE(panel().panel->isVisible());
    // Ends the session begun just above, so that it does not remain in the shared state for later
    // tests.
    HotkeyRecording::end();
}

TEST_F(HotkeyPresetsRecordingTest, ASecondRecordingTakesOverFromTheFirstControl) {
    auto voice = std::make_shared<VoiceHotkeyControl>();
    startFromCustom();
    // Starting here has to stop the first control's recording by itself: its rows return to
    // normal, and one monitor remains, not two.
    ASSERT_TRUE(voice->pop->userSelectItem("Custom…"));
    EXPECT_FALSE(picker->isRecording());
    EXPECT_TRUE(voice->isRecording());
    EXPECT_EQ(ui::localMonitorCount(), 1u);
    EXPECT_TRUE(panel().panel->isVisible());
    EXPECT_EQ(picker->pop->itemTitles(), with(mainPresets, std::nullopt));
    // Right command pressed and released with no key in between makes that modifier key itself the
    // candidate, stored with the mode "modkey".
    EXPECT_FALSE(press(flags(rightCommand, command)));
    EXPECT_FALSE(press(flags(rightCommand, 0)));
    panel().commitBtn->performClick();
    EXPECT_EQ(settings().voiceHotkeyMode(), "modkey");
    EXPECT_EQ(settings().voiceHotkeyKeyCode(), rightCommand);
    EXPECT_EQ(settings().voiceHotkeyModifiers(), command);
    // Assign in the shared panel must reach only the control that is recording now, so the main
    // shortcut keeps its chord.
    EXPECT_EQ(settings().hotkeyMode(), "combo");
    // The recorded key equals the second dictation preset, so that row is selected and no extra
    // row is needed.
    EXPECT_EQ(voice->pop->indexOfSelectedItem(), 1);
    EXPECT_EQ(ui::localMonitorCount(), 0u);
}

} // namespace hotkey_presets
} // namespace
} // namespace quorvel::test
