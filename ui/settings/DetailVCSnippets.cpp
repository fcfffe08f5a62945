// The snippets page (the typed snippets and their keys, plain paste, the text fixes, the picker's
// snippets and shortcut) and the actions of the four shortcut settings the page column edits
// itself: the snippet picker, plain paste, change case and paste last dictation.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/SnippetStore.hpp"
#include "history/SnippetsEditor.hpp"
#include "history/TextSnippetStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

using SnippetsSlot = HotkeyGuard::Slot;
using SnippetsPreset = DetailVC::ShortcutPreset;

// A preset is a tuple of label, key code and modifiers, in that order. These three accessors are
// where this code relies on the order.
const std::string& presetLabel(const SnippetsPreset& preset) { return std::get<0>(preset); }
std::int64_t presetKeyCode(const SnippetsPreset& preset) { return std::get<1>(preset); }
std::uint64_t presetMods(const SnippetsPreset& preset) { return std::get<2>(preset); }

// The preset of the stored combination, else -1.
int storedPresetIndex(const std::vector<SnippetsPreset>& presets, std::int64_t keyCode, std::uint64_t mods) {
    // Key code and modifiers must both match. The index also serves as the pop-up's item index,
    // because shortcutPopup adds the presets first and in list order.
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presetKeyCode(presets[i]) == keyCode && presetMods(presets[i]) == mods)
            return static_cast<int>(i);
    return -1;
}

// Who else of the program's own shortcuts holds the preset, if anyone.
std::optional<std::string> presetTakenBy(const SnippetsPreset& preset, SnippetsSlot own) {
    // The asking setting's slot goes along, so that the combination it holds itself can be told
    // from one held by another.
    return HotkeyGuard::ourBusy("key", presetKeyCode(preset), presetMods(preset), own);
}

// The first preset of the list that no other own shortcut holds.
std::optional<SnippetsPreset> firstFreePreset(const std::vector<SnippetsPreset>& presets, SnippetsSlot own) {
    // List order is the order of preference. An empty list gives nothing, just as a list with
    // every preset taken does.
    for (const SnippetsPreset& preset : presets)
        if (!presetTakenBy(preset, own)) return preset;
    return std::nullopt;
}

// A pop-up of the presets, then the stored custom combination by its label when it matches none
// (for a setting that keeps a label), then "Set your own…" when the setting can be recorded.
std::shared_ptr<ui::PopUpButton> shortcutPopup(const std::vector<SnippetsPreset>& presets,
                                               std::int64_t keyCode, std::uint64_t mods,
                                               const std::optional<std::string>& customLabel,
                                               bool recordable) {
    // The change handlers read meaning from item positions, so the order built here must hold.
    // With two presets, a custom label and recording, items 0 and 1 are the presets, 2 the custom
    // combination and 3 the recording entry. Without the custom label the recording entry is 2.
    auto popUp = std::make_shared<ui::PopUpButton>();
    for (const SnippetsPreset& preset : presets) popUp->addItem(presetLabel(preset));
    const int stored = storedPresetIndex(presets, keyCode, mods);
    // A stored combination that is no preset and has no label falls back to the first item.
    int selected = stored >= 0 ? stored : 0;
    if (stored < 0 && customLabel && !customLabel->empty()) {
        popUp->addItem(*customLabel);
        // Taken before the recording entry is added, while the custom item is still the last one.
        selected = popUp->numberOfItems() - 1;
    }
    if (recordable) popUp->addItem(L10n::t("snip.pickCustom"));
    // The callers attach their action after this function returns, so their handlers don't see
    // this first selection.
    popUp->selectItem(selected);
    popUp->setContentHuggingPriority(1000, ui::Axis::horizontal);
    popUp->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    return popUp;
}

} // namespace

