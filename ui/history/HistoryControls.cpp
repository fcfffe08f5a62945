/*
 * Draws and drives the history window's cards and buttons, deriving their look from small state
 * flags. Pointer and focus events on a card change its flags, and showActions() turns them into
 * one fade of the action row and the background; focus on an action button reaches the card by a
 * walk up the view tree. The pill button keeps flags in the same way and repaints through
 * refresh(). Measuring and layout of a card use the same insets and must change together.
 */
#include "ui/history/HistoryControls.hpp"

#include <algorithm>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/ui/Animation.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Header and body insets inside a card.
constexpr double historyCardHeaderTop = 8;
constexpr double historyCardHeaderLeading = 12;
constexpr double historyCardHeaderTrailing = 8;
constexpr double historyCardBodyGap = 3;
constexpr double historyCardBodySide = 12;
constexpr double historyCardBodyBottom = 11;

constexpr double historyPillPressedDarken = 0.18;
constexpr double historyPillHoverLighten = 0.12;

constexpr std::uint32_t historyControlsTracking = ui::TrackingOptions::mouseEnteredAndExited |
                                                  ui::TrackingOptions::activeInActiveApp |
                                                  ui::TrackingOptions::inVisibleRect;

// Leaves exactly one area on the view, dropping those the base class may have added. The loop runs
// over its own copy of the list, since removing an area changes the view's.
void historyControlsTrackBounds(ui::View& view) {
    for (auto areas = view.trackingAreas(); const auto& area : areas) view.removeTrackingArea(area);
    view.addTrackingArea(std::make_shared<ui::TrackingArea>(view.bounds(), historyControlsTracking));
}

} // namespace

// The card's background as a layer of its own, so a hover fades it on the clock like the buttons.
class HoverCard::Background : public ui::Layer {
  public:
    ui::Color presented() const {
        return presentedColor("backgroundColor", backgroundColor().value_or(ui::Color::clear()));
    }
};

HoverCard::HoverCard(std::shared_ptr<ui::Label> date, std::shared_ptr<ui::View> kind,
                     std::shared_ptr<ui::View> body, std::vector<std::shared_ptr<ui::Button>> actions)
    : body_(std::move(body)), background_(std::make_shared<Background>()) {
    std::vector<std::shared_ptr<ui::View>> buttons(actions.begin(), actions.end());
    actions_ = std::make_shared<ui::StackView>(ui::Axis::horizontal, std::move(buttons));
    actions_->setSpacing(2);
    // Hidden by opacity alone, which is what hover() animates; the row stays in the header's stack
    // throughout.
    actions_->setAlphaValue(0);

    layer().cornerRadius = cornerRadius;
    layer().continuousCorners = true;
    background_->setCornerRadius(cornerRadius);
    applyLook();
    addSublayer(background_);

    auto spacer = std::make_shared<ui::View>();
    // So weak a hugging lets the spacer take the spare width, which pushes the action row to the
    // trailing edge.
    spacer->setContentHuggingPriority(1, ui::Axis::horizontal);
    std::vector<std::shared_ptr<ui::View>> items{std::move(date)};
    if (kind) items.push_back(std::move(kind));
    items.push_back(std::move(spacer));
    items.push_back(actions_);
    header_ = std::make_shared<ui::StackView>(ui::Axis::horizontal, std::move(items));
    header_->setSpacing(6);
    header_->setAlignment(ui::StackAlignment::centerY);
    addSubview(header_);
    if (body_) addSubview(body_);
}

double HoverCard::backgroundAlpha(bool dark, bool hovered) {
    if (dark) return hovered ? hoverAlpha : restAlpha;
    return hovered ? lightHoverAlpha : lightRestAlpha;
}

// Takes the hover and focus state into account, so a switch of appearance under the pointer keeps
// the highlight.
void HoverCard::applyLook() {
    const bool dark = effectiveAppearanceIsDark();
    const bool hovered = pointerInside_ || focusInside_ > 0;
    {
        ui::Transaction still(true);
        background_->setBackgroundColor(ui::Color::white(1, backgroundAlpha(dark, hovered)));
    }
    layer().borderWidth = dark ? 0 : lightHairlineWidth;
    layer().borderColor = dark ? ui::Color::clear() : lightHairline;
}

void HoverCard::viewDidChangeEffectiveAppearance() { applyLook(); }

