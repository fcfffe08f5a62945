/*
 * Runs the feedback form: it builds the window, checks and sends the message, and then sends the
 * attached file as a second request. send() encodes the form, sendFinished() takes the reply and,
 * if it brought a token for a declared file, hands over to uploadAttachment() and
 * uploadFinished(). A finished send ends in showDone(), which swaps the form for a thank-you view
 * in the same window. The state between the two requests is pendingUpload, which holds the token
 * and file until the upload succeeds, the file is removed or the form is reset. Replies and button
 * actions hold the controller weakly and run on the main queue.
 */
#include "ui/feedback/FeedbackWindowController.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ContentType.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/OutlineItem.hpp"
#include "platform/ui/PlainTextView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"
#include "ui/feedback/FeedbackDiagnostics.hpp"
#include "ui/feedback/FeedbackReport.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/ScreenClamp.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {

constexpr ui::Size feedbackTextInset{6, 8};

// The status line prints its orange in the outline, since the colour is the message there.
class FeedbackStatusLabel final : public ui::Label {
  public:
    // Only orange gets a value; with the ordinary grey the item carries just its text and
    // identifier, so a reader of the outline can tell a failure from progress.
    std::optional<ui::OutlineItem> outlineItem() const override {
        ui::OutlineItem item;
        item.kind = ui::OutlineRole::text;
        item.title = text();
        item.identifier = identifier();
        if (textColor() == ui::Color::systemOrange()) item.value = "orange";
        return item;
    }
};

// Tells the controller when the message's scroll view changes its width, a turn of the main
// queue later, as a frame-change notification would.
class FeedbackClipView final : public ui::ClipView {
  public:
    std::function<void()> onWidthChange;
    // Layout passes that move the width by half a point or less are ignored, so rounding does not
    // set off a new text layout. The report is queued instead of called here, because the receiver
    // resizes the document view inside this very clip view.
    void layout() override {
        ClipView::layout();
        const double width = frame().width;
        if (std::abs(width - lastWidth_) <= 0.5) return;
        lastWidth_ = width;
        if (onWidthChange) Queue::main().async(onWidthChange);
    }

  private:
    // Starts below any real width, so the first layout reports even a width of 0: |0 - (-1)| is
    // over 0.5.
    double lastWidth_ = -1;
};

// Wants no room of its own, so a row's earlier layout never sticks to it.
class FeedbackSpring final : public ui::View {
  public:
    ui::Size intrinsicContentSize() const override { return {0, 0}; }
};

// Put before a control it pushes that control to the trailing end; put last in a row it keeps the
// controls at the leading end.
std::shared_ptr<ui::View> feedbackFlexible() {
    auto flexible = std::make_shared<FeedbackSpring>();
    // Takes the room left over; a long status line gives way before it does.
    flexible->setContentHuggingPriority(1, ui::Axis::horizontal);
    flexible->setOutlineRole(ui::OutlineRole::omitted);
    return flexible;
}

// The status line and the buttons after it: the buttons keep their widths at the trailing end and
// the status wraps in the room beside them; when that room is too narrow for a readable line, the
// status takes the whole row and the buttons go below it. Never one over the other.
class FeedbackStatusRow final : public ui::View {
  public:
    static constexpr double spacing = 10;
    static constexpr double gapBelowStatus = 8;
    // With less room than this beside the buttons, the status moves to its own line above them.
    static constexpr double narrowestStatus = 160;

    // The order of `buttons` is their order on screen, from left to right; layout() places them
    // from the right edge, so the last one sits at the trailing end.
    FeedbackStatusRow(std::shared_ptr<ui::Label> status, std::vector<std::shared_ptr<ui::Button>> buttons)
        : status_(std::move(status)), buttons_(std::move(buttons)) {
        addSubview(status_);
        for (const auto& b : buttons_) addSubview(b);
    }

    // The width asked for is the one at which the status fits on a line beside the visible
    // buttons. An empty status asks for no width and no spacing.
    ui::Size fittingSize() const override {
        const double buttons = buttonsWidth();
        const double statusWidth = hasStatus() ? status_->fittingSize().width + spacing : 0;
        const double width = buttons + statusWidth;
        return {width, heightForWidth(width)};
    }
    // Measuring and layout() both go through plan(), so the height the window is given is the
    // height the row then uses. A rule added to only one of them would make the two overlap or
    // leave a gap.
    double heightForWidth(double width) const override { return plan(width).height; }