// Reads the settings and both snippet stores and builds the page to match them. A combination row
// exists only while its switch is on, which is why the switch handlers ask for a reshow instead of
// changing the page in place. The returned stack is not placed here.
std::shared_ptr<ui::StackView> DetailVC::buildSnippets() {
    QV_ASSERT_MAIN();
    auto weak = weakSelf();
    // These small lambdas capture this and locals by reference, which is fine because they are
    // called only while the page is being built. What the controls keep is the handler that
    // sends() returns.
    auto onSwitch = [this](void (DetailVC::*action)(ui::Switch&)) { return sends(action); };
    auto onButton = [this](void (DetailVC::*action)(ui::Button&)) { return sends(action); };
    auto toggle = [&](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, onSwitch(action));
    };
    // The title's key is also the row's identifier. Subtitle and help are given as keys and looked
    // up here, and a missing one stays missing instead of becoming an empty text.
    auto switchRow = [&](const std::string& key, const std::optional<std::string>& subtitleKey,
                         const std::optional<std::string>& helpKey, std::shared_ptr<ui::View> control) {
        return settingRow(
            L10n::t(key), subtitleKey ? std::optional<std::string>(L10n::t(*subtitleKey)) : std::nullopt,
            std::move(control), helpKey ? std::optional<std::string>(L10n::t(*helpKey)) : std::nullopt,
            std::string(key), false);
    };
    auto shortcutRow = [&](const std::string& key, std::shared_ptr<ui::View> popUp) {
        return switchRow(key, std::nullopt, std::nullopt, std::move(popUp));
    };
    auto hint = [&](const std::string& key) {
        return wrappingText(L10n::t(key), 11, ui::Color::tertiaryLabel());
    };
    // The page column lays the page out again when an editor grows or shrinks by a row.
    auto editorGrew = [weak] {
        // The editors hold this callback, so the controller is captured weakly. A call that comes
        // before the view is loaded, or while no page stands, is ignored.
        if (auto self = weak.lock(); self && self->isViewLoaded() && self->contentStack)
            self->view()->layoutSubtree();
    };

    // This editor works on the controller's own typed snippets. The one further down, named, works
    // on the shared TextSnippetStore; the two lists are separate, and copyFromAutoreplace is the
    // bridge between them.
    auto typed =
        SnippetsEditor::make({0, 0, 0, 0}, snippets, "snip.phTrigger", "snip.phExpansion", false, true);
    typed->onHeightChange = editorGrew;
    auto keys = std::make_shared<ui::StackView>(
        ui::Axis::horizontal,
        std::vector<std::shared_ptr<ui::View>>{
            check("key.space", settings.snippetExpandSpace(), onButton(&DetailVC::toggleSnipSpace)),
            check("key.enter", settings.snippetExpandEnter(), onButton(&DetailVC::toggleSnipEnter)),
            check("key.tab", settings.snippetExpandTab(), onButton(&DetailVC::toggleSnipTab))});
    // The three boxes take their state from the settings at build time. Later clicks change the
    // settings through the toggleSnip handlers, with no rebuild.
    keys->setSpacing(12);
    // The boxes keep to the leading edge of the page-wide row.
    auto keysEnd = std::make_shared<ui::View>();
    keysEnd->setContentHuggingPriority(1, ui::Axis::horizontal);
    keysEnd->setCompressionResistancePriority(1, ui::Axis::horizontal);
    keys->addArrangedSubview(keysEnd);
    keys->setOutlineRole(ui::OutlineRole::group);
    auto keysOff = wrappingText(L10n::t("snip.disabled"), 11, ui::Color::tertiaryLabel());
    keysOff->setHidden(!settings.snippetsDisabled());
    // Kept for the toggleSnip handlers, which show or hide the note while the page stays. They
    // lock the reference first, since the page owns the label and may be gone.
    snipDisabledLabel = keysOff;

    const bool plainOn = settings.plainPaste();
    std::vector<std::shared_ptr<ui::View>> plainRows{switchRow(
        "paste.plain", "paste.plainSub", "paste.plainHelp", toggle(plainOn, &DetailVC::togglePlainPaste))};
    // The row is left out altogether when the feature is off, so no shortcut can be chosen for it;
    // togglePlainPaste rebuilds the page to bring it in.
    if (plainOn) plainRows.push_back(shortcutRow("paste.plainCombo", plainPastePopup()));

    const bool caseOn = settings.caseChangeEnabled();
    std::vector<std::shared_ptr<ui::View>> fixRows{
        switchRow("switch.typoFix", "switch.typoFixSub", "switch.typoFixHelp",
                  toggle(settings.typoFix(), &DetailVC::toggleTypoFix)),
        switchRow("switch.twoCaps", "switch.twoCapsSub", "switch.twoCapsHelp",
                  toggle(settings.twoCapsFix(), &DetailVC::toggleTwoCaps)),
        switchRow("case.title", "case.sub", "case.help", toggle(caseOn, &DetailVC::toggleCaseChange))};
    // Comes last, directly under the change-case switch it belongs to.
    if (caseOn) fixRows.push_back(shortcutRow("case.assign", caseComboPopup()));

    const bool pickOn = settings.snippetPickEnabled();
    std::vector<std::shared_ptr<ui::View>> pickRows{
        switchRow("snip.pickOn", std::nullopt, std::nullopt, toggle(pickOn, &DetailVC::snipPickToggled))};
    // Here on and off is read from snippetPickEnabled, while snipPickToggled writes a key code and
    // modifiers.
    if (pickOn) pickRows.push_back(shortcutRow("snip.pickCombo", snipPickPopup()));

    auto& texts = TextSnippetStore::shared();
    auto named = SnippetsEditor::make({0, 0, 0, 0}, texts, "snip.phName", "snip.phText", true, true);
    named->onHeightChange = editorGrew;
    // Offered only while the picker's list is empty and some typed snippet could fill it.
    bool offerCopy = false;
    // A pair with an empty trigger doesn't count: if the typed list holds nothing but a blank row,
    // there is no offer. The search stops at the first usable pair.
    if (texts.isEmpty())
        for (const auto& pair : snippets.pairs())
            if (!pair.first.empty()) {
                offerCopy = true;
                break;
            }
    auto copyHint = hint("snip.copyFromHint");
    // The hint and the button share one decision, made at build time. Both stay in the stack when
    // hidden, and the reshow after copying decides again.
    copyHint->setHidden(!offerCopy);
    auto copyButton = ui::Button::push(L10n::t("snip.copyFrom"), onButton(&DetailVC::copyFromAutoreplace));
    copyButton->setBezelStyle(ui::BezelStyle::rounded);
    copyButton->setHidden(!offerCopy);

    auto heading = title(L10n::t("snip.title"));
    heading->setIdentifier("block.snip.title");
    // The three row lists have to be complete by now, because card() places its hairlines from the
    // list it is given. With its switch off, the plain paste card and the picker card hold one row
    // and no line.
    return vstack({heading,
                   wrappingText(L10n::t("snip.sub"), 13, ui::Color::secondaryLabel()),
                   DetailVC::spacer(4),
                   typed,
                   DetailVC::spacer(8),
                   eyebrowLabel(L10n::t("snip.expandOn")),
                   keys,
                   keysOff,
                   hint("snip.hint"),
                   DetailVC::spacer(10),
                   eyebrowLabel(L10n::t("paste.section")),
                   card(plainRows, 0),
                   DetailVC::spacer(10),
                   eyebrowLabel(L10n::t("fix.section")),
                   card(fixRows, 0),
                   DetailVC::spacer(10),
                   eyebrowLabel(L10n::t("snip.textsTitle")),
                   wrappingText(L10n::t("snip.textsSub"), 13, ui::Color::secondaryLabel()),
                   DetailVC::spacer(4),
                   card(pickRows, 0),
                   DetailVC::spacer(2),
                   hint("snip.pickHint"),
                   DetailVC::spacer(6),
                   named,
                   copyHint,
                   copyButton});
}

