// The translate page: the shortcut, its cue and the system's language pack.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "layout/TranslationEngine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OutlineItem.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Sounds.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/SoundPickers.hpp"
#include "ui/kit/MinHeightStackView.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using PackStatus = TranslationEngine::PackStatus;

namespace {

constexpr double switchRowDimmed = 0.5;
// The hotkey row is dimmed a little more than the switch row when translation is unavailable.
constexpr double hotkeyRowDimmed = 0.45;
constexpr double packRowMinHeight = 46;
constexpr const char* languageSettingsURL =
    "x-apple.systempreferences:com.apple.Localization-Settings.extension";

// On-device translation came with macOS 15.
bool translationAvailable() {
    // Only the major version counts: 14.7 gives false, 15.0 gives true. The page, the pack card
    // and the download handler all ask this one function.
    return platform::foundation::ProcessInfo::operatingSystemVersion().major >= 15;
}

// The answer of a status query on whichever card the page column holds now.
void showPackStatus(DetailVC& page, PackStatus status, bool afterFailedDownload) {
    QV_ASSERT_MAIN();
    // Both are weak references to controls of the latest card, so either may be gone. With neither
    // left, the answer is dropped.
    auto label = page.trPackLabel.lock();
    auto download = page.trDownloadBtn.lock();
    if (!label && !download) return;
    std::string key;
    ui::Color color = ui::Color::secondaryLabel();
    // Stays false unless the pack is known to be missing, so the button is hidden for installed
    // and unsupported alike.
    bool offerDownload = false;
    switch (status) {
    case PackStatus::installed:
        key = "tr.installed";
        color = DS::coral;
        break;
    case PackStatus::notDownloaded:
        // A failed download changes the wording only while the pack is still missing. If the query
        // reports it as installed after all, the normal installed text is shown and the failure is
        // not mentioned.
        key = afterFailedDownload ? "tr.dlFailed" : "tr.notInstalled";
        offerDownload = true;
        break;
    case PackStatus::unsupported: key = "tr.unsupported"; break;
    }
    if (label) {
        label->setText(L10n::t(key));
        label->setTextColor(color);
    }
    if (download) download->setHidden(!offerDownload);
    // The new text and the hidden button change the widths in the row, so a layout follows. The
    // loaded test comes first, so view() is not asked for earlier than that.
    if (page.isViewLoaded() && page.contentStack) page.view()->layoutSubtree();
}

} // namespace

