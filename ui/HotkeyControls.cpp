/*
 * Implements the pop-up rows in which the user picks or records a keyboard shortcut: a shared
 * base, and four controls for the main switch, the instant switch, dictation and translation. The
 * base fills the pop-up from presets() and sends a choice on to choosePreset() or
 * startRecording(). While recording, a local event monitor feeds keys to the derived control's
 * recorder, and the closure made by capture() waits until commit() runs it. The stored settings
 * are the shared truth: controls write them, then rebuild() derives the rows again. Alerts and
 * outside callbacks may destroy a control, so an alive() token is checked after them.
 */
#include "ui/HotkeyControls.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyLabels.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel {

namespace ui = platform::ui;
using Slot = HotkeyGuard::Slot;

namespace {

constexpr std::int64_t hkcSpaceKey = 49, hkcCapsLockKey = 57, hkcFunctionKey = 63, hkcKeyE = 14;
// Masks are bit sets and combine by OR: with 0x80000 for Option, 0x40000 | 0x80000 gives the
// 0xC0000 of Control+Option.
constexpr std::uint64_t hkcControl = 0x40000, hkcCommand = 0x100000;

// The Caps Lock remapping and the Globe key's system action follow the main switch's shortcut.
void hkcReconcileSwitchingKeys() {
    // Either callback may be empty. Each is copied before the call, so it stays valid even if the
    // stored one is replaced while it runs.
    const SwitchingKeys& keys = UiServices::shared().switchingKeys;
    if (auto caps = keys.reconcileCapsRemap) caps();
    if (auto globe = keys.reconcileGlobeKey) globe();
}

} // namespace

// ---- the shared part ----

HotkeyControlBase::HotkeyControlBase()
    : View(ui::Rect{0, 0, minimumWidth, initialHeight}), settings(AppSettings::shared()),
      pop(std::make_shared<ui::PopUpButton>(false)) {
    addSubview(pop);
    // From the keyboard a row is only chosen with Return: each one acts at once (asks, records).
    pop->setChoosesOnPress(true);
    // The pop-up is shared and can outlive this control, so the action holds a weak token beside
    // the raw pointer and does nothing once the control is gone.
    pop->setAction([alive = alive(), self = this](ui::PopUpButton&) {
        if (!alive.expired()) self->changed();
    });
    // The rows are not filled here: presets() belongs to the derived class, which is not
    // constructed yet. Each derived constructor therefore calls rebuild() itself.
    layout();
}

HotkeyControlBase::~HotkeyControlBase() = default;

// Row order is a contract with changed() and startRecording(): presets first, then the current
// shortcut if it matches none of them, then "Custom…". With three presets and a match at 1, row 1
// is selected and "Custom…" is row 3. Without a match, row 3 shows the current label and is
// selected, and "Custom…" moves to row 4.
void HotkeyControlBase::rebuild() {
    QV_ASSERT_MAIN();
    const std::vector<HotkeyPreset> list = presets();
    const std::optional<int> match = matchedIndex();
    pop->removeAllItems();
    for (const HotkeyPreset& preset : list) pop->addItem(preset.title);
    if (!match) pop->addItem(currentLabel());
    pop->addItem(L10n::t("hk.custom"));
    pop->selectItem(match ? *match : static_cast<int>(list.size()));
}

// Decodes the row index by position. Indexes below the preset count are presets and the last row
// starts a recording. What remains is the row of the current shortcut, which changes nothing and
// only gets the rows redrawn.
void HotkeyControlBase::changed() {
    QV_ASSERT_MAIN();
    const int index = pop->indexOfSelectedItem();
    const std::vector<HotkeyPreset> list = presets();
    if (index >= 0 && index < static_cast<int>(list.size())) {
        // Nothing may touch members after this call, since choosing can run an alert or a page
        // rebuild that destroys the control.
        choosePreset(list[static_cast<std::size_t>(index)]);
        return;
    }
    if (index == pop->numberOfItems() - 1) {
        startRecording();
        return;
    }
    rebuild();
}