// The pop-ups of the shortcut rows

std::shared_ptr<ui::PopUpButton> DetailVC::snipPickPopup() {
    // No label is kept for the picker, so a recorded combination has no item of its own.
    auto popUp = shortcutPopup(snipPickPresets, settings.snippetPickKeyCode(),
                               settings.snippetPickModifiers(), std::nullopt, true);
    // With no custom item in this pop-up, the entry after the last preset is the recording one,
    // and snipPickChanged relies on that.
    popUp->setAction([weak = weakSelf()](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->snipPickChanged(sender);
    });
    return popUp;
}

// Neither a custom item nor recording is offered, so the items are exactly the presets and an
// index is always a preset's.
std::shared_ptr<ui::PopUpButton> DetailVC::plainPastePopup() {
    auto popUp = shortcutPopup(plainPastePresets, settings.plainPasteKeyCode(),
                               settings.plainPasteModifiers(), std::nullopt, false);
    popUp->setAction([weak = weakSelf()](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->plainPasteComboChanged(sender);
    });
    return popUp;
}

// Keeps a label, so a recorded combination gets its own item between the presets and the recording
// entry. caseComboChanged has to tell the three kinds apart.
std::shared_ptr<ui::PopUpButton> DetailVC::caseComboPopup() {
    auto popUp = shortcutPopup(casePresets, settings.caseChangeKeyCode(), settings.caseChangeModifiers(),
                               settings.caseChangeKeyLabel(), true);
    popUp->setAction([weak = weakSelf()](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->caseComboChanged(sender);
    });
    return popUp;
}

