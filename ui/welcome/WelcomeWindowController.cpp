/*
 * Builds the first-run window once: a scrolling column of sections over a material, with an intro
 * on top. The building blocks append to stack_ and put what must stretch into fullWidth, which
 * build() applies at its end; control rows also go into rowControls_, whose widths alignControls()
 * evens out at every page layout. show() raises the intro and starts the logo, whose finish leads
 * to dismissIntro() and the fade. Closing stops the permission timer and reports to the shell,
 * which holds the controller through a small handle.
 */
#include "ui/welcome/WelcomeWindowController.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "layout/EngineServices.hpp"
#include "layout/TranslationEngine.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OutlineItem.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/VisualEffectView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/HotkeyLabels.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/FlippedView.hpp"
#include "ui/kit/KernedLabel.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {

constexpr double welcomeInsetH = 30;
constexpr double welcomeInsetTop = 16;
constexpr double welcomeInsetBottom = 22;
constexpr double welcomeLogoSize = 260;
constexpr double welcomeRowSpacing = 14; // a control row's label, its spring and its control

// Local to this file, so addText() and welcomeColor() pass a tone as a plain int.
enum WelcomeTone { welcomeLabel, welcomeSecondary, welcomeTertiary };

// Any value other than the two named cases takes the main label colour.
ui::Color welcomeColor(int tone) {
    switch (tone) {
    case welcomeSecondary: return ui::Color::secondaryLabel();
    case welcomeTertiary: return WelcomeWindowController::tertiaryText;
    default: return ui::Color::label();
    }
}

// Translation needs system version 15 or later: build() adds its shortcut, pack row and practice
// hint only then, and a single line about the requirement otherwise.
bool welcomeNewSystem() { return platform::foundation::ProcessInfo::operatingSystemVersion().major >= 15; }

// The window's content: the material, the scrolling page under the title bar, and the intro over
// both.
class WelcomeRootView final : public ui::View {
  public:
    // The first four must be set before the first layout, which uses them unchecked; the overlay
    // and the logo may be missing.
    std::shared_ptr<ui::View> effect;
    std::shared_ptr<ui::ScrollView> scroll;
    std::shared_ptr<ui::View> document;
    std::shared_ptr<ui::StackView> stack;
    std::shared_ptr<ui::View> overlay;
    std::shared_ptr<ui::View> logo;
    // Told the page's width before the page is laid out.
    std::function<void(double)> beforeLayout;

    // The order matters: the scroll view's frame gives the page width, the width fixes the
    // controls, the controls decide how the titles wrap, and only then can the column's height be
    // measured.
    void layout() override {
        const ui::Rect b = bounds();
        effect->setFrame(b);
        // The content reaches under the transparent title bar, so the page gives up that much
        // height at the top, while the material and the intro cover the full window.
        const double top = safeAreaInsets().top;
        scroll->setFrame({0, 0, b.width, std::max(b.height - top, 0.0)});
        const double width = scroll->contentView()->bounds().width;
        // Insets on both sides: a page 560 wide leaves 560 - 2 * 30 = 500 for the column.
        const double stackWidth = std::max(width - 2 * welcomeInsetH, 0.0);
        if (beforeLayout) beforeLayout(stackWidth);
        const double stackHeight = stack->heightForWidth(stackWidth);
        // The column with its insets: 900 high makes a document of 900 + 16 + 22 = 938, which
        // scrolls when the window shows less.
        document->setFrame({0, 0, width, stackHeight + welcomeInsetTop + welcomeInsetBottom});
        stack->setFrame({welcomeInsetH, welcomeInsetTop, stackWidth, stackHeight});
        stack->layoutSubtree();
        if (overlay) {
            overlay->setFrame(b);
            // Centred at a fixed size: in a window of 560 by 700 the logo's origin is (150, 220).
            if (logo)
                logo->setFrame({(b.width - welcomeLogoSize) / 2, (b.height - welcomeLogoSize) / 2,
                                welcomeLogoSize, welcomeLogoSize});
        }
    }
};

