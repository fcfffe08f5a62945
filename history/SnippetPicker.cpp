/*
 * Builds the floating snippet list and its hover tip, places both on screen and hands out the text
 * that was picked. `show` reads the snippet pairs and the last dictation, closes an open panel,
 * keeps the pairs as `shown_`, then sizes, fills and positions a new panel and starts its idle
 * timer. A click on a row only reports through `onPick` or `onPickLastDictation`; the text of a
 * snippet and the closing come from `pick`, which reads `shown_` before `hide` empties it.
 * Hovering a row starts a delayed tip, and a new hover, leaving the row or closing cancels it. The
 * static functions hold the rules for content and geometry, with y growing upwards on screen.
 */
#include "history/SnippetPicker.hpp"

#include <algorithm>
#include <cmath>

#include "history/HistoryGate.hpp"
#include "history/TextSnippetStore.hpp"
#include "history/VoiceHistory.hpp"
#include "keyboard/CaretLocator.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/VisualEffectView.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;

namespace {

constexpr double pickerNameGap = 8;
// The margin at both sides of a row, shared by the key label, the text, the separator and the
// footer, so that their edges line up.
constexpr double pickerRowInset = 14;
constexpr double pickerTipInset = 8;
constexpr ui::Color pickerHoverColor = ui::Color::rgb(0, 0, 0, 0.28);
constexpr ui::Color pickerSeparatorColor = ui::Color::white(1, 0.1);
constexpr const char* pickerDarkAppearance = "NSAppearanceNameDarkAqua";

// The picker must be owned by a shared pointer even here: otherwise `weak_from_this` would be
// empty and the timer, the tips and the row clicks would never reach it.
struct SharedSnippetPicker {
    std::shared_ptr<SnippetPicker> picker = SnippetPicker::make();
};

// The text on one line: every line feed (a CR LF counts as one) shown as a space.
std::string pickerOneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before a line feed is dropped; the line feed then gives the one
        // space, so "a\r\nb" becomes "a b". A CR on its own is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\n' ? ' ' : text[i];
    }
    return out;
}

// A borderless, non-activating, floating panel over every space, dark and see-through, with a
// shadow, holding a heads-up material of its size.
std::shared_ptr<ui::AppWindow> pickerFloatingPanel(ui::Size size,
                                                   std::shared_ptr<ui::VisualEffectView>& effect) {
    auto panel = ui::AppWindow::makePanel({0, 0, size.width, size.height},
                                          ui::StyleMask::borderless | ui::StyleMask::nonactivatingPanel,
                                          ui::BackingStore::buffered, false);
    panel->setAppearanceName(pickerDarkAppearance);
    panel->setFloatingPanel(true);
    panel->setLevel(ui::WindowLevel::statusBar);
    // A panel by default hides while its program is inactive, which is the normal state here, as
    // the picker opens over other applications.
    panel->setHidesOnDeactivate(false);
    // The clear background and the non-opaque window go together: they let the material, and the
    // rounded corners a tip gives it, show without a solid rectangle behind.
    panel->setBackgroundColor(ui::Color::clear());
    panel->setOpaque(false);
    panel->setHasShadow(true);
    panel->setCollectionBehavior(ui::CollectionBehavior::canJoinAllSpaces |
                                 ui::CollectionBehavior::stationary | ui::CollectionBehavior::ignoresCycle |
                                 ui::CollectionBehavior::fullScreenAuxiliary);
    // Handed back through `effect` because callers add their own views to it; as the content view
    // it also fills the panel.
    effect = std::make_shared<ui::VisualEffectView>(ui::Rect{0, 0, size.width, size.height});
    effect->setMaterial(ui::VisualEffectMaterial::hudWindow);
    effect->setBlendingMode(ui::VisualEffectBlendingMode::behindWindow);
    effect->setState(ui::VisualEffectState::active);
    effect->setAutoresizingMask(ui::AutoresizingMask::widthSizable | ui::AutoresizingMask::heightSizable);
    panel->setContentView(effect);
    return panel;
}

std::shared_ptr<ui::Label> pickerLabel(std::string text, ui::Rect frame, ui::Font font, ui::Color color) {
    auto label = std::make_shared<ui::Label>(std::move(text));
    label->setFrame(frame);
    label->setFont(font);
    label->setTextColor(color);
    label->setLineBreak(ui::LineBreak::truncatingTail);
    return label;
}

} // namespace

