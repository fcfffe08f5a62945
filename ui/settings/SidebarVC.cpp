/*
 * Builds the settings sidebar: a column of section rows with a tinted pill marking the selected
 * one, and a support link and the version at the bottom. A click on a row and an accessibility
 * step both end in select(), which recolours the rows, moves the pill and then reports the section
 * through onSelect. Rows and sections are matched by position, so rows must keep the order of
 * sidebarCases(). The handlers hold the controller weakly, because the views it owns hold them.
 */
#include "ui/settings/SidebarVC.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/FlippedView.hpp"
#include "ui/settings/SupportSite.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double sidebarIconWidth = 18;
constexpr double sidebarLabelTrailing = 8;
// The brand block's room above the first row: its top pad, its icon and the gap after it.
constexpr double sidebarListTop = DS::brandTopPad + DS::brandIconSize + DS::sidebarListGap;
constexpr double sidebarRowPitch = DS::rowHeight + DS::rowGap;

// The optional versionWithName hook gets the bare version, and the "v" goes in front of whatever
// it returns. Without the hook "1.2" becomes "v1.2", and a bundle with no version gives "v—".
std::string sidebarVersionText() {
    const std::string version =
        platform::foundation::Bundle::main().infoString("CFBundleShortVersionString").value_or("—");
    const auto& name = UiServices::shared().versionWithName;
    return "v" + (name ? name(version) : version);
}

ui::AttributedString backLinkTitle() {
    return {ui::TextRun{L10n::t("root.back"), ui::Font::system(12), ui::Color::secondaryLabel(), false}};
}

ui::AttributedString supportLinkTitle() {
    return {ui::TextRun{L10n::t("about.support"), ui::Font::system(11), DS::coral, true}};
}

// The keyboard reaches the sidebar as one stop, its list; its links take clicks only.
class SidebarLinkButton final : public ui::Button {
  public:
    bool canBecomeKeyView() const override { return false; }
};

// A borderless inline link of the sidebar.
std::shared_ptr<ui::Button> sidebarLink(ui::AttributedString title, std::function<void()> action) {
    auto link = std::make_shared<SidebarLinkButton>();
    link->setBordered(false);
    link->setBezelStyle(ui::BezelStyle::inlinePill);
    link->setAttributedTitle(std::move(title));
    link->setOutlineRole(ui::OutlineRole::link);
    link->setAction([action = std::move(action)](ui::Button&) { action(); });
    return link;
}

} // namespace

SidebarRow::SidebarRow(const std::string& symbol, const std::string& title)
    : icon_(std::make_shared<ui::ImageView>(ui::Image::systemSymbol(symbol))),
      label_(std::make_shared<ui::Label>(title)) {
    label_->setFont(ui::Font::system(13, ui::FontWeight::medium));
    addSubview(icon_);
    addSubview(label_);
    setSelected(false);
}

void SidebarRow::setSelected(bool selected) {
    selected_ = selected;
    icon_->setContentTintColor(selected ? DS::coral : ui::Color::secondaryLabel());
    label_->setTextColor(selected ? DS::coral : ui::Color::label());
}

void SidebarRow::mouseDown(const ui::MouseEvent&) {
    if (onClick) onClick();
}

// Reports the action as handled even at the end of the list, where the onStep handler set in
// loadView() moves nothing.
bool SidebarRow::accessibilityPerformIncrement() {
    if (onStep) onStep(1);
    return true;
}

bool SidebarRow::accessibilityPerformDecrement() {
    if (onStep) onStep(-1);
    return true;
}

void SidebarRow::layout() {
    const ui::Rect b = bounds();
    // The icon is at most 18 points high and centred: in a row 30 high it starts at y 6, in a row
    // 12 high it shrinks to 12 and starts at 0.
    const double iconHeight = std::min(b.height, sidebarIconWidth);
    icon_->setFrame({DS::rowLeadingInset, (b.height - iconHeight) / 2, sidebarIconWidth, iconHeight});
    const double x = DS::rowLeadingInset + sidebarIconWidth + DS::iconTextGap;
    const double h = label_->fittingSize().height;
    // The lower bound of zero keeps the width from going negative in a very narrow row.
    label_->setFrame({x, (b.height - h) / 2, std::max(0.0, b.width - sidebarLabelTrailing - x), h});
}

std::optional<ui::OutlineItem> SidebarRow::outlineItem() const {
    ui::OutlineItem item;
    item.kind = ui::OutlineRole::row;
    item.title = label_->text();
    item.selected = selected_;
    item.identifier = identifier();
    return item;
}

// loadView() takes weak_from_this(), which can be locked only if a shared_ptr owns the controller,
// as it does here.
std::shared_ptr<SidebarVC> SidebarVC::make() { return std::make_shared<SidebarVC>(); }