// Asks whether another of the app's own shortcuts holds this one, with own naming the slot being
// assigned. On false the alert has already been shown and the control may be gone, so callers must
// return at once.
bool HotkeyControlBase::presetIsFree(const HotkeyPreset& preset, Slot own) {
    const std::optional<std::string> holder =
        HotkeyGuard::ourBusy(preset.mode, preset.keyCode, preset.mods, own);
    if (!holder) return true;
    const std::weak_ptr<const char> stillHere = alive();
    HotkeyGuard::busyAlert(*holder);
    // The user's pick has already moved the selection; rebuilding puts it back on the stored
    // shortcut.
    if (!stillHere.expired()) rebuild();
    return false;
}

void HotkeyControlBase::startRecording() {
    QV_ASSERT_MAIN();
    // Shared by the stop callback and the key monitor, so that either can still clean up the
    // session and the monitor after the control has been destroyed.
    auto leftovers = std::make_shared<RecordingLeftovers>();
    ui::AppWindow* parent = window();
    HotkeyRecording::begin(
        [stillHere = alive(), self = this, leftovers] {
            if (!stillHere.expired())
                self->stopRecording();
            else
                leftovers->release(false);
        },
        parent);
    // The number is known only after begin() returns. The callback passed to it sees the value
    // through the shared pointer, as it does the monitor set at the end.
    leftovers->session = HotkeyRecording::session().number;
    resetRecorder();

    // The row after the presets: the current shortcut's when it has one, else "Custom…".
    const int pressRow = static_cast<int>(presets().size());
    // The prompt is temporary: stopRecording() calls rebuild(), which recreates every row with its
    // proper title.
    if (ui::PopUpItem* row = pop->item(pressRow)) row->title = L10n::t("hk.press");
    pop->selectItem(pressRow);

    HotkeyRecorderPanel::shared().show(
        L10n::t(whatKey()), parent,
        [stillHere = alive(), self = this] {
            if (!stillHere.expired()) self->commit();
        },
        [stillHere = alive(), self = this] {
            if (!stillHere.expired()) self->cancel();
        });

    if (monitor) ui::removeLocalMonitor(*monitor);
    // flagsChanged is needed beside keyDown because pressing a modifier alone sends no keyDown,
    // and modifier keys can be shortcuts here.
    monitor = ui::addLocalMonitor(ui::EventMask::keyDown | ui::EventMask::flagsChanged,
                                  [stillHere = alive(), self = this, leftovers](
                                      const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                                      if (stillHere.expired()) {
                                          leftovers->release(true);
                                          return event;
                                      }
                                      self->handleKey(event);
                                      // An empty result swallows the event, so the keys being
                                      // recorded do not also act on the window.
                                      return std::nullopt;
                                  });
    leftovers->monitor = monitor;
}

// Passes one event to the recorder and carries out its answer. Activity is noted before feeding,
// so events that lead to no command count too. A stop command ends the recording without applying
// anything.
void HotkeyControlBase::handleKey(const ui::KeyboardEvent& event) {
    QV_ASSERT_MAIN();
    HotkeyRecording::noteActivity();
    const RecorderCommand command = feed(event);
    HotkeyRecorderPanel& panel = HotkeyRecorderPanel::shared();
    switch (command.kind) {
    case RecorderCommand::Kind::none: break;
    case RecorderCommand::Kind::render: panel.render(command.parts, command.complete, command.text); break;
    case RecorderCommand::Kind::warn: panel.warn(command.text.value_or(std::string()), command.parts); break;
    case RecorderCommand::Kind::stop: stopRecording(); break;
    }
}

// Ends a recording without saving it. The monitor doubles as the sign that this control is the one
// recording, and resetting it makes a second call skip the teardown. The pending closure is
// dropped and the rows are redrawn in either case.
void HotkeyControlBase::stopRecording() {
    QV_ASSERT_MAIN();
    // Only this control's own recording: the session and the panel may be another recorder's now.
    if (monitor) {
        HotkeyRecording::end();
        HotkeyRecorderPanel::shared().hide();
        ui::removeLocalMonitor(*monitor);
        monitor.reset();
    }
    pendingApplyRef() = nullptr;
    rebuild();
}