    // Here y grows upwards: in the stacked form the buttons stand at y 0 and the status hangs from
    // the top edge. Beside each other, both are centred on the row's height. Hidden buttons are
    // skipped before x moves, so they leave no hole.
    void layout() override {
        const ui::Rect b = bounds();
        const Plan p = plan(b.width);
        const double buttonsTop = p.below ? p.buttonsHeight : b.height;
        double x = b.width;
        for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
            const auto& button = *it;
            if (button->isHidden()) continue;
            const ui::Size s = button->fittingSize();
            x -= s.width;
            const double y = p.below ? 0 : (buttonsTop - s.height) / 2;
            button->setFrame({x, y, s.width, s.height});
            x -= spacing;
        }
        const double statusY = p.below ? b.height - p.statusHeight : (b.height - p.statusHeight) / 2;
        status_->setFrame({0, statusY, p.statusWidth, p.statusHeight});
    }

  private:
    // One decision about the row for a given width: whether the buttons go below, and the sizes
    // that follow from it.
    struct Plan {
        bool below = false;
        double statusWidth = 0, statusHeight = 0, buttonsHeight = 0, height = 0;
    };

    bool hasStatus() const { return !status_->text().empty(); }
    // The spacing is counted between visible buttons only: two of 80 and 100 with a hidden one
    // between them take 80 + 10 + 100 = 190.
    double buttonsWidth() const {
        double width = 0;
        bool first = true;
        for (const auto& b : buttons_) {
            if (b->isHidden()) continue;
            width += b->fittingSize().width + (first ? 0 : spacing);
            first = false;
        }
        return width;
    }
    // Example with buttons 200 wide: a row of 460 leaves 460 - 200 - 10 = 250 for the status,
    // which stays beside them. A row of 360 leaves 150, under 160, so the status gets all 360 and
    // the height becomes its wrapped height + 8 + the buttons' height.
    Plan plan(double width) const {
        Plan p;
        for (const auto& b : buttons_)
            if (!b->isHidden()) p.buttonsHeight = std::max(p.buttonsHeight, b->fittingSize().height);
        // With no text the status height stays 0 and the row is as tall as its tallest visible
        // button, so an idle form keeps no empty line for the status.
        if (!hasStatus()) {
            p.statusWidth = std::max(0.0, width - buttonsWidth() - spacing);
            p.height = p.buttonsHeight;
            return p;
        }
        const double beside = width - buttonsWidth() - spacing;
        // With no visible button there is nothing to move below, so the status stays on the single
        // line however narrow the row is.
        p.below = beside < narrowestStatus && p.buttonsHeight > 0;
        p.statusWidth = p.below ? width : std::max(0.0, beside);
        // Must follow the choice of width: the wrapped height depends on whether the status got
        // the whole row or just the room beside the buttons.
        p.statusHeight = status_->heightForWidth(p.statusWidth);
        p.height = p.below ? p.statusHeight + gapBelowStatus + p.buttonsHeight
                           : std::max(p.statusHeight, p.buttonsHeight);
        return p;
    }

    std::shared_ptr<ui::Label> status_;
    std::vector<std::shared_ptr<ui::Button>> buttons_;
};

std::shared_ptr<WrappingLabel> feedbackNote(const std::string& text, double size, ui::Color color) {
    auto label = std::make_shared<WrappingLabel>(text);
    label->setFont(ui::Font::system(size));
    label->setTextColor(color);
    return label;
}

// For the log only. Sizes above a million stand for "no limit" and print as ∞; others are rounded
// to whole points, so 407.6 prints as 408.
std::string feedbackDimension(double value) { return value > 1'000'000 ? "∞" : fmt::format("{:.0f}", value); }
std::string feedbackSize(double width, double height) {
    return feedbackDimension(width) + "×" + feedbackDimension(height);
}

// The slot in the process context that owns the shared controller. It starts empty and is filled
// by the first FeedbackWindowController::shared().
struct SharedFeedbackWindow {
    std::shared_ptr<FeedbackWindowController> controller;
};

// Holds no controller itself: it asks for the shared one at each show(), so the window is not
// built until someone opens it.
class FeedbackWindowPresenter final : public FeedbackPresenter {
  public:
    void show() override { FeedbackWindowController::shared().show(); }
};

} // namespace

// The real service, clock and folder. The last two are functions, so they are asked anew for each
// report, and a caller of make() can replace any of the three.
FeedbackWindowController::Collaborators FeedbackWindowController::Collaborators::standard() {
    Collaborators c;
    c.client = makeFeedbackClient();
    c.now = [] { return std::chrono::system_clock::now(); };
    c.reportFolder = [] { return FeedbackReport::folder(); };
    return c;
}

// Builds the controller on first use and returns the same one afterwards. The slot keeps the
// owning reference; the returned reference does not extend its life.
FeedbackWindowController& FeedbackWindowController::shared() {
    auto& slot = platform::ProcessContext::current().get<SharedFeedbackWindow>();
    if (!slot.controller) slot.controller = make();
    return *slot.controller;
}

FeedbackPresenter& feedbackWindowPresenter() {
    return platform::ProcessContext::current().get<FeedbackWindowPresenter>();
}

// The order matters. build() hands out weak references to the controller, so it runs after the
// shared_ptr exists and not in the constructor; it also needs the window in place, since
// putContent() does nothing without one. The height of 400 is provisional: putContent() replaces
// it with the form's own.
std::shared_ptr<FeedbackWindowController> FeedbackWindowController::make(Collaborators collaborators) {
    QV_ASSERT_MAIN();
    auto controller = std::make_shared<FeedbackWindowController>(std::move(collaborators));
    auto win = ui::AppWindow::make({0, 0, windowWidth, 400}, ui::StyleMask::titled | ui::StyleMask::closable,
                                   ui::BackingStore::buffered, false);
    win->setTitle(L10n::t("fb.title"));
    controller->setWindow(win);
    win->setDelegate(controller.get());
    controller->build();
    return controller;
}

