// The snippets page and the shortcut settings the page column edits: the rows it shows for the
// settings of the moment, the expansion keys' note, copying from autoreplace, the presets the
// switches and pop-ups write and what they refuse.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/SnippetStore.hpp"
#include "history/SnippetsEditor.hpp"
#include "history/TextSnippetStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/ModifierMasks.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using namespace masks;

// Drives the snippets page the way a user would: a test stores settings, opens the page, clicks a
// switch, key button or pop-up, and then reads back the settings, the alerts shown and the views.
// Settings are written during the click, while a rebuild of the page waits for the scheduler, so
// Scheduler::advance(0) stands between an action and any check of the new views. A rebuild
// replaces contentStack, so tests keep the old one in a weak pointer: expired means rebuilt, equal
// to the current stack means left alone. Views found before a rebuild must be looked up again
// after it.
class SettingsSnippetsPageTest : public SettingsTest {
  protected:
    // Table tests also call this between cases, so that what one case stored or which alert it
    // raised does not reach the next. English is fixed because several expectations are literal
    // texts, such as the pop-ups' last item.
    void SetUp() override {
        SettingsTest::SetUp();
        settings().setLanguage("en");
        ui::Alert::reset();
    }

    std::shared_ptr<DetailVC> open() { return openSettingsPage(SettingsSection::snippets); }

    static ui::View* find(ui::View& root, const std::string& id) { return findView(root, id); }
    // Goes depth first and appends to what out already holds, so the order is reading order with a
    // parent ahead of its children. The pointers own nothing and last only as long as the view
    // tree.
    template <class T> static void collect(ui::View& root, std::vector<T*>& out) {
        if (auto* own = dynamic_cast<T*>(&root)) out.push_back(own);
        for (const auto& sub : root.subviews()) collect(*sub, out);
    }
    // The identifier names a row and the wanted control may lie anywhere inside it, or be the row
    // itself. A missing row or control throws, which ends the test with a message instead of going
    // on with a null pointer. The reference is good until the page is rebuilt.
    template <class T> static T& in(DetailVC& page, const std::string& id) {
        auto* view = find(*page.contentStack, id);
        if (!view) throw std::runtime_error("no view " + id);
        std::vector<T*> found;
        collect(*view, found);
        if (found.empty()) throw std::runtime_error("nothing of the kind in " + id);
        return *found.front();
    }
    static std::vector<SnippetsEditor*> editors(DetailVC& page) {
        std::vector<SnippetsEditor*> found;
        collect(*page.contentStack, found);
        return found;
    }
    // The page holds the note weakly and the local pointer ends with this call, so the reference
    // stays valid only while the view tree keeps the label alive.
    static ui::Label& keysOffNote(DetailVC& page) {
        auto note = page.snipDisabledLabel.lock();
        if (!note) throw std::runtime_error("no note");
        return *note;
    }
    // The rows of the card that holds the row.
    static std::vector<std::string> cardRows(DetailVC& page, const std::string& id) {
        // An unknown row gives an empty list, so a comparison with the expected rows fails plainly
        // instead of crashing.
        ui::View* view = find(*page.contentStack, id);
        if (!view || !view->superview()) return {};
        std::vector<std::string> ids;
        // Only direct children of the shared parent count, and those without an identifier are
        // passed over.
        for (const auto& sub : view->superview()->subviews())
            if (!sub->identifier().empty()) ids.push_back(sub->identifier());
        return ids;
    }
    // Hidden buttons are found too, which lets a test tell an offer that is hidden from one that
    // is absent.
    static ui::Button* copyButton(DetailVC& page) {
        std::vector<ui::Button*> buttons;
        collect(*page.contentStack, buttons);
        for (auto* b : buttons)
            if (b->title() == L10n::t("snip.copyFrom")) return b;
        return nullptr;
    }
    static ui::Label* labelOf(DetailVC& page, const std::string& text) {
        std::vector<ui::Label*> labels;
        collect(*page.contentStack, labels);
        for (auto* l : labels)
            if (l->text() == text) return l;
        return nullptr;
    }
    // The alert shown last, by its informative text.
    static std::string lastAlertBody() {
        // No alert gives an empty string, so a body comparison fails without touching the back of
        // an empty list.
        return ui::Alert::shown().empty() ? std::string() : ui::Alert::shown().back().informativeText;
    }
    // The body is built with the name of whatever holds the combination, so comparing it also
    // checks that the alert blames the right shortcut.
    static std::string busyBody(const std::string& name) { return L10n::tf("is.busy.body", {name}); }
};

