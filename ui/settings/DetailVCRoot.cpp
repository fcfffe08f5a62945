// The root page of the simple layout: the three shortcuts a new user needs, the counters and the
// support link.

#include <algorithm>
#include <optional>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/KeptFocus.hpp"
#include "ui/settings/SupportSite.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Builds the root page from scratch on each showRoot call, which must run on the main thread. The
// old page is removed first, the three hotkey controls are brought to one width, wrapped in rows
// and put in one card, and the footer closes the stack handed to placePage. When the page was
// already showing, the focus is taken before the removal and put back after the new page stands.
// Below major system version 15 the translation row stays visible but is disabled and dimmed, with
// a note under the card.
constexpr double translationDimmed = 0.45;

bool translationSupported() {
    return platform::foundation::ProcessInfo::operatingSystemVersion().major >= 15;
}

} // namespace

void DetailVC::showRoot() {
    QV_ASSERT_MAIN();
    std::optional<KeptFocus> kept;
    // Must come before removePage, while the old controls still exist. Coming from another page
    // there is no focus worth keeping, so kept stays empty.
    if (showingRoot && contentStack) kept.emplace(column);
    showingRoot = true;
    removePage();
    const bool canTranslate = translationSupported();

    auto manual = std::make_shared<HotkeyControl>();
    auto voice = std::make_shared<VoiceHotkeyControl>();
    auto translate = std::make_shared<TranslateHotkeyControl>();
    for (const std::shared_ptr<ui::View>& control :
         {std::shared_ptr<ui::View>(manual), std::shared_ptr<ui::View>(voice),
          std::shared_ptr<ui::View>(translate)}) {
        // At 1000 on both sides a control neither stretches nor shrinks, so the row's text and
        // spacer take up the difference.
        control->setContentHuggingPriority(1000, ui::Axis::horizontal);
        control->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    }
    // The three controls line up: as wide as the widest label.
    const double controlWidth =
        std::max({manual->fittingSize().width, voice->fittingSize().width, translate->fittingSize().width});
    for (ui::View* control : {static_cast<ui::View*>(manual.get()), static_cast<ui::View*>(voice.get()),
                              static_cast<ui::View*>(translate.get())})
        control->setFixedWidth(controlWidth);

    auto manualRow = settingRow(L10n::t("root.manual"), L10n::t("root.manualSub"), manual,
                                L10n::t("switch.manualHelp"), std::string("switch.manual"), true);
    const bool toggle = settings.parsedVoiceHoldMode() == VoiceHoldMode::toggle;
    auto voiceRow =
        settingRow(L10n::t("root.voiceKey"), L10n::t(toggle ? "root.voiceKeySub" : "root.voiceKeySubHold"),
                   voice, L10n::t("root.voiceKeyHelp"), std::string("voice.hotkey"), true);
    // Reaches the control's own subviews but not the row's help button, which settingRow adds
    // beside it, so the explanation can still be opened.
    if (!canTranslate) setEnabledDeep(*translate, false);
    auto translateRow = settingRow(L10n::t("root.tr"), L10n::t("root.trSub"), translate,
                                   L10n::t("root.trHelp"), std::string("tr.hotkey"), true);
    if (!canTranslate) translateRow->setAlphaValue(translationDimmed);

    std::vector<std::shared_ptr<ui::View>> items{DetailVC::spacer(headerRoom),
                                                 card({manualRow, voiceRow, translateRow}, 8)};
    if (!canTranslate) {
        items.push_back(DetailVC::spacer(6));
        items.push_back(wrappingText(L10n::t("wel.trNeedOS"), 11, ui::Color::tertiaryLabel()));
    }
    items.push_back(DetailVC::spacer(6));
    items.push_back(rootFooter());
    placePage(vstack(items));
    // Needs the new views in place, hence after placePage.
    if (kept) kept->restore();
}

// When the line gets tight the counters give way: they resist compression at 250 and end in an
// ellipsis. Spare width goes to the empty view, which hugs at 1, so the link sits at the trailing
// end.
std::shared_ptr<ui::View> DetailVC::rootFooter() {
    auto counters =
        std::make_shared<ui::Label>(L10n::tf("root.counters", {rescuedDisplay(), dictatedDisplay()}));
    counters->setFont(ui::Font::system(11.5));
    counters->setTextColor(ui::Color::tertiaryLabel());
    counters->setLineBreak(ui::LineBreak::truncatingTail);
    counters->setCompressionResistancePriority(250, ui::Axis::horizontal);
    auto spacer = std::make_shared<ui::View>();
    spacer->setContentHuggingPriority(1, ui::Axis::horizontal);
    auto link = std::make_shared<ui::Button>();
    link->setBordered(false);
    link->setBezelStyle(ui::BezelStyle::inlinePill);
    link->setButtonType(ui::ButtonType::momentaryChange);
    link->setAttributedTitle({ui::TextRun{L10n::t("about.support"), ui::Font::system(11), DS::coral, true}});
    link->setContentHuggingPriority(1000, ui::Axis::horizontal);
    link->setOutlineRole(ui::OutlineRole::link);
    link->setIdentifier("about.support");
    // Held weakly, so the button does not keep the controller alive; a click after it is gone does
    // nothing.
    link->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->openSupportRoot();
    });
    auto line = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{counters, spacer, link});
    line->setAlignment(ui::StackAlignment::centerY);
    line->setSpacing(8);
    line->setOutlineRole(ui::OutlineRole::group);
    return line;
}

void DetailVC::openSupportRoot() { SupportSite::openSupport(); }

} // namespace quorvel