// --- the shared object

SnippetPicker& SnippetPicker::shared() {
    return *platform::ProcessContext::current().get<SharedSnippetPicker>().picker;
}

// `make_shared` needs a public constructor; the private Passkey argument is there to lead all
// creation through here, under a shared pointer.
std::shared_ptr<SnippetPicker> SnippetPicker::make() { return std::make_shared<SnippetPicker>(Passkey{}); }

SnippetPicker::SnippetPicker(Passkey) {}

// The run loop keeps a scheduled timer, and the main queue a pending tip, beyond the picker.
SnippetPicker::~SnippetPicker() {
    if (idleTimer_) idleTimer_->invalidate();
    if (tipWork_) tipWork_->cancel();
}

// --- opening and closing

bool SnippetPicker::isOpen() const {
    QV_ASSERT_MAIN();
    return panel_ != nullptr;
}

bool SnippetPicker::show() {
    QV_ASSERT_MAIN();
    auto pairs = TextSnippetStore::shared().pairs();
    auto dictation = lastDictationText();
    // Decided before `hide`, so with nothing to offer an already open panel stays as it was.
    if (pairs.empty() && !dictation) {
        if (auto* toasts = EngineServices::shared().toasts)
            toasts->showToast(L10n::t("snip.pickEmpty"), nullptr);
        return false;
    }
    // Has to come before the two assignments below, since it clears both `shown_` and
    // `showsLastDictation_`.
    hide();
    // A copy taken at opening: the row numbers on screen keep meaning the same snippets even if
    // the store changes while the panel is open.
    shown_ = pairs;
    showsLastDictation_ = dictation.has_value();

    ui::Point anchor = anchorPoint();
    ui::Rect visible = visibleFrameContaining(anchor);
    Heights h = heights(pairs.size() + (dictation ? 1 : 0), visible.height);
    auto panel = makePanel(pairs, dictation, h);
    ui::Point origin = originNearMouse(anchor, {panelWidth, h.panel}, visible);
    panel->setFrameOrigin(origin.x, origin.y);
    panel_ = panel;
    panel->orderFrontRegardless();

    if (idleTimer_) idleTimer_->invalidate();
    // Counts from the opening; hovering or scrolling does not restart it. The common modes let it
    // fire during event tracking too, such as a scroll.
    idleTimer_ = dispatch::scheduledWeak(idleClose, false, weak_from_this(), &SnippetPicker::hide,
                                         dispatch::TimerModes::common);
    return true;
}

// May be called at any time, also when nothing is open, as each step copes with an empty member.
// `show`, `pick`, `pickLastDictation` and the idle timer all close through here, so state tied to
// the open panel must be reset here.
void SnippetPicker::hide() {
    QV_ASSERT_MAIN();
    cancelTip();
    if (idleTimer_) idleTimer_->invalidate();
    idleTimer_.reset();
    // The member is emptied before the panel is ordered out, so anything that runs during that
    // call already sees the picker as closed.
    if (auto panel = std::move(panel_)) panel->orderOut();
    panel_.reset();
    rows_.clear();
    list_.reset();
    footer_.reset();
    shown_.clear();
    showsLastDictation_ = false;
}

std::optional<std::string> SnippetPicker::pick(int index) {
    QV_ASSERT_MAIN();
    // The index is 0-based among the snippets, so the row labelled "1" is index 0. While closed
    // `shown_` is empty, and every index is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return std::nullopt;
    // Copied out first, because `hide` clears `shown_`.
    std::string text = shown_[static_cast<std::size_t>(index)].second;
    hide();
    return text;
}

bool SnippetPicker::pickLastDictation() {
    QV_ASSERT_MAIN();
    // Read before `hide`, which resets the flag.
    bool offered = showsLastDictation_;
    hide();
    return offered;
}

// --- the panel

