// The general page: the interface language, the windows' appearance, launch at login, the menu-bar
// icon and its quick actions, the timed pause, one switch for every sound, clipboard history and
// the way to the Accessibility and microphone permissions.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Capture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"
#include "settings/Permissions.hpp"
#include "settings/Sounds.hpp"
#include "ui/UiServices.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Builds the general settings page from the stored settings and carries out what its controls ask
// for. buildGeneral reads the settings anew on each call and stacks the cards into one column. The
// handlers turn a control's selected index or on state back into a setting, mostly through ordered
// lists, so an entry's position is the link between what is shown and what is stored. Where a
// setting decides which other rows exist or are enabled, the handler stores it first and then has
// the page rebuilt, so the new page reads the new value. The handlers assert the main thread.
constexpr double generalDimmedControl = 0.45;
// For a dependent switch's row, such as clipboard history without history. Only the switch is
// disabled there, not the whole row as with setEnabledDeep.
constexpr double generalDimmedDependent = 0.5;
constexpr double generalIconSegmentWidth = 44;

// By pop-up index and by segment index.
const std::vector<std::string> generalLanguageCodes = {"auto", "ru", "en"};
// The order has to match the segment labels in buildGeneral: segment 1 is labelled light and
// stores "light". Reordering one list alone would store a different theme from the one clicked.
const std::vector<std::string> generalThemes = {"system", "light", "dark"};

// A control's chosen index within a list of that many entries: below it the first, past it the last.
std::size_t generalClamped(int index, std::size_t count) {
    // The negative test comes before the cast, since -1 as size_t would be huge and pick the last
    // entry. With three entries, -1 gives 0, 1 gives 1 and 7 gives 2. An empty list also gives 0,
    // which is no valid index, so a caller whose list may be empty has to check that first.
    if (count == 0 || index < 0) return 0;
    return std::min(static_cast<std::size_t>(index), count - 1);
}

// Finds the position to show for a stored value. A value that is not in the list gives 0, so the
// control shows the first entry while the setting itself stays unchanged.
template <class T> int generalIndexOf(const std::vector<T>& list, const T& value) {
    const auto at = std::find(list.begin(), list.end(), value);
    return at == list.end() ? 0 : static_cast<int>(at - list.begin());
}

// The segment handlers receive a plain View, so the cast finds out whether it has segments at all.
// Any other view counts as segment 0.
int generalSelectedSegment(const ui::View& sender) {
    const auto* control = dynamic_cast<const ui::SegmentedControl*>(&sender);
    return control ? control->selectedSegment() : 0;
}

// Both the pop-up and pauseLenChanged take the lengths from here, so an index means the same
// length to both as long as the provider returns the same list. Without a provider the list is
// empty.
std::vector<int> generalPauseLengths() {
    const auto& lengths = UiServices::shared().pauseLengths;
    return lengths ? lengths() : std::vector<int>{};
}

// No appearance chosen gives an empty name, which themeChanged hands to the windows like any
// other.
std::string generalAppearanceName(std::optional<Appearance> appearance) {
    if (!appearance) return {};
    return *appearance == Appearance::darkAqua ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua;
}

// The mark drawn into the menu bar's 17-point square as a template; "q.square" without it.
std::shared_ptr<const ui::Image> generalBrandImage() {
    std::shared_ptr<const ui::Image> mark;
    // When a source is set, it alone is asked. If it returns null the bundle file is not tried and
    // the symbol is used.
    if (const auto& source = UiServices::shared().menuBarMark)
        mark = source();
    else
        mark = ui::Image::fromFile(platform::foundation::Bundle::main().resource("menubar-mark", "png"));
    if (!mark) return ui::Image::systemSymbol("q.square");
    auto image = ui::Image::drawn(
        {17, 17},
        [mark](ui::Canvas& canvas) {
            // The mark is 15 points high and starts at 1, which leaves one point free above and
            // below in the 17-point square.
            mark->draw(canvas, {0, 1, 17, 15}, 1.0);
        },
        "menubar-mark");
    // A template image is used for its shape only, so the system can tint it for light and dark
    // surroundings.
    image->setTemplate(true);
    return image;
}