// Builds the page in one of two forms, decided by the system version. On older systems a note is
// added, the shortcut card is inert and the pack card is left out; the sound card stays usable in
// both.
std::shared_ptr<ui::StackView> DetailVC::buildTranslate() {
    QV_ASSERT_MAIN();
    const bool available = translationAvailable();
    auto weak = weakSelf();

    auto heading = title(L10n::t("tr.title"));
    heading->setIdentifier("block.tr.title");
    std::vector<std::shared_ptr<ui::View>> items{
        heading, wrappingText(L10n::t("tr.sub"), 13, ui::Color::secondaryLabel()), DetailVC::spacer(8)};
    if (!available) {
        items.push_back(wrappingText(L10n::t("wel.trNeedOS"), 11, ui::Color::tertiaryLabel()));
        items.push_back(DetailVC::spacer(6));
    }

    // The shortcut: shown but inert where the system cannot translate.
    auto enabledSwitch =
        std::make_shared<ui::Switch>(available && settings.translateEnabled(), [weak](ui::Switch& sender) {
            // The switch is created with availability and the setting combined, so an older system
            // shows it off even if the stored value is true. Being disabled, it does not write
            // that false back.
            if (auto self = weak.lock()) self->toggleTranslate(sender);
        });
    enabledSwitch->setEnabled(available);
    auto enabledRow = settingRow(L10n::t("tr.enabled"), L10n::t("tr.enabledSub"), enabledSwitch, std::nullopt,
                                 std::string("tr.enabled"), false);
    enabledRow->setAlphaValue(available ? 1.0 : switchRowDimmed);
    auto hotkey = std::make_shared<TranslateHotkeyControl>();
    hotkey->setContentHuggingPriority(1000, ui::Axis::horizontal);
    hotkey->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    // Reaches the controls nested inside the hotkey control, which disabling a single view would
    // leave active.
    if (!available) setEnabledDeep(*hotkey, false);
    auto hotkeyRow =
        settingRow(L10n::t("tr.hotkey"), std::nullopt, hotkey, std::nullopt, std::string("tr.hotkey"), false);
    if (!available) hotkeyRow->setAlphaValue(hotkeyRowDimmed);
    items.push_back(card({enabledRow, hotkeyRow}, 0));
    items.push_back(DetailVC::spacer(6));

    // The cue played after a translation.
    auto soundSwitch =
        std::make_shared<ui::Switch>(settings.translateSoundEnabled(), [weak](ui::Switch& sender) {
            if (auto self = weak.lock()) self->toggleTranslateSound(sender);
        });
    auto soundRow = settingRow(L10n::t("tr.sound"), std::nullopt, soundSwitch, std::nullopt,
                               std::string("tr.sound"), false);
    auto picker = std::make_shared<TranslateSoundPicker>();
    picker->setContentHuggingPriority(1000, ui::Axis::horizontal);
    picker->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    auto pickerRow = settingRow(L10n::t("switch.sound"), std::nullopt, picker, std::nullopt,
                                std::string("switch.sound"), false);
    auto volume =
        std::make_shared<ui::Slider>(settings.translateSoundVolume(), 0, 1, [weak](ui::Slider& sender) {
            if (auto self = weak.lock()) self->translateVolChanged(sender);
        });
    volume->setControlSize(ui::ControlSize::small);
    volume->setFixedWidth(130);
    auto volumeRow = settingRow(L10n::t("tr.soundVol"), std::nullopt, volume, std::nullopt,
                                std::string("tr.soundVol"), false);
    items.push_back(card({soundRow, pickerRow, volumeRow}, 0));

    if (available) {
        items.push_back(DetailVC::spacer(6));
        items.push_back(eyebrowLabel(L10n::t("tr.packTitle")));
        // The card starts its own status query, so it is added with its "checking" text and filled
        // in later.
        items.push_back(trPackCard());
    }
    items.push_back(DetailVC::spacer(6));
    items.push_back(wrappingText(L10n::t("tr.how"), 13, ui::Color::secondaryLabel()));
    return vstack(items);
}

// Builds the language-pack card, remembers its label and download button in weak fields and then
// asks for the status. The answer goes through those fields, so after a rebuild it lands on the
// new card, not on the one that was there when the query began.
std::shared_ptr<ui::View> DetailVC::trPackCard() {
    QV_ASSERT_MAIN();
    auto weak = weakSelf();
    auto pairName = std::make_shared<ui::Label>(L10n::t("tr.packName"));
    pairName->setFont(ui::Font::system(13));
    pairName->setTextColor(ui::Color::label());
    pairName->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    // A placeholder until showPackStatus replaces the text and colour.
    auto status = std::make_shared<ui::Label>(L10n::t("tr.checking"));
    status->setFont(ui::Font::system(11));
    status->setTextColor(ui::Color::secondaryLabel());
    auto labels = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                  std::vector<std::shared_ptr<ui::View>>{pairName, status});
    labels->setAlignment(ui::StackAlignment::leading);
    labels->setSpacing(1);
    labels->setOutlineRole(ui::OutlineRole::group);
    // Held weakly because the row owns the label. When the page drops the card, the field expires
    // by itself.
    trPackLabel = status;

    auto download = std::make_shared<ui::Button>(L10n::t("tr.download"));
    download->setBezelStyle(ui::BezelStyle::rounded);
    download->setControlSize(ui::ControlSize::regular);
    download->setBezelColor(DS::coral);
    download->setContentTintColor(ui::Color::white(1));
    download->setContentHuggingPriority(1000, ui::Axis::horizontal);
    // The action captures the page weakly, so a button that outlives it does nothing when clicked.
    download->setAction([weak](ui::Button& sender) {
        if (auto self = weak.lock()) self->downloadTrPack(sender);
    });
    trDownloadBtn = download;

    auto system = std::make_shared<ui::Button>(L10n::t("tr.openSys"));
    system->setBezelStyle(ui::BezelStyle::rounded);
    system->setControlSize(ui::ControlSize::regular);
    system->setContentHuggingPriority(1000, ui::Axis::horizontal);
    system->setAction([weak](ui::Button& sender) {
        if (auto self = weak.lock()) self->openLangSettings(sender);
    });

    // The flexible spacer takes up the spare width, which puts both buttons at the trailing end;
    // hiding the download button leaves the other in place there.
    auto row = std::make_shared<MinHeightStackView>(
        packRowMinHeight, ui::Axis::horizontal,
        std::vector<std::shared_ptr<ui::View>>{labels, DetailVC::flexibleSpacer(), download, system});
    row->setSpacing(8);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setEdgeInsets({8, 14, 8, 14});
    row->setOutlineRole(ui::OutlineRole::group);
    auto packCard = card({row}, 0);
    // Comes after both weak fields are set, since those are what the answer is written to.
    if (translationAvailable()) refreshTrPackStatus(false);
    return packCard;
}

