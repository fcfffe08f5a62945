/*
 * Builds, places and ends one floating panel at a time. show() posts to the main queue, where
 * present() ends the old banner, lets makeContent() assemble and size a card, and puts that card
 * into a new panel with its gestures and timer. Each way of ending empties the callbacks and
 * detaches panel_ before it runs the caller's code, so a callback meets a banner that has already
 * ended. The fading panel lives on in its animation's completion closure, while isCurrent() keeps
 * its controls from acting. The layout rules are static and use no banner state.
 */
#include "app/AppBanner.hpp"

#include <algorithm>
#include <cmath>

#include "app/DockPresence.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;

namespace {

using ui::Axis;
using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Rect;
using ui::Size;

const Font titleFont = Font::system(14.5, FontWeight::semibold);
const Font bodyFont = Font::system(12.5, FontWeight::regular);
// pillWidth() measures with this font and pillButton() draws with it; with two different fonts the
// fixed width would no longer match the title.
const Font pillFont = Font::system(12.5, FontWeight::semibold);

constexpr double kTextSpacing = 3;
constexpr double kColumnSpacing = 12;
constexpr double kButtonSpacing = 10;
constexpr double kPillHeight = 28;
// Both sides together, not each side.
constexpr double kPillPadding = 22;
constexpr double kPillRadius = 8;
constexpr double kCloseSide = 16;
constexpr double kCloseInset = 12;
constexpr double kRiseOnEntry = 8;
constexpr double kFadeIn = 0.22;
constexpr double kFadeOut = 0.18;
constexpr double kDragFadeOut = 0.16;
constexpr double kDragThrowDistance = 360;
constexpr double kSpringBack = 0.15;
constexpr double kSampleScale = 2;
constexpr const char* kDarkAppearance = "NSAppearanceNameDarkAqua";

// A moved-from std::function has an unspecified value, so the callers that have just moved a
// callback out still need this to make the member surely empty.
void clearCallbacks(std::function<void()>& a, std::function<void()>& b) {
    a = nullptr;
    b = nullptr;
}

} // namespace

// Every button of the banner: the first click acts although the panel never becomes key, and a
// click anywhere on it, its image or title included, reaches the button itself.
class AppBanner::FirstMouseButton : public ui::Button {
  public:
    bool acceptsFirstMouse() const override { return true; }
    ui::View* hitTest(ui::Point p) override {
        // A hidden or disabled button gives up the click, which can then reach what lies around
        // it.
        if (isHidden() || !isEnabled()) return nullptr;
        Rect f = frame();
        // The point arrives in the superview's coordinates, so the frame's origin is taken off
        // before the test against the bounds. Returning this rather than a subview is what keeps
        // the image or title from taking the click.
        return bounds().contains({p.x - f.x, p.y - f.y}) ? this : nullptr;
    }
};

// --- Layout rules -------------------------------------------------------------------------------

double AppBanner::cardWidth(double fittingWidth, double minimumWidth) {
    // With the large card's minimum of 340, a fitting width of 300 gives 340, 380 stays 380 and
    // 500 gives 420. The compact card's minimum of 0 leaves only the upper limit.
    if (fittingWidth > maximumWidth || fittingWidth < minimumWidth)
        return std::min(maximumWidth, std::max(minimumWidth, fittingWidth));
    return fittingWidth;
}

double AppBanner::fittingWidth(const CardMetrics& m, double columnWidth) {
    // The compact card adds 14 + 40 + 12 + 34 = 100 to its column, the large one 18 + 60 + 16 + 34
    // = 128. columnWidth() takes off the same terms, so the two must change together.
    return m.inset + m.iconSide + m.iconSpacing + columnWidth + trailingRoom;
}

double AppBanner::columnWidth(const CardMetrics& m, double cardWidth) {
    // At the maximum width of 420 this leaves 320 for the compact column and 292 for the large
    // one; a card too narrow for its fixed parts gives 0, not a negative width.
    return std::max(0.0, cardWidth - m.inset - m.iconSide - m.iconSpacing - trailingRoom);
}