// Runs when the panel's shortcut is accepted. The closure is taken out first because
// stopRecording() clears it, and the recording ends before the closure runs, as that may open an
// alert. The rebuild inside stopRecording() still shows the old settings, so another follows once
// the new ones are stored.
void HotkeyControlBase::commit() {
    QV_ASSERT_MAIN();
    std::function<void()> apply = std::move(pendingApplyRef());
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    pendingApplyRef() = nullptr;
    const std::weak_ptr<const char> stillHere = alive();
    stopRecording();
    if (apply) apply();
    if (!stillHere.expired()) rebuild();
}

// The closure of an unconfirmed shortcut is discarded by stopRecording(), so the settings stay as
// they were.
void HotkeyControlBase::cancel() { stopRecording(); }

// A fixed dimension wins outright; otherwise the pop-up's own size is used, but not below the
// minimum.
ui::Size HotkeyControlBase::fittingSize() const {
    const ui::Size wanted = pop->intrinsicContentSize();
    return {fixedWidth().value_or(std::max(minimumWidth, wanted.width)),
            fixedHeight().value_or(std::max(initialHeight, wanted.height))};
}

double HotkeyControlBase::heightForWidth(double) const { return fittingSize().height; }

void HotkeyControlBase::layout() {
    const ui::Rect b = bounds();
    // The pop-up takes the full width but keeps its natural height and is centred: one 24 high in
    // a row of 30 sits at y = 3. In a lower row it shrinks to fit.
    const double height = std::min(b.height, pop->intrinsicContentSize().height);
    pop->setFrame({0, (b.height - height) / 2, b.width, height});
}

std::optional<ui::OutlineItem> HotkeyControlBase::outlineItem() const {
    std::optional<ui::OutlineItem> item = pop->outlineItem();
    if (!item) return item;
    // The pop-up's own title is not kept: the item carries this control's label, or no title when
    // the label is empty.
    if (accessibilityLabel().empty())
        item->title.reset();
    else
        item->title = accessibilityLabel();
    item->disabled = !pop->isEnabled();
    item->identifier = identifier();
    return item;
}

// ---- the main switch ----

HotkeyControl::HotkeyControl()
    : recorder(Slot::convert, [this](const RecordedShortcut& shortcut) { return capture(shortcut); }) {
    rebuild();
}

// Fields are title, mode, key code and modifier mask. A chord has no key of its own and uses -1.
// Left and right Option share the mask 0x80000, so only key codes 58 and 61 tell them apart.
std::vector<HotkeyPreset> HotkeyControl::presets() const {
    return {
        {"\u2325\u21e7  Option+Shift", "combo", -1, 0xA0000},
        {"\u2303\u2325  Control+Option", "combo", -1, 0xC0000},
        {L10n::t("hk.rOpt"), "modkey", 61, 0x80000},
        {L10n::t("hk.lOpt"), "modkey", 58, 0x80000},
        {L10n::t("hk.rCmd"), "modkey", 54, 0x100000},
        {L10n::t("hk.lCtrl"), "modkey", 59, 0x40000},
        {"2\u00d7 \u21e7  (DoubleShift)", "doubletap", 56, 0x20000},
        {"2\u00d7 \u2325  (DoubleOption)", "doubletap", 58, 0x80000},
        {"\U0001f310  Globe / Fn", "modkey", 63, 0x800000},
        {"\u21ea  Caps Lock", "modkey", 57, 0x10000},
    };
}

