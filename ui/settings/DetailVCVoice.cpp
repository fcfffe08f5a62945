// The voice page: dictation on and off, its shortcut and mode, the microphone, the badge, Escape,
// the cue, the output rules, unloading and ducking; the models and the history have files of their
// own.

#include <any>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/AudioDevices.hpp"
#include "dictation/AudioRecorder.hpp"
#include "dictation/MicVolume.hpp"
#include "dictation/NotchIsland.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "settings/Sounds.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {

// Opacity of a row whose switch is disabled: microphone gain where it is unsupported, and saving
// to history while Escape does not cancel.
constexpr double voiceRowDimmed = 0.5;
// The duck level row is dimmed with its own value, and its controls are disabled along with it.
constexpr double voiceDuckRowDimmed = 0.45;
constexpr double voiceSliderWidth = 130;
// Fixed width for the number beside a slider, so the slider does not shift as the text grows from
// "5%" to "100%".
constexpr double voiceValueWidth = 58;
constexpr const char* voiceSoundSettingsURL = "x-apple.systempreferences:com.apple.Sound-Settings.extension";

// Builds a small slider of fixed width. The sound volume, gain level and duck level sliders all
// come from here, so they line up on the page.
std::shared_ptr<ui::Slider> voicePageSlider(double value, double low, double high,
                                            std::function<void(ui::Slider&)> action) {
    auto slider = std::make_shared<ui::Slider>(value, low, high, std::move(action));
    slider->setControlSize(ui::ControlSize::small);
    slider->setFixedWidth(voiceSliderWidth);
    return slider;
}

std::string voicePercentText(std::int64_t value) { return std::to_string(value) + "%"; }

// Zero is shown as a word rather than "0%", because at that level other sound is muted and not
// just lowered. A level of 20 gives "20%".
std::string voiceDuckLevelText(std::int64_t value) {
    return value == 0 ? L10n::t("voice.duckMute") : voicePercentText(value);
}

// Digits of equal width, right alignment and a fixed width keep the text steady while a drag
// rewrites it. The slider handlers reach this label through weak handles kept on the controller.
std::shared_ptr<ui::Label> voiceLevelLabel(const std::string& text) {
    auto label = std::make_shared<ui::Label>(text);
    label->setFont(ui::Font::monospacedDigitSystem(12));
    label->setTextColor(ui::Color::secondaryLabel());
    label->setAlignment(ui::TextAlignment::right);
    label->setFixedWidth(voiceValueWidth);
    return label;
}

// Slider and value travel as one control of a settings row. Hugging and compression resistance are
// both 1000, the required priority, so when space is short the row's text has to give way and not
// this pair.
std::shared_ptr<ui::View> voiceSliderWithValue(std::shared_ptr<ui::Slider> slider,
                                               std::shared_ptr<ui::Label> value) {
    auto pair = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                                std::vector<std::shared_ptr<ui::View>>{slider, value});
    pair->setSpacing(8);
    pair->setAlignment(ui::StackAlignment::centerY);
    pair->setContentHuggingPriority(1000, ui::Axis::horizontal);
    pair->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    pair->setOutlineRole(ui::OutlineRole::group);
    return pair;
}

// Stops a view from being stretched or squeezed horizontally, for controls that must stay as wide
// as their content.
void voiceKeepNaturalWidth(ui::View& view) {
    view.setContentHuggingPriority(1000, ui::Axis::horizontal);
    view.setCompressionResistancePriority(1000, ui::Axis::horizontal);
}

// A segmented or pop-up choice inside its list; anything else is ignored.
std::optional<int> voiceChosenSegment(ui::View& sender) {
    // The handlers take a plain view, so the type is checked at run time; a sender of another type
    // gives no choice instead of an invalid cast.
    auto* control = dynamic_cast<ui::SegmentedControl*>(&sender);
    if (!control) return std::nullopt;
    const int selected = control->selectedSegment();
    // A negative index means that no segment is selected. With two segments, 0 and 1 pass, while
    // -1 and 2 yield nothing and the caller leaves the setting alone.
    if (selected < 0 || selected >= control->segmentCount()) return std::nullopt;
    return selected;
}