// Plays the switch cue at the volume stored at this moment, so it has to run after the volumes are
// restored. Nothing plays when the cue is disabled or has no name.
void generalPreviewSwitchCue(const AppSettings& settings) {
    const std::string name = settings.soundName();
    if (!settings.soundEnabled() || name.empty()) return;
    // This one name stands for the synthesized cue; any other is looked up as a named sound. The
    // second loader captures its own copy of the name, so it does not depend on this function's
    // local.
    if (name == "quorvel")
        Sounds::play([] { return ui::Sound::fromData(CueSynth::switchData()); }, settings.soundVolume(),
                     "switch");
    else
        Sounds::play([name] { return ui::Sound::named(name); }, settings.soundVolume(), "switch");
}

} // namespace

// Ties each cue's name to its getter and setter, so toggleSoundsEnabled can treat all the volumes
// in one loop. The name is also the key of the muted backup: renaming an entry would lose sight of
// a volume saved under the old name. The list is built on the first call and shared afterwards.
const std::vector<DetailVC::CueVolume>& DetailVC::volumeSliders() {
    static const std::vector<CueVolume> volumes = {
        {"switch", &AppSettings::soundVolume, &AppSettings::setSoundVolume},
        {"translate", &AppSettings::translateSoundVolume, &AppSettings::setTranslateSoundVolume},
        {"voice", &AppSettings::voiceSoundVolume, &AppSettings::setVoiceSoundVolume}};
    return volumes;
}

