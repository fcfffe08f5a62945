// The switching page: how and when words are fixed, the layout key, the instant switch, Caps Lock
// and Globe, the cues and the light.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "settings/Sounds.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/SoundPickers.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Opacity of a whole row whose switch is inert because of the automatic-correction switch. The
// combo row of the instant switch uses its own, slightly lower value.
constexpr double switchingDependentDimmed = 0.5;
constexpr double switchingComboDimmed = 0.45;

// The hooks reached through here may be unset, so the two helpers below wrap the calls: an unset
// question counts as "no" and an unset action does nothing.
SwitchingKeys& switchingServices() { return UiServices::shared().switchingKeys; }
bool switchingAnswer(const std::function<bool()>& question) { return question && question(); }
void switchingRequest(const std::function<void()>& action) {
    if (action) action();
}

// Two overloads let the handlers for switches and for check boxes read the same. For a check box
// just the exact "on" state counts, so any other state is stored as false.
bool switchedOn(const ui::Switch& sender) { return sender.isOn(); }
bool switchedOn(const ui::Button& sender) { return sender.state() == ui::ControlState::on; }

// The remap failure's text, when Caps Lock could not be remapped.
std::optional<std::string> capsRemapFailureKey() {
    // An unset hook gives the same empty result as a hook that reports no failure, so callers need
    // a single test.
    const auto failure =
        switchingServices().capsRemapFailure ? switchingServices().capsRemapFailure() : std::nullopt;
    if (!failure) return std::nullopt;
    // A foreign mapping has its own text; every other failure value falls back to the general one.
    // The result is a key, not finished text, so callers still pass it through L10n.
    return std::string(*failure == CapsRemapFailure::foreignMapping ? "is.capsForeign" : "is.capsFailed");
}

// The system function that the stored instant-switch key takes over, when it takes one over.
std::optional<std::string> shadowedFunction(const DetailVC& page) {
    // The question is put about the stored mode, key and modifiers, whether or not the instant
    // switch is on. That lets toggleInstantSwitch ask it before the switch is stored as on. A
    // function set on the page takes precedence over the control's own lookup.
    const std::string mode = page.settings.instantSwitchMode();
    const std::int64_t keyCode = page.settings.instantSwitchKeyCode();
    const std::uint64_t mods = page.settings.instantSwitchMods();
    return page.instantSwitchShadows ? page.instantSwitchShadows(mode, keyCode, mods)
                                     : InstantSwitchControl::shadows(mode, keyCode, mods);
}

// Plays the cue at the given volume by handing Sounds a closure that makes the sound. One reserved
// name stands for the synthesized cue; any other name is looked up as a named sound. The caller
// has to rule out an empty name first.
void playSwitchCue(const std::string& name, double volume) {
    if (name == "quorvel") {
        Sounds::play([] { return ui::Sound::fromData(CueSynth::switchData()); }, volume);
        return;
    }
    // The name is captured by value, so the closure does not depend on the caller's string.
    Sounds::play([name] { return ui::Sound::named(name); }, volume);
}

} // namespace