// The caller passes the size of the table it will index, so a returned value is a valid position
// there. With a count of 3, index 2 is returned and 3 is refused. The sign is tested before the
// conversion to an unsigned type.
std::optional<std::size_t> voiceChosenItem(const ui::PopUpButton& sender, std::size_t count) {
    const int selected = sender.indexOfSelectedItem();
    if (selected < 0 || static_cast<std::size_t>(selected) >= count) return std::nullopt;
    return static_cast<std::size_t>(selected);
}

// The shortcut beside its Test button, read out as the shortcut with the button below it.
class VoiceHotkeyPair final : public ui::StackView {
  public:
    // The base class is constructed before the members, so the stack receives copies of both
    // pointers first and the moves into the members come after. Moving them in the base call would
    // leave the members empty.
    VoiceHotkeyPair(std::shared_ptr<ui::View> shortcut, std::shared_ptr<ui::View> test)
        : StackView(ui::Axis::horizontal, {shortcut, test}), shortcut_(std::move(shortcut)),
          test_(std::move(test)) {}
    // Called whenever the outline is read, so it reflects the current state of both controls. If
    // the shortcut offers no item, an empty row stands in for it, giving the button a parent to
    // hang under.
    std::optional<ui::OutlineItem> outlineItem() const override {
        auto item = ui::outlineItemOf(*shortcut_);
        if (!item) {
            item.emplace();
            item->kind = ui::OutlineRole::row;
        }
        if (auto button = ui::outlineItemOf(*test_)) {
            // The item holds a raw pointer to the button; test_ keeps the button alive for as long
            // as this pair exists.
            button->view = test_.get();
            item->details.push_back(std::move(*button));
        }
        return item;
    }

  private:
    // Kept in addition to the stack's own list of views, because the outline has to tell the
    // shortcut from the button.
    std::shared_ptr<ui::View> shortcut_, test_;
};

} // namespace