double AppBanner::cardHeight(const CardMetrics& m, double columnHeight) {
    // The icon sets the least height: 2 * 14 + 40 = 68 for a compact card and 2 * 18 + 60 = 96 for
    // a large one, however short the text is.
    return 2 * m.inset + std::max(m.iconSide, columnHeight);
}

double AppBanner::maximumHeight(std::optional<Rect> visibleFrame) {
    return std::max(0.0, visibleFrame.value_or(Rect{0, 0, 1440, 900}).height - 2 * screenMargin);
}

int AppBanner::bodyLinesShown(int linesNeeded, double lineHeight, double roomForBody) {
    // This return also guards the division below and makes sure that the clamp's upper bound is at
    // least 2, never under its lower bound of 1.
    if (linesNeeded <= 1 || lineHeight <= 0) return linesNeeded;
    // A hair of slack, so a body that fits exactly is not cut by rounding.
    const int fitting = static_cast<int>(std::floor((roomForBody + 1e-6) / lineHeight));
    // Five lines of height 15 in a room of 50 give floor(3.33) = 3; a room of 10 gives 0, which is
    // raised to 1.
    return std::clamp(fitting, 1, linesNeeded);
}

Rect AppBanner::restingFrame(std::optional<Rect> visibleFrame, Size card) {
    Rect v = visibleFrame.value_or(Rect{0, 0, 1440, 900});
    return {v.maxX() - card.width - screenMargin, v.maxY() - card.height - screenMargin, card.width,
            card.height};
}

double AppBanner::pillWidth(std::string_view title) {
    // A title 40.3 wide is rounded up to 41 and gives a pill of 63.
    return std::ceil(ui::TextMetrics::width(title, pillFont)) + kPillPadding;
}

// --- The shared banner --------------------------------------------------------------------------

AppBanner& AppBanner::shared() {
    // Held by the process context, which the exit never destroys: its panel must not be touched
    // while the process exits.
    return *platform::ProcessContext::current().get<SharedAppBanner>().banner;
}

// The constructor is public for make_shared, but Passkey is private to the class, so outside code
// has to come through here. That ensures weak_from_this() works in the closures.
std::shared_ptr<AppBanner> AppBanner::make() { return std::make_shared<AppBanner>(Passkey{}); }

AppBanner::AppBanner(Passkey) {}

AppBanner::~AppBanner() {
    cancelTimer();
    if (panel_) panel_->orderOut();
}

void AppBanner::show(const std::string& title, const std::string& body, std::vector<Action> actions,
                     double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) {
    // The caller has gone on by the time present() runs, so the queued call carries its own
    // arguments, and it holds the banner weakly.
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &AppBanner::present, title, body,
                       std::move(actions), autoDismiss, std::move(onClose), std::move(onAbandon));
}

void AppBanner::cancelTimer() {
    if (dismissTimer_) dismissTimer_->invalidate();
    dismissTimer_ = nullptr;
}

bool AppBanner::isCurrent(const ui::View* card) const {
    // Compares identity: a card that is fading out belongs to a panel no longer in panel_, and a
    // null card, such as an expired weak pointer gives, is never current.
    return panel_ && card && panel_->contentView().get() == card;
}