// A control row: the title at the leading edge and the control at the trailing edge, centred on
// each other, at least 34 high. The title wraps in the room the control leaves rather than run under
// it or be cut.
class WelcomeControlRow final : public ui::View {
  public:
    // The row spacing on either side of the spring between title and control, 28 in all.
    static constexpr double gap = 2 * welcomeRowSpacing;
    static constexpr double narrowestLabel = 80;
    static constexpr double minHeight = 34;

    // No limit on the lines, so that a long title grows the row instead of being cut.
    WelcomeControlRow(std::shared_ptr<ui::Label> label, std::shared_ptr<ui::View> control)
        : label_(std::move(label)), control_(std::move(control)) {
        label_->setLineBreak(ui::LineBreak::wordWrapping);
        label_->setMaximumNumberOfLines(0);
        addSubview(label_);
        addSubview(control_);
    }
    // The natural size, with the title on as few lines as its own width allows; a narrower row is
    // measured by heightForWidth().
    ui::Size fittingSize() const override {
        const double width = label_->fittingSize().width + gap + control_->fittingSize().width;
        return {width, heightForWidth(width)};
    }
    // The tallest of the minimum, the wrapped title and the control. It wraps at the same
    // labelWidth() as layout(), so the height measured is the height used.
    double heightForWidth(double width) const override {
        return std::max(
            {minHeight, label_->heightForWidth(labelWidth(width)), control_->fittingSize().height});
    }
    void layout() override {
        const ui::Rect b = bounds();
        const ui::Size control = control_->fittingSize();
        // Against the trailing edge; in a row narrower than the control it starts at 0 rather than
        // at a negative x.
        control_->setFrame({std::max(0.0, b.width - control.width), (b.height - control.height) / 2,
                            control.width, control.height});
        const double width = labelWidth(b.width);
        const double height = label_->heightForWidth(width);
        label_->setFrame({0, (b.height - height) / 2, width, height});
    }

  private:
    // What the control and the gap leave, but no more than the title needs. In a row of 500 with a
    // control of 200 there is room for 272: a title of 120 keeps 120, one of 400 wraps at 272.
    double labelWidth(double width) const {
        return std::min(label_->fittingSize().width,
                        std::max(0.0, width - gap - control_->fittingSize().width));
    }
    std::shared_ptr<ui::Label> label_;
    std::shared_ptr<ui::View> control_;
};

// The intro over the page: "[intro]" in the outline while it is up, and nothing of the logo.
class WelcomeIntroOverlay final : public ui::View {
  public:
    std::optional<ui::OutlineItem> outlineItem() const override {
        ui::OutlineItem item;
        item.kind = ui::OutlineRole::intro;
        item.title = std::nullopt;
        return item;
    }
};

} // namespace

// A view that yields to any spare width, so what follows it in a row is pushed to the trailing
// edge.
std::shared_ptr<ui::View> WelcomeWindowController::flexibleSpace() {
    auto flexible = std::make_shared<ui::View>();
    flexible->setContentHuggingPriority(1, ui::Axis::horizontal);
    return flexible;
}

// The hooks bound to the program's real services. Users of a hook check it before calling, so a
// caller of make() may leave some unset.
WelcomeWindowController::Collaborators WelcomeWindowController::Collaborators::standard() {
    Collaborators c;
    c.appIcon = [] { return std::shared_ptr<const ui::Image>(); };
    c.makeLogo = [](ui::Rect frame) {
        auto view = std::make_shared<ui::ImageView>();
        view->setFrame(frame);
        std::weak_ptr<ui::ImageView> weak = view;
        // Shared by the two closures below: play looks at the callback only when its delay is
        // over, so it may be set after the logo is made, and if it never is, nothing happens.
        auto finished = std::make_shared<std::function<void()>>();
        WelcomeLogo logo;
        logo.view = view;
        logo.setOnFinished = [finished](std::function<void()> f) { *finished = std::move(f); };
        logo.play = [finished] {
            platform::dispatch::Queue::main().asyncAfter(0.6, [finished] {
                if (*finished) (*finished)();
            });
        };
        return logo;
    };
    c.modelInstalled = [] { return ParakeetEngine::modelInstalled(); };
    c.hasUsableModel = [] { return VoiceController::shared().hasUsableModel(); };
    // The engine's download blocks its caller.
    c.downloadModel = [](std::function<void(double)> progress, std::function<void(bool)> done) {
        // The download runs on a global queue so the window stays responsive. Only the result is
        // brought back to the main queue; downloadVoice() does that for the progress itself.
        Queue::global(platform::dispatch::QoS::userInitiated)
            .async([progress = std::move(progress), done = std::move(done)] {
                const bool ok = ParakeetEngine::shared().download(progress);
                Queue::main().async([done, ok] { done(ok); });
            });
    };
    c.packInstalled = [](std::function<void(bool)> answer) {
        TranslationEngine::shared().isInstalled("ru", "en", std::move(answer));
    };
    return c;
}