// Builds the whole page from the stored settings. Changes that only open or close a row go through
// the weak handles filled in here, while the gain and duck switches have the page built again,
// since their dependent rows are decided during the build.
std::shared_ptr<ui::StackView> DetailVC::buildVoice() {
    QV_ASSERT_MAIN();
    // The handles may still point at rows of an earlier build. Clearing them first means a handler
    // finds either a row of this page or nothing.
    warmBox.reset();
    volumeBox.reset();
    autoEnterBox.reset();
    outputBox.reset();
    othersBox.reset();

    auto toggle = [this](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, sends(action));
    };
    // An absent key stays absent and is never looked up, so a row without a subtitle or help gets
    // none instead of an empty text.
    auto text = [](const std::optional<std::string>& key) {
        return key ? std::optional<std::string>(L10n::t(*key)) : std::nullopt;
    };
    // A row identified by its title key; without subtitle and help it is a plain row.
    auto row = [&](const std::string& key, const std::optional<std::string>& subtitleKey,
                   std::shared_ptr<ui::View> control, const std::optional<std::string>& helpKey) {
        // The title key is also passed on as the row's identifier, so renaming a key changes that
        // identifier too.
        return settingRow(L10n::t(key), text(subtitleKey), std::move(control), text(helpKey), key, false);
    };
    auto plain = [&](const std::string& key, std::shared_ptr<ui::View> control) {
        return row(key, std::nullopt, std::move(control), std::nullopt);
    };
    // The content is created even when it starts hidden, so a switch can reveal it later without
    // building the page again. The hairline belongs to the collapsible row, which is why callers
    // add none before it.
    auto box = [&](std::shared_ptr<ui::View> content, bool visible) {
        return CollapsibleRow::make(std::move(content), hairline(), visible);
    };

    // Card 1: dictation itself.
    auto onRow = plain("voice.on", toggle(settings.voiceEnabled(), &DetailVC::toggleVoice));
    auto hotkeyRow = plain("voice.hotkey", voiceHotkeyRow());
    auto modeRow = row("voice.mode", "voice.modeSub", voiceModeControl(), std::string("voice.modeHelp"));
    auto langRow = row("voice.lang", "voice.langSub", voiceLangPopup(), std::string("voice.langHelp"));

    // Card 2: the microphone.
    auto mics = std::make_shared<ui::PopUpButton>();
    // Item 0 carries an empty UID, the stored form of "use the system default". It has to stay
    // first, because the search below starts at 1 and falls back to 0.
    mics->addItem(L10n::t("voice.micSystem"), 0, std::string());
    for (const AudioDevices::Device& device : AudioDevices::inputs())
        mics->addItem(device.name, 0, device.uid);
    const std::string micUID = settings.voiceMicUID();
    int micIndex = 0;
    if (!micUID.empty()) {
        // A device that is gone shows the system default; its UID stays stored until a choice.
        for (int i = 1; i < mics->numberOfItems(); ++i) {
            // The pointer form of any_cast returns null on a type mismatch instead of throwing.
            // With devices A and B listed and B stored, item 0 is the default, item 1 does not
            // match and item 2 sets the index to 2.
            const auto* uid = std::any_cast<std::string>(&mics->item(i)->representedObject);
            if (uid && *uid == micUID) {
                micIndex = i;
                break;
            }
        }
    }
    mics->selectItem(micIndex);
    voiceKeepNaturalWidth(*mics);
    // The action is attached after the stored choice has been selected, so that selection cannot
    // run the handler and write the setting.
    mics->setAction(sends(&DetailVC::micSelectorChanged));
    auto micRow = plain("voice.mic", mics);

    const bool warmOn = settings.voiceWarmWindow();
    auto warmRow = row("voice.warm", "voice.warmSub", toggle(warmOn, &DetailVC::toggleWarmWindow),
                       std::string("voice.warmHelp"));
    auto warmSeconds = std::make_shared<ui::PopUpButton>();
    int warmIndex = 1; // a value not offered shows 30 s until the user chooses
    for (std::size_t i = 0; i < warmSecondsOptions.size(); ++i) {
        warmSeconds->addItem(L10n::warmDurTitle(warmSecondsOptions[i]));
        // Items are added in table order, so an item's index is also its index in
        // warmSecondsOptions. The handler relies on this when it turns the chosen item back into
        // seconds.
        if (warmSecondsOptions[i] == settings.voiceWarmSeconds()) warmIndex = static_cast<int>(i);
    }
    warmSeconds->selectItem(warmIndex);
    voiceKeepNaturalWidth(*warmSeconds);
    warmSeconds->setAction(sends(&DetailVC::warmDurationChanged));
    auto warm = box(plain("voice.warmDur", warmSeconds), warmOn);
    // The handle kept on the controller lets toggleWarmWindow show or hide this row in place.
    warmBox = warm;

    const bool gainSupported = MicVolume::supported();
    const bool gainOn = settings.voiceMicGain();
    auto gainSwitch = toggle(gainOn, &DetailVC::toggleMicGain);
    // Without support the switch still shows the stored choice but cannot be changed, and the
    // subtitle gives the reason.
    gainSwitch->setEnabled(gainSupported);
    auto gainRow = row("voice.micGain", gainSupported ? "voice.micGainSub" : "voice.micGainUnsupported",
                       gainSwitch, std::string("voice.micGainHelp"));
    if (!gainSupported) gainRow->setAlphaValue(voiceRowDimmed);
    std::vector<std::shared_ptr<ui::View>> micViews{micRow, warmRow, warm, gainRow};
    // The level row exists only while gain is both supported and on. There is no hidden row to
    // reveal, so toggleMicGain needs a rebuild to make it appear or go.
    if (gainOn && gainSupported) {
        const std::int64_t level = settings.voiceMicGainLevel();
        auto value = voiceLevelLabel(voicePercentText(level));
        micGainValueLabel = value;
        // The range starts at 10, so the slider cannot bring the microphone down to silence.
        auto slider =
            voicePageSlider(static_cast<double>(level), 10, 100, sends(&DetailVC::micGainLevelChanged));
        micViews.push_back(row("voice.micGainLevel", std::nullopt, voiceSliderWithValue(slider, value),
                               std::string("voice.micGainLevelHelp")));
    }
    micViews.push_back(buttonRow({soundSettingsLink()}));

    // Card 3: the dictation's own behaviour.
    std::string placeSub = "voice.hudNoNotch";
    // The subtitle follows the screens: no notch keeps the first text, a notch on a screen without
    // a top inset picks the compatibility text, and a notch with an inset picks the usual one.
    if (anyScreenHasNotch())
        placeSub = notchIsCoveredByCompat() ? "voice.hudNotchCompat" : "voice.hudPlaceSub";
    auto placeRow =
        row("voice.hudPlace", placeSub, voiceHudPlaceControl(), std::string("voice.hudPlaceHelp"));
    const bool escOn = settings.escCancelsDictation();
    auto escRow = row("voice.escCancel", "voice.escCancelSub", toggle(escOn, &DetailVC::toggleEscCancel),
                      std::string("voice.escHelp"));
    auto escSave = toggle(settings.escSaveToHistory(), &DetailVC::toggleEscSave);
    // Saving a cancelled dictation has meaning only while Escape cancels, so the switch depends on
    // that setting but keeps showing its own stored value.
    escSave->setEnabled(escOn);
    auto escSaveRow = row("voice.escSave", "voice.escSaveSub", escSave, std::string("voice.escSaveHelp"));
    if (!escOn) escSaveRow->setAlphaValue(voiceRowDimmed);
    const bool soundOn = settings.voiceSoundEnabled();
    auto soundRow = row("voice.sound", "voice.soundSub", toggle(soundOn, &DetailVC::toggleVoiceSound),
                        std::string("voice.soundHelp"));
    // The volume is a fraction from 0 to 1, unlike the gain and duck levels, which are whole
    // percentages.
    auto volume = box(plain("voice.soundVol", voicePageSlider(settings.voiceSoundVolume(), 0, 1,
                                                              sends(&DetailVC::voiceVolChanged))),
                      soundOn);
    volumeBox = volume;

    const bool autoEnterOn = settings.voiceAutoEnter();
    auto sendWith = std::make_shared<ui::PopUpButton>(false);
    for (const auto& [label, mask] : autoEnterCombos) sendWith->addItem(label, 0, mask);
    // Index 0 is the fallback, so the loop starts at 1. If the stored modifiers match the third
    // entry the result is 2; if they match none, the first entry is shown and the setting is left
    // as it is.
    int sendIndex = 0;
    for (std::size_t i = 1; i < autoEnterCombos.size(); ++i)
        if (autoEnterCombos[i].second == settings.voiceAutoEnterMods()) sendIndex = static_cast<int>(i);
    sendWith->selectItem(sendIndex);
    voiceKeepNaturalWidth(*sendWith);
    sendWith->setAction(sends(&DetailVC::autoEnterComboChanged));
    auto sendWithBox = box(plain("voice.autoEnterKey", sendWith), autoEnterOn);
    autoEnterBox = sendWithBox;

    // The output rules form one stack so that a single collapsible row can open and close them
    // together. Inside it the dividers have to be placed by hand; the row for the send key brings
    // its own.
    auto rules = std::make_shared<ui::StackView>(ui::Axis::vertical);
    rules->setAlignment(ui::StackAlignment::width);
    rules->setSpacing(0);
    rules->setOutlineRole(ui::OutlineRole::group);
    for (const auto& view : std::vector<std::shared_ptr<ui::View>>{
             row("voice.noCapital", "voice.noCapitalSub",
                 toggle(settings.voiceNoCapital(), &DetailVC::toggleVoiceNoCapital),
                 std::string("voice.noCapitalHelp")),
             hairline(),
             row("voice.noPeriod", "voice.noPeriodSub",
                 toggle(settings.voiceNoFinalPeriod(), &DetailVC::toggleVoiceNoPeriod),
                 std::string("voice.noPeriodHelp")),
             hairline(),
             row("voice.noEmDash", "voice.noEmDashSub",
                 toggle(settings.voiceNoEmDash(), &DetailVC::toggleVoiceNoEmDash),
                 std::string("voice.noEmDashHelp")),
             hairline(),
             row("voice.autoEnter", "voice.autoEnterSub",
                 toggle(autoEnterOn, &DetailVC::toggleVoiceAutoEnter), std::string("voice.autoEnterHelp")),
             sendWithBox,
             hairline(),
             row("voice.trailSpace", "voice.trailSpaceSub",
                 toggle(settings.voiceTrailingSpace(), &DetailVC::toggleVoiceTrailSpace),
                 std::string("voice.trailSpaceHelp")),
         })
        rules->addArrangedSubview(view);
    // The open state lives on the controller and not in the settings: it survives a rebuild of the
    // page, and an unset value counts as closed.
    auto output = box(rules, voiceOutputExpanded.value_or(false));
    outputBox = output;

    // Card 4: the model's memory.
    auto unloadRow = row("voice.unloadAfter", "voice.unloadAfterSub",
                         toggle(settings.voiceUnloadAfterDictation(), &DetailVC::toggleUnloadAfterDictation),
                         std::string("voice.unloadAfterHelp"));

    // Card 5: other sound while dictating.
    const bool duckOn = settings.voiceDuck();
    auto duckRow = row("voice.duck", "voice.duckSub", toggle(duckOn, &DetailVC::toggleDuck),
                       std::string("voice.duckHelp"));
    const std::int64_t duckLevel = settings.voiceDuckLevel();
    auto duckValue = voiceLevelLabel(voiceDuckLevelText(duckLevel));
    duckValueLabel = duckValue;
    // The upper end comes from AppSettings, so the slider cannot offer more than the limit defined
    // there.
    auto duckSlider = voicePageSlider(static_cast<double>(duckLevel), 0, AppSettings::duckMaxPercent,
                                      sends(&DetailVC::duckLevelChanged));
    auto duckLevelRow = row("voice.duckLevel", std::nullopt, voiceSliderWithValue(duckSlider, duckValue),
                            std::string("voice.duckLevelHelp"));
    // The whole row is disabled, including the controls nested in it. This happens during the
    // build, so turning ducking on or off needs a new build to bring the row up to date.
    if (!duckOn) {
        setEnabledDeep(*duckLevelRow, false);
        duckLevelRow->setAlphaValue(voiceDuckRowDimmed);
    }

    std::vector<std::shared_ptr<ui::View>> items;
    items.reserve(40);
    auto pageTitle = title(L10n::t("voice.title"));
    pageTitle->setIdentifier("block.voice.title");
    items.push_back(pageTitle);
    items.push_back(DetailVC::spacer(8));
    items.push_back(card({onRow, hotkeyRow, modeRow, langRow}, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("voice.grpMic")));
    items.push_back(card(micViews, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("voice.grpDictation")));
    // A collapsible row opens where it stands, so each one must directly follow the row that
    // controls it: the volume after the sound switch, the output rules after their header.
    items.push_back(card({placeRow, escRow, escSaveRow, soundRow, volume, outputGroupRow(), output}, 0));
    for (auto& view : voiceModelsGroup()) items.push_back(std::move(view));
    items.push_back(card({unloadRow}, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("voice.grpDuck")));
    items.push_back(card({duckRow, duckLevelRow}, 0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("voice.grpHistory")));
    items.push_back(voiceHistoryCard());
    items.push_back(DetailVC::spacer(2));
    items.push_back(wrappingText(L10n::t("voice.foot"), 11, ui::Color::tertiaryLabel()));
    return vstack(items);
}

