/*
 * Shows a recording in progress as a row of key caps and hands its outcome back through two
 * callbacks. show() stores the callbacks, builds the window the first time and clears it; render()
 * and warn() then redraw the caps and fit the window's height to the text under them. Assign and
 * Cancel each take their callback out, hide the panel and only then run it, and the window's close
 * button goes the Cancel way. The panel object and its window delegate live together in the
 * process context, where RecordingLeftovers also finds the panel to hide it.
 */
#include "ui/settings/HotkeyRecorderPanel.hpp"

#include <algorithm>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::foundation::NotificationCenter;

namespace {

constexpr double kColumnWidth = HotkeyRecorderPanel::panelWidth - 2 * DS::contentMargin;
// Narrower than the column by 8 on each side, so a warning wraps a little earlier than the hint.
constexpr double kWarningWidth = kColumnWidth - 2 * 8;
constexpr double kKeysHeight = 52;
constexpr double kCapHeight = 38;

// One key cap. Its layer takes fixed colours, so they are resolved again when the appearance
// changes.
class KeycapView final : public ui::View {
  public:
    KeycapView(const std::string& part, bool muted)
        : muted_(muted), label_(std::make_shared<ui::Label>(part)) {
        label_->setFont(ui::Font::system(18, ui::FontWeight::medium));
        label_->setTextColor(muted ? ui::Color::tertiaryLabel() : ui::Color::label());
        label_->setAlignment(ui::TextAlignment::center);
        addSubview(label_);
        const ui::Size text = label_->intrinsicContentSize();
        // A short label gets a square cap and a long one widens it: text 12 wide gives max(38, 32)
        // = 38, text 40 wide gives 60.
        setFixedWidth(std::max(kCapHeight, text.width + 20));
        setFixedHeight(kCapHeight);
        setAccessibilityLabel(part);
        auto& style = layer();
        style.cornerRadius = DS::pillRadius;
        style.borderWidth = 1;
        recolor();
    }

    void layout() override {
        const ui::Size text = label_->intrinsicContentSize();
        const ui::Rect b = bounds();
        label_->setFrame({(b.width - text.width) / 2, (b.height - text.height) / 2, text.width, text.height});
    }

    void viewDidChangeEffectiveAppearance() override { recolor(); }

    std::optional<ui::OutlineItem> outlineItem() const override {
        ui::OutlineItem item;
        item.kind = ui::OutlineRole::text;
        // The constructor stored the cap's text as its accessibility label, so the outline and
        // assistive tools read the same string.
        item.title = accessibilityLabel();
        item.dimmed = muted_;
        return item;
    }

  private:
    void recolor() {
        auto& style = layer();
        style.backgroundColor = resolvedColor(ui::Color::controlBackground());
        ui::Color border = resolvedColor(ui::Color::separator());
        // Half as strong as the separator itself: a refused cap recedes.
        if (muted_) border.alpha *= 0.5;
        style.borderColor = border;
    }

    bool muted_;
    std::shared_ptr<ui::Label> label_;
};

std::shared_ptr<ui::View> keycap(const std::string& part, bool muted) {
    return std::make_shared<KeycapView>(part, muted);
}

std::shared_ptr<ui::View> plusLabel() {
    auto label = std::make_shared<ui::Label>("+");
    label->setFont(ui::Font::system(12, ui::FontWeight::ultraLight));
    label->setTextColor(ui::Color::tertiaryLabel());
    return label;
}

// The key row and the placeholder, each centred in the same box, so the placeholder sits where the
// caps will be.
class KeysBox final : public ui::View {
  public:
    void layout() override {
        const ui::Rect b = bounds();
        for (const auto& child : subviews()) {
            const ui::Size size = child->fittingSize();
            // A row wider than the box is cut to the box's width and starts at x = 0 instead of
            // spilling out on both sides.
            const double width = std::min(size.width, b.width);
            child->setFrame({(b.width - width) / 2, (b.height - size.height) / 2, width, size.height});
        }
    }
};

std::shared_ptr<WrappingLabel> smallWrapping(ui::Color color, int lines, double width) {
    auto label = std::make_shared<WrappingLabel>();
    label->setFont(ui::Font::system(11));
    label->setTextColor(color);
    label->setAlignment(ui::TextAlignment::center);
    label->setMaximumNumberOfLines(lines);
    // The wrapping width and the fixed width are the same value, so the height measured for the
    // text belongs to the width it is drawn at.
    label->setPreferredMaxLayoutWidth(width);
    label->setFixedWidth(width);
    return label;
}

// The window delegate of the panel: the close button only cancels and orders the panel out.
class PanelDelegate final : public ui::WindowDelegate {
  public:
    void setOwner(HotkeyRecorderPanel* panel, std::weak_ptr<const char> life) {
        owner_ = panel;
        ownerLife_ = std::move(life);
    }
    bool windowShouldClose(ui::AppWindow&) override {
        // owner_ is a plain pointer, so it is followed only while the owner's life token exists.
        // The answer is false either way: the window stays usable for the next show().
        if (!ownerLife_.expired()) owner_->closeRequested();
        return false;
    }