// Construction takes two steps because the callbacks made in init() need weak references to the
// controller, and these exist only once a shared_ptr owns it. A controller built without make()
// has no window, and show() does nothing.
std::shared_ptr<WelcomeWindowController> WelcomeWindowController::make(Collaborators collaborators) {
    auto controller = std::make_shared<WelcomeWindowController>(std::move(collaborators));
    controller->init();
    return controller;
}

WelcomeWindowController::WelcomeWindowController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// The timer's callback holds the controller only weakly, so the timer does not keep it alive, but
// it would go on ticking if it were not stopped here.
WelcomeWindowController::~WelcomeWindowController() { stopPermTimer(); }

void WelcomeWindowController::init() {
    QV_ASSERT_MAIN();
    auto win = ui::AppWindow::make({0, 0, windowWidth, windowHeight},
                                   ui::StyleMask::titled | ui::StyleMask::closable |
                                       ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView,
                                   ui::BackingStore::buffered, false);
    win->setTitle(L10n::t("wel.hi"));
    win->setTitlebarAppearsTransparent(true);
    win->setTitleVisibility(ui::TitleVisibility::hidden);
    win->setMovableByWindowBackground(true);
    // The minimum and maximum widths are the same, so only the height can be changed by the user.
    win->setMinSize({windowWidth, minHeight});
    win->setMaxSize({windowWidth, maxHeight});
    win->center();
    // Before build(), whose last step puts the finished page into this window.
    setWindow(win);
    // From here on the window's closing and resizing arrive at the delegate methods below.
    win->setDelegate(this);
    build();
}