std::shared_ptr<ui::AppWindow> SnippetPicker::makePanel(const std::vector<StringPair>& pairs,
                                                        const std::optional<std::string>& dictation,
                                                        const Heights& heights) {
    std::shared_ptr<ui::VisualEffectView> effect;
    auto panel = pickerFloatingPanel({panelWidth, heights.panel}, effect);
    panel->setIgnoresMouseEvents(false);

    // The footer takes the lowest 22 points and the list starts right above it. With the extra 24
    // the two fill `heights.panel` exactly.
    auto list =
        std::make_shared<ui::ScrollView>(ui::Rect{0, footerHeight, panelWidth, heights.list + scrollExtra});
    list->setDrawsBackground(false);
    list->setScrollerStyle(ui::ScrollerStyle::overlay);
    list->setAutohidesScrollers(true);
    list->setHasVerticalScroller(heights.list < heights.content);
    // Flipped, so y runs downwards and row k simply starts at 28 * k: the third row at 56.
    auto document = std::make_shared<ui::FlippedView>(ui::Rect{0, 0, panelWidth, heights.content});

    std::vector<StringPair> measured;
    // The title of the dictation row stands in the name column too, so it takes part in the
    // measurement.
    if (dictation) measured.emplace_back(L10n::t("snip.pickDictation"), "");
    measured.insert(measured.end(), pairs.begin(), pairs.end());
    double nameW = nameColumnWidth(measured);

    rows_.clear();
    auto contents = rowList(pairs, dictation);
    for (std::size_t k = 0; k < contents.size(); ++k) {
        auto r = row(contents[k], nameW, {0, rowHeight * static_cast<double>(k), panelWidth, rowHeight});
        // The document view and `rows_` share each row, so `hide` has to clear `rows_` as well as
        // let the panel go.
        document->addSubview(r);
        rows_.push_back(std::move(r));
    }
    list->setDocumentView(document);
    list->scrollToTop();
    effect->addSubview(list);
    list_ = list;

    // Counts the snippets only; the dictation row has no part in the choice of the footer.
    footer_ = pickerLabel(footerText(pairs.size()), {pickerRowInset, 5, panelWidth - 2 * pickerRowInset, 14},
                          ui::Font::system(10.5), ui::Color::tertiaryLabel());
    effect->addSubview(footer_);
    return panel;
}

std::shared_ptr<SnippetPicker::Row> SnippetPicker::row(const RowContent& content, double nameW,
                                                       ui::Rect frame) {
    auto r = std::make_shared<Row>(frame, content.separator);
    r->keyLabel = pickerLabel(content.key, {pickerRowInset, 5, 26, 16},
                              ui::Font::monospacedDigitSystem(12, ui::FontWeight::bold), DS::coral);
    r->nameLabel = pickerLabel(content.name, {46, 5, nameW, 16}, nameFont, ui::Color::label());
    // The name starts at 46, so this leaves 10 between the columns. A name column of 120 puts the
    // text at 176 and leaves it 620 - 176 - 14 = 430.
    double textX = nameW + 56;
    r->textLabel = pickerLabel(content.text, {textX, 5, panelWidth - textX - pickerRowInset, 16},
                               ui::Font::system(12), ui::Color::secondaryLabel());
    r->addSubview(r->keyLabel);
    r->addSubview(r->nameLabel);
    r->addSubview(r->textLabel);
    r->fullText = content.fullText;

    // Held weakly because the picker owns the rows and the rows own these callbacks; a strong
    // pointer would be a cycle that keeps both alive.
    std::weak_ptr<SnippetPicker> weak = weak_from_this();
    if (auto index = content.snippet) {
        r->onClick = [weak, i = *index] {
            auto self = weak.lock();
            if (!self) return;
            // Runs on a copy of the callback, so the callback may be replaced or cleared while it
            // runs, and `self` keeps the picker alive until it returns.
            if (auto action = self->onPick) action(i);
        };
    } else {
        r->onClick = [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto action = self->onPickLastDictation) action();
        };
    }
    r->onHover = [weak](Row& hovered) {
        if (auto self = weak.lock()) self->scheduleTip(hovered);
    };
    r->onHoverEnd = [weak] {
        if (auto self = weak.lock()) self->cancelTip();
    };
    return r;
}

// --- tips