// Works in three steps: derive the flags that decide which rows exist and which are enabled,
// create the controls that need them, then put everything into the column in display order.
// Controls get their initial state from the settings here, so after a change to a related setting
// the page has to be built again.
std::shared_ptr<ui::StackView> DetailVC::buildGeneral() {
    QV_ASSERT_MAIN();
    // Translates the keys in one place. The untranslated title key is passed on as well, and an
    // absent subtitle or help key stays absent instead of becoming an empty text.
    auto row = [&](const std::string& key, const std::optional<std::string>& subtitleKey,
                   std::shared_ptr<ui::View> control, const std::optional<std::string>& helpKey) {
        return settingRow(L10n::t(key),
                          subtitleKey ? std::optional<std::string>(L10n::t(*subtitleKey)) : std::nullopt,
                          std::move(control),
                          helpKey ? std::optional<std::string>(L10n::t(*helpKey)) : std::nullopt, key, false);
    };
    auto toggle = [&](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, sends(action));
    };
    auto popup = [&](const std::vector<std::string>& titleKeys, int selected,
                     void (DetailVC::*action)(ui::PopUpButton&)) {
        auto p = std::make_shared<ui::PopUpButton>();
        for (const auto& key : titleKeys) p->addItem(L10n::t(key));
        p->selectItem(selected);
        p->setAction(sends(action));
        // Highest priority against both stretching and shrinking, so the pop-up keeps its natural
        // width and the rest of the row takes up the difference.
        p->setContentHuggingPriority(1000, ui::Axis::horizontal);
        p->setCompressionResistancePriority(1000, ui::Axis::horizontal);
        return p;
    };
    auto note = [&](const std::string& key) {
        return wrappingText(L10n::t(key), 11, ui::Color::tertiaryLabel());
    };
    auto quickKeys = [](const std::vector<QuickAction>& options) {
        std::vector<std::string> keys;
        for (QuickAction option : options) keys.push_back(l10nKey(option));
        return keys;
    };

    const bool slapBuild = slapGestureBuilt;
    const MenuBarStyle style = settings.parsedMenuBarStyle();
    const bool showsLanguage = settings.menuBarShowLanguage();
    // The hidden style alone does not empty the menu bar: if the language is shown there,
    // something is left to click and the right-click action still works.
    const bool iconHidden = style == MenuBarStyle::hidden && !showsLanguage;
    // A build without the gesture ignores a stored slap setting, so the flags derived from this
    // one are off as well.
    const bool slapOn = slapBuild && settings.slapEnabled();
    const QuickAction slapAction = settings.slapAction();
    const bool slapPauses = slapOn && slapAction == QuickAction::pause;
    const std::string quick = settings.quickAction();
    // The pause length matters as soon as either trigger pauses, the right click or an enabled
    // slap.
    const bool pauseShown = quick == rawValue(QuickAction::pause) || slapPauses;
    // A slap needs no icon. With the icon gone and right click set to pause, the length row is
    // shown but disabled; if a slap pauses too, it is enabled.
    const bool pauseEnabled = !iconHidden || slapPauses;

    // Card A: language, appearance, login.
    const std::string language = settings.language();
    // The titles stand in the order of generalLanguageCodes, which langChanged uses to read the
    // index back. A stored value other than "ru" or "en" shows as entry 0, automatic.
    auto languages = popup({"lang.auto", "lang.ru", "lang.en"},
                           language == "ru"   ? 1
                           : language == "en" ? 2
                                              : 0,
                           &DetailVC::langChanged);
    // The callback holds the column weakly. A strong reference would let the column's own control
    // keep it alive.
    auto theme = ui::SegmentedControl::withLabels(
        {L10n::t("gen.theme.system"), L10n::t("gen.theme.light"), L10n::t("gen.theme.dark")},
        ui::SegmentTracking::selectOne, [weak = weakSelf()](ui::SegmentedControl& sender) {
            if (auto self = weak.lock()) self->themeChanged(sender);
        });
    theme->setToolTip("🍺", 1);
    theme->setToolTip("🍺", 2);
    const auto storedTheme = std::find(generalThemes.begin(), generalThemes.end(), settings.appTheme());
    theme->setSelectedSegment(
        storedTheme == generalThemes.end() ? 0 : static_cast<int>(storedTheme - generalThemes.begin()));
    theme->setContentHuggingPriority(1000, ui::Axis::horizontal);
    theme->setCompressionResistancePriority(1000, ui::Axis::horizontal);

    // Card C: the quick actions.
    std::vector<std::string> quickRaw;
    // The right-click action is stored as text, so the options are turned into their raw values to
    // find the stored one. An unknown text selects the first option.
    for (QuickAction option : quickActionOptions) quickRaw.emplace_back(rawValue(option));
    auto rightClick =
        popup(quickKeys(quickActionOptions), generalIndexOf(quickRaw, quick), &DetailVC::quickActionChanged);
    auto rightClickRow = row("quick.rightClick", std::nullopt, rightClick,
                             std::string(iconHidden ? "quick.helpOff" : "quick.help"));
    // With nothing in the menu bar there is nothing to right-click. The row stays visible but
    // disabled, and its help text changes to the one for that state.
    if (iconHidden) {
        setEnabledDeep(*rightClickRow, false);
        rightClickRow->setAlphaValue(generalDimmedControl);
    }
    std::vector<std::shared_ptr<ui::View>> quickRows{rightClickRow};
    if (slapBuild) {
        std::string slapSub = "quick.slapSub";
        if (slapOn) {
            switch (settings.slapAvailability()) {
            // The switch is already on here, so a detector that still reports off gets the same
            // text as one that is checking.
            case SlapDetectorAvailability::off:
            case SlapDetectorAvailability::checking: slapSub = "quick.slapChecking"; break;
            case SlapDetectorAvailability::unavailable: slapSub = "quick.slapUnavailable"; break;
            case SlapDetectorAvailability::ready: slapSub = "quick.slapReady"; break;
            }
        }
        quickRows.push_back(row("quick.slap", slapSub, toggle(slapOn, &DetailVC::toggleSlap), std::nullopt));
        auto actionRow =
            row("quick.slapAction", std::nullopt,
                popup(quickKeys(slapActionOptions), generalIndexOf(slapActionOptions, slapAction),
                      &DetailVC::slapActionChanged),
                std::nullopt);
        // The action row stays in place while slap is off, only disabled, whereas the sensitivity
        // row below is left out altogether.
        if (!slapOn) {
            setEnabledDeep(*actionRow, false);
            actionRow->setAlphaValue(generalDimmedControl);
        }
        quickRows.push_back(actionRow);
        if (slapOn) {
            std::vector<std::string> sensitivityKeys;
            for (SlapSensitivity s : slapSensitivityOptions) sensitivityKeys.push_back(l10nKey(s));
            quickRows.push_back(
                row("quick.sensitivity", std::nullopt,
                    popup(sensitivityKeys, generalIndexOf(slapSensitivityOptions, settings.slapSensitivity()),
                          &DetailVC::slapSensitivityChanged),
                    std::nullopt));
        }
    }
    if (pauseShown) {
        const std::vector<int> lengths = generalPauseLengths();
        std::vector<std::string> lengthKeys;
        // The key is made from the number, 15 giving "pause.len.15", so each length the provider
        // offers needs its own text under such a key.
        for (int minutes : lengths) lengthKeys.push_back("pause.len." + std::to_string(minutes));
        const int stored = static_cast<int>(settings.pauseMinutes());
        auto pauseRow =
            row("quick.pauseLen", std::nullopt,
                popup(lengthKeys, generalIndexOf(lengths, stored), &DetailVC::pauseLenChanged), std::nullopt);
        // Reached when right click is set to pause but no icon is left and no slap pauses, so the
        // length would have no effect.
        if (!pauseEnabled) {
            setEnabledDeep(*pauseRow, false);
            pauseRow->setAlphaValue(generalDimmedControl);
        }
        quickRows.push_back(pauseRow);
    }
    if (slapBuild) {
        auto sound = toggle(settings.slapSoundEnabled(), &DetailVC::toggleSlapSound);
        sound->setEnabled(slapOn);
        auto soundRow = row("quick.slapSound", std::nullopt, sound, std::nullopt);
        soundRow->setAlphaValue(slapOn ? 1.0 : generalDimmedDependent);
        quickRows.push_back(soundRow);
    }

    // Card E: clipboard history, which needs history itself.
    const bool historyOn = settings.voiceHistoryEnabled();
    // Shown as off while history is off, even if the clipboard setting is stored as on. The stored
    // value is not touched, so it shows again once history is back.
    auto clip = toggle(historyOn && settings.clipboardHistoryEnabled(), &DetailVC::toggleClipboardHistory);
    clip->setEnabled(historyOn);
    auto clipRow =
        row("gen.clipHistory", std::string(historyOn ? "gen.clipHistorySub" : "gen.clipHistoryNeedsHistory"),
            clip, std::string("gen.clipHistoryHelp"));
    clipRow->setAlphaValue(historyOn ? 1.0 : generalDimmedDependent);

    // Card F: the permissions.
    namespace capture = platform::audio::capture;
    // Read once while building, so the button's title shows the permission as it was then and
    // changes only with a new build of the page.
    const bool micGranted = capture::authorizationStatus() == capture::AuthorizationStatus::authorized;
    auto access = buttonRow({pushButton("priv.perm", &DetailVC::openPerms),
                             pushButton(micGranted ? "gen.micOk" : "gen.mic", &DetailVC::requestMic)});

    std::vector<std::shared_ptr<ui::View>> items;
    // The full number of items, counting the note for a hidden icon; without that note there are
    // 28.
    items.reserve(29);
    auto pageTitle = title(L10n::t("gen.title"));
    pageTitle->setIdentifier("block.gen.title");
    items.push_back(pageTitle);
    items.push_back(wrappingText(L10n::t("gen.sub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(8));
    items.push_back(card({row("priv.lang", std::nullopt, languages, std::nullopt),
                          row("gen.theme", std::nullopt, theme, std::string("gen.themeHelp")),
                          row("switch.login", std::nullopt,
                              toggle(settings.launchAtLogin(), &DetailVC::toggleLogin), std::nullopt)},
                         0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("gen.icon")));
    items.push_back(card(
        {row("gen.iconPick", std::nullopt, iconStyleControl(), std::nullopt),
         row("gen.iconLang", std::nullopt, toggle(showsLanguage, &DetailVC::toggleIconLang), std::nullopt)},
        0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(note("gen.iconHint"));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("quick.title")));
    items.push_back(card(quickRows, 0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(note(slapBuild ? "quick.sub" : "quick.subNoSlap"));
    // Tests the style and not iconHidden, because the note also appears when the language is still
    // shown, then with a different text.
    if (style == MenuBarStyle::hidden)
        items.push_back(note(showsLanguage ? "gen.iconHiddenLang" : "gen.iconHidden"));
    items.push_back(DetailVC::spacer(6));
    // The switch is the reverse of the stored setting: on means that sounds play, while the
    // setting records silence. toggleSoundsEnabled turns it round again.
    items.push_back(card({row("gen.silent", std::string("gen.silentSub"),
                              toggle(!settings.silentMode(), &DetailVC::toggleSoundsEnabled), std::nullopt)},
                         0));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("gen.history")));
    items.push_back(card({clipRow}, 0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(note("gen.historyHint"));
    items.push_back(DetailVC::spacer(6));
    items.push_back(eyebrowLabel(L10n::t("gen.access")));
    items.push_back(card({access}, 0));
    items.push_back(DetailVC::spacer(2));
    items.push_back(note("gen.accessHint"));
    items.push_back(DetailVC::spacer(2));
    items.push_back(note("gen.micHint"));
    return vstack(items);
}

std::shared_ptr<ui::View> DetailVC::iconStyleControl() {
    // The images have to follow the order of iconStyleKeys, since the loop below gives segment i
    // its tooltip from key i and iconStyleSegChanged stores that same key.
    std::vector<std::shared_ptr<const ui::Image>> images = {
        generalBrandImage(), ui::Image::systemSymbol("keyboard"), ui::Image::systemSymbol("flag"),
        ui::Image::systemSymbol("nosign")};
    auto control = ui::SegmentedControl::withImages(images, ui::SegmentTracking::selectOne,
                                                    [weak = weakSelf()](ui::SegmentedControl& sender) {
                                                        if (auto self = weak.lock())
                                                            self->iconStyleSegChanged(sender);
                                                    });
    for (std::size_t i = 0; i < iconStyleKeys.size(); ++i) {
        const int segment = static_cast<int>(i);
        control->setWidth(generalIconSegmentWidth, segment);
        control->setToolTip(L10n::t("gen.icon." + iconStyleKeys[i]), segment);
    }
    // Goes through the parsed style, so the selected segment agrees with the style the rest of the
    // page is built on.
    control->setSelectedSegment(
        generalIndexOf(iconStyleKeys, std::string(rawValue(settings.parsedMenuBarStyle()))));
    control->setContentHuggingPriority(1000, ui::Axis::horizontal);
    control->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    return control;
}

// Actions

void DetailVC::langChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    // Stored before the callback and the notification, so that whoever reacts to them already
    // reads the new language.
    settings.setLanguage(
        generalLanguageCodes[generalClamped(sender.indexOfSelectedItem(), generalLanguageCodes.size())]);
    if (onLanguageChanged) onLanguageChanged();
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelLanguageChanged);
}

void DetailVC::themeChanged(ui::View& sender) {
    QV_ASSERT_MAIN();
    const std::string& theme =
        generalThemes[generalClamped(generalSelectedSegment(sender), generalThemes.size())];
    settings.setAppTheme(theme);
    // Derived from the settings after the theme is stored; read any earlier, it would be the
    // previous theme's appearance.
    const std::string name = generalAppearanceName(settings.appAppearance());
    // The settings window, which holds this page, takes it even while it is not on screen.
    std::vector<std::shared_ptr<ui::AppWindow>> windows = ui::AppWindow::visibleWindows();
    // Asked first so that changing the theme does not touch the view before it is loaded. The lock
    // gives null for a window not held by a shared pointer, which is then skipped, and the search
    // keeps a visible window from being added twice.
    if (isViewLoaded())
        if (auto* own = view()->window())
            if (auto held = own->weak_from_this().lock();
                held && std::find(windows.begin(), windows.end(), held) == windows.end())
                windows.push_back(held);
    for (const auto& window : windows) window->setAppearanceName(name);
    qvLog("тема: {}", theme);
}

void DetailVC::toggleLogin(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setLaunchAtLogin(sender.isOn());
    // A refused registration snaps the switch back to what the system reports.
    sender.setOn(settings.launchAtLogin());
}

void DetailVC::iconStyleSegChanged(ui::View& sender) {
    QV_ASSERT_MAIN();
    settings.setMenuBarStyle(
        iconStyleKeys[generalClamped(generalSelectedSegment(sender), iconStyleKeys.size())]);
    // The menu bar is updated from the style just stored, so this has to follow the setter. The
    // page is rebuilt because hiding the icon disables rows and adds a note.
    if (const auto& apply = UiServices::shared().applyMenuBarIconStyle) apply();
    reshow();
}

void DetailVC::quickActionChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    settings.setQuickAction(std::string(rawValue(
        quickActionOptions[generalClamped(sender.indexOfSelectedItem(), quickActionOptions.size())])));
    // Choosing pause or leaving it adds or removes the pause length row.
    reshow();
}

void DetailVC::slapActionChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    settings.setSlapAction(
        slapActionOptions[generalClamped(sender.indexOfSelectedItem(), slapActionOptions.size())]);
    reshow();
}