// Runs once per controller, since fullWidth and rowControls_ are only ever appended to. The order
// of the calls is the order on the page.
void WelcomeWindowController::build() {
    QV_ASSERT_MAIN();
    auto root = std::make_shared<WelcomeRootView>();
    root->setOutlineRole(ui::OutlineRole::group);
    // Kept for addIntroOverlay(), which relies on its being a WelcomeRootView, and for the layouts
    // asked for later.
    root_ = root;

    // 1. The material behind the page.
    auto effect = std::make_shared<ui::VisualEffectView>();
    effect->setMaterial(ui::VisualEffectMaterial::underWindowBackground);
    effect->setBlendingMode(ui::VisualEffectBlendingMode::behindWindow);
    effect->setOutlineRole(ui::OutlineRole::group);
    root->addSubview(effect);
    root->effect = effect;

    // 2. The column in a top-down scrolling document.
    stack_ = std::make_shared<ui::StackView>(ui::Axis::vertical);
    stack_->setAlignment(ui::StackAlignment::leading);
    stack_->setSpacing(9);
    stack_->setOutlineRole(ui::OutlineRole::group);
    auto document = std::make_shared<FlippedView>();
    document->setOutlineRole(ui::OutlineRole::group);
    document->addSubview(stack_);
    auto scroll = std::make_shared<ui::ScrollView>();
    scroll->setDrawsBackground(false);
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(document);
    scroll->setOutlineRole(ui::OutlineRole::group);
    // The scroll view sits inside the material, which fills the root, so the root's layout can
    // place it in its own coordinates.
    effect->addSubview(scroll);
    root->scroll = scroll;
    root->document = document;
    root->stack = stack_;

    // 3. The page.
    auto icon = std::make_shared<ui::ImageView>(collaborators_.appIcon ? collaborators_.appIcon() : nullptr);
    icon->setFixedWidth(50);
    icon->setFixedHeight(50);
    icon->setFrame({0, 0, 50, 50});
    icon->setOutlineRole(ui::OutlineRole::omitted);
    auto hi = std::make_shared<ui::Label>(L10n::t("wel.hi"));
    hi->setFont(ui::Font::system(22, ui::FontWeight::bold));
    auto header = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                                  std::vector<std::shared_ptr<ui::View>>{icon, hi});
    header->setSpacing(14);
    header->setAlignment(ui::StackAlignment::centerY);
    header->setOutlineRole(ui::OutlineRole::group);
    stack_->addArrangedSubview(header);
    addText(L10n::t("wel.tagline"), 13.5, welcomeSecondary);
    addText(L10n::t("wel.menubar"), 12, welcomeTertiary);
    addSpacer(10);

    addSection(L10n::t("wel.permTitle"));
    addText(L10n::t("wel.permBody"), 12.5, welcomeSecondary);
    addPermRows();

    addSpacer(10);
    addSection(L10n::t("wel.canTitle"));
    for (const char* key : {"wel.can1", "wel.can2", "wel.can3", "wel.can4"}) addBullet(L10n::t(key));

    addSpacer(8);
    addSection(L10n::t("wel.keysTitle"));
    addControlRow(L10n::t("wel.key2short"), std::make_shared<HotkeyControl>());
    addControlRow(L10n::t("wel.key1short"), std::make_shared<VoiceHotkeyControl>());
    addText(L10n::t("wel.keysNote"), 11.5, welcomeTertiary);

    addSpacer(8);
    addSection(L10n::t("wel.voiceTitle"));
    addText(L10n::t("wel.voiceBody"), 12.5, welcomeSecondary);
    addVoiceRow();
    addText(L10n::t("wel.histSafety"), 11.5, welcomeTertiary);

    // Asked once and used twice, so the translation section and the practice hint agree.
    const bool newSystem = welcomeNewSystem();
    addSpacer(8);
    addSection(L10n::t("wel.trTitle"));
    addText(L10n::t("wel.trBody"), 12.5, welcomeSecondary);
    if (!newSystem) {
        addText(L10n::t("wel.trNeedOS"), 12, welcomeTertiary);
    } else {
        addControlRow(L10n::t("wel.trKeyShort"), std::make_shared<TranslateHotkeyControl>());
        addText(L10n::t("wel.trPackNote"), 11.5, welcomeTertiary);
        addTrPackRow(*stack_);
        addText(L10n::format(L10n::t("wel.trSandbox"), {translateHotkeyDisplayString()}), 11.5,
                welcomeTertiary);
    }

    addSpacer(8);
    addSection(L10n::t("wel.practiceTitle"));
    addText(L10n::t("wel.practiceHint"), 12.5, welcomeSecondary);
    // The voice hint appears only if dictation is on and a model can be used at this moment; an
    // unset hook counts as no model. The page is not rebuilt when a model arrives later.
    const bool voiceOn = AppSettings::shared().voiceEnabled() && collaborators_.hasUsableModel &&
                         collaborators_.hasUsableModel();
    if (voiceOn)
        addText(L10n::format(L10n::t("wel.practiceVoice"), {voiceHotkeyDisplayString()}), 11.5,
                welcomeTertiary);
    if (newSystem)
        addText(L10n::format(L10n::t("wel.practiceTr"), {translateHotkeyDisplayString()}), 11.5,
                welcomeTertiary);
    addPracticeField();

    addSpacer(12);
    addFooter();
    addSpacer(8);
    addText(L10n::t("upd.onboard"), 12, welcomeSecondary);
    addSpacer(6);
    addText(L10n::t("wel.foot"), 11, welcomeTertiary);

    // Done after the last block, when all these views are in the stack; one added to the list
    // later would not be stretched.
    for (const auto& view : fullWidth) stack_->setFillsAcross(view.get(), true);
    // Called by the root's layout before it measures the column. Weak, because the controller
    // holds the root.
    root->beforeLayout = [weak = weakSelf()](double pageWidth) {
        if (auto self = weak.lock()) self->alignControls(pageWidth);
    };

    // 4. The intro over everything.
    addIntroOverlay();
    // Last, so the window never lays out a root whose parts are not yet set.
    window()->setContentView(root);
}