void SnippetPicker::scheduleTip(Row& row) {
    QV_ASSERT_MAIN();
    // Comes before the text check, so moving to a row that needs no tip still removes the tip of
    // the row before.
    cancelTip();
    auto text = tipText(row.fullText);
    if (!text) return;
    std::weak_ptr<SnippetPicker> weakPicker = weak_from_this();
    std::weak_ptr<Row> weakRow = row.weak_from_this();
    tipWork_ = dispatch::WorkItem::make([weakPicker, weakRow, text = std::move(*text)] {
        auto self = weakPicker.lock();
        auto hovered = weakRow.lock();
        // A row without a window belongs to a panel that is gone, and `presentTip` needs the
        // window's frame to place the tip.
        if (!self || !hovered || !hovered->window()) return;
        self->presentTip(*hovered, text);
    });
    dispatch::asyncAfter(dispatch::Queue::main(), tipDelay, tipWork_);
}

void SnippetPicker::cancelTip() {
    QV_ASSERT_MAIN();
    // Covers both stages of a tip: the work still waiting for its delay, and the panel already on
    // screen.
    if (auto work = std::move(tipWork_)) work->cancel();
    tipWork_.reset();
    if (auto tip = std::move(tipPanel_)) tip->orderOut();
    tipPanel_.reset();
}

void SnippetPicker::presentTip(Row& row, const std::string& text) {
    auto label = std::make_shared<ui::Label>(text);
    label->setFont(ui::Font::system(12));
    label->setTextColor(ui::Color::label());
    label->setLineBreak(ui::LineBreak::wordWrapping);
    label->setMaximumNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(tipTextWidth);
    ui::Size size = tipSize(label->sizeThatFits({tipTextWidth, tipTextMaxHeight}));

    std::shared_ptr<ui::VisualEffectView> effect;
    auto tip = pickerFloatingPanel(size, effect);
    // `tipOrigin` may push the tip over the list on a narrow screen; letting the mouse through
    // keeps the row's hover and clicks working there.
    tip->setIgnoresMouseEvents(true);
    auto& layer = effect->layer();
    layer.cornerRadius = 8;
    layer.continuousCorners = true;
    // The insets 12 and 9 are half of the 24 and 18 that `tipSize` adds; change them together.
    label->setFrame({12, 9, size.width - 24, size.height - 18});
    effect->addSubview(label);

    ui::Rect picker = row.window()->frame();
    // The conversion takes in how far the list is scrolled; adding the window's origin turns the
    // result into a screen coordinate.
    double rowMid = picker.y + row.convertToWindow({0, row.frame().height / 2}).y;
    ui::Point origin = tipOrigin(picker, rowMid, size, visibleFrameIntersecting(picker));
    tip->setFrameOrigin(origin.x, origin.y);
    tip->orderFrontRegardless();
    tipPanel_ = tip;
}

// --- the content rules

std::optional<std::string> SnippetPicker::lastDictationText() {
    if (platform::foundation::ProcessInfo::environment("QUORVEL_SNIPPICK_DEMO") == "1")
        return std::string(demoDictation);
    // Checked before the history is asked, so no entry is read while the lock is set.
    if (HistoryGate::enabled()) return std::nullopt;
    auto entry = VoiceHistory::shared().lastVisible();
    if (!entry || entry->text.empty()) return std::nullopt;
    return std::move(entry->text);
}

std::vector<SnippetPicker::RowContent> SnippetPicker::rowList(const std::vector<StringPair>& pairs,
                                                              const std::optional<std::string>& dictation) {
    std::vector<RowContent> rows;
    rows.reserve(pairs.size() + 1);
    // With a dictation and two snippets the keys are "0", "1", "2", the snippet indexes none, 0,
    // 1, and the first two rows have a separator. The dictation row gets one only if a snippet
    // follows.
    if (dictation)
        rows.push_back({shortcutLabel(0), L10n::t("snip.pickDictation"), pickerOneLine(*dictation),
                        *dictation, !pairs.empty(), std::nullopt});
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [name, text] = pairs[i];
        rows.push_back({shortcutLabel(static_cast<int>(i) + 1), name, pickerOneLine(text), text,
                        i + 1 < pairs.size(), static_cast<int>(i)});
    }
    return rows;
}