// Built like the change-case pop-up, with a label and recording. It isn't part of buildSnippets,
// though its handlers are below with the others.
std::shared_ptr<ui::PopUpButton> DetailVC::pasteDictationPopup() {
    auto popUp = shortcutPopup(pasteDictationPresets, settings.pasteDictationKeyCode(),
                               settings.pasteDictationModifiers(), settings.pasteDictationKeyLabel(), true);
    popUp->setAction([weak = weakSelf()](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->pasteDictationComboChanged(sender);
    });
    return popUp;
}

// The expansion keys: the note follows at once, the page stays.

void DetailVC::toggleSnipSpace(ui::Button& sender) {
    QV_ASSERT_MAIN();
    settings.setSnippetExpandSpace(sender.isOn());
    // Read after the setting is stored, so the note reflects the new choice. If the page has gone
    // meanwhile, just the setting changes.
    if (auto note = snipDisabledLabel.lock()) note->setHidden(!settings.snippetsDisabled());
    // Showing or hiding the note changes the height of the page, so what lies below it has to
    // move.
    if (isViewLoaded() && contentStack) view()->layoutSubtree();
}

// Goes through the same three steps as toggleSnipSpace: store, update the note, lay out. The order
// matters here too.
void DetailVC::toggleSnipEnter(ui::Button& sender) {
    QV_ASSERT_MAIN();
    settings.setSnippetExpandEnter(sender.isOn());
    if (auto note = snipDisabledLabel.lock()) note->setHidden(!settings.snippetsDisabled());
    if (isViewLoaded() && contentStack) view()->layoutSubtree();
}

void DetailVC::toggleSnipTab(ui::Button& sender) {
    QV_ASSERT_MAIN();
    settings.setSnippetExpandTab(sender.isOn());
    if (auto note = snipDisabledLabel.lock()) note->setHidden(!settings.snippetsDisabled());
    if (isViewLoaded() && contentStack) view()->layoutSubtree();
}