// Finds the row for the stored shortcut, or nothing if the mode does not parse or no row fits. The
// mode is compared first because key codes repeat: 58 is row 3 as "modkey" but row 7 as
// "doubletap".
std::optional<int> HotkeyControl::matchedPreset() const {
    const std::optional<HotkeyMode> mode = settings.parsedHotkeyMode();
    if (!mode) return std::nullopt;
    const std::vector<HotkeyPreset> list = presets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (fromRaw<HotkeyMode>(list[i].mode) != *mode) continue;
        // A chord is its mask; a modifier key or a double tap is told apart by its key.
        const bool same = *mode == HotkeyMode::combo ? list[i].mods == settings.hotkeyModifiers()
                                                     : list[i].keyCode == settings.hotkeyKeyCode();
        if (same) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::string HotkeyControl::currentLabel() const { return hotkeyDisplayString(); }

// Two checks come before storing: a clash with the app's own shortcuts refuses the preset, while a
// clash with a system function only asks. Among these presets just the Caps Lock and Globe rows
// lead to the question.
void HotkeyControl::choosePreset(const HotkeyPreset& preset) {
    if (!presetIsFree(preset, Slot::convert)) return;
    if (auto shadowed = InstantSwitchControl::shadows(preset.mode, preset.keyCode, preset.mods)) {
        ui::Alert alert;
        alert.messageText = L10n::t("is.warn.title");
        alert.informativeText = L10n::tf("is.warn.body", {*shadowed});
        alert.addButton(L10n::t("is.warn.ok"));
        alert.addButton(L10n::t("common.cancel"));
        const std::weak_ptr<const char> stillHere = alive();
        const int answer = alert.runModal();
        if (stillHere.expired()) return;
        if (answer != ui::Alert::firstButtonReturn) {
            // On Cancel nothing has been stored, so this returns the selection to the old
            // shortcut.
            rebuild();
            return;
        }
    }
    settings.setHotkeyMode(preset.mode);
    settings.setHotkeyKeyCode(preset.keyCode);
    settings.setHotkeyModifiers(preset.mods);
    // Clears the letter left by an earlier recorded key; presets here carry no key label.
    settings.setHotkeyKeyLabel("");
    const std::weak_ptr<const char> stillHere = alive();
    // Must follow the setters, since the callbacks take no arguments and are meant to act on the
    // new shortcut.
    hkcReconcileSwitchingKeys();
    if (!stillHere.expired()) rebuild();
}

// The closure copies the shortcut and does not hold this, so it can run without the control;
// commit() does the redrawing. A chord is stored with key code -1, as in the presets.
std::function<void()> HotkeyControl::capture(const RecordedShortcut& shortcut) {
    return [shortcut] {
        AppSettings& s = AppSettings::shared();
        s.setHotkeyMode(shortcut.mode);
        s.setHotkeyKeyCode(shortcut.mode == "combo" ? -1 : shortcut.keyCode);
        s.setHotkeyModifiers(shortcut.mods);
        s.setHotkeyKeyLabel(shortcut.mode == "key" ? shortcut.keyLabel : std::string());
        hkcReconcileSwitchingKeys();
    };
}

// ---- the instant switch ----

InstantSwitchControl::InstantSwitchControl()
    : recorder([this](const RecordedShortcut& shortcut) { return capture(shortcut); }) {
    rebuild();
}

std::vector<HotkeyPreset> InstantSwitchControl::presets() const {
    return {
        {"\U0001f310  Globe / Fn", "globe", 63, 0}, {"\u2318Space", "key", 49, 0x100000},
        {"\u2303Space", "key", 49, 0x40000},        {"\u21ea  Caps Lock", "modkey", 57, 0x10000},
        {"\u2325Space", "key", 49, 0x80000},        {"Left \u2303", "modkey", 59, 0x40000},
        {"Right \u2303", "modkey", 62, 0x40000},
    };
}

// Mode and key code must both match, and the mask too except for the Globe key. Three rows share
// key 49, so the mask decides: 0x80000 gives row 4.
std::optional<int> InstantSwitchControl::matchedPreset() const {
    const std::optional<InstantSwitchMode> mode = settings.parsedInstantSwitchMode();
    if (!mode) return std::nullopt;
    const std::int64_t keyCode = settings.instantSwitchKeyCode();
    const std::vector<HotkeyPreset> list = presets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (fromRaw<InstantSwitchMode>(list[i].mode) != *mode || list[i].keyCode != keyCode) continue;
        if (*mode == InstantSwitchMode::globe || list[i].mods == settings.instantSwitchMods())
            return static_cast<int>(i);
    }
    return std::nullopt;
}