// Control builders

std::shared_ptr<ui::View> DetailVC::voiceHotkeyRow() {
    auto shortcut = std::make_shared<VoiceHotkeyControl>();
    voiceKeepNaturalWidth(*shortcut);
    // The button's action holds the controller weakly. The page's views would otherwise keep the
    // controller alive through their own callbacks, and a click after it is gone does nothing.
    auto test = ui::Button::push(L10n::t("voice.hkTest"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->testVoiceHotkey();
    });
    test->setBezelStyle(ui::BezelStyle::rounded);
    voiceKeepNaturalWidth(*test);
    auto pair = std::make_shared<VoiceHotkeyPair>(shortcut, test);
    pair->setSpacing(8);
    pair->setAlignment(ui::StackAlignment::centerY);
    voiceKeepNaturalWidth(*pair);
    return pair;
}

// Segment 0 is hold and segment 1 is toggle. voiceModeChanged reads the positions the same way, so
// the label order must change in both places or in neither.
std::shared_ptr<ui::View> DetailVC::voiceModeControl() {
    auto mode = ui::SegmentedControl::withLabels({L10n::t("voice.modeHold"), L10n::t("voice.modeToggle")},
                                                 ui::SegmentTracking::selectOne,
                                                 [weak = weakSelf()](ui::SegmentedControl& sender) {
                                                     if (auto self = weak.lock())
                                                         self->voiceModeChanged(sender);
                                                 });
    // Any parsed mode other than toggle selects the hold segment.
    mode->setSelectedSegment(settings.parsedVoiceHoldMode() == VoiceHoldMode::toggle ? 1 : 0);
    voiceKeepNaturalWidth(*mode);
    return mode;
}