void SidebarVC::loadView() {
    auto root = std::make_shared<FlippedView>();
    root->setOutlineRole(ui::OutlineRole::sidebar);
    pill = std::make_shared<ui::View>();
    auto& style = pill->layer();
    style.cornerRadius = DS::pillRadius;
    style.continuousCorners = true;
    style.backgroundColor = DS::coral.withAlpha(0.16);
    pill->setOutlineRole(ui::OutlineRole::omitted);
    root->addSubview(pill);

    std::weak_ptr<SidebarVC> weak = weak_from_this();
    backLink = sidebarLink(backLinkTitle(), [weak] {
        if (auto self = weak.lock()) self->backToRoot();
    });
    backLink->setContentTintColor(ui::Color::secondaryLabel());
    backLink->setHidden(true);
    root->addSubview(backLink);

    const auto sections = sidebarCases();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        auto row =
            std::make_shared<SidebarRow>(std::string(symbol(sections[i])), L10n::t(l10nKey(sections[i])));
        row->setIdentifier("sidebar." + std::string(rawValue(sections[i])));
        row->onClick = [weak, i] {
            if (auto self = weak.lock()) self->select(static_cast<int>(i), true);
        };
        // Steps from this row, not from selectedIndex, to its neighbour. A step past either end is
        // dropped: row 0 with -1 gives -1 and returns, and with five rows row 4 with +1 gives 5
        // and returns.
        row->onStep = [weak, i](int step) {
            auto self = weak.lock();
            if (!self) return;
            const int to = static_cast<int>(i) + step;
            if (to < 0 || to >= static_cast<int>(self->rows.size())) return;
            auto* window = self->rows[i]->window();
            self->select(to, true);
            // The focus goes with the selection.
            if (window) window->makeFirstResponder(self->rows[static_cast<std::size_t>(to)].get());
        };
        rows.push_back(row);
        root->addSubview(row);
    }

    verLabel = sidebarLink({ui::TextRun{sidebarVersionText(), ui::Font::monospacedSystem(10),
                                        ui::Color::tertiaryLabel(), false}},
                           [weak] {
                               if (auto self = weak.lock()) self->versionClicked();
                           });
    verLabel->setToolTip("🐾");
    verLabel->setOutlineRole(ui::OutlineRole::button);
    root->addSubview(verLabel);
    supportLink = sidebarLink(supportLinkTitle(), [weak] {
        if (auto self = weak.lock()) self->openSupport();
    });
    supportLink->setButtonType(ui::ButtonType::momentaryChange);
    supportLink->setIdentifier("about.support");
    root->addSubview(supportLink);

    // Only the exact value "1" sets this background; with the variable unset or different, none is
    // set here.
    if (platform::foundation::ProcessInfo::environment("QUORVEL_WINSHOT") == std::optional<std::string>("1"))
        root->layer().backgroundColor = ui::Color::white(0.17);
    setView(root);
}

void SidebarVC::viewDidLayout() {
    backLink->setHidden(true);
    const ui::Rect b = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i]->setFrame({DS::pillInsetH, top + sidebarListTop + sidebarRowPitch * static_cast<double>(i),
                           b.width - 18, DS::rowHeight});
        rows[i]->layoutSubtree();
    }
    // Both links are measured up from the bottom edge: in a view 700 high the support link spans
    // 652 to 669 and the version 674 to 689, which leaves 5 points between them.
    supportLink->setFrame({14, b.height - 48, b.width - 26, 17});
    verLabel->setFrame({18, b.height - 26, b.width - 30, 15});
    // Has to follow the loop above, because the pill copies the selected row's frame. It moves
    // without animation, so it stays on its row while the view is resized.
    positionPill(false);
}

void SidebarVC::positionPill(bool animated) {
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(rows.size())) return;
    const ui::Rect target = rows[static_cast<std::size_t>(selectedIndex)]->frame();
    if (!animated) {
        pill->setFrame(target);
        return;
    }
    // The block captures its own shared pointer to the pill and a copy of the target, so it needs
    // nothing from the controller.
    auto moving = pill;
    ui::runAnimationGroup([moving, target](ui::AnimationContext& context) {
        context.duration = pillSlideSeconds;
        context.timing = ui::TimingFunction::easeInEaseOut;
        context.allowsImplicitAnimation = true;
        ui::animator(moving).setFrame(target);
    });
}

// An index outside the list, such as -1, leaves each row unselected and the pill where it was, and
// returns before onSelect. Selecting the current row again still calls onSelect.
void SidebarVC::select(int index, bool animated) {
    QV_ASSERT_MAIN();
    view(); // the rows exist from here on
    selectedIndex = index;
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->setSelected(static_cast<int>(i) == index);
    // If the rows have not been laid out yet, their frames are not final; viewDidLayout() places
    // the pill again from selectedIndex.
    positionPill(animated);
    const auto sections = sidebarCases();
    if (index < 0 || index >= static_cast<int>(sections.size())) return;
    // Comes last, so the handler finds selectedIndex and the row colours already updated.
    if (onSelect) onSelect(sections[static_cast<std::size_t>(index)]);
}

// Changes the texts in place, so the rows keep their handlers and the selection. The view must be
// loaded first, since loadView() creates the links used here.
void SidebarVC::refreshTitles() {
    backLink->setAttributedTitle(backLinkTitle());
    supportLink->setAttributedTitle(supportLinkTitle());
    const auto sections = sidebarCases();
    for (std::size_t i = 0; i < rows.size() && i < sections.size(); ++i)
        rows[i]->label()->setText(L10n::t(l10nKey(sections[i])));
}

void SidebarVC::refreshBackLink(bool hidden) { backLink->setHidden(hidden); }

void SidebarVC::backToRoot() {
    // Written before the callback runs, so that applyMode finds the simple layout already asked
    // for; with no callback set, only the setting changes.
    AppSettings::shared().setSimpleMode(true);
    if (applyMode) applyMode(true);
}

void SidebarVC::openSupport() { SupportSite::openSupport(); }

void SidebarVC::versionClicked() { CueSynth::versionTap(); }

} // namespace quorvel