ui::Color HoverCard::background() const {
    return background_->backgroundColor().value_or(ui::Color::clear());
}

ui::Color HoverCard::presentedBackground() const { return background_->presented(); }

void HoverCard::revealForDump() { actions_->setAlphaValue(1); }

ui::Size HoverCard::fittingSize() const {
    double width = frame().width;
    // Without a frame the wider of header and body decides: a header of 200 gives 200 + 12 + 8 =
    // 220, a body of 180 gives 180 + 24 = 204, so the card is 220 wide.
    if (width <= 0) {
        const double headerWidth =
            header_->fittingSize().width + historyCardHeaderLeading + historyCardHeaderTrailing;
        const double bodyWidth = body_ ? body_->fittingSize().width + 2 * historyCardBodySide : 0;
        width = std::max(headerWidth, bodyWidth);
    }
    return {width, heightForWidth(width)};
}

// For a width of 300 the header is measured at 280 and the body at 276; with heights of 20 and 40
// the card is 8 + 20 + 3 + 40 + 11 = 82 high. The gap counts even without a body, and a width
// below the insets is measured as 0.
double HoverCard::heightForWidth(double width) const {
    const double headerWidth = std::max(0.0, width - historyCardHeaderLeading - historyCardHeaderTrailing);
    const double bodyWidth = std::max(0.0, width - 2 * historyCardBodySide);
    const double bodyHeight = body_ ? body_->heightForWidth(bodyWidth) : 0;
    return historyCardHeaderTop + header_->heightForWidth(headerWidth) + historyCardBodyGap + bodyHeight +
           historyCardBodyBottom;
}

void HoverCard::layout() {
    const ui::Rect b = bounds();
    const double headerWidth = std::max(0.0, b.width - historyCardHeaderLeading - historyCardHeaderTrailing);
    const double headerHeight = header_->heightForWidth(headerWidth);
    header_->setFrame({historyCardHeaderLeading, historyCardHeaderTop, headerWidth, headerHeight});
    if (body_) {
        const double top = historyCardHeaderTop + headerHeight + historyCardBodyGap;
        body_->setFrame({historyCardBodySide, top, std::max(0.0, b.width - 2 * historyCardBodySide),
                         std::max(0.0, b.height - top - historyCardBodyBottom)});
    }
    ui::Transaction still(true);
    background_->setFrame(b);
}

void HoverCard::updateTrackingAreas() {
    View::updateTrackingAreas();
    historyControlsTrackBounds(*this);
}

void HoverCard::mouseEntered(const ui::MouseEvent&) {
    pointerInside_ = true;
    showActions();
}

void HoverCard::mouseExited(const ui::MouseEvent&) {
    pointerInside_ = false;
    showActions();
}

bool HoverCard::becomeFirstResponder() {
    focusMoved(true);
    return true;
}

bool HoverCard::resignFirstResponder() {
    focusMoved(false);
    return true;
}

// A count rather than a flag, so a move of the focus between two buttons ends at 1 whichever call
// comes first: 1, 2, 1 or 1, 0, 1. An unmatched leave stops at 0 and cannot swallow the next
// arrival.
void HoverCard::focusMoved(bool in) {
    focusInside_ = std::max(0, focusInside_ + (in ? 1 : -1));
    showActions();
}

void HoverCard::showActions() {
    const bool shown = pointerInside_ || focusInside_ > 0;
    hover(shown);
    actionsShown(shown);
}

bool CardActionButton::becomeFirstResponder() {
    tellCard(true);
    return ui::Button::becomeFirstResponder();
}

bool CardActionButton::resignFirstResponder() {
    tellCard(false);
    return ui::Button::resignFirstResponder();
}

// The nearest card above the button is told and the walk ends there; a button outside a card tells
// nobody.
void CardActionButton::tellCard(bool in) {
    for (ui::View* v = superview(); v; v = v->superview())
        if (auto* card = dynamic_cast<HoverCard*>(v)) return card->focusMoved(in);
}