std::shared_ptr<ui::View> DetailVC::voiceHudPlaceControl() {
    auto place = ui::SegmentedControl::withLabels({L10n::t("voice.hudCaret"), L10n::t("voice.hudIsland")},
                                                  ui::SegmentTracking::selectOne,
                                                  [weak = weakSelf()](ui::SegmentedControl& sender) {
                                                      if (auto self = weak.lock())
                                                          self->hudPlaceChanged(sender);
                                                  });
    place->setSelectedSegment(settings.voiceHudIsland() ? 1 : 0);
    // Without a notch only the island segment is disabled; the caret segment stays usable. A
    // stored island choice is still shown as selected and is not overwritten here.
    if (!anyScreenHasNotch()) place->setEnabled(false, 1);
    voiceKeepNaturalWidth(*place);
    return place;
}

std::shared_ptr<ui::View> DetailVC::soundSettingsLink() {
    auto link = ui::Button::push(L10n::t("voice.micSettings"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->openSoundSettings();
    });
    link->setBezelStyle(ui::BezelStyle::rounded);
    voiceKeepNaturalWidth(*link);
    return link;
}

// The header of the collapsible output rules. Its subtitle sums up settings from inside the group,
// so a closed group still tells something of its state.
std::shared_ptr<ui::View> DetailVC::outputGroupRow() {
    auto open = std::make_shared<ui::Button>();
    open->setBordered(false);
    open->setButtonType(ui::ButtonType::momentaryChange);
    open->setAttributedTitle({ui::TextRun{L10n::t("voice.outputOpen"),
                                          ui::Font::system(12, ui::FontWeight::medium), DS::coral, false}});
    open->setContentHuggingPriority(1000, ui::Axis::horizontal);
    open->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->toggleVoiceOutputGroup();
    });
    return settingRow(L10n::t("voice.outputGroup"), voiceOutputSummary(), open, L10n::t("voice.outputHelp"),
                      std::string("voice.outputGroup"), false);
}