  private:
    // Weak: the owner is asked only while it lives.
    HotkeyRecorderPanel* owner_ = nullptr;
    std::weak_ptr<const char> ownerLife_;
};

struct SharedRecorderPanel {
    // Made first so it outlives the panel that names it.
    PanelDelegate delegate;
    // Members are destroyed in reverse order, so the panel goes first and its destructor can still
    // detach the window from a living delegate.
    std::unique_ptr<HotkeyRecorderPanel> owner = std::make_unique<HotkeyRecorderPanel>();
};

PanelDelegate& panelDelegate() {
    return platform::ProcessContext::current().get<SharedRecorderPanel>().delegate;
}

} // namespace

HotkeyRecorderPanel& HotkeyRecorderPanel::shared() {
    return *platform::ProcessContext::current().get<SharedRecorderPanel>().owner;
}

HotkeyRecorderPanel::HotkeyRecorderPanel() = default;

// The parent's observer holds the panel weakly and does nothing once it is gone.
HotkeyRecorderPanel::~HotkeyRecorderPanel() {
    // The window is held by shared pointer and may outlast this object, so it must not keep
    // pointing at the delegate. It is null if show() was never called.
    if (panel) panel->setDelegate(nullptr);
}

std::vector<std::string> HotkeyRecorderPanel::parts(std::uint64_t mods,
                                                    const std::optional<std::string>& keyLabel) {
    // The table's order, not the numeric order of the bits, decides the order of the caps. A mask
    // of 0x120000 with the label "K" gives ⇧, ⌘, K; bits outside the table add nothing.
    static constexpr std::pair<std::uint64_t, const char*> glyphs[] = {
        {0x10000, "⇪"}, {0x40000, "⌃"}, {0x80000, "⌥"}, {0x20000, "⇧"}, {0x100000, "⌘"}};
    std::vector<std::string> out;
    for (const auto& [bit, glyph] : glyphs)
        if (mods & bit) out.emplace_back(glyph);
    if (keyLabel && !keyLabel->empty()) out.push_back(*keyLabel);
    return out;
}