void DetailVC::copyFromAutoreplace(ui::Button&) {
    QV_ASSERT_MAIN();
    // The page built next finds the picker's list filled, if anything was copied, and hides the
    // offer.
    TextSnippetStore::shared().copyFromAutoreplace();
    // The button is still in its action: the page goes on the next turn.
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

// The shortcut settings. A rebuild waits for the next turn, since the control that asked for it is
// still in its action.

void DetailVC::snipPickToggled(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    if (!sender.isOn()) {
        // Switching off is stored as key code -1 with no modifiers; this handler writes no
        // separate flag. The old combination is lost, and switching on again starts from the first
        // free preset.
        settings.setSnippetPickKeyCode(-1);
        settings.setSnippetPickModifiers(0);
    } else if (!settings.snippetPickEnabled()) {
        // Reached only when the picker is not already enabled, so a switch-on that finds a
        // combination in place leaves it alone.
        const auto preset = firstFreePreset(snipPickPresets, SnippetsSlot::snippet);
        if (!preset) {
            // Nothing was stored, so the switch is put back by hand and the handler returns
            // without a rebuild.
            sender.setOn(false);
            HotkeyGuard::busyAlert(L10n::t("is.busy.snippetNoFree"));
            return;
        }
        settings.setSnippetPickKeyCode(presetKeyCode(*preset));
        settings.setSnippetPickModifiers(presetMods(*preset));
    }
    // The next build adds or drops the combination row to suit the new state.
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::snipPickChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const int index = sender.indexOfSelectedItem();
    if (index < 0) return;
    // Past the presets there is just the recording entry: with three presets, index 3 starts a
    // recording. A custom item added to this pop-up would be mistaken for it.
    if (index >= static_cast<int>(snipPickPresets.size())) {
        // The settings keep their old combination until the callback runs. The recorded label is
        // ignored, since none is stored for the picker.
        startHotkeyRecording(
            L10n::t("snip.pickOn"), SnippetsSlot::snippet,
            [weak = weakSelf()](std::int64_t keyCode, std::uint64_t mods, const std::string&) {
                if (auto self = weak.lock()) {
                    self->settings.setSnippetPickKeyCode(keyCode);
                    self->settings.setSnippetPickModifiers(mods);
                }
            });
        return;
    }
    const SnippetsPreset& preset = snipPickPresets[static_cast<std::size_t>(index)];
    // The pop-up already shows the refused choice, and nothing has been stored. The reshow builds
    // it again from the settings, so the earlier combination comes back.
    if (const auto holder = presetTakenBy(preset, SnippetsSlot::snippet)) {
        HotkeyGuard::busyAlert(*holder);
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
        return;
    }
    // No rebuild is needed, as the pop-up already shows the preset.
    settings.setSnippetPickKeyCode(presetKeyCode(preset));
    settings.setSnippetPickModifiers(presetMods(preset));
}

void DetailVC::togglePlainPaste(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    // Plain paste has a flag of its own, so its key code and modifiers survive being switched off.
    // Switching it back on shows the same combination and searches for no free preset.
    settings.setPlainPaste(sender.isOn());
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::plainPasteComboChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const int index = sender.indexOfSelectedItem();
    // One bounds check is enough here, because this pop-up has no recording entry.
    if (index < 0 || index >= static_cast<int>(plainPastePresets.size())) return;
    const SnippetsPreset& preset = plainPastePresets[static_cast<std::size_t>(index)];
    if (const auto holder = presetTakenBy(preset, SnippetsSlot::plainPaste)) {
        HotkeyGuard::busyAlert(*holder);
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
        return;
    }
    settings.setPlainPasteKeyCode(presetKeyCode(preset));
    settings.setPlainPasteModifiers(presetMods(preset));
    settings.setPlainPasteKeyLabel(presetLabel(preset));
}

void DetailVC::toggleCaseChange(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    if (!sender.isOn()) {
        settings.setCaseChangeKeyCode(-1);
        settings.setCaseChangeModifiers(0);
        // Cleared with the key code, because shortcutPopup takes a non-empty label that matches no
        // preset for a recorded combination and would list it.
        settings.setCaseChangeKeyLabel("");
    } else {
        // Looks for a free preset whenever the switch goes on, without asking first whether a
        // combination is stored, as snipPickToggled does.
        const auto preset = firstFreePreset(casePresets, SnippetsSlot::caseChange);
        if (!preset) {
            sender.setOn(false);
            HotkeyGuard::busyAlert(L10n::t("is.busy.snippetNoFree"));
            return;
        }
        // Key code, modifiers and label describe one combination, so they are written together; a
        // leftover label would name the wrong keys.
        settings.setCaseChangeKeyCode(presetKeyCode(*preset));
        settings.setCaseChangeModifiers(presetMods(*preset));
        settings.setCaseChangeKeyLabel(presetLabel(*preset));
    }
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::caseComboChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const int index = sender.indexOfSelectedItem();
    if (index < 0) return;
    // Has to be tested before the bounds check below, because the recording entry also lies past
    // the presets. With two presets and a recorded combination, index 3 records and index 2 is
    // left alone; with none recorded, index 2 records.
    if (index == sender.numberOfItems() - 1) {
        startHotkeyRecording(
            L10n::t("case.title"), SnippetsSlot::caseChange,
            [weak = weakSelf()](std::int64_t keyCode, std::uint64_t mods, const std::string& label) {
                // The callback may run after the controller is gone, and then the recorded
                // combination is dropped.
                if (auto self = weak.lock()) {
                    self->settings.setCaseChangeKeyCode(keyCode);
                    self->settings.setCaseChangeModifiers(mods);
                    self->settings.setCaseChangeKeyLabel(label);
                }
            });
        return;
    }
    // The item of the stored custom combination changes nothing.
    if (index >= static_cast<int>(casePresets.size())) return;
    const SnippetsPreset& preset = casePresets[static_cast<std::size_t>(index)];
    if (const auto holder = presetTakenBy(preset, SnippetsSlot::caseChange)) {
        HotkeyGuard::busyAlert(*holder);
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
        return;
    }
    // A preset replaces a recorded combination entirely, label included, so the custom item is
    // missing the next time the pop-up is built.
    settings.setCaseChangeKeyCode(presetKeyCode(preset));
    settings.setCaseChangeModifiers(presetMods(preset));
    settings.setCaseChangeKeyLabel(presetLabel(preset));
}

void DetailVC::togglePasteDictation(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    // One closure serves both ways of switching on: called at once with a free preset, or handed
    // to the recorder to be called with what the user presses. It is weak because of the second
    // case.
    auto apply = [weak = weakSelf()](std::int64_t keyCode, std::uint64_t mods, const std::string& label) {
        if (auto self = weak.lock()) {
            self->settings.setPasteDictationKeyCode(keyCode);
            self->settings.setPasteDictationModifiers(mods);
            self->settings.setPasteDictationKeyLabel(label);
        }
    };
    if (!sender.isOn()) {
        // The same off state as for change case: key code -1, no modifiers, empty label.
        settings.setPasteDictationKeyCode(-1);
        settings.setPasteDictationModifiers(0);
        settings.setPasteDictationKeyLabel("");
    } else if (const auto preset = firstFreePreset(pasteDictationPresets, SnippetsSlot::pasteDictation)) {
        apply(presetKeyCode(*preset), presetMods(*preset), presetLabel(*preset));
    } else {
        // Both taken: the user records one; the page is rebuilt when the recording ends.
        startHotkeyRecording(L10n::t("hkrec.what.pasteLast"), SnippetsSlot::pasteDictation, apply);
        return;
    }
    // Reached after switching off and after taking a preset. The recording branch has returned by
    // then, as its combination isn't known yet.
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::pasteDictationComboChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const int index = sender.indexOfSelectedItem();
    if (index < 0) return;
    // As in caseComboChanged, the last item records and must be ruled out before the index is
    // compared with the number of presets.
    if (index == sender.numberOfItems() - 1) {
        startHotkeyRecording(
            L10n::t("hkrec.what.pasteLast"), SnippetsSlot::pasteDictation,
            [weak = weakSelf()](std::int64_t keyCode, std::uint64_t mods, const std::string& label) {
                if (auto self = weak.lock()) {
                    self->settings.setPasteDictationKeyCode(keyCode);
                    self->settings.setPasteDictationModifiers(mods);
                    self->settings.setPasteDictationKeyLabel(label);
                }
            });
        return;
    }
    // What remains past the presets is the item of the stored combination, and choosing it again
    // keeps the settings as they are.
    if (index >= static_cast<int>(pasteDictationPresets.size())) return;
    const SnippetsPreset& preset = pasteDictationPresets[static_cast<std::size_t>(index)];
    // A preset held by another shortcut is refused before anything is written, and the reshow puts
    // the pop-up back on the stored combination.
    if (const auto holder = presetTakenBy(preset, SnippetsSlot::pasteDictation)) {
        HotkeyGuard::busyAlert(*holder);
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
        return;
    }
    settings.setPasteDictationKeyCode(presetKeyCode(preset));
    settings.setPasteDictationModifiers(presetMods(preset));
    settings.setPasteDictationKeyLabel(presetLabel(preset));
}

} // namespace quorvel