// Collects a short phrase for settings that differ from the default and joins them with a dot. One
// phrase appears without a separator, two appear as "a · b", and none gives the default text.
std::string DetailVC::voiceOutputSummary() {
    std::vector<std::string> parts;
    if (settings.voiceNoCapital()) parts.push_back(L10n::t("voice.sumNoCap"));
    if (settings.voiceNoFinalPeriod()) parts.push_back(L10n::t("voice.sumNoDot"));
    if (settings.voiceAutoEnter()) parts.push_back(L10n::t("voice.sumEnter"));
    // This test is inverted: a trailing space is the normal case, so its absence is what gets
    // mentioned.
    if (!settings.voiceTrailingSpace()) parts.push_back(L10n::t("voice.sumNoSpace"));
    if (parts.empty()) return L10n::t("voice.sumDefault");
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out;
}

// One screen with a notch is enough, wherever it stands in the list. The screens are queried on
// each call, so a rebuilt page follows a display that was connected or removed.
bool DetailVC::anyScreenHasNotch() {
    for (const ui::ScreenInfo& screen : ui::screenInfos())
        if (NotchIsland::hasPhysicalNotch(screen)) return true;
    return false;
}

// One covered notch decides the answer, even if another screen shows its notch normally.
bool DetailVC::notchIsCoveredByCompat() {
    // The system hides a notch by giving its screen no top inset.
    for (const ui::ScreenInfo& screen : ui::screenInfos())
        if (NotchIsland::hasPhysicalNotch(screen) && screen.safeAreaTop <= 0) return true;
    return false;
}