void AppBanner::present(const std::string& title, const std::string& body, const std::vector<Action>& actions,
                        double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) {
    // Must come before the new callbacks are stored: dismiss() runs the old onAbandon_ and empties
    // both members, so in the other order it would abandon the new banner.
    dismiss();
    cancelTimer();
    onClose_ = std::move(onClose);
    onAbandon_ = std::move(onAbandon);

    std::optional<Rect> visible;
    if (auto screen = ui::mainScreen()) visible = screen->visibleFrame;
    Content content = makeContent(title, body, actions, visible);
    if (!actions.empty()) actionHandlers_ = std::move(content.handlers);

    Rect rest = restingFrame(visible, content.size);
    // Kept as the fixed origin of a drag. handlePan() adds the gesture's whole translation to it,
    // and the panel's own frame has already moved by then.
    restX_ = rest.x;

    auto panel = ui::AppWindow::makePanel(rest, ui::StyleMask::nonactivatingPanel);
    panel->setAppearanceName(kDarkAppearance);
    panel->setLevel(ui::WindowLevel::floating);
    panel->setOpaque(false);
    panel->setBackgroundColor(Color::clear());
    panel->setHasShadow(true);
    panel->setCollectionBehavior(ui::CollectionBehavior::canJoinAllSpaces |
                                 ui::CollectionBehavior::stationary | ui::CollectionBehavior::ignoresCycle |
                                 ui::CollectionBehavior::fullScreenAuxiliary);
    panel->setContentView(content.card);
    // Set before the panel is ordered in, so that it does not flash at full opacity before the
    // fade starts.
    panel->setAlphaValue(0);

    // In front without activating the program, a little above its place, then sliding down into it.
    panel->orderFrontRegardless();
    panel->setFrame({rest.x, rest.y + kRiseOnEntry, rest.width, rest.height}, false);
    ui::animate(panel, kFadeIn, {rest, 1.0});
    panel_ = panel;

    std::weak_ptr<AppBanner> weak = weak_from_this();
    Shown shown;
    shown.buttons = std::move(content.buttons);
    shown.closeButton = std::move(content.closeButton);
    // The buttons must see their clicks at once, so the drag never delays them.
    shown.pan = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (auto self = weak.lock()) self->handlePan(g);
    });
    shown.pan->setDelaysPrimaryMouseButtonEvents(false);
    content.card->addGestureRecognizer(shown.pan);
    // Only a card without buttons closes on a plain click; with buttons, a click that misses a
    // pill must not throw away the question.
    if (actions.empty()) {
        shown.click = std::make_shared<ui::ClickGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            if (auto self = weak.lock()) self->handleClick(g);
        });
        content.card->addGestureRecognizer(shown.click);
    }
    shown_ = std::move(shown);
    // A description without handlers: a negative autoDismiss is recorded as 0, the value that
    // means the banner stays.
    Notice notice{title, body, {}, std::max(0.0, autoDismiss)};
    for (const auto& action : actions) notice.actions.push_back({action.title, action.coral});
    notice_ = std::move(notice);

    // The previous timer was cancelled at the top, so an old deadline cannot end this new banner.
    if (autoDismiss > 0) {
        // Common modes: the timer also fires while a menu is tracked.
        dismissTimer_ = dispatch::scheduledWeak(autoDismiss, false, weak, &AppBanner::dismiss,
                                                dispatch::TimerModes::common);
    }
}