double SnippetPicker::nameColumnWidth(const std::vector<StringPair>& pairs) {
    double widest = 0;
    for (const auto& pair : pairs) widest = std::max(widest, ui::TextMetrics::width(pair.first, nameFont));
    // A widest name of 61.3 gives 62 + 8 = 70. An empty list gives the minimum of 44, and longer
    // names stop at 120, where the label cuts their tail.
    return std::min(std::max(std::ceil(widest) + pickerNameGap, minNameWidth), maxNameWidth);
}

std::string SnippetPicker::shortcutLabel(int n) {
    // Three runs: 0 to 9 are plain digits, 10 to 18 are Shift with 1 to 9, 19 to 27 are Command
    // with 1 to 9. So row 10 is "⇧1" and row 27 is "⌘9"; rows further down can only be clicked.
    if (n >= 0 && n <= 9) return std::to_string(n);
    if (n >= 10 && n <= 18) return "⇧" + std::to_string(n - 9);
    if (n >= 19 && n <= 27) return "⌘" + std::to_string(n - 18);
    return {};
}

std::string SnippetPicker::footerText(std::size_t pairCount) {
    // Up to nine snippets are reached by plain digits; from the tenth on the keys need Shift or
    // Command, hence the other text.
    return L10n::t(pairCount < 10 ? "snip.pickTip" : "snip.pickTipMore");
}

SnippetPicker::Heights SnippetPicker::heights(std::size_t rowCount, double visibleHeight) {
    double content = rowHeight * static_cast<double>(rowCount);
    // The budget is what 60 percent of the screen leaves for rows. At a height of 900 it is 540 -
    // 24 - 22 = 494: five rows (140) fit and give a panel of 186, thirty rows (840) are cut to 494
    // and scroll in a panel of 540. At a height of 200 the budget is only 74, so the cap of 84
    // applies.
    double budget = screenShare * visibleHeight - scrollExtra - footerHeight;
    double list = std::min(content, budget >= minListCap ? budget : minListCap);
    return {content, list, list + scrollExtra + footerHeight};
}

ui::Point SnippetPicker::anchorPoint() {
    if (auto caret = CaretLocator::caretScreenRect()) return {caret->x, caret->y};
    return ui::mouseLocation();
}

ui::Point SnippetPicker::originNearMouse(ui::Point mouse, ui::Size size, ui::Rect visible) {
    // y is the panel's lower edge. In a 1440 by 900 frame a panel 186 high goes to 398 for an
    // anchor at 600; for an anchor at 150 it would land at -52, so it goes above, to 166.
    double y0 = mouse.y - size.height - anchorGap;
    if (y0 < visible.y + panelMargin) y0 = mouse.y + anchorGap;
    double x0 = mouse.x + anchorGap;
    // The inner maximum keeps the upper bound from falling below the lower one: a panel too big
    // for the frame is held to the left and bottom margins.
    x0 = std::min(std::max(x0, visible.x + panelMargin),
                  std::max(visible.maxX() - size.width - panelMargin, visible.x + panelMargin));
    y0 = std::min(std::max(y0, visible.y + panelMargin),
                  std::max(visible.maxY() - size.height - panelMargin, visible.y + panelMargin));
    return {x0, y0};
}

ui::Rect SnippetPicker::visibleFrameContaining(ui::Point point) {
    for (const auto& screen : ui::screenInfos())
        if (screen.frame.contains(point)) return screen.visibleFrame;
    if (auto main = ui::mainScreen()) return main->visibleFrame;
    return fallbackVisibleFrame;
}

ui::Rect SnippetPicker::visibleFrameIntersecting(ui::Rect rect) {
    for (const auto& screen : ui::screenInfos()) {
        const ui::Rect& f = screen.frame;
        // Strict comparisons, so a screen that only touches the rectangle's edge does not count.
        // If the picker spans two screens, the first one listed wins.
        if (rect.x < f.maxX() && f.x < rect.maxX() && rect.y < f.maxY() && f.y < rect.maxY())
            return screen.visibleFrame;
    }
    if (auto main = ui::mainScreen()) return main->visibleFrame;
    return fallbackVisibleFrame;
}