void DetailVC::refreshTrPackStatus(bool afterFailedDownload) {
    QV_ASSERT_MAIN();
    // The query waits as long as the system takes; only a page column still there hears the answer.
    Queue::main().async([weak = weakSelf(), afterFailedDownload] {
        // showPackStatus asserts the main thread, so the callback has to arrive there. The failure
        // flag is captured by value and travels with this one query, so a later refresh is not
        // affected by it.
        TranslationEngine::shared().packStatus("ru", "en", [weak, afterFailedDownload](PackStatus status) {
            if (auto self = weak.lock()) showPackStatus(*self, status, afterFailedDownload);
        });
    });
}

void DetailVC::toggleTranslateSound(ui::Switch& sender) { settings.setTranslateSoundEnabled(sender.isOn()); }

void DetailVC::translateVolChanged(ui::Slider& sender) {
    QV_ASSERT_MAIN();
    // As on the switching page, a volume set while muted discards the backup, so unmuting cannot
    // undo the choice. This one is kept under its own key, separate from the switching cue's.
    if (settings.silentMode()) settings.setMutedBackup("translate", std::nullopt);
    settings.setTranslateSoundVolume(sender.doubleValue());
    if (!endsVolumeChange(sender)) return;
    if (!settings.translateSoundEnabled()) return;
    // Stops the previous preview before starting another, so quick successive changes do not
    // overlap. The field is also cleared before the name test, so an empty name leaves no stale
    // sound behind.
    if (translateVolPreview) translateVolPreview->stop();
    translateVolPreview.reset();
    const std::string name = settings.translateSoundName();
    if (name.empty()) return;
    // The returned sound is kept so that the next change can stop it. The volume is read back
    // after being stored above, so the preview matches the new setting.
    translateVolPreview = Sounds::play(
        [name]() -> Sounds::SoundRef {
            if (name == "quorvel") return ui::Sound::fromData(CueSynth::translateData());
            return ui::Sound::named(name);
        },
        settings.translateSoundVolume());
}

void DetailVC::downloadTrPack(ui::Button&) {
    QV_ASSERT_MAIN();
    // Repeats the version test here, so that the engine is not touched on a system that cannot
    // translate, however the handler was reached.
    if (!translationAvailable()) return;
    auto& engine = TranslationEngine::shared();
    // A window from an earlier click is still preparing: its end refreshes the card.
    if (engine.downloadWindow()) return;
    // Both directions are requested together. The result is inverted on its way to the refresh: ok
    // = false becomes afterFailedDownload = true, which shows the failure text if the pack is
    // still missing. If the page has gone by then, nothing is refreshed.
    engine.presentDownload({{"ru", "en"}, {"en", "ru"}}, [weak = weakSelf()](bool ok) {
        auto self = weak.lock();
        if (self && translationAvailable()) self->refreshTrPackStatus(!ok);
    });
}

void DetailVC::openLangSettings(ui::Button&) {
    QV_ASSERT_MAIN();
    // If the address does not parse, the click does nothing.
    if (auto url = platform::foundation::URL::fromString(languageSettingsURL))
        ui::Workspace::shared().open(*url);
}

} // namespace quorvel