void DetailVC::slapSensitivityChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    // No other row depends on the sensitivity, so the page is not rebuilt.
    settings.setSlapSensitivity(
        slapSensitivityOptions[generalClamped(sender.indexOfSelectedItem(), slapSensitivityOptions.size())]);
}

void DetailVC::toggleSlap(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setSlapEnabled(sender.isOn());
    // Slap decides on several rows and their subtitles, so the page has to be rebuilt after the
    // change.
    scheduleSlapReshow();
}

void DetailVC::toggleSlapSound(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setSlapSoundEnabled(sender.isOn());
}

void DetailVC::pauseLenChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const std::vector<int> lengths = generalPauseLengths();
    // Without lengths the clamped index would be 0 and would read past the end of the empty list.
    if (lengths.empty()) return;
    settings.setPauseMinutes(lengths[generalClamped(sender.indexOfSelectedItem(), lengths.size())]);
}

// Muting saves each volume under its cue name and then sets it to zero; unmuting puts the saved
// volumes back and removes the backups. A voice volume of 0.6 becomes backup 0.6 and volume 0, and
// later 0.6 again.
void DetailVC::toggleSoundsEnabled(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    const bool on = sender.isOn();
    settings.setSilentMode(!on);
    for (const CueVolume& volume : volumeSliders()) {
        if (!on) {
            // The backup has to come before the zero, or zero is what would be saved.
            settings.setMutedBackup(volume.name, (settings.*volume.get)());
            (settings.*volume.set)(0.0);
            continue;
        }
        const double saved = settings.mutedBackup(volume.name);
        // A negative backup is not restored, so that cue keeps its current volume. A saved 0 is
        // restored, as the cue was silent before muting too.
        if (saved >= 0) (settings.*volume.set)(saved);
        settings.setMutedBackup(volume.name, std::nullopt);
    }
    // Comes after the loop so that the cue sounds at the restored volume.
    if (on) generalPreviewSwitchCue(settings);
    // The switch that sent this is still in its action: the page goes on the next turn.
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

void DetailVC::openPerms() {
    QV_ASSERT_MAIN();
    Permissions::openAccessibilitySettings();
}

} // namespace quorvel