// Builds the page from the settings as they are at this moment: first the rows and hints, then the
// list that fixes their order. Controls are not updated in place later. A handler whose change
// affects other rows or hints calls or posts reshow, while the rest just store their value.
std::shared_ptr<ui::StackView> DetailVC::buildSwitching() {
    QV_ASSERT_MAIN();
    auto weak = weakSelf();
    auto onSwitch = [this](void (DetailVC::*action)(ui::Switch&)) { return sends(action); };
    auto onCheck = [this](void (DetailVC::*action)(ui::Button&)) { return sends(action); };
    // The helpers that capture by reference are called only while this method runs. Callbacks that
    // outlive it, such as the slider's, capture the weak pointer instead.
    auto toggle = [&](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, onSwitch(action));
    };
    // One key serves as both the title's text key and the row's identifier, so renaming a key also
    // changes the identifier. Passing false for the last argument leaves the identifier out.
    auto row = [&](const std::string& key, const std::string& subtitleKey, std::shared_ptr<ui::View> control,
                   const std::optional<std::string>& helpKey, bool identified = true) {
        return settingRow(L10n::t(key), L10n::t(subtitleKey), std::move(control),
                          helpKey ? std::optional<std::string>(L10n::t(*helpKey)) : std::nullopt,
                          identified ? std::optional<std::string>(key) : std::nullopt, false);
    };
    auto hint = [&](const std::string& text) { return wrappingText(text, 11, ui::Color::tertiaryLabel()); };

    // Read once, so that the live row and the group row, which depend on it in opposite ways,
    // cannot disagree within one build.
    const bool autoOn = settings.autoEnabled();
    const bool instantOn = settings.instantSwitchEnabled();
    const std::optional<InstantSwitchMode> instantMode = settings.parsedInstantSwitchMode();
    const std::int64_t instantKey = settings.instantSwitchKeyCode();

    // Card 1: the correction itself.
    auto autoRow = row("switch.auto", "switch.autoSub", toggle(autoOn, &DetailVC::toggleAuto),
                       std::string("switch.autoHelp"));
    // Live correction needs automatic correction. With auto off and live stored as true, the
    // switch shows off, is disabled and its row has opacity 0.5, but the stored true is not
    // written over here and shows again once auto is on.
    auto live = toggle(autoOn && settings.liveFixEnabled(), &DetailVC::toggleLive);
    live->setEnabled(autoOn);
    auto liveRow = row("switch.live", "switch.liveSub", live, std::string("switch.liveHelp"));
    liveRow->setAlphaValue(autoOn ? 1.0 : switchingDependentDimmed);
    auto devRow = row("switch.dev", "switch.devSub", toggle(settings.developerMode(), &DetailVC::toggleDev),
                      std::string("switch.devHelp"));
    auto manual = std::make_shared<HotkeyControl>();
    // Top priority for both hugging and compression keeps the control at its natural width, so the
    // text beside it is what gives way.
    manual->setContentHuggingPriority(1000, ui::Axis::horizontal);
    manual->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    std::string manualSub = "switch.manualSub";
    // The remap failure concerns this row only when the manual hotkey is a single modifier key and
    // that key is Caps Lock. Otherwise the usual subtitle stays, even if a failure is reported.
    if (settings.parsedHotkeyMode() == HotkeyMode::modkey &&
        settings.hotkeyKeyCode() == platform::events::Keys::capsLock)
        if (auto failure = capsRemapFailureKey()) manualSub = *failure;
    auto manualRow = row("switch.manual", manualSub, manual, std::string("switch.manualHelp"));
    // The reverse of the live row: group conversion is offered only while auto is off. With auto
    // on and the setting stored as true, the switch shows off and inert, and the subtitle changes
    // to say why.
    auto group = toggle(settings.groupConvert() && !autoOn, &DetailVC::toggleGroupConvert);
    group->setEnabled(!autoOn);
    auto groupRow = row("exp.groupConvert", autoOn ? "exp.groupConvertAutoOff" : "exp.groupConvertSub", group,
                        std::nullopt);
    groupRow->setAlphaValue(autoOn ? switchingDependentDimmed : 1.0);

    // Card 2: the instant switch.
    auto instant = std::make_shared<ui::Switch>(instantOn);
    // The switch stays alive while its warning is open, even when the page is rebuilt meanwhile.
    instant->setAction([weak, own = std::weak_ptr<ui::Switch>(instant)](ui::Switch& sender) {
        auto self = weak.lock();
        // Never read, but needed: toggleInstantSwitch gets a plain reference and may call setOn on
        // it after its modal alert closes. The closure holds the switch weakly because a shared
        // pointer inside the switch's own action would keep it alive forever.
        auto pinned = own.lock();
        if (self) self->toggleInstantSwitch(sender);
    });
    auto instantRow = row("is.enable", "is.enableSub", instant, std::string("is.enableHelp"));

    // The cases run from most to least pressing, and the first match wins. With the switch on, a
    // wanted Caps Lock remap that failed hides the text about a shadowed system function, since
    // the key itself is in trouble.
    std::shared_ptr<ui::View> instantHint;
    const auto capsFailure =
        switchingAnswer(switchingServices().capsRemapWanted) ? capsRemapFailureKey() : std::nullopt;
    if (instantOn && capsFailure) {
        instantHint = hint(L10n::t(*capsFailure));
    } else if (instantOn) {
        const auto shadowed = shadowedFunction(*this);
        instantHint = hint(shadowed ? L10n::tf("is.onShadow", {*shadowed}) : L10n::t("is.onClean"));
    } else if (switchingAnswer(switchingServices().globeLooksOrphaned)) {
        // The Globe block below says it.
        instantHint = DetailVC::spacer(0);
    } else {
        instantHint = hint(L10n::t("is.offHint"));
    }

    // Card 3: the light.
    const bool ledOn = settings.capsLEDIndicator();
    auto ledRow =
        row("led.enable", "led.enableSub", toggle(ledOn, &DetailVC::toggleCapsLED), std::nullopt, false);
    // The tests are ordered so that the first obstacle is the one shown: switched off, then no
    // permission, then no keyboard. The keyboard text needs the service to be running, the count
    // hook to be set and the count to be 0; if the service is not running, the normal "on" hint
    // stays.
    std::string ledHint = "led.onHint";
    if (!ledOn)
        ledHint = "led.offHint";
    else if (!Permissions::inputMonitoringGranted())
        ledHint = "led.noPerm";
    else if (switchingAnswer(switchingServices().capsLEDRunning) && switchingServices().ledKeyboardCount &&
             switchingServices().ledKeyboardCount() == 0)
        ledHint = "led.noKb";

    // Card 4: the triggers.
    auto triggers = std::make_shared<ui::StackView>(
        ui::Axis::horizontal,
        std::vector<std::shared_ptr<ui::View>>{
            check("key.space", settings.triggerSpace(), onCheck(&DetailVC::toggleTSpace)),
            check("key.enter", settings.triggerEnter(), onCheck(&DetailVC::toggleTEnter)),
            check("key.tab", settings.triggerTab(), onCheck(&DetailVC::toggleTTab))});
    triggers->setSpacing(12);
    triggers->setContentHuggingPriority(1000, ui::Axis::horizontal);
    triggers->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    triggers->setOutlineRole(ui::OutlineRole::group);
    auto arrowsRow =
        row("switch.arrows", "switch.arrowsSub", toggle(settings.arrowsCancel(), &DetailVC::toggleArrows),
            std::string("switch.arrowsHelp"));
    auto chatterRow =
        row("switch.chatter", "switch.chatterSub", toggle(settings.dedupeChatter(), &DetailVC::toggleChatter),
            std::string("switch.chatterHelp"));

    // Card 5: the cue.
    auto picker = std::make_shared<SoundPicker>();
    picker->setContentHuggingPriority(1000, ui::Axis::horizontal);
    picker->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    auto volume = std::make_shared<ui::Slider>(settings.soundVolume(), 0, 1, [weak](ui::Slider& sender) {
        if (auto self = weak.lock()) self->soundVolChanged(sender);
    });
    volume->setControlSize(ui::ControlSize::small);
    volume->setFixedWidth(130);

    std::vector<std::shared_ptr<ui::View>> items;
    // Saves regrowth and is no limit: the page adds at most 21 items, 19 without the Caps Lock
    // hint.
    items.reserve(32);
    auto pageTitle = title(L10n::t("switch.title"));
    pageTitle->setIdentifier("block.switch.title");
    items.push_back(pageTitle);
    items.push_back(wrappingText(L10n::t("switch.sub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(8));
    items.push_back(card({autoRow, liveRow, devRow, manualRow, groupRow}, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("is.title")));
    items.push_back(card({instantRow, instantSwitchControl()}, 0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(instantHint);
    items.push_back(globeOrphanView());
    // The mode is optional, and an empty one compares unequal to modkey, so a stored mode that did
    // not parse shows no hint.
    if (instantOn && instantMode == InstantSwitchMode::modkey &&
        instantKey == platform::events::Keys::capsLock) {
        items.push_back(DetailVC::spacer(2));
        items.push_back(hint(L10n::t("is.capsShift")));
    }
    items.push_back(DetailVC::spacer(6));
    items.push_back(card({ledRow}, 0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(hint(L10n::t(ledHint)));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("switch.trig")));
    items.push_back(card({compactRow("switch.trigAfter", triggers), arrowsRow, chatterRow}, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(
        card({compactRow("switch.soundOn", toggle(settings.soundEnabled(), &DetailVC::toggleSound)),
              compactRow("switch.sound", picker), compactRow("switch.soundVol", volume)},
             0));
    return vstack(items);
}

// Builds the row for choosing the instant-switch key. It is shown even while the instant switch is
// off, dimmed and inert, and toggleInstantSwitch rebuilds the page to bring it to life.
std::shared_ptr<ui::View> DetailVC::instantSwitchControl() {
    auto control = std::make_shared<InstantSwitchControl>();
    control->setContentHuggingPriority(1000, ui::Axis::horizontal);
    control->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    control->onChange = [weak = weakSelf()] {
        // Testing for expiry is enough here because the two service calls do not use the page, and
        // postWeak takes the weak pointer itself. Once the page is gone, a change triggers neither
        // call.
        if (weak.expired()) return;
        switchingRequest(switchingServices().reconcileCapsRemap);
        switchingRequest(switchingServices().reconcileGlobeKey);
        // Posted to the next turn instead of called, because the rebuild replaces the control
        // whose callback is still running.
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weak, &DetailVC::reshow);
    };
    const bool on = settings.instantSwitchEnabled();
    // Disabling has to reach the controls nested inside, not just the outer view.
    if (!on) setEnabledDeep(*control, false);
    auto row = compactRow("is.combo", control);
    if (!on) row->setAlphaValue(switchingComboDimmed);
    return row;
}

// Returns a zero-height spacer when there is nothing to report, so buildSwitching can add the
// result without a null test. The same question makes the hint above it empty, which keeps the two
// from explaining the Globe key twice.
std::shared_ptr<ui::View> DetailVC::globeOrphanView() {
    if (!switchingAnswer(switchingServices().globeLooksOrphaned)) return DetailVC::spacer(0);
    auto note = wrappingText(L10n::t("is.orphan"), 11, ui::Color::tertiaryLabel());
    auto fix = ui::Button::push(L10n::t("is.orphanFix"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->fixGlobeOrphan();
    });
    fix->setBezelStyle(ui::BezelStyle::rounded);
    auto block = std::make_shared<ui::StackView>(
        ui::Axis::vertical,
        std::vector<std::shared_ptr<ui::View>>{DetailVC::spacer(4), note, DetailVC::spacer(4), fix});
    block->setAlignment(ui::StackAlignment::leading);
    block->setSpacing(0);
    block->setFillsAcross(note.get(), true);
    block->setOutlineRole(ui::OutlineRole::group);
    return block;
}

// Actions

void DetailVC::toggleAuto(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    // The live and group rows take their state, opacity and subtitle from this setting, so storing
    // it is not enough and the page is rebuilt.
    settings.setAutoEnabled(switchedOn(sender));
    // The switch that sent this is still in its action: the page goes on the next turn.
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

// This handler and the two after it only store: no other row on the page reads these settings, so
// no rebuild is needed.
void DetailVC::toggleLive(ui::Switch& sender) { settings.setLiveFixEnabled(switchedOn(sender)); }
void DetailVC::toggleDev(ui::Switch& sender) { settings.setDeveloperMode(switchedOn(sender)); }
void DetailVC::toggleGroupConvert(ui::Switch& sender) { settings.setGroupConvert(switchedOn(sender)); }

// Turning on may need consent first, so the question comes before anything is stored. Turning off
// skips the alert and goes straight to storing.
void DetailVC::toggleInstantSwitch(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    const bool on = switchedOn(sender);
    if (on) {
        if (const auto shadowed = shadowedFunction(*this)) {
            ui::Alert alert;
            alert.messageText = L10n::t("is.warn.title");
            alert.informativeText = L10n::tf("is.warn.body", {*shadowed});
            alert.addButton(L10n::t("is.warn.ok"));
            alert.addButton(L10n::t("common.cancel"));
            // Any answer but the first button counts as a refusal. The switch is put back by hand
            // because the setting was not changed and no rebuild follows.
            if (alert.runModal() != ui::Alert::firstButtonReturn) {
                sender.setOn(false);
                return;
            }
        }
    }
    // Stored before the two requests, which carry no arguments and so cannot be told the new
    // value.
    settings.setInstantSwitchEnabled(on);
    switchingRequest(switchingServices().reconcileCapsRemap);
    switchingRequest(switchingServices().reconcileGlobeKey);
    // Called directly, unlike in toggleAuto, because the action set in buildSwitching holds the
    // switch until this method returns.
    reshow();
}

void DetailVC::toggleCapsLED(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    const bool on = switchedOn(sender);
    settings.setCapsLEDIndicator(on);
    // Permission is requested only when turning on, and the setting stays on whatever the answer.
    // Until it is granted, the rebuilt page shows the no-permission hint.
    if (on && !Permissions::inputMonitoringGranted()) Permissions::requestInputMonitoring();
    switchingRequest(switchingServices().reconcileCapsLED);
    reshow();
}

void DetailVC::fixGlobeOrphan() {
    QV_ASSERT_MAIN();
    switchingRequest(switchingServices().restoreGlobeSystemAction);
    // The rebuild asks globeLooksOrphaned again, so the block goes away only if the service now
    // answers no.
    reshow();
}

void DetailVC::toggleTSpace(ui::Button& sender) { settings.setTriggerSpace(switchedOn(sender)); }
void DetailVC::toggleTEnter(ui::Button& sender) { settings.setTriggerEnter(switchedOn(sender)); }
void DetailVC::toggleTTab(ui::Button& sender) { settings.setTriggerTab(switchedOn(sender)); }
void DetailVC::toggleArrows(ui::Switch& sender) { settings.setArrowsCancel(switchedOn(sender)); }
void DetailVC::toggleChatter(ui::Switch& sender) { settings.setDedupeChatter(switchedOn(sender)); }
void DetailVC::toggleSound(ui::Switch& sender) { settings.setSoundEnabled(switchedOn(sender)); }

void DetailVC::soundVolChanged(ui::Slider& sender) {
    QV_ASSERT_MAIN();
    // A volume chosen while muted replaces the one the mute would give back.
    if (settings.silentMode()) settings.setMutedBackup("switch", std::nullopt);
    // Stored on every call, before the end-of-change test, so intermediate values are kept too.
    // The cue further down reads the volume back from the settings and so plays at the new level.
    settings.setSoundVolume(sender.doubleValue());
    if (!endsVolumeChange(sender)) return;
    const std::string name = settings.soundName();
    // With the cue off or no sound chosen, the new volume is still kept and only the preview is
    // skipped.
    if (!settings.soundEnabled() || name.empty()) return;
    playSwitchCue(name, settings.soundVolume());
}

// Sent by the enabling switch that buildTranslate creates, which can be used only where the system
// can translate.
void DetailVC::toggleTranslate(ui::Switch& sender) { settings.setTranslateEnabled(switchedOn(sender)); }
void DetailVC::toggleTwoCaps(ui::Switch& sender) { settings.setTwoCapsFix(switchedOn(sender)); }
void DetailVC::toggleTypoFix(ui::Switch& sender) { settings.setTypoFix(switchedOn(sender)); }
void DetailVC::toggleEscSave(ui::Switch& sender) { settings.setEscSaveToHistory(switchedOn(sender)); }
void DetailVC::toggleLearnOnUndo(ui::Switch& sender) { settings.setLearnOnUndoEnabled(switchedOn(sender)); }

void DetailVC::toggleIconLang(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setMenuBarShowLanguage(switchedOn(sender));
    // The style request takes no argument, so the new value has to be in the settings before it
    // runs.
    switchingRequest(UiServices::shared().applyMenuBarIconStyle);
    reshow();
}

} // namespace quorvel