std::optional<std::string> SnippetPicker::tipText(std::string_view fullText) {
    auto trimmed = platform::text::trimmedWhitespaceAndNewlines(fullText);
    if (trimmed.empty()) return std::nullopt;
    bool lineFeed = trimmed.find('\n') != std::string_view::npos;
    // Counting up to 41 is enough to tell 40 characters, which get no tip, from more. A line feed
    // inside the trimmed text always earns one, as the row shows it only as a space.
    if (!lineFeed && platform::text::characterCountUpTo(trimmed, tipThreshold + 1) <= tipThreshold)
        return std::nullopt;
    return std::string(trimmed);
}

ui::Size SnippetPicker::tipSize(ui::Size fitting) {
    // The full text width of 356 plus 24 is just the maximum of 380. A text fitted at 400 high is
    // held to 300, which leaves 282 for the label.
    return {std::min(fitting.width + 24, tipMaxWidth), std::min(fitting.height + 18, tipMaxHeight)};
}

ui::Point SnippetPicker::tipOrigin(ui::Rect picker, double rowMidY, ui::Size tip, ui::Rect visible) {
    double x = picker.maxX() + pickerTipInset;
    // With the picker from 516 to 1136 on a screen 1440 wide, a tip of 380 would end at 1524, so
    // it moves left, to 516 - 380 - 8 = 128.
    if (x + tip.width > visible.maxX()) x = picker.x - tip.width - pickerTipInset;
    // The lower bound is applied last, so the left edge wins when the tip fits on neither side; y
    // below works the same way for the bottom edge.
    x = std::max(visible.x + tipMargin, std::min(x, visible.maxX() - tip.width - tipMargin));
    double y = rowMidY - tip.height / 2;
    y = std::max(visible.y + tipMargin, std::min(y, visible.maxY() - tip.height - tipMargin));
    return {x, y};
}

// --- a row

SnippetPicker::Row::Row(ui::Rect frame, bool separator) : View(frame) {
    layer().backgroundColor = base;
    if (!separator) return;
    separator_ = std::make_shared<ui::View>(ui::Rect{pickerRowInset, 0, frame.width - 2 * pickerRowInset, 1});
    separator_->layer().backgroundColor = pickerSeparatorColor;
    separator_->setAutoresizingMask(ui::AutoresizingMask::widthSizable);
    addSubview(separator_);
}

// A hit on a label or the separator is turned into one on the row; otherwise the click would go to
// that part and miss `mouseDown`.
ui::View* SnippetPicker::Row::hitTest(ui::Point p) { return View::hitTest(p) ? this : nullptr; }

void SnippetPicker::Row::mouseDown(const ui::MouseEvent&) {
    // The action is copied because picking closes the picker, which may let go of this row and its
    // `onClick` while the action still runs. Nothing here may touch the row afterwards.
    if (auto action = onClick) action();
}

void SnippetPicker::Row::updateTrackingAreas() {
    if (tracking) removeTrackingArea(tracking);
    // The area is fixed to the bounds it was made with, so the old one is replaced. It must be
    // active always, as the panel opens without activating the program.
    tracking = std::make_shared<ui::TrackingArea>(bounds(), ui::TrackingOptions::mouseEnteredAndExited |
                                                                ui::TrackingOptions::activeAlways);
    addTrackingArea(tracking);
}

void SnippetPicker::Row::mouseEntered(const ui::MouseEvent&) {
    layer().backgroundColor = pickerHoverColor;
    if (auto action = onHover) action(*this);
}

void SnippetPicker::Row::mouseExited(const ui::MouseEvent&) {
    layer().backgroundColor = base;
    if (auto action = onHoverEnd) action();
}

// --- the tap's view of it

SnippetPickerTapPanel::SnippetPickerTapPanel() : SnippetPickerTapPanel(SnippetPicker::shared()) {}

SnippetPickerTapPanel::SnippetPickerTapPanel(SnippetPicker& picker) : picker_(picker) {
    // Takes over the picker's two callback slots. The panel's own callbacks are looked up at the
    // click, so they may be set or changed after construction.
    picker_.onPick = [this](int index) {
        if (auto action = onPick) action(index);
    };
    picker_.onPickLastDictation = [this] {
        if (auto action = onPickLastDictation) action();
    };
}

SnippetPickerTapPanel::~SnippetPickerTapPanel() {
    // Both closures hold a plain `this`, which a later click would otherwise still use.
    picker_.onPick = nullptr;
    picker_.onPickLastDictation = nullptr;
}

} // namespace quorvel