std::string InstantSwitchControl::currentLabel() const { return instantSwitchDisplayString(); }

// Names the system function a shortcut would take over, or returns nothing. Bits are tested, not
// whole masks, and Command goes first: Space with 0x140000 reports Spotlight although Control is
// held as well. Option+Space, 0x80000, reports nothing.
std::optional<std::string> InstantSwitchControl::shadows(const std::string& mode, std::int64_t keyCode,
                                                         std::uint64_t mods) {
    if (mode == "key" && keyCode == hkcSpaceKey) {
        if (mods & hkcCommand) return L10n::t("is.shadow.spotlight");
        if (mods & hkcControl) return L10n::t("is.shadow.inputSrc");
        return std::nullopt;
    }
    if (mode == "modkey" && keyCode == hkcCapsLockKey) return L10n::t("is.shadow.caps");
    if (mode == "globe" || (mode == "modkey" && keyCode == hkcFunctionKey)) return L10n::t("is.shadow.globe");
    return std::nullopt;
}

// Single path for presets and recordings. The settings are complete before the rows are redrawn
// and onChange is told. The callback is copied to a local so that it survives if the control, and
// onChange with it, is destroyed during the call. Callers must not use members afterwards.
void InstantSwitchControl::store(const std::string& mode, std::int64_t keyCode, std::uint64_t mods,
                                 const std::string& label) {
    settings.setInstantSwitchMode(mode);
    settings.setInstantSwitchKeyCode(keyCode);
    settings.setInstantSwitchMods(mods);
    settings.setInstantSwitchKeyLabel(label);
    rebuild();
    // Last: the page may rebuild itself, and this control with it.
    if (auto changed = onChange) changed();
}

void InstantSwitchControl::choosePreset(const HotkeyPreset& preset) {
    if (!presetIsFree(preset, Slot::instant)) return;
    store(preset.mode, preset.keyCode, preset.mods, "");
}

// Unlike the other controls' closures this one needs the control, because store() redraws it and
// calls onChange. It therefore checks the token when it runs, not when it is made.
std::function<void()> InstantSwitchControl::capture(const RecordedShortcut& shortcut) {
    return [stillHere = alive(), self = this, shortcut] {
        if (stillHere.expired()) return;
        // Another shortcut may have taken the key while the panel waited for Assign.
        if (auto holder =
                HotkeyGuard::ourBusy(shortcut.mode, shortcut.keyCode, shortcut.mods, Slot::instant)) {
            HotkeyGuard::busyAlert(*holder);
            // Checked again because the control may have gone away while the alert was open.
            if (!stillHere.expired()) self->rebuild();
            return;
        }
        self->store(shortcut.mode, shortcut.keyCode, shortcut.mods,
                    shortcut.mode == "key" ? shortcut.keyLabel : std::string());
    };
}

// ---- dictation ----

VoiceHotkeyControl::VoiceHotkeyControl()
    : recorder(Slot::voice, [this](const RecordedShortcut& shortcut) { return capture(shortcut); }) {
    rebuild();
}

std::vector<HotkeyPreset> VoiceHotkeyControl::presets() const {
    return {
        {L10n::t("voice.hkRopt"), "modkey", 61, 0x80000},
        {L10n::t("voice.hkRcmd"), "modkey", 54, 0x100000},
        {L10n::t("voice.hkTilde"), "key", 50, 0x80000},
    };
}

// Returns the row with the stored mode and key code. A recorded "key" shortcut on key 50 with mask
// 0x40000 thus shows as row 2, whose own mask is 0x80000, while the settings keep the recorded
// mask.
std::optional<int> VoiceHotkeyControl::matched() const {
    const std::optional<VoiceHotkeyMode> mode = settings.parsedVoiceHotkeyMode();
    if (!mode) return std::nullopt;
    const std::int64_t keyCode = settings.voiceHotkeyKeyCode();
    const std::vector<HotkeyPreset> list = presets();
    // The mask is not compared: any modifier with the key under Escape is the third preset.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (fromRaw<VoiceHotkeyMode>(list[i].mode) == *mode && list[i].keyCode == keyCode)
            return static_cast<int>(i);
    return std::nullopt;
}