// Actions

void DetailVC::toggleVoice(ui::Switch& sender) { settings.setVoiceEnabled(sender.isOn()); }

// No valid selection leaves the stored mode alone. Otherwise the mode is saved as the text
// "toggle" for segment 1 and "hold" for segment 0.
void DetailVC::voiceModeChanged(ui::View& sender) {
    const auto segment = voiceChosenSegment(sender);
    if (!segment) return;
    settings.setVoiceHoldMode(*segment == 1 ? "toggle" : "hold");
}

void DetailVC::micSelectorChanged(ui::PopUpButton& sender) {
    const auto index = voiceChosenItem(sender, static_cast<std::size_t>(sender.numberOfItems()));
    if (!index) return;
    // The UID is read from the chosen item and not from a fresh device list, where a microphone
    // plugged in meanwhile could have shifted the positions. An item without a string is saved as
    // the system default.
    const auto* uid = std::any_cast<std::string>(&sender.item(static_cast<int>(*index))->representedObject);
    settings.setVoiceMicUID(uid ? *uid : std::string());
}

void DetailVC::toggleWarmWindow(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceWarmWindow(sender.isOn());
    // The row changes in place, so the page keeps its other controls. If the page has been torn
    // down the handle is empty and only the setting is saved.
    if (auto row = warmBox.lock()) row->setVisible(sender.isOn(), contentStack);
}

void DetailVC::warmDurationChanged(ui::PopUpButton& sender) {
    const auto index = voiceChosenItem(sender, warmSecondsOptions.size());
    if (index) settings.setVoiceWarmSeconds(warmSecondsOptions[*index]);
}