// Building blocks

void WelcomeWindowController::addSection(const std::string& text) {
    auto label = std::make_shared<KernedLabel>(platform::text::uppercased(text), 1.1);
    label->setFont(ui::Font::system(11.5, ui::FontWeight::semibold));
    label->setTextColor(DS::coral);
    stack_->addArrangedSubview(label);
}

void WelcomeWindowController::addBullet(const std::string& text) {
    auto mark = std::make_shared<ui::Label>("▸");
    mark->setFont(ui::Font::system(12, ui::FontWeight::bold));
    mark->setTextColor(DS::coral);
    // The mark keeps exactly its own width and the text beside it wraps in the rest.
    mark->setContentHuggingPriority(1000, ui::Axis::horizontal);
    mark->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    mark->setOutlineRole(ui::OutlineRole::omitted);
    auto label = std::make_shared<WrappingLabel>(text);
    label->setFont(ui::Font::system(13));
    label->setTextColor(ui::Color::label());
    auto row = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                               std::vector<std::shared_ptr<ui::View>>{mark, label});
    row->setSpacing(8);
    row->setAlignment(ui::StackAlignment::top);
    row->setOutlineRole(ui::OutlineRole::group);
    stack_->addArrangedSubview(row);
    fullWidth.push_back(row);
}

void WelcomeWindowController::addControlRow(const std::string& title, std::shared_ptr<ui::View> control) {
    auto label = std::make_shared<ui::Label>(title);
    label->setFont(ui::Font::system(13));
    label->setTextColor(ui::Color::label());
    control->setContentHuggingPriority(1000, ui::Axis::horizontal);
    // The control is remembered so that alignControls() can give it the common width.
    rowControls_.push_back({label, control});
    auto row = std::make_shared<WelcomeControlRow>(label, control);
    row->setOutlineRole(ui::OutlineRole::group);
    stack_->addArrangedSubview(row);
    fullWidth.push_back(row);
}

// With 500 to share and controls of 150, 210 and 180, the limit is 500 - 28 - 80 = 392, so all
// three become 210. With 300 the limit is 192: the first and third become 192 and the second stays
// at 210.
void WelcomeWindowController::alignControls(double rowWidth) {
    // The widest control's width for all, so they line up, while a label keeps some room beside it;
    // a control is never narrower than its own widest item.
    std::vector<double> own;
    double widest = 0;
    for (const auto& row : rowControls_) {
        // Lifts the width set by the previous layout first; otherwise fittingSize() could report
        // that width instead of the control's own, and a control could never become narrower
        // again.
        row.control->setFixedWidth(std::nullopt);
        own.push_back(row.control->fittingSize().width);
        widest = std::max(widest, own.back());
    }
    // In a very narrow row this may fall below zero; each control then simply takes its own width.
    const double shared =
        std::min(widest, rowWidth - WelcomeControlRow::gap - WelcomeControlRow::narrowestLabel);
    for (std::size_t i = 0; i < rowControls_.size(); ++i)
        rowControls_[i].control->setFixedWidth(std::max(shared, own[i]));
}

void WelcomeWindowController::addText(const std::string& text, double size, int tone) {
    auto label = std::make_shared<WrappingLabel>(text);
    label->setFont(ui::Font::system(size));
    label->setTextColor(welcomeColor(tone));
    stack_->addArrangedSubview(label);
    // Stretched across the column so that the text has a definite width to wrap at.
    fullWidth.push_back(label);
}

// Comes on top of the stack's spacing of 9 on either side: a spacer of 8 puts 9 + 8 + 9 = 26
// between its neighbours.
void WelcomeWindowController::addSpacer(double height) {
    auto spacer = std::make_shared<ui::View>();
    spacer->setFixedHeight(height);
    spacer->setOutlineRole(ui::OutlineRole::omitted);
    stack_->addArrangedSubview(spacer);
}