AppBanner::Content AppBanner::makeContent(const std::string& title, const std::string& body,
                                          const std::vector<Action>& actions,
                                          std::optional<Rect> visibleFrame) {
    const CardMetrics& m = metrics(!actions.empty());
    Content out;

    auto card = std::make_shared<ui::View>();
    auto& layer = card->layer();
    layer.backgroundColor = Color::white(0.15, 1.0);
    layer.cornerRadius = m.cornerRadius;
    layer.continuousCorners = true;
    layer.masksToBounds = true;
    layer.borderWidth = 1;
    layer.borderColor = Color::white(1, 0.1);
    // The card owns its buttons, and their actions need to know their card; a strong pointer in
    // those closures would form a cycle.
    std::weak_ptr<ui::View> weakCard = card;

    auto icon = std::make_shared<ui::ImageView>(DockPresence::bundleIcon());
    icon->setFixedWidth(m.iconSide);
    icon->setFixedHeight(m.iconSide);
    icon->setContentHuggingPriority(ui::LayoutPriority::required, Axis::horizontal);

    auto titleLabel = std::make_shared<ui::Label>(title);
    titleLabel->setFont(titleFont);
    titleLabel->setTextColor(Color::label());
    titleLabel->setLineBreak(ui::LineBreak::truncatingTail);
    titleLabel->setMaximumNumberOfLines(1);

    // The body wraps rather than widens the card; how many lines it shows is settled below, once the
    // card's width is known.
    auto bodyLabel = std::make_shared<ui::Label>(body);
    bodyLabel->setFont(bodyFont);
    bodyLabel->setTextColor(Color::secondaryLabel());
    bodyLabel->setLineBreak(ui::LineBreak::wordWrapping);
    // One line for now: the card's fitting width and the room left for the body are both measured
    // with this limit, which is lifted further down.
    bodyLabel->setMaximumNumberOfLines(1);
    bodyLabel->setCompressionResistancePriority(ui::LayoutPriority::defaultLow, Axis::horizontal);

    auto textStack = std::make_shared<ui::StackView>(
        Axis::vertical, std::vector<std::shared_ptr<ui::View>>{titleLabel, bodyLabel});
    textStack->setAlignment(ui::StackAlignment::leading);
    textStack->setSpacing(kTextSpacing);
    textStack->setCompressionResistancePriority(ui::LayoutPriority::defaultLow, Axis::horizontal);

    auto column =
        std::make_shared<ui::StackView>(Axis::vertical, std::vector<std::shared_ptr<ui::View>>{textStack});
    column->setAlignment(ui::StackAlignment::leading);
    column->setSpacing(kColumnSpacing);
    column->setCompressionResistancePriority(ui::LayoutPriority::defaultLow, Axis::horizontal);

    if (!actions.empty()) {
        auto buttonRow = std::make_shared<ui::StackView>(Axis::horizontal);
        buttonRow->setSpacing(kButtonSpacing);
        buttonRow->setAlignment(ui::StackAlignment::centerY);
        for (std::size_t i = 0; i < actions.size(); ++i) {
            // The tag is the index into out.handlers, so each pill needs its handler pushed in the
            // same pass, even an empty one, or later tags would run the wrong action.
            auto pill = pillButton(actions[i].title, actions[i].coral, static_cast<int>(i), weakCard);
            buttonRow->addArrangedSubview(pill);
            out.buttons.push_back(pill);
            out.handlers.push_back(actions[i].handler);
        }
        auto spacer = std::make_shared<ui::View>();
        // The spacer hugs its content least, so it takes the row's spare width and the pills stay
        // together at the leading side.
        spacer->setContentHuggingPriority(1, Axis::horizontal);
        buttonRow->addArrangedSubview(spacer);
        column->addArrangedSubview(buttonRow);
    }

    auto row = std::make_shared<ui::StackView>(Axis::horizontal,
                                               std::vector<std::shared_ptr<ui::View>>{icon, column});
    row->setSpacing(m.iconSpacing);
    row->setAlignment(ui::StackAlignment::centerY);
    card->addSubview(row);

    // The card takes the fitting width of its content, kept between the minimum and 420, and the
    // height its whole body needs at that width, as long as it stays on the screen.
    double width = cardWidth(fittingWidth(m, column->fittingSize().width), m.minimumWidth);
    const double textWidth = columnWidth(m, width);
    const double oneLine = bodyFont.lineHeight();
    // Column height less body height leaves the title, the spacings and the buttons. Both must be
    // measured under the same line limit for the body's share to cancel out. On a 900-high frame a
    // large card whose other parts take 60 has 872 - 36 - 60 = 776 left for its body.
    const double roomForBody = maximumHeight(visibleFrame) - 2 * m.inset -
                               (column->heightForWidth(textWidth) - bodyLabel->heightForWidth(textWidth));
    // 0 lifts the limit, so that the next line counts every line the text needs at this width.
    bodyLabel->setMaximumNumberOfLines(0);
    const int needed = static_cast<int>(bodyLabel->lines(textWidth).size());
    // An empty body may need 0 lines, and 0 would mean no limit here, so the value is kept at 1 or
    // more.
    bodyLabel->setMaximumNumberOfLines(std::max(1, bodyLinesShown(needed, oneLine, roomForBody)));
    // Measured only after the final line limit is set, since the column's height depends on it.
    double height = cardHeight(m, column->heightForWidth(textWidth));
    card->setFrame({0, 0, width, height});
    row->setFrame({m.inset, m.inset, width - m.inset - trailingRoom, height - 2 * m.inset});

    std::weak_ptr<AppBanner> weak = weak_from_this();
    auto close = std::make_shared<FirstMouseButton>();
    close->setTitle("");
    close->setBordered(false);
    close->setImage(ui::Image::systemSymbol("xmark", L10n::t("act.close")));
    close->setImagePosition(ui::ImagePosition::imageOnly);
    close->setContentTintColor(Color::tertiaryLabel());
    close->setFixedWidth(kCloseSide);
    close->setFixedHeight(kCloseSide);
    // On a card 420 wide the button starts at 420 - 12 - 16 = 392, while the row ends at 420 - 34
    // = 386, so the text never runs under it.
    close->setFrame(
        {width - kCloseInset - kCloseSide, height - kCloseInset - kCloseSide, kCloseSide, kCloseSide});
    close->setAction([weak, weakCard](ui::Button&) {
        auto self = weak.lock();
        auto c = weakCard.lock();
        // The card is checked as well as the banner, because a fading card's button can still be
        // clicked after a newer banner has taken its place.
        if (self && self->isCurrent(c.get())) self->closeTapped();
    });
    card->addSubview(close);
    // Both users get a card that is already laid out; renderCard() draws it without ever putting
    // it in a window.
    card->layoutSubtree();

    out.card = std::move(card);
    out.size = {width, height};
    out.closeButton = std::move(close);
    return out;
}