FeedbackWindowController::FeedbackWindowController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

FeedbackWindowController::~FeedbackWindowController() {
    // The window holds its delegate as a plain pointer and may be kept alive by others, so it must
    // forget the controller here.
    if (auto win = window()) win->setDelegate(nullptr);
}

// The message, the preview and the Telegram report all take their diagnostics from here, so what
// the user can look at is built the same way as what is sent.
std::string FeedbackWindowController::buildDiagnostics() { return FeedbackDiagnostics::build(); }
std::string FeedbackWindowController::hotkeysDiagnosticsLine() { return FeedbackDiagnostics::hotkeysLine(); }

// The form

void FeedbackWindowController::build() {
    QV_ASSERT_MAIN();
    // The controller owns these views and the views own their callbacks. A strong reference in a
    // callback would close that circle and the controller would never be destroyed.
    auto weak = weakSelf();
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical);
    stack->setAlignment(ui::StackAlignment::leading);
    stack->setSpacing(12);
    stack->setEdgeInsets({18, 20, 16, 20});
    stack->setOutlineRole(ui::OutlineRole::group);
    stack->setFrame({0, 0, windowWidth, 400});
    // Adds a row that stretches across the form. Wrapping notes need this: their height is worked
    // out from the width they get.
    auto addRow = [&](std::shared_ptr<ui::View> row) {
        stack->addArrangedSubview(row);
        stack->setFillsAcross(row.get(), true);
    };

    // 1. What the form is for.
    addRow(feedbackNote(L10n::t("about.fbBody"), 12, ui::Color::secondaryLabel()));

    // 2. The message.
    textView = std::make_shared<ui::PlainTextView>(ui::Rect{0, 0, windowWidth - 12, messageHeight});
    textView->setFont(ui::Font::system(13));
    textView->setRichText(false);
    textView->setAllowsUndo(true);
    textView->setTextContainerInset(feedbackTextInset);
    textView->setTextColor(ui::Color::text());
    textView->setInsertionPointColor(ui::Color::text());
    // The text view is never shorter than the visible box, so the whole box belongs to it even
    // when the message is empty. Beyond that it grows downwards and the scroll view scrolls.
    textView->setMinSize({0, messageHeight});
    textView->setMaxSize({ui::PlainTextView::unbounded, ui::PlainTextView::unbounded});
    textView->setVerticallyResizable(true);
    textView->setHorizontallyResizable(false);
    textView->setWidthTracksTextView(true);
    // The width is not left to autoresizing: syncTextWidth() sets it from the clip view, together
    // with the container size and the height.
    textView->setAutoresizingMask(0);
    textView->setIdentifier("message");
    textView->setAccessibilityLabel(L10n::t("fb.placeholder"));
    textView->setDelegate(weak);
    placeholder = std::make_shared<ClickThroughLabel>(L10n::t("fb.placeholder"));
    placeholder->setFont(ui::Font::system(13));
    placeholder->setTextColor(ui::Color::placeholderText());
    // Left out of the outline because the text view already carries the same string as its
    // accessibility label.
    placeholder->setOutlineRole(ui::OutlineRole::omitted);
    const double placeholderHeight = ui::Font::system(13).lineHeight();
    // The top offset of 8 equals the vertical text inset, which puts the placeholder on the first
    // line of text. The width leaves 11 points on either side: 22 in all. If feedbackTextInset
    // changes, this frame must change with it.
    placeholder->setFrame({11, 8, windowWidth - 12 - 22, placeholderHeight});
    // Being a subview of the text view, it moves with the text; controlTextDidChange() hides it
    // once there is any.
    textView->addSubview(placeholder);
    auto clip = std::make_shared<FeedbackClipView>();
    clip->onWidthChange = [weak] {
        if (auto self = weak.lock()) self->syncTextWidth();
    };
    textScroll = std::make_shared<ui::ScrollView>();
    textScroll->setContentView(clip);
    textScroll->setBorderType(ui::BorderType::bezelBorder);
    textScroll->setHasVerticalScroller(true);
    textScroll->setDocumentView(textView);
    // A long message scrolls inside the box instead of making the window taller.
    textScroll->setFixedHeight(messageHeight);
    textScroll->setOutlineRole(ui::OutlineRole::group);
    addRow(textScroll);

    // 3, 4. The contact and why it helps.
    contact = std::make_shared<ui::TextField>();
    contact->setFont(ui::Font::system(13));
    contact->setPlaceholderString(L10n::t("fb.contact"));
    contact->setIdentifier("contact");
    addRow(contact);
    addRow(feedbackNote(L10n::t("fb.contactWhy"), 11, ui::Color::tertiaryLabel()));

    // 5, 6. The attachment and its rules, closer together than the other rows.
    attachBtn = ui::Button::push(L10n::t("fb.attach"), [weak](ui::Button&) {
        if (auto self = weak.lock()) self->chooseAttachment();
    });
    attachBtn->setIdentifier("attach");
    attachName = std::make_shared<ui::Label>();
    attachName->setFont(ui::Font::system(12));
    attachName->setTextColor(ui::Color::secondaryLabel());
    // The label reads "name · size", so cutting the middle keeps both the start of the name and
    // the size in view. The low resistance on the next line lets a long name shrink before the
    // buttons do.
    attachName->setLineBreak(ui::LineBreak::truncatingMiddle);
    attachName->setCompressionResistancePriority(250, ui::Axis::horizontal);
    attachName->setIdentifier("attach-name");
    attachName->setHidden(true);
    attachRemove = ui::Button::push({}, [weak](ui::Button&) {
        if (auto self = weak.lock()) self->removeAttachment();
    });
    attachRemove->setImage(ui::Image::systemSymbol("xmark.circle.fill", L10n::t("fb.attachRemove")));
    attachRemove->setImagePosition(ui::ImagePosition::imageOnly);
    attachRemove->setBordered(false);
    attachRemove->setContentTintColor(ui::Color::tertiaryLabel());
    attachRemove->setToolTip(L10n::t("fb.attachRemove"));
    attachRemove->setAccessibilityLabel(L10n::t("fb.attachRemove"));
    attachRemove->setIdentifier("attach-remove");
    attachRemove->setHidden(true);
    auto attachRow = std::make_shared<ui::StackView>(
        ui::Axis::horizontal,
        std::vector<std::shared_ptr<ui::View>>{attachBtn, attachName, attachRemove, feedbackFlexible()});
    attachRow->setSpacing(8);
    attachRow->setAlignment(ui::StackAlignment::centerY);
    attachRow->setOutlineRole(ui::OutlineRole::group);
    auto attachNote = feedbackNote(L10n::t("fb.attachHint"), 11, ui::Color::tertiaryLabel());
    auto attachBlock = std::make_shared<ui::StackView>(
        ui::Axis::vertical, std::vector<std::shared_ptr<ui::View>>{attachRow, attachNote});
    attachBlock->setSpacing(4);
    attachBlock->setAlignment(ui::StackAlignment::leading);
    attachBlock->setFillsAcross(attachRow.get(), true);
    attachBlock->setFillsAcross(attachNote.get(), true);
    attachBlock->setOutlineRole(ui::OutlineRole::group);
    addRow(attachBlock);

    // 7. The diagnostics box and its preview.
    diagCheck = ui::Button::checkBox(L10n::t("fb.diag"));
    diagCheck->setFont(ui::Font::system(12));
    // Diagnostics are included unless the user clears the box; send() and sendViaTelegram() both
    // read this state.
    diagCheck->setState(ui::ControlState::on);
    diagCheck->setIdentifier("diag");
    auto diagShow = ui::Button::push(L10n::t("fb.diagShow"), [weak](ui::Button&) {
        if (auto self = weak.lock()) self->showDiag();
    });
    diagShow->setBezelStyle(ui::BezelStyle::inlinePill);
    diagShow->setControlSize(ui::ControlSize::small);
    diagShow->setFont(ui::Font::system(11));
    diagShow->setIdentifier("diag-show");
    auto diagRow = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{diagCheck, diagShow});
    diagRow->setSpacing(8);
    diagRow->setAlignment(ui::StackAlignment::centerY);
    diagRow->setOutlineRole(ui::OutlineRole::group);
    // Added without addRow(), so the box and its preview button keep their own widths at the
    // leading edge.
    stack->addArrangedSubview(diagRow);

    // 8. Where it goes and what it never holds.
    addRow(feedbackNote(L10n::t("fb.hint"), 11, ui::Color::tertiaryLabel()));

    // 9. The status line and the buttons.
    status = std::make_shared<FeedbackStatusLabel>();
    status->setFont(ui::Font::system(12));
    status->setTextColor(ui::Color::secondaryLabel());
    status->setLineBreak(ui::LineBreak::wordWrapping);
    // Zero means no limit on lines, so a long error wraps and makes the row taller instead of
    // being cut off.
    status->setMaximumNumberOfLines(0);
    status->setIdentifier("status");
    // Makes a button that calls a member function of the controller, or does nothing once the
    // controller is gone.
    auto button = [&](const std::string& key, const char* identifier,
                      void (FeedbackWindowController::*action)()) {
        auto b = ui::Button::push(L10n::t(key), [weak, action](ui::Button&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
        b->setIdentifier(identifier);
        return b;
    };
    mailBtn = button("fb.mail", "mail", &FeedbackWindowController::sendMail);
    mailBtn->setHidden(true);
    retryBtn = button("fb.fileRetry", "retry", &FeedbackWindowController::retryUpload);
    retryBtn->setHidden(true);
    tgBtn = button("fb.tg", "tg", &FeedbackWindowController::sendViaTelegram);
    tgBtn->setToolTip(L10n::t("fb.tgTip"));
    sendBtn = button("fb.send", "send", &FeedbackWindowController::send);
    sendBtn->setKeyEquivalent("\r");
    // The mail and retry buttons start hidden and take no room until a failure brings them up;
    // Send stays at the trailing end either way.
    auto buttonRow = std::make_shared<FeedbackStatusRow>(
        status, std::vector<std::shared_ptr<ui::Button>>{mailBtn, retryBtn, tgBtn, sendBtn});
    buttonRow->setOutlineRole(ui::OutlineRole::group);
    addRow(buttonRow);

    // The form is kept for the controller's whole life. showingDone() compares the window's
    // content with it, and showForm() puts the same views back.
    formContent = stack;
    putContent(formContent);

    // Made once and moved into each new done view by makeDoneContent().
    doneText = std::make_shared<WrappingLabel>();
    doneText->setFont(ui::Font::system(13));
    doneText->setTextColor(ui::Color::secondaryLabel());
    doneText->setIdentifier("done-text");
}

// The window takes the height that the content needs at the fixed width, then the content is laid
// out in it. Clamping comes last because it needs the final size: a taller window could reach past
// the screen's edge.
void FeedbackWindowController::putContent(const std::shared_ptr<ui::View>& content) {
    auto win = window();
    if (!win || !content) return;
    win->setContentView(content);
    win->setContentSize({windowWidth, content->heightForWidth(windowWidth)});
    content->layoutSubtree();
    clampToScreen(*win, DS::contentMargin);
}

// Called after a change of text or of visible buttons. It leaves the window alone while the done
// view is up, which has its own height; putContent() measures the form again when it returns.
void FeedbackWindowController::fitForm() {
    auto win = window();
    if (!win || !formContent || showingDone()) return;
    const double height = formContent->heightForWidth(windowWidth);
    // Resizes only for a real change, so a new status of the same height does not touch the
    // window.
    if (std::abs(formContent->frame().height - height) > 0.5) {
        win->setContentSize({windowWidth, height});
        clampToScreen(*win, DS::contentMargin);
    }
    // Needed even at an unchanged height: a shorter status or a newly shown button still moves
    // things within the row.
    formContent->layoutSubtree();
}

// False also when there is no window, which makes showForm() a no-op in that case.
bool FeedbackWindowController::showingDone() const {
    auto win = window();
    return win && win->contentView() != formContent;
}

// Fits the text view to the clip view. At a clip width of 420 the view becomes 420 and its
// container 420 - 2 × 6 = 408. Rewrapping changes the number of lines, so the height is fitted
// last.
void FeedbackWindowController::syncTextWidth() {
    if (!textScroll || !textView) return;
    const double width = textScroll->contentView()->frame().width;
    // A width this small means the scroll view has not been laid out yet; wrapping to it would put
    // the text in a column of almost nothing.
    if (width <= 1) return;
    ui::Rect f = textView->frame();
    if (std::abs(f.width - width) <= 0.5) return;
    f.width = width;
    textView->setFrame(f);
    textView->setTextContainerSize(
        {width - 2 * textView->textContainerInset().width, ui::PlainTextView::unbounded});
    textView->fitHeightToText();
}

void FeedbackWindowController::controlTextDidChange(ui::TextField& field) {
    if (&field == textView.get()) placeholder->setHidden(!textView->string().empty());
}

// Showing

void FeedbackWindowController::show() {
    QV_ASSERT_MAIN();
    auto win = window();
    if (!win) return;
    ui::activateIgnoringOtherApps();
    // An outcome that came while the window was closed is shown once before the form comes back.
    if (!doneUnseen_ || !showingDone()) showForm();
    // Cleared after the test above, so the outcome is shown at one opening and the next one starts
    // with the form.
    doneUnseen_ = false;
    win->center();
    win->makeKeyAndOrderFront();
    win->makeFirstResponder(textView.get());
    // One turn later the window has had its chance to lay out, so the text width is taken from
    // real frames and the logged sizes are the ones in use.
    Queue::main().async([weak = weakSelf()] {
        if (auto self = weak.lock()) {
            self->syncTextWidth();
            self->logFieldFrames();
        }
    });
}

// Does nothing while the form is already in the window, so reopening it keeps an unfinished draft.
// Coming back from the done view clears the message, file, status and extra buttons; the contact
// and the diagnostics box keep their values.
void FeedbackWindowController::showForm() {
    if (!showingDone()) return;
    textView->setString({});
    placeholder->setHidden(false);
    // The form is still out of the window here, so the fitForm() inside does nothing; putContent()
    // at the end measures the cleared form once.
    setStatus({}, false);
    mailBtn->setHidden(true);
    retryBtn->setHidden(true);
    pendingUpload.reset();
    attachment.reset();
    attachName->setHidden(true);
    attachRemove->setHidden(true);
    sendBtn->setEnabled(true);
    putContent(formContent);
}

// Logs sizes only, never the text: enough to tell a collapsed field or container from an empty
// one.
void FeedbackWindowController::logFieldFrames() {
    if (!textView || !textScroll) return;
    const ui::Rect field = textView->frame();
    const ui::Size container = textView->textContainerSize();
    const ui::Rect scroll = textScroll->frame();
    qvLog("feedback: поле {}, контейнер {}, скролл {}", feedbackSize(field.width, field.height),
          feedbackSize(container.width, container.height), feedbackSize(scroll.width, scroll.height));
}

// The way to change text and colour together. It refits the form, because a longer text may wrap
// or push the buttons below.
void FeedbackWindowController::setStatus(const std::string& text, bool orange) {
    status->setText(text);
    status->setTextColor(orange ? ui::Color::systemOrange() : ui::Color::secondaryLabel());
    fitForm();
}

bool FeedbackWindowController::statusIsOrange() const {
    return status->textColor() == ui::Color::systemOrange();
}

std::string FeedbackWindowController::trimmedMessage() const {
    return FeedbackReport::trimmedMessage(textView->string());
}
std::string FeedbackWindowController::trimmedContactText() const {
    return FeedbackReport::trimmedContact(contact->stringValue());
}

// Shows the reason and returns true when the caller must stop. The length is counted in
// characters, not bytes, after trimming: "ok" with spaces around it counts 2 and is refused, "bug"
// counts 3 and passes.
bool FeedbackWindowController::messageTooShort(const std::string& trimmed) {
    if (platform::text::characterCount(trimmed) >= 3) return false;
    // The colour of the last status stays.
    status->setText(L10n::t("fb.tooShort"));
    fitForm();
    return true;
}

// Sending

void FeedbackWindowController::send() {
    QV_ASSERT_MAIN();
    const std::string message = trimmedMessage();
    if (messageTooShort(message)) return;
    // Off from here until sendFinished(), so a second press cannot send the message twice. It
    // comes after the length check, which returns without any reply that would turn the button on
    // again.
    sendBtn->setEnabled(false);
    setStatus(L10n::t("fb.sending"), false);
    FeedbackMessage request;
    request.text = message;
    request.version = FeedbackDiagnostics::shortVersion();
    const std::string contactText = trimmedContactText();
    if (!contactText.empty()) request.contact = contactText;
    if (diagCheck->state() == ui::ControlState::on) request.diag = buildDiagnostics();
    request.attachment = attachment;
    // Remembered now because the done view may come much later, after an upload and its retries,
    // when the contact field may hold something else.
    sentWithContact = !contactText.empty();
    // The token in the reply is for the file declared in this message, so the reply is matched
    // with this copy and not with what `attachment` holds by then.
    auto sent = attachment;
    auto weak = weakSelf();
    const auto body = feedbackMessageBody(request);
    if (!body || !collaborators_.client) {
        // Nothing that could be encoded, or nowhere to send it: a failure, never an empty request.
        Queue::main().async([weak, sent] {
            // Goes through the queue so that sendFinished() runs after send() has returned, just
            // as with a real reply.
            if (auto self = weak.lock()) self->sendFinished(false, std::nullopt, sent);
        });
        return;
    }
    collaborators_.client->sendMessage(*body, [weak, sent](bool ok, std::optional<std::string> token) {
        if (auto self = weak.lock()) self->sendFinished(ok, std::move(token), sent);
    });
}

// Three outcomes: a failure keeps the form filled for another try; success with a declared file
// and a token goes on to the upload; other successes end in the done view.
void FeedbackWindowController::sendFinished(bool success, std::optional<std::string> uploadToken,
                                            std::optional<FeedbackAttachment> sentAttachment) {
    QV_ASSERT_MAIN();
    sendBtn->setEnabled(true);
    if (!success) {
        // Stays visible through later attempts; showForm() hides it again.
        mailBtn->setHidden(false);
        setStatus(L10n::t("fb.fail"), true);
        qvLog("feedback: сеть не ответила — предложен фолбэк почтой");
        return;
    }
    qvLog("feedback: отправлен (длина только — принцип №2)");
    // Both are needed: a token without a declared file has nothing to send, and a file without a
    // token was not accepted.
    if (sentAttachment && uploadToken) {
        pendingUpload = FeedbackPendingUpload{*uploadToken, sentAttachment->type, sentAttachment->url,
                                              sentAttachment->size};
        uploadAttachment();
        return;
    }
    if (sentAttachment) qvLog("feedback: сервер файл не ждёт, ушёл только текст");
    // A file the service did not ask for, or one attached while the text was on its way, stays here.
    showDone(sentWithContact, sentAttachment || attachment ? DoneFile::notSent : DoneFile::none);
}

// Serves the first attempt and each retry. The client gets a copy of pendingUpload, so the token
// and file remain here should this attempt fail.
void FeedbackWindowController::uploadAttachment() {
    QV_ASSERT_MAIN();
    if (!pendingUpload) return;
    // The text has already been accepted, so Send stays off, also after a failed upload: pressing
    // it would deliver the message a second time. The ways on are a retry or removing the file.
    sendBtn->setEnabled(false);
    // Hidden while an upload runs, so two uploads of one file cannot overlap.
    retryBtn->setHidden(true);
    setStatus(L10n::t("fb.sendingFile"), false);
    auto weak = weakSelf();
    if (!collaborators_.client) {
        Queue::main().async([weak] {
            if (auto self = weak.lock()) self->uploadFinished(false);
        });
        return;
    }
    collaborators_.client->upload(*pendingUpload, [weak](bool ok) {
        if (auto self = weak.lock()) self->uploadFinished(ok);
    });
}

void FeedbackWindowController::uploadFinished(bool success) {
    QV_ASSERT_MAIN();
    // The file was removed meanwhile: the done view is already shown.
    if (!pendingUpload) return;
    // pendingUpload is left in place, which is what lets retryUpload() repeat the file alone
    // without sending the text again.
    if (!success) {
        retryBtn->setHidden(false);
        setStatus(L10n::t("fb.fileFail"), true);
        qvLog("feedback: файл не дошёл, предложен повтор");
        return;
    }
    pendingUpload.reset();
    qvLog("feedback: файл ушёл");
    showDone(sentWithContact, DoneFile::sent);
}

void FeedbackWindowController::retryUpload() { uploadAttachment(); }

void FeedbackWindowController::sendMail() { Permissions::openFeedbackMail(); }

// The attachment

void FeedbackWindowController::chooseAttachment() {
    QV_ASSERT_MAIN();
    auto panel = std::make_shared<ui::OpenPanel>();
    panel->canChooseFiles = true;
    panel->canChooseDirectories = false;
    panel->allowsMultipleSelection = false;
    panel->allowedContentTypes = {ui::ContentType::png, ui::ContentType::jpeg, ui::ContentType::mpeg4Movie,
                                  ui::ContentType::quickTimeMovie};
    panel->message = L10n::t("fb.attachHint");
    // Keeps the panel alive while it is open. The callback clears the member only if it still
    // holds this panel, so a panel opened later is not dropped by the answer of an earlier one.
    panel_ = panel;
    panel->begin([weak = weakSelf(), panel](ui::ModalResponse response) {
        auto self = weak.lock();
        if (!self) return;
        if (self->panel_ == panel) self->panel_.reset();
        if (response != ui::ModalResponse::OK) return;
        if (auto url = panel->url(); url && url->isFileURL()) self->attach(url->path());
    });
}

// Only an accepted file replaces the current attachment; a refused one changes the status and
// leaves the earlier choice and its label as they were.
void FeedbackWindowController::attach(const std::filesystem::path& url) {
    QV_ASSERT_MAIN();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(url, ec);
    // A size that cannot be read is passed to the policy as 0, like that of an empty file, so the
    // verdict decides and nothing throws.
    const std::int64_t size = ec ? 0 : static_cast<std::int64_t>(bytes);
    std::string extension = url.extension().string();
    // The path gives the extension with its dot; the policy gets ".png" as "png".
    if (!extension.empty()) extension.erase(0, 1);
    const auto verdict = FeedbackAttachmentPolicy::verdict(extension, size);
    const std::string mb = L10n::t("fb.unitMB"), kb = L10n::t("fb.unitKB");
    switch (verdict.kind) {
    case FeedbackAttachmentPolicy::Verdict::Kind::ok:
        // The type comes from the verdict, not from the file name, and together with this size it
        // is what the message declares. The client sends the file only while its size still
        // matches, so an edit after this point makes the upload fail.
        attachment = FeedbackAttachment{url, verdict.type, size};
        attachName->setText(url.filename().string() + " · " +
                            FeedbackAttachmentPolicy::humanSize(size, mb, kb));
        attachName->setHidden(false);
        attachRemove->setHidden(false);
        setStatus({}, false);
        qvLog("feedback: выбран файл {}, {} байт", verdict.type, size);
        break;
    case FeedbackAttachmentPolicy::Verdict::Kind::tooLarge:
        setStatus(L10n::format(L10n::t("fb.attachTooLarge"),
                               {FeedbackAttachmentPolicy::humanSize(verdict.limit, mb, kb)}),
                  true);
        break;
    case FeedbackAttachmentPolicy::Verdict::Kind::unsupported:
    case FeedbackAttachmentPolicy::Verdict::Kind::empty: setStatus(L10n::t("fb.attachBadType"), true); break;
    }
    fitForm();
}

void FeedbackWindowController::removeAttachment() {
    QV_ASSERT_MAIN();
    attachment.reset();
    attachName->setHidden(true);
    attachRemove->setHidden(true);
    // The text has already arrived and only the file was outstanding, so removing it finishes the
    // whole send. Clearing pendingUpload first makes uploadFinished() ignore the answer of an
    // attempt still running.
    if (pendingUpload) {
        pendingUpload.reset();
        showDone(sentWithContact, DoneFile::notSent);
    }
}

// The diagnostics preview

void FeedbackWindowController::showDiag() {
    QV_ASSERT_MAIN();
    ui::Alert alert;
    alert.messageText = L10n::t("fb.diagTitle");
    alert.addButton("OK");
    const ui::Rect frame{0, 0, 560, 320};
    auto text = std::make_shared<ui::PlainTextView>(frame);
    text->setEditable(false);
    text->setFont(ui::Font::monospacedSystem(10.5, ui::FontWeight::regular));
    text->setString(buildDiagnostics());
    auto scroll = std::make_shared<ui::ScrollView>(frame);
    scroll->setBorderType(ui::BorderType::bezelBorder);
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(text);
    alert.accessoryView = scroll;
    auto win = window();
    // A sheet needs a window on screen to hang from; without one the alert runs on its own.
    if (win && win->isVisible())
        alert.beginSheetModal(win);
    else
        alert.runModal();
}

// The messenger report

void FeedbackWindowController::sendViaTelegram() {
    QV_ASSERT_MAIN();
    const std::string message = trimmedMessage();
    if (messageTooShort(message)) return;
    const std::string version = FeedbackDiagnostics::shortVersion();
    std::optional<std::string> diagnostics;
    if (diagCheck->state() == ui::ControlState::on) diagnostics = buildDiagnostics();
    const std::string text = FeedbackReport::text(version, message, trimmedContactText(), diagnostics);
    // The clock and the folder fall back to the real ones when a caller left those collaborators
    // empty.
    const auto now = collaborators_.now ? collaborators_.now() : std::chrono::system_clock::now();
    const auto folder =
        collaborators_.reportFolder ? collaborators_.reportFolder() : FeedbackReport::folder();
    // Written before the question is asked, so the file exists whichever button is chosen and the
    // alert can name it.
    const auto written = FeedbackReport::write(folder, FeedbackReport::fileName(version, now), text);
    if (!written) {
        setStatus(L10n::t("fb.tgFileFail"), true);
        qvLog("feedback: файл для Telegram не записался: {}", qvLogValue(written.error));
        return;
    }
    const std::filesystem::path file = *written.path;
    ui::Alert alert;
    alert.messageText = L10n::t("fb.tgHowTitle");
    alert.informativeText = L10n::format(L10n::t("fb.tgHowBody"), {file.filename().string()});
    alert.addButton(L10n::t("fb.tgHowGo"));
    alert.addButton(L10n::t("fb.tgHowCancel"));
    alert.setKeyEquivalent(1, "\x1b"); // Escape is "Not now": nothing opens
    if (alert.runModal() != ui::Alert::firstButtonReturn) {
        // The file is kept after "Not now" and the status says so. Only the text is set, so the
        // colour stays as it was.
        status->setText(L10n::t("fb.tgSaved"));
        fitForm();
        return;
    }
    auto& workspace = ui::Workspace::shared();
    workspace.activateFileViewerSelecting({platform::foundation::URL::fileURL(file)});
    if (auto bot = platform::foundation::URL::fromString(FeedbackReport::botURL)) workspace.open(*bot);
    setStatus(L10n::t("fb.tgReady"), false);
    qvLog("feedback: отчёт сохранён файлом для отправки ботом (длина только — принцип №2)");
}

// The done view

std::shared_ptr<ui::View> FeedbackWindowController::makeDoneContent() {
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical);
    stack->setAlignment(ui::StackAlignment::leading);
    stack->setSpacing(14);
    stack->setEdgeInsets({26, 20, 18, 20});
    stack->setOutlineRole(ui::OutlineRole::group);
    stack->setFrame({0, 0, windowWidth, 200});
    auto title = std::make_shared<ui::Label>(L10n::t("fb.doneTitle"));
    title->setFont(ui::Font::system(17, ui::FontWeight::semibold));
    stack->addArrangedSubview(title);
    // A view has one parent at a time, so the label must leave the previous done view before it
    // joins this one.
    if (doneText->superview()) doneText->removeFromSuperview();
    stack->addArrangedSubview(doneText);
    stack->setFillsAcross(doneText.get(), true);
    auto close = ui::Button::push(L10n::t("fb.doneClose"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->closeDone();
    });
    // Return is also the key of Send, but the form and the done view are never in the window
    // together, so just one of them answers it.
    close->setKeyEquivalent("\r");
    close->setIdentifier("done-close");
    auto row = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{feedbackFlexible(), close});
    row->setAlignment(ui::StackAlignment::centerY);
    row->setOutlineRole(ui::OutlineRole::group);
    stack->addArrangedSubview(row);
    stack->setFillsAcross(row.get(), true);
    return stack;
}

// The first paragraph depends on whether a contact was given with the message. A second one is
// added only when a file was involved: DoneFile::sent and DoneFile::notSent each have their text,
// DoneFile::none adds nothing.
void FeedbackWindowController::showDone(bool hasContact, DoneFile file) {
    QV_ASSERT_MAIN();
    std::string text = L10n::t(hasContact ? "fb.doneWithContact" : "fb.doneNoContact");
    if (file != DoneFile::none)
        text += "\n\n" + L10n::t(file == DoneFile::sent ? "fb.doneFile" : "fb.doneFileNotSent");
    doneText->setText(text);
    doneContent_ = makeDoneContent();
    putContent(doneContent_);
    auto win = window();
    // If the window is closed when the outcome arrives, the flag makes the next show() present
    // this view instead of going straight to an empty form.
    doneUnseen_ = !win || !win->isVisible();
    // The focused field belonged to the form, which has just left the window, so typing must no
    // longer go to it.
    if (win) win->makeFirstResponder(nullptr);
}

// Only closes the window. The done view stays in it until the next show(), where showForm() clears
// the old message and puts the form back.
void FeedbackWindowController::closeDone() { close(); }

} // namespace quorvel