void WelcomeWindowController::addPracticeField() {
    auto field = std::make_shared<ui::TextField>();
    field->setPlaceholderString("ghbdtn привет…");
    field->setFont(ui::Font::monospacedSystem(14, ui::FontWeight::regular));
    // With word wrapping, a longer try runs on to further lines within the fixed height.
    field->setUsesSingleLineMode(false);
    field->setLineBreakMode(ui::LineBreak::wordWrapping);
    field->setEditable(true);
    field->setFixedHeight(58);
    field->setIdentifier("practice");
    // The one field of the program's windows where the correction runs: it is there to be tried.
    EngineServices::shared().addCorrectedOwnField(field);
    stack_->addArrangedSubview(field);
    fullWidth.push_back(field);
}

void WelcomeWindowController::addFooter() {
    auto settings = ui::Button::push(L10n::t("wel.settings"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->openSettings();
    });
    settings->setBezelStyle(ui::BezelStyle::rounded);
    settings->setIdentifier("settings");
    // There is no accent colour in the bundle, so the default button keeps the standard bezel.
    auto go = ui::Button::push(L10n::t("wel.go"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->goClose();
    });
    go->setBezelStyle(ui::BezelStyle::rounded);
    // Return presses this button.
    go->setKeyEquivalent("\r");
    go->setIdentifier("go");
    // The footer's room gives way first when the buttons need it.
    auto footerSpace = flexibleSpace();
    footerSpace->setCompressionResistancePriority(1, ui::Axis::horizontal);
    auto row = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{footerSpace, settings, go});
    row->setSpacing(10);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setOutlineRole(ui::OutlineRole::group);
    stack_->addArrangedSubview(row);
    fullWidth.push_back(row);
}

void WelcomeWindowController::addIntroOverlay() {
    // Valid because build() stores a WelcomeRootView in root_ before it calls this.
    auto* root = static_cast<WelcomeRootView*>(root_.get());
    auto overlay = std::make_shared<WelcomeIntroOverlay>();
    overlay->setWantsLayer(true);
    overlay->layer().backgroundColor = DS::graphite;
    // Stays hidden until show(), which reveals it each time the window is brought up.
    overlay->setHidden(true);
    WelcomeLogo logo = collaborators_.makeLogo
                           ? collaborators_.makeLogo({0, 0, welcomeLogoSize, welcomeLogoSize})
                           : WelcomeLogo{};
    if (logo.view) {
        overlay->addSubview(logo.view);
        introLogo = logo.view;
    }
    // Each part of the logo is optional: without a view the overlay is a plain surface, and
    // without this setter no finish is reported.
    if (logo.setOnFinished)
        logo.setOnFinished([weak = weakSelf()] {
            if (auto self = weak.lock()) self->dismissIntro();
        });
    playLogo_ = logo.play;
    // Added after the material, so it lies above the page.
    root->addSubview(overlay);
    // The root holds the overlay and places it at layout; introOverlay is only a weak way back to
    // it.
    root->overlay = overlay;
    root->logo = logo.view;
    introOverlay = overlay;
}

// Showing and closing

void WelcomeWindowController::show() {
    // Also serves a window shown before: the page stays as it is and the intro plays again from
    // the start.
    QV_ASSERT_MAIN();
    auto win = window();
    if (!win) return;
    ui::activateIgnoringOtherApps();
    win->makeKeyAndOrderFront();
    // Nothing has the keyboard at first, so no field behind the intro starts out in editing.
    win->makeFirstResponder(nullptr);
    // Marks this showing as a new one, so that the end of a fade begun in an earlier showing is
    // recognised as stale.
    ++introRun_;
    if (auto overlay = introOverlay.lock()) {
        overlay->setHidden(false);
        // Takes over from a fade still running.
        ui::AnimationContext now;
        now.duration = 0;
        ui::ViewAnimation opaque;
        opaque.alpha = 1.0;
        ui::animate(overlay, now, opaque);
        overlay->setAlphaValue(1);
        // Taken out and added again, the overlay becomes the topmost of the root's views.
        if (auto* parent = overlay->superview()) {
            auto keep = overlay;
            overlay->removeFromSuperview();
            parent->addSubview(keep);
        }
    }
    // Gives the overlay and the logo their frames before the logo starts to play.
    root_->layoutSubtree();
    // The logo starts on a later turn of the main queue, once the work of showing the window is
    // done.
    Queue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (self && self->playLogo_) self->playLogo_();
    });
}