void HotkeyRecorderPanel::build() {
    panel = ui::AppWindow::makePanel({0, 0, panelWidth, panelHeight},
                                     ui::StyleMask::titled | ui::StyleMask::closable,
                                     ui::BackingStore::buffered, false);
    panel->setTitle(L10n::t("hkrec.title"));
    panel->setLevel(ui::WindowLevel::floating);
    // Without this the panel would vanish in the middle of a recording when the program stops
    // being the active one.
    panel->setHidesOnDeactivate(false);
    // The panel lives on: between recordings it is only ordered out.
    auto& delegate = panelDelegate();
    // The delegate keeps only a weak reference to life_, so it does not prolong the life of this
    // object.
    delegate.setOwner(this, life_);
    panel->setDelegate(&delegate);

    subtitle = std::make_shared<ui::Label>();
    subtitle->setFont(ui::Font::system(13));
    subtitle->setTextColor(ui::Color::secondaryLabel());
    subtitle->setAlignment(ui::TextAlignment::center);
    subtitle->setLineBreak(ui::LineBreak::truncatingTail);
    subtitle->setFixedWidth(kColumnWidth);

    placeholder = std::make_shared<ui::Label>(L10n::t("hkrec.waiting"));
    placeholder->setFont(ui::Font::system(13));
    placeholder->setTextColor(ui::Color::tertiaryLabel());
    placeholder->setAlignment(ui::TextAlignment::center);

    keysRow = std::make_shared<ui::StackView>(ui::Axis::horizontal);
    keysRow->setSpacing(10);
    keysRow->setAlignment(ui::StackAlignment::centerY);

    auto keys = std::make_shared<KeysBox>();
    keys->addSubview(keysRow);
    keys->addSubview(placeholder);
    keys->setFixedWidth(kColumnWidth);
    // The fixed height keeps the panel from changing size as caps replace the placeholder; a cap
    // of 38 in a box of 52 leaves 7 above and below.
    keys->setFixedHeight(kKeysHeight);

    hint = smallWrapping(ui::Color::tertiaryLabel(), 3, kColumnWidth);
    hint->setText(L10n::t("hkrec.hint"));
    warning = smallWrapping(DS::coral, 4, kWarningWidth);
    warning->setHidden(true);

    // Both buttons differ only in their title key and the method they call, which is passed as a
    // member pointer and invoked on this panel.
    auto button = [this](const std::string& key, void (HotkeyRecorderPanel::*tapped)()) {
        auto b = ui::Button::push(L10n::t(key), [this, tapped](ui::Button&) { (this->*tapped)(); });
        b->setBezelStyle(ui::BezelStyle::rounded);
        b->setControlSize(ui::ControlSize::large);
        return b;
    };
    commitBtn = button("hkrec.assign", &HotkeyRecorderPanel::commitTapped);
    commitBtn->setEnabled(false);
    cancelBtn = button("hkrec.cancel", &HotkeyRecorderPanel::cancelTapped);

    // Two spacers of equal width keep the pair centred, Cancel on the left.
    constexpr double gap = 10;
    // Four views in a row have three gaps between them. With buttons of 80 and 90 the pair counts
    // as 200, so a column 340 wide would get spacers of 70. The max keeps wide titles from
    // producing a negative spacer.
    const double pair = cancelBtn->fittingSize().width + commitBtn->fittingSize().width + 3 * gap;
    const double side = std::max(0.0, (kColumnWidth - pair) / 2);
    auto spacer = [side] {
        auto v = std::make_shared<ui::View>();
        v->setFixedWidth(side);
        v->setFixedHeight(1);
        return v;
    };
    auto buttons = std::make_shared<ui::StackView>(
        ui::Axis::horizontal,
        std::vector<std::shared_ptr<ui::View>>{spacer(), cancelBtn, commitBtn, spacer()});
    buttons->setSpacing(gap);
    buttons->setFixedWidth(kColumnWidth);

    auto column = std::make_shared<ui::StackView>(
        ui::Axis::vertical, std::vector<std::shared_ptr<ui::View>>{subtitle, keys, hint, warning, buttons});
    column->setAlignment(ui::StackAlignment::center);
    column->setSpacing(14);
    column->setEdgeInsets({16, DS::contentMargin, 16, DS::contentMargin});
    // The column follows the content view when fitToContents() changes the window's height.
    column->setAutoresizingMask(ui::AutoresizingMask::widthSizable | ui::AutoresizingMask::heightSizable);

    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, panelWidth, panelHeight});
    content->addSubview(column);
    column->setFrame(content->bounds());
    panel->setContentView(content);
}

void HotkeyRecorderPanel::fitToContents() {
    auto content = panel->contentView();
    if (!content || content->subviews().empty()) return;
    const double height = content->subviews().front()->heightForWidth(panelWidth);
    // The frame is read before the resize because its top edge is needed afterwards. Coordinates
    // grow upwards: a frame at y 300 with height 250 has its top at 550, so a new height of 280
    // moves the origin to 270.
    const ui::Rect old = panel->frame();
    if (height != panel->contentRect().height) {
        panel->setContentSize({panelWidth, height});
        const ui::Rect now = panel->frame();
        panel->setFrameOrigin(now.x, old.maxY() - now.height);
    }
    // Runs even when the height is unchanged, since the caps or the text may have been replaced
    // within the same size.
    content->layoutSubtree();
}

void HotkeyRecorderPanel::show(const std::string& what, ui::AppWindow* over, std::function<void()> commit,
                               std::function<void()> cancel) {
    QV_ASSERT_MAIN();
    // Callbacks left from an earlier show() are replaced here without being run.
    onCommit = std::move(commit);
    onCancel = std::move(cancel);
    if (!panel) build();
    subtitle->setText(L10n::tf("hkrec.for", {what}));
    // Clears the caps and warning of the previous recording and settles the height, so the
    // centring below works with the final frame.
    render({}, false, std::nullopt);
    // Done before the branch, so a panel shown without a parent does not keep answering to the
    // previous one.
    forgetParent();
    if (!over) {
        panel->center();
        panel->makeKeyAndOrderFront();
        return;
    }
    // Centres on the parent's middle: a parent at x 100 and 800 wide puts a panel 380 wide at x
    // 310.
    const ui::Rect parent = over->frame(), own = panel->frame();
    panel->setFrameOrigin(parent.x + parent.width / 2 - own.width / 2,
                          parent.y + parent.height / 2 - own.height / 2);
    panel->makeKeyAndOrderFront();
    std::weak_ptr<ui::AppWindow> weakPanel = panel;
    parentKeyObserver = NotificationCenter::defaultCenter().addObserver(
        ui::windowDidBecomeKeyNotification, over, &platform::dispatch::Queue::main(),
        [weakPanel](const platform::foundation::Notification&) {
            // The observer owns nothing and checks visibility, so a notification arriving after
            // hide() does not bring the panel back.
            auto shown = weakPanel.lock();
            if (shown && shown->isVisible()) shown->makeKeyAndOrderFront();
        });
}