void DetailVC::toggleMicGain(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceMicGain(sender.isOn());
    // The switch that sent this is still in its action: the page goes on the next turn.
    platform::dispatch::postWeak(Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::micGainLevelChanged(ui::Slider& sender) {
    // Rounds to the nearest whole percent: 42.6 is stored as 43, where a plain cast would cut it
    // to 42. The label gets the same rounded number, so text and setting agree.
    const auto level = static_cast<std::int64_t>(std::lround(sender.doubleValue()));
    settings.setVoiceMicGainLevel(level);
    if (auto label = micGainValueLabel.lock()) label->setText(voicePercentText(level));
}

void DetailVC::openSoundSettings() {
    QV_ASSERT_MAIN();
    // If the address cannot be parsed, nothing is opened.
    if (auto url = platform::foundation::URL::fromString(voiceSoundSettingsURL))
        ui::Workspace::shared().open(*url);
}

void DetailVC::hudPlaceChanged(ui::View& sender) {
    const auto segment = voiceChosenSegment(sender);
    if (!segment) return;
    settings.setVoiceHudIsland(*segment == 1);
    // The page offers no top placement, so an old one is dropped.
    settings.setVoiceHudTop(false);
}

void DetailVC::toggleEscCancel(ui::Switch& sender) { settings.setEscCancelsDictation(sender.isOn()); }

void DetailVC::toggleVoiceSound(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceSoundEnabled(sender.isOn());
    if (auto row = volumeBox.lock()) row->setVisible(sender.isOn(), contentStack);
}

void DetailVC::voiceVolChanged(ui::Slider& sender) {
    QV_ASSERT_MAIN();
    // In silent mode the backup kept under "voice" is cleared before the new volume is written, so
    // the older value does not remain beside the one just chosen.
    if (settings.silentMode()) settings.setMutedBackup("voice", std::nullopt);
    settings.setVoiceSoundVolume(sender.doubleValue());
    // Every movement saves the volume, but the sample cue waits for the end of the change;
    // otherwise a single drag would start it many times.
    if (!endsVolumeChange(sender)) return;
    if (!settings.voiceSoundEnabled()) return;
    // The previous preview is stopped first, so quick changes in a row do not play over one
    // another. The new one is kept in the same field for the next call to stop.
    if (cuePreview) cuePreview->stop();
    cuePreview =
        Sounds::play([] { return ui::Sound::fromData(CueSynth::startData()); }, settings.voiceSoundVolume());
}

void DetailVC::toggleVoiceOutputGroup() {
    QV_ASSERT_MAIN();
    // An unset state counts as closed, so the first click gives true and the second false. After
    // this assignment the optional holds a value, which makes the dereference below valid.
    voiceOutputExpanded = !voiceOutputExpanded.value_or(false);
    if (auto row = outputBox.lock()) row->setVisible(*voiceOutputExpanded, contentStack);
}

void DetailVC::toggleVoiceNoCapital(ui::Switch& sender) { settings.setVoiceNoCapital(sender.isOn()); }
void DetailVC::toggleVoiceNoPeriod(ui::Switch& sender) { settings.setVoiceNoFinalPeriod(sender.isOn()); }
void DetailVC::toggleVoiceNoEmDash(ui::Switch& sender) { settings.setVoiceNoEmDash(sender.isOn()); }

void DetailVC::toggleVoiceAutoEnter(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceAutoEnter(sender.isOn());
    if (auto row = autoEnterBox.lock()) row->setVisible(sender.isOn(), contentStack);
}

void DetailVC::autoEnterComboChanged(ui::PopUpButton& sender) {
    const auto index = voiceChosenItem(sender, autoEnterCombos.size());
    // The list was filled from the same table, so the item's index leads straight to its modifier
    // mask.
    if (index) settings.setVoiceAutoEnterMods(autoEnterCombos[*index].second);
}

void DetailVC::toggleVoiceTrailSpace(ui::Switch& sender) { settings.setVoiceTrailingSpace(sender.isOn()); }

void DetailVC::toggleUnloadAfterDictation(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceUnloadAfterDictation(sender.isOn());
    // The setting is saved first because this call takes no argument: the controller gets no value
    // from here.
    VoiceController::shared().applyUnloadSetting();
}

void DetailVC::toggleDuck(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceDuck(sender.isOn());
    // The level row is enabled or dimmed during a build, so the page is built again. Posting it
    // lets the switch finish its own action before its view is replaced.
    platform::dispatch::postWeak(Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::duckLevelChanged(ui::Slider& sender) {
    const auto level = static_cast<std::int64_t>(std::lround(sender.doubleValue()));
    settings.setVoiceDuckLevel(level);
    // The label goes through the same helper as the build, so dragging down to 0 changes the
    // percentage into the word for mute.
    if (auto label = duckValueLabel.lock()) label->setText(voiceDuckLevelText(level));
}

void DetailVC::requestMic() {
    QV_ASSERT_MAIN();
    namespace capture = platform::audio::capture;
    // The system asks for microphone access only while the choice is undetermined. After any
    // answer, granted or denied, another request shows no prompt, so the system settings are
    // opened instead.
    if (capture::authorizationStatus() != capture::AuthorizationStatus::notDetermined) {
        Permissions::openMicrophoneSettings();
        return;
    }
    // The answer comes on the main queue; the page then shows what was decided.
    AudioRecorder::requestAccess([weak = weakSelf()](bool) {
        if (auto self = weak.lock()) self->reshow();
    });
}

} // namespace quorvel