// The closure holds the row and the background themselves, not the card, so it does not depend on
// the card's life. The target comes from the appearance at this moment: when shown, 0.09 on dark
// and 0.85 on light.
void HoverCard::hover(bool inside) {
    QV_ASSERT_MAIN();
    auto row = actions_;
    auto background = background_;
    const double alpha = backgroundAlpha(effectiveAppearanceIsDark(), inside);
    ui::runAnimationGroup([row, background, inside, alpha](ui::AnimationContext& context) {
        context.duration = hoverSeconds;
        context.allowsImplicitAnimation = true;
        ui::animator(std::static_pointer_cast<ui::View>(row)).setAlphaValue(inside ? 1 : 0);
        // The layer's change animates with the group's duration and curve.
        ui::Transaction fade(context.duration, context.timing);
        background->setBackgroundColor(ui::Color::white(1, alpha));
    });
}

PillButton::PillButton() : base_(DS::coral) {
    setBordered(false);
    setWantsLayer(true);
    setBezelStyle(ui::BezelStyle::regularSquare);
    layer().continuousCorners = true;
    setImagePosition(ui::ImagePosition::imageLeading);
    setFont(ui::Font::system(13.5, ui::FontWeight::semibold));
    setContentTintColor(ui::Color::white(1));
}

// Keeps the hover and press flags, so refresh() paints the new colour in the state the button is
// in.
void PillButton::configure(const std::string& symbol, const std::string& title, ui::Color color) {
    base_ = color;
    setSymbolImage(symbol, 13, ui::FontWeight::semibold, title);
    setAttributedTitle({ui::TextRun{"  " + title, font(), ui::Color::white(1), false}});
    setContentTintColor(ui::Color::white(1));
    refresh();
}

ui::Color PillButton::fill() const { return layer().backgroundColor.value_or(ui::Color::clear()); }

void PillButton::refresh() {
    // A blend works on the colour as this view draws it; the plain base stays as given, so a
    // system colour follows the appearance.
    ui::Color color = base_;
    // A press wins over a hover for the fill, while the shadow below goes by the hover alone, so a
    // pressed button under the pointer keeps the larger shadow.
    if (pressing_)
        color = resolvedColor(base_).blended(historyPillPressedDarken, ui::Color::black());
    else if (hovering_)
        color = resolvedColor(base_).blended(historyPillHoverLighten, ui::Color::white(1));
    auto& style = layer();
    style.backgroundColor = color;
    style.shadowColor = base_;
    style.shadowOpacity = hovering_ ? 0.45 : 0.3;
    style.shadowRadius = hovering_ ? 10 : 7;
    style.shadowOffset = {0, -2};
    setNeedsDisplay(true);
}

void PillButton::layout() {
    Button::layout();
    // Half the height makes the ends full half-circles, 20 for a button 40 high, so it is set anew
    // at each layout.
    layer().cornerRadius = bounds().height / 2;
}

void PillButton::updateTrackingAreas() {
    Button::updateTrackingAreas();
    historyControlsTrackBounds(*this);
}

void PillButton::mouseEntered(const ui::MouseEvent&) {
    hovering_ = true;
    refresh();
}

// Leaving also drops the pressed look, so a press dragged off the button does not stay dark;
// coming back gives the hover shade only.
void PillButton::mouseExited(const ui::MouseEvent&) {
    hovering_ = false;
    pressing_ = false;
    refresh();
}

void PillButton::mouseDown(const ui::MouseEvent& event) {
    pressing_ = true;
    refresh();
    Button::mouseDown(event);
}

void PillButton::mouseUp(const ui::MouseEvent& event) {
    // The token has to be taken before the call, while the button surely exists.
    auto alive = aliveToken();
    Button::mouseUp(event);
    // The action may have closed the window and dropped the button.
    if (alive.expired()) return;
    pressing_ = false;
    refresh();
}

void SecondaryClickButton::rightMouseDown(const ui::MouseEvent&) {
    if (onSecondaryClick) onSecondaryClick();
}

void SecondaryClickButton::mouseDown(const ui::MouseEvent& event) {
    if (event.modifierFlags & platform::events::Flags::control) {
        if (onSecondaryClick) onSecondaryClick();
        return;
    }
    Button::mouseDown(event);
}

// Only leading spaces go: "  Record" is read as "Record"; a title of nothing but spaces becomes
// empty, and an item without a title passes unchanged.
std::optional<ui::OutlineItem> PillButton::outlineItem() const {
    auto item = ui::Button::outlineItem();
    if (item && item->title) {
        const auto first = item->title->find_first_not_of(' ');
        item->title = first == std::string::npos ? std::string() : item->title->substr(first);
    }
    return item;
}

} // namespace quorvel