TEST_F(SettingsSnippetsPageTest, EveryRowCarriesItsKeyInThePagesOrder) {
    struct Case {
        bool on;
        std::vector<std::string> ids;
    };
    // Turning the shortcuts on adds exactly three identifiers, paste.plainCombo, case.assign and
    // snip.pickCombo, each right after the row whose switch it belongs to.
    const std::vector<Case> cases = {
        {false,
         {"block.snip.title", "editor", "key.space", "key.enter", "key.tab", "paste.plain", "switch.typoFix",
          "switch.twoCaps", "case.title", "snip.pickOn", "editor"}},
        {true,
         {"block.snip.title", "editor", "key.space", "key.enter", "key.tab", "paste.plain",
          "paste.plainCombo", "switch.typoFix", "switch.twoCaps", "case.title", "case.assign", "snip.pickOn",
          "snip.pickCombo", "editor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on ? "shortcuts on" : "shortcuts off");
        // A key code of -1 means no shortcut for change case and the picker, while plain paste has
        // a switch of its own. That is why the case sets a flag for one and key codes for the
        // other two.
        settings().setPlainPaste(c.on);
        settings().setCaseChangeKeyCode(c.on ? 32 : -1);
        settings().setCaseChangeModifiers(c.on ? control | option : 0);
        settings().setSnippetPickKeyCode(c.on ? 1 : -1);
        settings().setSnippetPickModifiers(c.on ? control | option : 0);
        auto page = open();
        ASSERT_TRUE(page->contentStack);
        // The count is the same with the shortcuts on or off: the added combination rows go inside
        // a card and not into the page's own stack.
        EXPECT_EQ(page->contentStack->arrangedSubviews().size(), 26u);
        // The identified views in reading order, without what is inside them; an editor stands for
        // its whole table.
        std::vector<std::string> ids;
        // The editor test comes before the identifier test so that an editor is listed as one
        // entry whatever it carries. Stopping at the first identified view keeps inner views out
        // of the list. The lambda has to be a std::function because it calls itself.
        std::function<void(const ui::View&)> walk = [&](const ui::View& v) {
            if (dynamic_cast<const SnippetsEditor*>(&v)) {
                ids.push_back("editor");
                return;
            }
            if (!v.identifier().empty()) {
                ids.push_back(v.identifier());
                return;
            }
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(*page->contentStack);
        EXPECT_EQ(ids, c.ids);
        for (const char* id : {"paste.plain", "switch.typoFix", "switch.twoCaps", "case.title"}) {
            auto* row = dynamic_cast<SettingRow*>(find(*page->contentStack, id));
            ASSERT_TRUE(row) << id;
            EXPECT_EQ(row->title(), L10n::t(id));
            EXPECT_NE(row->helpButton(), nullptr) << id;
        }
        // The picker's row is checked apart from the four above because it is the one without a
        // help button.
        auto* pick = dynamic_cast<SettingRow*>(find(*page->contentStack, "snip.pickOn"));
        ASSERT_TRUE(pick);
        EXPECT_EQ(pick->helpButton(), nullptr);
    }
}

TEST_F(SettingsSnippetsPageTest, TheNoteFollowsTheThreeKeysAtOnceWithoutARebuild) {
    auto page = open();
    // A weak pointer does not keep the old stack alive, so it can show whether the page threw that
    // stack away.
    std::weak_ptr<ui::StackView> built = page->contentStack;
    auto& space = in<ui::Button>(*page, "key.space");
    auto& enter = in<ui::Button>(*page, "key.enter");
    auto& tab = in<ui::Button>(*page, "key.tab");
    EXPECT_TRUE(keysOffNote(*page).isHidden());
    EXPECT_EQ(keysOffNote(*page).text(), L10n::t("snip.disabled"));
    space.performClick();
    enter.performClick();
    // With space and enter off, tab still expands, so the note has to stay hidden until the third
    // click.
    EXPECT_TRUE(keysOffNote(*page).isHidden());
    tab.performClick();
    EXPECT_FALSE(keysOffNote(*page).isHidden());
    EXPECT_TRUE(settings().snippetsDisabled());
    // Any one of them back hides it again.
    for (ui::Button* key : {&space, &enter, &tab}) {
        // Each round turns one key on and off again, so the next key starts once more from all
        // three being off.
        key->performClick();
        EXPECT_TRUE(keysOffNote(*page).isHidden());
        key->performClick();
        EXPECT_FALSE(keysOffNote(*page).isHidden());
    }
    // Runs whatever the clicks may have queued. Without it a pending rebuild would go unnoticed
    // and the comparison below would prove nothing.
    Scheduler::advance(0);
    EXPECT_EQ(page->contentStack, built.lock());
    EXPECT_FALSE(settings().snippetExpandSpace());
    EXPECT_FALSE(settings().snippetExpandEnter());
    EXPECT_FALSE(settings().snippetExpandTab());
    // Built with every key off, the page shows it from the start.
    EXPECT_FALSE(keysOffNote(*open()).isHidden());
}

TEST_F(SettingsSnippetsPageTest, PlainPasteHoldsOneRowWhileOffAndTwoAfterTheSwitch) {
    auto page = open();
    EXPECT_EQ(cardRows(*page, "paste.plain"), std::vector<std::string>{"paste.plain"});
    std::weak_ptr<ui::StackView> built = page->contentStack;
    in<ui::Switch>(*page, "paste.plain").userToggle();
    EXPECT_TRUE(settings().plainPaste());
    // The setting is already written at this point, but the second row appears only once the
    // queued rebuild has run.
    Scheduler::advance(0);
    ASSERT_TRUE(built.expired());
    EXPECT_EQ(cardRows(*page, "paste.plain"), (std::vector<std::string>{"paste.plain", "paste.plainCombo"}));
    // Looked up after the rebuild, because this row did not exist in the stack the switch was
    // clicked in.
    auto& popUp = in<ui::PopUpButton>(*page, "paste.plainCombo");
    // The three presets only: no item of one's own.
    EXPECT_EQ(popUp.itemTitles(), (std::vector<std::string>{"⇧⌘V", "⌥⌘V", "⌃⌘V"}));
    EXPECT_EQ(popUp.titleOfSelectedItem(), "⇧⌘V");
    EXPECT_TRUE(ui::Alert::shown().empty());
}

TEST_F(SettingsSnippetsPageTest, PlainPastesSwitchChecksNoClashAndKeepsItsCombination) {
    // Change case already sits on ⇧⌘V.
    settings().setCaseChangeKeyCode(9);
    // Key code 9 with shift and command is put on both change case and plain paste, so that
    // turning plain paste on meets a real clash. The switch goes through without an alert, unlike
    // those of change case and the picker, which look for a free preset first.
    settings().setCaseChangeModifiers(shift | command);
    settings().setPlainPasteKeyCode(9);
    settings().setPlainPasteModifiers(shift | command);
    auto page = open();
    in<ui::Switch>(*page, "paste.plain").userToggle();
    Scheduler::advance(0);
    EXPECT_TRUE(settings().plainPaste());
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().plainPasteKeyCode(), 9);
    EXPECT_EQ(settings().plainPasteModifiers(), shift | command);
    // Off again: the combination stays for the next time.
    in<ui::Switch>(*page, "paste.plain").userToggle();
    Scheduler::advance(0);
    EXPECT_FALSE(settings().plainPaste());
    EXPECT_EQ(settings().plainPasteKeyLabel(), "⇧⌘V");
    EXPECT_EQ(cardRows(*page, "paste.plain"), std::vector<std::string>{"paste.plain"});
}

// Other shortcuts put on combinations before a switch is turned on.
void takePicker(AppSettings& s, std::int64_t keyCode, std::uint64_t mods) {
    s.setSnippetPickKeyCode(keyCode);
    s.setSnippetPickModifiers(mods);
}
void takePlain(AppSettings& s, std::int64_t keyCode, std::uint64_t mods) {
    // Plain paste has an on setting apart from its combination, so this helper sets that as well.
    // The picker and the dictation paste are off by having key code -1, so giving them a key code
    // is enough.
    s.setPlainPaste(true);
    s.setPlainPasteKeyCode(keyCode);
    s.setPlainPasteModifiers(mods);
}
void takePasteLast(AppSettings& s, std::int64_t keyCode, std::uint64_t mods) {
    s.setPasteDictationKeyCode(keyCode);
    s.setPasteDictationModifiers(mods);
}

// The presets are tried in the order ⌃⌥U, ⌃⇧U, ⌃⌥K, and the first that no other shortcut holds is
// stored together with its label.
TEST_F(SettingsSnippetsPageTest, ChangeCaseTakesTheFirstFreePresetOrRefusesWithTheAlert) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> take;
        std::optional<std::string> stored; // none: every preset is taken
    };
    const std::vector<Case> cases = {
        {"all free", [](AppSettings&) {}, "⌃⌥U"},
        {"the first taken", [](AppSettings& s) { takePicker(s, 32, control | option); }, "⌃⇧U"},
        {"two taken",
         [](AppSettings& s) {
             // Key code 32 with control and option is ⌃⌥U, and with control and shift it is ⌃⇧U.
             // With the picker on the one and the dictation paste on the other, the search ends at
             // the third preset, ⌃⌥K.
             takePicker(s, 32, control | option);
             takePasteLast(s, 32, control | shift);
         },
         "⌃⌥K"},
        {"all taken",
         [](AppSettings& s) {
             // Three different shortcuts have to share the work, as each can hold just one
             // combination: the picker has ⌃⌥U, plain paste ⌃⌥K and the dictation paste ⌃⇧U.
             takePicker(s, 32, control | option);
             takePlain(s, 40, control | option);
             takePasteLast(s, 32, control | shift);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.take(settings());
        auto page = open();
        EXPECT_EQ(cardRows(*page, "case.title"),
                  (std::vector<std::string>{"switch.typoFix", "switch.twoCaps", "case.title"}));
        std::weak_ptr<ui::StackView> built = page->contentStack;
        // This reference may be read again in the refusing branch, where the page is not rebuilt.
        // In the other branch the switch goes away with the old stack once the scheduler runs.
        auto& toggle = in<ui::Switch>(*page, "case.title");
        toggle.userToggle();
        if (c.stored) {
            EXPECT_TRUE(ui::Alert::shown().empty());
            // The label is read before the scheduler runs, which shows that the preset is written
            // during the click and not by the rebuild.
            EXPECT_EQ(settings().caseChangeKeyLabel(), *c.stored);
            Scheduler::advance(0);
            ASSERT_TRUE(built.expired());
            EXPECT_EQ(
                cardRows(*page, "case.title"),
                (std::vector<std::string>{"switch.typoFix", "switch.twoCaps", "case.title", "case.assign"}));
            EXPECT_EQ(in<ui::PopUpButton>(*page, "case.assign").titleOfSelectedItem(), *c.stored);
        } else {
            ASSERT_EQ(ui::Alert::shown().size(), 1u);
            EXPECT_EQ(ui::Alert::shown().front().messageText, L10n::t("is.busy.title"));
            EXPECT_EQ(lastAlertBody(), busyBody(L10n::t("is.busy.snippetNoFree")));
            // A refusal does not rebuild the page, so the switch itself has to be turned back or
            // it would show a shortcut that is not set.
            EXPECT_FALSE(toggle.isOn());
            EXPECT_EQ(settings().caseChangeKeyCode(), -1);
            EXPECT_EQ(settings().caseChangeModifiers(), 0u);
            EXPECT_EQ(settings().caseChangeKeyLabel(), "");
            Scheduler::advance(0);
            EXPECT_EQ(page->contentStack, built.lock());
        }
    }
}

TEST_F(SettingsSnippetsPageTest, ChangeCaseOffForgetsTheCombination) {
    settings().setCaseChangeKeyCode(40);
    settings().setCaseChangeModifiers(control | option);
    settings().setCaseChangeKeyLabel("⌃⌥K");
    auto page = open();
    in<ui::Switch>(*page, "case.title").userToggle();
    // Key code, modifiers and label are cleared together, in contrast to plain paste, which keeps
    // its combination while off. Turning change case on again therefore starts from the presets,
    // not from the old ⌃⌥K.
    EXPECT_EQ(settings().caseChangeKeyCode(), -1);
    EXPECT_EQ(settings().caseChangeModifiers(), 0u);
    EXPECT_EQ(settings().caseChangeKeyLabel(), "");
    Scheduler::advance(0);
    EXPECT_EQ(find(*page->contentStack, "case.assign"), nullptr);
}

TEST_F(SettingsSnippetsPageTest, PasteLastTakesTheFreePresetElseStartsARecording) {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    page->show(SettingsSection::snippets);
    // The handler takes the switch as its argument, so a loose one can drive it. Its state is set
    // first because the handler is told by it whether to turn the shortcut on or off.
    ui::Switch on(false);
    // ⌃⇧V taken by the picker: the second preset.
    settings().setSnippetPickKeyCode(9);
    // Key code 9 with control and shift is ⌃⇧V, the first preset of the dictation paste, so the
    // search moves on to ⌃⌥V.
    settings().setSnippetPickModifiers(control | shift);
    on.setOn(true);
    page->togglePasteDictation(on);
    EXPECT_EQ(settings().pasteDictationKeyCode(), 9);
    EXPECT_EQ(settings().pasteDictationModifiers(), control | option);
    EXPECT_EQ(settings().pasteDictationKeyLabel(), "⌃⌥V");
    EXPECT_TRUE(ui::Alert::shown().empty());

    // Off.
    on.setOn(false);
    page->togglePasteDictation(on);
    EXPECT_EQ(settings().pasteDictationKeyCode(), -1);
    EXPECT_EQ(settings().pasteDictationKeyLabel(), "");

    // Both taken: a recording, which cancelled ends with nothing written and the page rebuilt.
    settings().setCaseChangeKeyCode(9);
    // The picker still holds ⌃⇧V from the first step, so putting change case on ⌃⌥V leaves the
    // dictation paste with no free preset.
    settings().setCaseChangeModifiers(control | option);
    // Runs rebuilds queued by the earlier toggles before the stack is remembered. Otherwise one of
    // those could replace the stack, and the last check would pass without the recording having
    // caused anything.
    Scheduler::advance(0);
    std::weak_ptr<ui::StackView> built = page->contentStack;
    on.setOn(true);
    page->togglePasteDictation(on);
    // The recorder panel is shared, so the recording the toggle began can be cancelled from here.
    // This is where the dictation paste differs from change case: with no free preset it asks for
    // a combination instead of showing the alert.
    HotkeyRecorderPanel::shared().cancelTapped();
    Scheduler::advance(0);
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().pasteDictationKeyCode(), -1);
    EXPECT_EQ(settings().pasteDictationKeyLabel(), "");
    EXPECT_TRUE(built.expired());
}

TEST_F(SettingsSnippetsPageTest, ATakenPresetFromAPopUpShowsTheAlertAndTheStoredValueAgain) {
    struct Case {
        const char* row;
        std::string item;
        std::function<void(AppSettings&)> take; // another slot on that item's combination
        std::string holderKey;
        // Gives the value as text so that one table can compare a key code for the picker and
        // labels for the other two.
        std::function<std::string(AppSettings&)> stored;
    };
    const std::vector<Case> cases = {
        {"snip.pickCombo", "⌃⌥S",
         [](AppSettings& s) {
             s.setCaseChangeKeyCode(1);
             s.setCaseChangeModifiers(control | option);
         },
         "is.busy.case", [](AppSettings& s) { return std::to_string(s.snippetPickKeyCode()); }},
        {"paste.plainCombo", "⌥⌘V",
         [](AppSettings& s) {
             s.setPasteDictationKeyCode(9);
             s.setPasteDictationModifiers(option | command);
         },
         "is.busy.pasteLast", [](AppSettings& s) { return s.plainPasteKeyLabel(); }},
        {"case.assign", "⌃⌥K",
         [](AppSettings& s) {
             s.setSnippetPickKeyCode(40);
             s.setSnippetPickModifiers(control | option);
         },
         "is.busy.snippet", [](AppSettings& s) { return s.caseChangeKeyLabel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        SetUp();
        // All three shortcuts get a combination first, because a pop-up row exists only while its
        // shortcut is on. The case then moves one other slot onto the item to be chosen. In the
        // first case change case goes from ⌃⌥U to ⌃⌥S, so the picker, on ⌃⌥V, is refused ⌃⌥S.
        settings().setSnippetPickKeyCode(9);
        settings().setSnippetPickModifiers(control | option);
        settings().setPlainPaste(true);
        settings().setCaseChangeKeyCode(32);
        settings().setCaseChangeModifiers(control | option);
        settings().setCaseChangeKeyLabel("⌃⌥U");
        c.take(settings());
        // Read after the case has changed the settings, so that it holds exactly what was stored
        // when the item was chosen.
        const std::string before = c.stored(settings());
        auto page = open();
        std::weak_ptr<ui::StackView> built = page->contentStack;
        auto& popUp = in<ui::PopUpButton>(*page, c.row);
        // Copied as a string because the pop-up itself is gone after the rebuild.
        const std::string shown = popUp.titleOfSelectedItem();
        ASSERT_TRUE(popUp.userSelectItem(c.item));
        ASSERT_EQ(ui::Alert::shown().size(), 1u);
        EXPECT_EQ(lastAlertBody(), busyBody(L10n::t(c.holderKey)));
        EXPECT_EQ(c.stored(settings()), before);
        Scheduler::advance(0);
        // After a refusal the pop-up still points at the refused item, and the rebuild is what
        // brings back the stored one. A refused switch is turned back in place instead.
        ASSERT_TRUE(built.expired());
        EXPECT_EQ(in<ui::PopUpButton>(*page, c.row).titleOfSelectedItem(), shown);
    }
}

TEST_F(SettingsSnippetsPageTest, AFreePresetIsWrittenWithoutARebuild) {
    settings().setPlainPaste(true);
    settings().setCaseChangeKeyCode(32);
    settings().setCaseChangeModifiers(control | option);
    settings().setCaseChangeKeyLabel("⌃⌥U");
    settings().setSnippetPickKeyCode(9);
    settings().setSnippetPickModifiers(control | option);
    auto page = open();
    std::weak_ptr<ui::StackView> built = page->contentStack;
    ASSERT_TRUE(in<ui::PopUpButton>(*page, "paste.plainCombo").userSelectItem("⌃⌘V"));
    ASSERT_TRUE(in<ui::PopUpButton>(*page, "case.assign").userSelectItem("⌃⇧U"));
    ASSERT_TRUE(in<ui::PopUpButton>(*page, "snip.pickCombo").userSelectItem("⌥⌘S"));
    Scheduler::advance(0);
    // The pop-up already shows the chosen item and no row comes or goes, so the page keeps its
    // stack.
    EXPECT_EQ(page->contentStack, built.lock());
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().plainPasteKeyCode(), 9);
    EXPECT_EQ(settings().plainPasteModifiers(), control | command);
    EXPECT_EQ(settings().plainPasteKeyLabel(), "⌃⌘V");
    EXPECT_EQ(settings().caseChangeKeyCode(), 32);
    EXPECT_EQ(settings().caseChangeModifiers(), control | shift);
    EXPECT_EQ(settings().caseChangeKeyLabel(), "⌃⇧U");
    // The picker goes from ⌃⌥V to ⌥⌘S, so both its key code, 9 to 1, and its modifiers must
    // change. For the other two the key stays and only the modifiers differ.
    EXPECT_EQ(settings().snippetPickKeyCode(), 1);
    EXPECT_EQ(settings().snippetPickModifiers(), option | command);
}

TEST_F(SettingsSnippetsPageTest, TheSnippetPickerTakesAFreePresetAndStoresNoLabel) {
    // ⌃⌥V is the dictation paste's: the picker's switch takes ⌃⌥S.
    settings().setPasteDictationKeyCode(9);
    settings().setPasteDictationModifiers(control | option);
    auto page = open();
    in<ui::Switch>(*page, "snip.pickOn").userToggle();
    EXPECT_EQ(settings().snippetPickKeyCode(), 1);
    EXPECT_EQ(settings().snippetPickModifiers(), control | option);
    Scheduler::advance(0);
    auto& popUp = in<ui::PopUpButton>(*page, "snip.pickCombo");
    // The list holds every preset, including ⌃⌥V, which the dictation paste has taken. Whether an
    // item is free is settled when it is chosen, not when the list is made.
    EXPECT_EQ(popUp.itemTitles(), (std::vector<std::string>{"⌃⌥V", "⌃⌥S", "⌥⌘S", "⌃⌥E", "Set your own…"}));
    EXPECT_EQ(popUp.titleOfSelectedItem(), "⌃⌥S");
    ASSERT_TRUE(popUp.userSelectItem("⌃⌥E"));
    EXPECT_EQ(settings().snippetPickKeyCode(), 14);
    // The picker is stored as key code and modifiers alone, so no label may turn up in the
    // defaults under either name.
    EXPECT_FALSE(defaults().hasObject("snippetPickKeyLabel"));
    EXPECT_FALSE(defaults().hasObject("snippetPickLabel"));

    // Every preset taken: the alert, the switch back off, nothing written.
    in<ui::Switch>(*page, "snip.pickOn").userToggle();
    Scheduler::advance(0);
    EXPECT_EQ(settings().snippetPickKeyCode(), -1);
    // The dictation paste still holds ⌃⌥V from the start of the test. Change case now takes ⌃⌥S,
    // plain paste ⌥⌘S and the translate shortcut ⌃⌥E, which uses up the picker's four presets.
    settings().setCaseChangeKeyCode(1);
    settings().setCaseChangeModifiers(control | option);
    settings().setPlainPaste(true);
    settings().setPlainPasteKeyCode(1);
    settings().setPlainPasteModifiers(option | command);
    settings().setTranslateHotkeyKeyCode(14);
    settings().setTranslateHotkeyModifiers(control | option);
    // Fetched anew, as the rebuild after switching the picker off has replaced the earlier switch.
    auto& toggle = in<ui::Switch>(*page, "snip.pickOn");
    toggle.userToggle();
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(lastAlertBody(), busyBody(L10n::t("is.busy.snippetNoFree")));
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(settings().snippetPickKeyCode(), -1);
    EXPECT_EQ(settings().snippetPickModifiers(), 0u);
}

TEST_F(SettingsSnippetsPageTest, ThePopUpsListThePresetsAndSelectTheStoredCombination) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> store;
        const char* row;
        std::vector<std::string> items;
        int selected;
    };
    const std::string own = "Set your own…";
    // A stored combination that matches a preset selects it. One that matches none selects the
    // first item, except for change case, which lists the recorded label as an item of its own if
    // there is one.
    const std::vector<Case> cases = {
        {"picker preset",
         [](AppSettings& s) {
             s.setSnippetPickKeyCode(1);
             s.setSnippetPickModifiers(option | command);
         },
         "snip.pickCombo",
         {"⌃⌥V", "⌃⌥S", "⌥⌘S", "⌃⌥E", own},
         2},
        {"picker recorded",
         [](AppSettings& s) {
             // Key code 40 with control and shift is none of the four presets, and the picker has
             // no stored label to list, so the selection falls on index 0.
             s.setSnippetPickKeyCode(40);
             s.setSnippetPickModifiers(control | shift);
         },
         "snip.pickCombo",
         {"⌃⌥V", "⌃⌥S", "⌥⌘S", "⌃⌥E", own},
         0},
        {"plain paste preset",
         [](AppSettings& s) {
             s.setPlainPaste(true);
             // Only the modifiers are set here. Index 1, ⌥⌘V, is reached because the key code left
             // at its default is already the one the presets use.
             s.setPlainPasteModifiers(option | command);
         },
         "paste.plainCombo",
         {"⇧⌘V", "⌥⌘V", "⌃⌘V"},
         1},
        {"plain paste other",
         [](AppSettings& s) {
             s.setPlainPaste(true);
             s.setPlainPasteKeyCode(1);
         },
         "paste.plainCombo",
         {"⇧⌘V", "⌥⌘V", "⌃⌘V"},
         0},
        {"case preset",
         [](AppSettings& s) {
             s.setCaseChangeKeyCode(40);
             s.setCaseChangeModifiers(control | option);
             s.setCaseChangeKeyLabel("⌃⌥K");
         },
         "case.assign",
         {"⌃⌥U", "⌃⇧U", "⌃⌥K", own},
         2},
        {"case recorded",
         [](AppSettings& s) {
             s.setCaseChangeKeyCode(38);
             // Key code 38 is in no preset, so the label ⌃⌥J is put after the three presets and
             // before the last item, which makes its index 3.
             s.setCaseChangeModifiers(control | option);
             s.setCaseChangeKeyLabel("⌃⌥J");
         },
         "case.assign",
         {"⌃⌥U", "⌃⇧U", "⌃⌥K", "⌃⌥J", own},
         3},
        {"case recorded without a label",
         [](AppSettings& s) {
             s.setCaseChangeKeyCode(38);
             s.setCaseChangeModifiers(control | option);
             // With an empty label there is nothing to show as an item, so the list stays at the
             // presets and the last item, and index 0 is selected.
             s.setCaseChangeKeyLabel("");
         },
         "case.assign",
         {"⌃⌥U", "⌃⇧U", "⌃⌥K", own},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.store(settings());
        auto page = open();
        auto& popUp = in<ui::PopUpButton>(*page, c.row);
        EXPECT_EQ(popUp.itemTitles(), c.items);
        EXPECT_EQ(popUp.indexOfSelectedItem(), c.selected);
    }
}

TEST_F(SettingsSnippetsPageTest, TheCustomItemChangesNothingAndSetYourOwnRebuildsWithNothingWritten) {
    settings().setCaseChangeKeyCode(38);
    settings().setCaseChangeModifiers(control | option);
    settings().setCaseChangeKeyLabel("⌃⌥J");
    auto page = open();
    std::weak_ptr<ui::StackView> built = page->contentStack;
    ASSERT_TRUE(in<ui::PopUpButton>(*page, "case.assign").userSelectItem("⌃⌥J"));
    Scheduler::advance(0);
    EXPECT_EQ(page->contentStack, built.lock());
    EXPECT_EQ(settings().caseChangeKeyLabel(), "⌃⌥J");

    for (const char* row : {"case.assign", "snip.pickCombo"}) {
        SCOPED_TRACE(row);
        // The picker's pop-up is not on the page until the picker has a combination, so one is
        // stored and the page shown again before the item can be chosen.
        if (std::string(row) == "snip.pickCombo") {
            settings().setSnippetPickKeyCode(1);
            settings().setSnippetPickModifiers(control | option);
            page->reshow();
        }
        // Taken again in each round, since the round before, or the reshow, may have replaced the
        // stack. A pointer from earlier would already be expired and prove nothing.
        built = page->contentStack;
        ASSERT_TRUE(in<ui::PopUpButton>(*page, row).userSelectItem("Set your own…"));
        HotkeyRecorderPanel::shared().cancelTapped();
        Scheduler::advance(0);
        ASSERT_TRUE(built.expired());
        // Choosing the last item leaves the pop-up showing that item. Even a cancelled recording
        // must rebuild the page so that the stored combination is shown again.
        EXPECT_NE(in<ui::PopUpButton>(*page, row).titleOfSelectedItem(), "Set your own…");
    }
    EXPECT_EQ(settings().caseChangeKeyCode(), 38);
    EXPECT_EQ(settings().caseChangeKeyLabel(), "⌃⌥J");
    EXPECT_EQ(settings().snippetPickKeyCode(), 1);
    EXPECT_TRUE(ui::Alert::shown().empty());
}

TEST_F(SettingsSnippetsPageTest, TheCopyOfferNeedsNoTextSnippetsAndATypedTrigger) {
    struct Case {
        const char* name;
        std::vector<StringPair> typed, texts;
        bool offered;
    };
    // Both conditions are tried one at a time: typed snippets with texts already present, and no
    // typed snippets at all. Either is enough to withdraw the offer.
    const std::vector<Case> cases = {
        {"a typed snippet, no texts", {{"ndf", "and so forth"}}, {}, true},
        {"texts already", {{"ndf", "and so forth"}}, {{"Sign", "Anna"}}, false},
        {"no typed snippet", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SnippetStore::shared().setAll(c.typed);
        TextSnippetStore::shared().setAll(c.texts);
        auto page = open();
        auto* button = copyButton(*page);
        auto* note = labelOf(*page, L10n::t("snip.copyFromHint"));
        // The button and its note must exist in every case, because the page hides the offer and
        // does not leave it out.
        ASSERT_TRUE(button);
        ASSERT_TRUE(note);
        EXPECT_EQ(!button->isHidden(), c.offered);
        EXPECT_EQ(!note->isHidden(), c.offered);
    }
}

TEST_F(SettingsSnippetsPageTest, AfterCopyingTheEditorShowsThePairsAndTheOfferIsGone) {
    SnippetStore::shared().setAll({{"ndf", "and so forth"}, {"brb", "be right back"}});
    auto page = open();
    std::weak_ptr<ui::StackView> built = page->contentStack;
    copyButton(*page)->performClick();
    Scheduler::advance(0);
    ASSERT_TRUE(built.expired());
    // The editors are collected after the rebuild. The first is the one for typed snippets and the
    // second the one for texts, which is where the copies must appear.
    auto shown = editors(*page);
    ASSERT_EQ(shown.size(), 2u);
    // The pairs keep their order, and the empty pair at the end is the blank row the editor keeps
    // for the next entry. It is part of rows() but not of what was copied.
    const std::vector<StringPair> expected = {{"ndf", "and so forth"}, {"brb", "be right back"}, {"", ""}};
    EXPECT_EQ(shown[1]->rows(), expected);
    EXPECT_TRUE(copyButton(*page)->isHidden());
    EXPECT_TRUE(labelOf(*page, L10n::t("snip.copyFromHint"))->isHidden());
    // The typed snippets stay.
    EXPECT_EQ(SnippetStore::shared().pairs().size(), 2u);
}

TEST_F(SettingsSnippetsPageTest, EmptyStoresStillShowBothEditors) {
    auto page = open();
    auto shown = editors(*page);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0]->allowsReorder());
    EXPECT_TRUE(shown[1]->allowsReorder());
    for (auto* editor : shown) {
        // With nothing stored, the single row is the blank one, so there is always a place to
        // type.
        EXPECT_EQ(editor->rowViewCount(), 1u);
        EXPECT_FALSE(editor->isHidden());
        EXPECT_GT(editor->frame().height, 0);
        EXPECT_EQ(editor->frame().width, page->contentW);
    }
    EXPECT_EQ(shown[0]->leftField(0)->placeholderString(), L10n::t("snip.phTrigger"));
    EXPECT_EQ(shown[1]->leftField(0)->placeholderString(), L10n::t("snip.phName"));
    EXPECT_EQ(shown[1]->rightField(0)->placeholderString(), L10n::t("snip.phText"));
}