std::string VoiceHotkeyControl::currentLabel() const { return voiceHotkeyDisplayString(); }

// Stores the preset and redraws. The switching keys are not reconciled, as they follow only the
// main switch.
void VoiceHotkeyControl::choosePreset(const HotkeyPreset& preset) {
    if (!presetIsFree(preset, Slot::voice)) return;
    settings.setVoiceHotkeyMode(preset.mode);
    settings.setVoiceHotkeyKeyCode(preset.keyCode);
    settings.setVoiceHotkeyModifiers(preset.mods);
    settings.setVoiceHotkeyKeyLabel("");
    rebuild();
}

// Holds just a copy of the shortcut. It does not redraw; the rebuild at the end of commit() shows
// the result.
std::function<void()> VoiceHotkeyControl::capture(const RecordedShortcut& shortcut) {
    return [shortcut] {
        AppSettings& s = AppSettings::shared();
        s.setVoiceHotkeyMode(shortcut.mode);
        s.setVoiceHotkeyKeyCode(shortcut.mode == "combo" ? -1 : shortcut.keyCode);
        s.setVoiceHotkeyModifiers(shortcut.mods);
        s.setVoiceHotkeyKeyLabel(shortcut.mode == "key" ? shortcut.keyLabel : std::string());
    };
}

// ---- translation ----

TranslateHotkeyControl::TranslateHotkeyControl()
    : recorder([this](const RecordedShortcut& shortcut) { return capture(shortcut); }) {
    rebuild();
}

// All rows have mode "key", which serves only the clash check, because no mode is stored for this
// shortcut.
std::vector<HotkeyPreset> TranslateHotkeyControl::presets() const {
    return {
        {"\u2303\u2325T  Control+Option+T", "key", 17, 0xC0000},
        {"\u2325T  Option+T", "key", 17, 0x80000},
        {"\u2303\u2325E  Control+Option+E", "key", 14, 0xC0000},
        {"\u21e7\u2318T  Shift+Command+T", "key", 17, 0x120000},
    };
}

// Key and mask must both match, as three rows share key 17. Key 17 with 0x120000 gives row 3; key
// 14 with 0x80000 fits none, so the current label gets its own row.
std::optional<int> TranslateHotkeyControl::matched() const {
    const std::int64_t keyCode = settings.translateHotkeyKeyCode();
    const std::uint64_t mods = settings.translateHotkeyModifiers();
    const std::vector<HotkeyPreset> list = presets();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].keyCode == keyCode && list[i].mods == mods) return static_cast<int>(i);
    return std::nullopt;
}

std::string TranslateHotkeyControl::currentLabel() const { return translateHotkeyDisplayString(); }

void TranslateHotkeyControl::choosePreset(const HotkeyPreset& preset) {
    if (!presetIsFree(preset, Slot::translate)) return;
    settings.setTranslateHotkeyKeyCode(preset.keyCode);
    settings.setTranslateHotkeyModifiers(preset.mods);
    // Covers just the two keys used in presets(), 14 for E and 17 for T. A preset on another
    // letter needs its label added here, or it would be stored as "T".
    settings.setTranslateHotkeyKeyLabel(preset.keyCode == hkcKeyE ? "E" : "T");
    rebuild();
}

// The label is stored unconditionally, without the mode test the other controls make, since this
// shortcut consists of a key with modifiers.
std::function<void()> TranslateHotkeyControl::capture(const RecordedShortcut& shortcut) {
    return [shortcut] {
        AppSettings& s = AppSettings::shared();
        s.setTranslateHotkeyKeyCode(shortcut.keyCode);
        s.setTranslateHotkeyModifiers(shortcut.mods);
        s.setTranslateHotkeyKeyLabel(shortcut.keyLabel);
    };
}

} // namespace quorvel