void WelcomeWindowController::dismissIntro() {
    QV_ASSERT_MAIN();
    auto overlay = introOverlay.lock();
    // A finish reported when the intro is already gone does nothing.
    if (!overlay || overlay->isHidden()) return;
    // Remembered to compare when the fade ends. If it began in run 1 and the window was shown
    // again, introRun_ is 2 and the completion leaves the new intro alone.
    const int run = introRun_;
    ui::AnimationContext context;
    context.duration = fadeDuration;
    context.timing = ui::TimingFunction::easeInEaseOut;
    ui::ViewAnimation targets;
    targets.alpha = 0.0;
    ui::animate(overlay, context, targets, [weak = weakSelf(), run] {
        auto self = weak.lock();
        if (!self || self->introRun_ != run) return; // shown again meanwhile: the intro plays anew
        if (auto o = self->introOverlay.lock()) {
            // Hidden first and made opaque after: the other way round the intro could flash up at
            // full strength.
            o->setHidden(true);
            o->setAlphaValue(1);
        }
    });
}

// The settings callback runs before the window closes, so the shell hears of it before onClose.
void WelcomeWindowController::openSettings() {
    stopPermTimer();
    if (onOpenSettings) onOpenSettings();
    close();
}

void WelcomeWindowController::goClose() {
    stopPermTimer();
    close();
}

// The title bar's button leads here too, not only the footer's. onClose is called only here, so
// the ways of closing do not need to report it themselves.
void WelcomeWindowController::windowWillClose(ui::AppWindow&) {
    stopPermTimer();
    if (onClose) onClose();
}

// A resize by the bottom edge never moves the fixed-width window sideways.
void WelcomeWindowController::windowWillStartLiveResize(ui::AppWindow& win) { liveResizeX = win.frame().x; }

void WelcomeWindowController::windowDidResize(ui::AppWindow& win) {
    // Set only between the start and the end of a live resize, so the window's position is left
    // alone at other times.
    if (!liveResizeX) return;
    const ui::Rect f = win.frame();
    // Differences up to half a point are ignored as rounding. If the drag began at x 400 and the
    // frame is now at 388, it goes back to 400 with its new y kept.
    if (std::abs(f.x - *liveResizeX) > 0.5) win.setFrameOrigin(*liveResizeX, f.y);
}

void WelcomeWindowController::windowDidEndLiveResize(ui::AppWindow&) {
    // Lets the window move freely again, then lays the page out once more for the final height.
    liveResizeX.reset();
    if (root_) root_->layoutSubtree();
}

// The shell's handle

namespace {

// Keeps the controller, and with it the window, alive for as long as the shell holds the handle.
class WelcomeWindowHandle final : public WelcomeWindow {
  public:
    explicit WelcomeWindowHandle(std::shared_ptr<WelcomeWindowController> controller)
        : controller_(std::move(controller)) {}
    void show() override {
        // Copied at each showing, so callbacks set after the handle was made still count; one
        // changed while the window is up takes effect at the next show().
        controller_->onOpenSettings = onOpenSettings;
        controller_->onClose = onClose;
        controller_->show();
    }

  private:
    std::shared_ptr<WelcomeWindowController> controller_;
};

} // namespace

// To be called on the main thread, as init() asserts. The window is built here in full but stays
// unseen until show().
std::unique_ptr<WelcomeWindow> makeWelcomeWindow(WelcomeWindowController::Collaborators collaborators) {
    return std::make_unique<WelcomeWindowHandle>(WelcomeWindowController::make(std::move(collaborators)));
}

} // namespace quorvel