void HotkeyRecorderPanel::fillKeys(const std::vector<std::string>& shown, bool muted) {
    // Iterates over a copy, because removing a view changes the row's own list. Each view leaves
    // both the arrangement and the view tree.
    for (const auto& view : std::vector<std::shared_ptr<ui::View>>(keysRow->arrangedSubviews())) {
        keysRow->removeArrangedSubview(view.get());
        view->removeFromSuperview();
    }
    placeholder->setHidden(!shown.empty());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // A plus goes before each cap but the first, so three parts make five views.
        if (i > 0) keysRow->addArrangedSubview(plusLabel());
        keysRow->addArrangedSubview(keycap(shown[i], muted));
    }
}

void HotkeyRecorderPanel::render(const std::vector<std::string>& shown, bool complete,
                                 const std::optional<std::string>& text) {
    QV_ASSERT_MAIN();
    // Before the first show() there are no views to fill, so the call is dropped.
    if (!panel) return;
    fillKeys(shown, false);
    commitBtn->setEnabled(complete);
    // Return goes to the recorder like any other key, never to Assign.
    commitBtn->setKeyEquivalent("");
    // Starts from the hint and switches to the warning only for non-empty text, which also undoes
    // an earlier warn().
    warning->setHidden(true);
    hint->setHidden(false);
    if (text && !text->empty()) {
        warning->setText(*text);
        warning->setHidden(false);
        hint->setHidden(true);
    }
    fitToContents();
}

void HotkeyRecorderPanel::warn(const std::string& message, const std::vector<std::string>& shown) {
    QV_ASSERT_MAIN();
    if (!panel) return;
    fillKeys(shown, true);
    // Assign stays disabled until a later render() reports a complete combination.
    commitBtn->setEnabled(false);
    warning->setText(message);
    warning->setHidden(false);
    hint->setHidden(true);
    fitToContents();
}

void HotkeyRecorderPanel::forgetParent() {
    if (!parentKeyObserver) return;
    NotificationCenter::defaultCenter().removeObserver(*parentKeyObserver);
    parentKeyObserver.reset();
}

void HotkeyRecorderPanel::hide() {
    QV_ASSERT_MAIN();
    // Dropped without being run: hiding the panel from code is neither Assign nor Cancel.
    onCommit = nullptr;
    onCancel = nullptr;
    forgetParent();
    if (panel) panel->orderOut();
}

void HotkeyRecorderPanel::commitTapped() {
    QV_ASSERT_MAIN();
    // Taken out before hide(), which would clear it, and run after it, so a callback that opens
    // the panel again is not closed by this tap. A second tap finds nothing to run.
    auto run = std::move(onCommit);
    hide();
    if (run) run();
}

void HotkeyRecorderPanel::cancelTapped() {
    QV_ASSERT_MAIN();
    // Same order as in commitTapped(): take the callback, hide, then run it.
    auto run = std::move(onCancel);
    hide();
    if (run) run();
}

void HotkeyRecorderPanel::closeRequested() { cancelTapped(); }

void RecordingLeftovers::release(bool fromKey) {
    // The monitor goes first on every path, and resetting the token makes a repeated release
    // harmless to it.
    if (monitor) platform::ui::removeLocalMonitor(*monitor);
    monitor.reset();
    if (fromKey) {
        const HotkeyRecording::Session& s = HotkeyRecording::session();
        // If this recording was session 3 and the current one is 4, the panel now belongs to
        // another recording and must stay open. A session without a stop callback is likewise left
        // alone.
        if (s.number != session || !s.stop) return;
        HotkeyRecording::end();
    }
    // Reached without any session check when fromKey is false; the session itself is then not
    // ended here.
    HotkeyRecorderPanel::shared().hide();
}

} // namespace quorvel