std::shared_ptr<ui::Button> AppBanner::pillButton(const std::string& title, bool coral, int tag,
                                                  const std::weak_ptr<ui::View>& card) {
    auto button = std::make_shared<FirstMouseButton>();
    button->setTitle("");
    button->setTag(tag);
    button->setBordered(false);
    auto& layer = button->layer();
    layer.cornerRadius = kPillRadius;
    layer.continuousCorners = true;
    layer.backgroundColor = coral ? DS::coral : Color::white(1, 0.14);
    button->setAttributedTitle({{title, pillFont, coral ? Color::white(1) : Color::label()}});
    button->setFixedWidth(pillWidth(title));
    button->setFixedHeight(kPillHeight);
    button->setContentHuggingPriority(ui::LayoutPriority::required, Axis::horizontal);
    std::weak_ptr<AppBanner> weak = weak_from_this();
    button->setAction([weak, card](ui::Button& sender) {
        auto self = weak.lock();
        auto c = card.lock();
        // After the first press dismiss() has detached the panel, so a second click during the
        // fade fails this test and the handler runs once.
        if (self && self->isCurrent(c.get())) self->actionTapped(sender);
    });
    return button;
}

// --- Ending -------------------------------------------------------------------------------------

void AppBanner::dismiss() {
    // Taken out before the members are emptied and run last, when no banner state is left. A
    // repeated dismiss() finds it empty, so it runs at most once per banner.
    auto abandon = std::move(onAbandon_);
    clearCallbacks(onClose_, onAbandon_);
    cancelTimer();
    if (auto p = std::move(panel_)) {
        panel_ = nullptr;
        shown_ = {};
        notice_.reset();
        // The completion closure owns the panel until the fade is over; panel_ is already empty,
        // so a new banner can appear meanwhile.
        ui::animate(p, kFadeOut, {std::nullopt, 0.0}, [p] { p->orderOut(); });
    }
    if (abandon) abandon();
}

void AppBanner::actionTapped(ui::Button& sender) {
    int tag = sender.tag();
    std::function<void()> handler;
    // The handler is copied before anything is torn down, so it stays valid whatever happens to
    // actionHandlers_ before it is called.
    if (tag >= 0 && static_cast<std::size_t>(tag) < actionHandlers_.size())
        handler = actionHandlers_[static_cast<std::size_t>(tag)];
    qvLog("баннер: нажата кнопка {}{}", tag, handler ? "" : " — обработчика нет!");
    // Emptied before dismiss(), which would otherwise run onAbandon_ although a button was
    // pressed.
    clearCallbacks(onClose_, onAbandon_);
    dismiss();
    if (handler) handler();
}