TEST_F(SettingsSnippetsPageTest, AnEditorThatGrowsPushesTheRowsBelowIt) {
    auto page = open();
    auto* typed = editors(*page)[0];
    auto* below = find(*page->contentStack, "key.space");
    ASSERT_TRUE(below);
    const double before = typed->frame().height;
    // Four filled rows and the blank one: the table grows past its three rows.
    for (std::size_t i = 0; i < 4; ++i) typed->leftField(i)->userType("t" + std::to_string(i));
    // Neither a layout call nor the scheduler comes between typing and this check, so the editor
    // must take its new height while the text is being entered.
    EXPECT_EQ(typed->frame().height, typed->fittingSize().height);
    EXPECT_GT(typed->frame().height, before);
    // The check boxes stay clear of it.
    const ui::Rect editorFrame = typed->frame();
    const ui::Rect keysFrame = below->superview()->frame();
    // Accepts either order, so the check holds whether y grows upwards or downwards. What matters
    // is that the two frames do not overlap.
    EXPECT_TRUE(keysFrame.y + keysFrame.height <= editorFrame.y ||
                editorFrame.y + editorFrame.height <= keysFrame.y);
}

TEST_F(SettingsSnippetsPageTest, ThePasteLastPopUpListsARecordedLabelAndRefusesATakenPreset) {
    settings().setPasteDictationKeyCode(38);
    settings().setPasteDictationModifiers(control | shift);
    settings().setPasteDictationKeyLabel("⌃⇧J");
    auto page = open();
    // This pop-up is asked of the page directly and not looked up among its rows. The test holds
    // the returned pointer, so the same pop-up can be used through all three choices.
    auto popUp = page->pasteDictationPopup();
    // The recorded ⌃⇧J matches neither preset, so its label is listed after them and before the
    // last item.
    EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"⌃⇧V", "⌃⌥V", "⌃⇧J", "Set your own…"}));
    EXPECT_EQ(popUp->titleOfSelectedItem(), "⌃⇧J");
    // The recorded item again: nothing.
    ASSERT_TRUE(popUp->userSelectItem("⌃⇧J"));
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(settings().pasteDictationKeyLabel(), "⌃⇧J");
    // ⌃⌥V is the picker's: the alert names it, and the setting stays.
    settings().setSnippetPickKeyCode(9);
    // The picker takes ⌃⌥V after the pop-up was built, so the refusal shows that the clash is
    // checked against the settings at the moment of choosing.
    settings().setSnippetPickModifiers(control | option);
    ASSERT_TRUE(popUp->userSelectItem("⌃⌥V"));
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(lastAlertBody(), busyBody(L10n::t("is.busy.snippet")));
    EXPECT_EQ(settings().pasteDictationKeyCode(), 38);
    // ⌃⇧V is free: written with its label.
    ASSERT_TRUE(popUp->userSelectItem("⌃⇧V"));
    // Moving from the recorded ⌃⇧J to ⌃⇧V changes the key code from 38 to 9 and leaves the
    // modifiers as they were. The label has to change with it, or the list would go on showing the
    // old combination.
    EXPECT_EQ(settings().pasteDictationKeyCode(), 9);
    EXPECT_EQ(settings().pasteDictationModifiers(), control | shift);
    EXPECT_EQ(settings().pasteDictationKeyLabel(), "⌃⇧V");
}

} // namespace
} // namespace quorvel::test