void AppBanner::closeTapped() {
    qvLog("баннер: закрыт крестиком");
    // Moved out first because dismiss() empties it. dismiss() runs onAbandon_, and only then does
    // this callback run.
    auto close = std::move(onClose_);
    onClose_ = nullptr;
    dismiss();
    if (close) close();
}

void AppBanner::handleClick(ui::GestureRecognizer& gesture) {
    if (!isCurrent(gesture.view())) return;
    dismiss();
}

void AppBanner::handlePan(ui::GestureRecognizer& gesture) {
    if (!isCurrent(gesture.view())) return;
    auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&gesture);
    if (!pan) return;
    double tx = pan->translation().x;
    Rect f = panel_->frame();
    using State = ui::GestureRecognizer::State;
    switch (gesture.state()) {
    case State::changed:
        // It follows the pointer to the right only.
        panel_->setFrame({restX_ + std::max(0.0, tx), f.y, f.width, f.height}, true);
        break;
    case State::ended:
    case State::cancelled:
    case State::failed:
        // The limit itself does not dismiss: 60 springs back, 61 ends the banner. Cancelled and
        // failed drags are judged the same way, so the panel is not left stranded off its place.
        if (tx > dragDismissDistance) {
            cancelTimer();
            auto abandon = std::move(onAbandon_);
            clearCallbacks(onClose_, onAbandon_);
            // The same teardown as in dismiss(), done here because the panel leaves sideways
            // instead of fading in place. It moves to a local before the callback runs, so the
            // animation below uses the dragged panel whatever the callback does to panel_.
            auto p = std::move(panel_);
            panel_ = nullptr;
            shown_ = {};
            notice_.reset();
            if (abandon) abandon();
            ui::animate(p, kDragFadeOut, {Rect{f.x + kDragThrowDistance, f.y, f.width, f.height}, 0.0},
                        [p] { p->orderOut(); });
        } else {
            // Only the position goes back; the timer was not cancelled, so the banner still ends
            // at its original time.
            ui::animate(panel_, kSpringBack, {Rect{restX_, f.y, f.width, f.height}, std::nullopt});
        }
        break;
    default: break;
    }
}

// --- Developer pictures -------------------------------------------------------------------------

void AppBanner::renderCard(const std::string& title, const std::string& body,
                           const std::vector<Action>& actions, const std::filesystem::path& path) {
    std::optional<Rect> visible;
    if (auto screen = ui::mainScreen()) visible = screen->visibleFrame;
    // The card never enters panel_, so a banner on screen is left alone and the drawn buttons
    // would fail isCurrent().
    Content content = makeContent(title, body, actions, visible);
    // present() sets the dark appearance on the panel; with no panel here, the card has to carry
    // it itself.
    content.card->setAppearanceName(kDarkAppearance);
    auto png = ui::Bitmap::renderViewPNG(*content.card, kSampleScale);
    if (png) ui::Bitmap::writeFile(path, *png);
}

void AppBanner::renderSample(const std::filesystem::path& path) {
    // The handlers are empty because the pills are only drawn; having actions at all is what
    // selects the large card.
    renderCard(L10n::tf("upd.notifyTitle", {std::string("1.8.0")}), L10n::t("upd.notifyBody"),
               {{L10n::t("upd.now"), false, {}}, {L10n::t("upd.autoShort"), true, {}}}, path);
}

void AppBanner::renderLearnSample(const std::filesystem::path& path) {
    std::string word = L10n::current() == Lang::ru ? "пример" : "sample";
    renderCard(L10n::tf("learn.askTitle", {word}), L10n::t("learn.askBody"),
               {{L10n::t("learn.add"), true, {}}, {L10n::t("learn.no"), false, {}}}, path);
}

} // namespace quorvel
