// The first-run window's live rows: the two permissions on a one-second refresh, the speech-model
// download with its percentage, and the translation language pack with its one status check.

#include <algorithm>
#include <cmath>
#include <utility>

#include "dictation/AudioRecorder.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/MinHeightStackView.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/welcome/WelcomeWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {

// The model's download button. While a download runs it is disabled and its coral faded as any
// disabled button's, but the percentage on it stays at full strength in the text colour: faded white
// on faded coral could not be read.
class WelcomeDownloadButton final : public ui::Button {
  public:
    using ui::Button::Button;

  protected:
    // Enabled, the button is drawn as any other. Disabled, which here means a download is running,
    // the bezel and the title are drawn by hand so that only the bezel is faded.
    void drawContent(ui::Canvas& canvas) const override {
        if (isEnabled()) return ui::Button::drawContent(canvas);
        const ui::Rect b = bounds();
        // The standard push height for the control size, cut to the bounds so that a squeezed
        // button's bezel does not spill out of it.
        const double height =
            std::min(b.height, ui::ButtonMetrics::pushHeight[static_cast<int>(controlSize())]);
        // Half a point in from each side: a button 120 wide gets a bezel from 0.5 to 119.5. The
        // clamps keep an empty button from giving a negative size.
        const ui::Rect bezel{0.5, (b.height - height) / 2 + 0.5, std::max(0.0, b.width - 1),
                             std::max(0.0, height - 1)};
        canvas.save();
        canvas.setAlpha(ui::ControlLook::disabledAlpha);
        canvas.setFillColor(DS::coral);
        canvas.fill(ui::Path::roundedRect(bezel, ui::ControlLook::pushCornerRadius,
                                          ui::ControlLook::pushCornerRadius));
        // Ends the faded alpha here; the title drawn below would otherwise be faded with the
        // bezel.
        canvas.restore();
        const std::string text = title();
        const ui::Font shown = font();
        const double lineHeight = shown.lineHeight();
        // Centres the line box and puts the baseline lineHeight - ascender above its bottom edge.
        // In a button 32 high, with a line of 16 and an ascender of 12, y is 8 + 4 = 12.
        const ui::Point baseline{(b.width - ui::TextMetrics::width(text, shown)) / 2,
                                 (b.height - lineHeight) / 2 + lineHeight - shown.ascender()};
        canvas.drawText(text, shown, ui::Color::text(), baseline);
    }
};

// Used both when a row is built and on each refresh, so the first drawing and the later ticks show
// the same mark.
void welcomeRowsShowMark(ui::Label& status, bool granted) {
    status.setText(granted ? "✓" : "—");
    status.setTextColor(granted ? DS::coral : WelcomeWindowController::tertiaryText);
}

} // namespace

// Permissions

WelcomeWindowController::PermRow
WelcomeWindowController::addPermRow(ui::StackView& stack, const std::string& title, const std::string& sub,
                                    bool granted, void (WelcomeWindowController::*action)()) {
    // Builds one permission row and returns its status label and button, which addPermRows stores
    // for refreshPerms. `action` is the method the button runs on the controller.
    auto titleLabel = std::make_shared<ui::Label>(title);
    titleLabel->setFont(ui::Font::system(13, ui::FontWeight::semibold));
    auto subLabel = std::make_shared<WrappingLabel>(sub);
    subLabel->setFont(ui::Font::system(11.5));
    subLabel->setTextColor(WelcomeWindowController::tertiaryText);
    auto texts = std::make_shared<ui::StackView>(
        ui::Axis::vertical, std::vector<std::shared_ptr<ui::View>>{titleLabel, subLabel});
    texts->setAlignment(ui::StackAlignment::leading);
    texts->setSpacing(1);
    // The texts give way to the spare width, while the status and the button at 1000 keep to their
    // own size.
    texts->setContentHuggingPriority(1, ui::Axis::horizontal);
    texts->setFillsAcross(subLabel.get(), true);
    texts->setOutlineRole(ui::OutlineRole::group);

    auto status = std::make_shared<ui::Label>("");
    status->setFont(ui::Font::system(15, ui::FontWeight::bold));
    status->setContentHuggingPriority(1000, ui::Axis::horizontal);
    welcomeRowsShowMark(*status, granted);

    // The controller holds the stack that holds this button, so a strong capture would be a cycle
    // and neither would ever be released.
    auto button = ui::Button::push(L10n::t("wel.allow"), [weak = weakSelf(), action](ui::Button&) {
        if (auto self = weak.lock()) ((*self).*action)();
    });
    button->setBezelStyle(ui::BezelStyle::rounded);
    button->setControlSize(ui::ControlSize::regular);
    button->setContentHuggingPriority(1000, ui::Axis::horizontal);
    button->setHidden(granted);

    auto row = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{texts, flexibleSpace(), status, button});
    row->setSpacing(10);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setOutlineRole(ui::OutlineRole::group);
    stack.addArrangedSubview(row);
    // build() stretches what is in this list across the column once the whole page is there.
    fullWidth.push_back(row);
    return {status, button};
}

void WelcomeWindowController::addPermRows() {
    auto ax = addPermRow(*stack_, L10n::t("wel.permAxT"), L10n::t("wel.permAxS"), Permissions::isTrusted(),
                         &WelcomeWindowController::grantAX);
    ax.button->setIdentifier("allow-ax");
    axStatus = ax.status;
    axBtn = ax.button;
    auto mic = addPermRow(*stack_, L10n::t("wel.permMicT"), L10n::t("wel.permMicS"),
                          AudioRecorder::authorized(), &WelcomeWindowController::grantMic);
    mic.button->setIdentifier("allow-mic");
    micStatus = mic.status;
    micBtn = mic.button;
    // Started after the four references are stored, as each refresh reaches the rows through them.
    startPermTimer();
    refreshPerms();
}

// Made only while the page is built: a window shown again after closing does not refresh itself.
void WelcomeWindowController::startPermTimer() {
    // A second start replaces the running timer instead of leaving two of them ticking.
    stopPermTimer();
    permTimer = platform::dispatch::Timer::scheduled(
        permInterval, true,
        [weak = weakSelf()](platform::dispatch::Timer&) {
            if (auto self = weak.lock()) self->refreshPerms();
        },
        platform::dispatch::TimerModes::common);
}

// May be called again with no timer left: the buttons, the window's closing and the destructor all
// come through here, often one after another.
void WelcomeWindowController::stopPermTimer() {
    if (permTimer) permTimer->invalidate();
    permTimer.reset();
}

// Reads the system's state anew each time and works both ways: a permission taken away brings its
// button and the dash back. A row that no longer exists is skipped.
void WelcomeWindowController::refreshPerms() {
    const bool ax = Permissions::isTrusted();
    const bool mic = AudioRecorder::authorized();
    if (auto status = axStatus.lock()) welcomeRowsShowMark(*status, ax);
    if (auto button = axBtn.lock()) button->setHidden(ax);
    if (auto status = micStatus.lock()) welcomeRowsShowMark(*status, mic);
    if (auto button = micBtn.lock()) button->setHidden(mic);
}

// The prompt's answer is not used: the row follows the system on the next tick.
void WelcomeWindowController::grantAX() {
    Permissions::requestTrust();
    Permissions::openAccessibilitySettings();
}

void WelcomeWindowController::grantMic() {
    // Unlike the other callbacks this one holds the controller strongly, so it lives until the
    // system answers. The answer itself is ignored and both permissions are read again.
    AudioRecorder::requestAccess([self = shared_from_this()](bool) { self->refreshPerms(); });
}

// Speech model

void WelcomeWindowController::addVoiceRow() {
    // An unset hook counts as no model, so the download button is shown. With the model present
    // there is no button at all: voiceBtn stays empty and downloadVoice() returns at once.
    if (collaborators_.modelInstalled && collaborators_.modelInstalled()) {
        auto ready = std::make_shared<ui::Label>(L10n::t("wel.voiceReady"));
        ready->setFont(ui::Font::system(12, ui::FontWeight::semibold));
        ready->setTextColor(DS::coral);
        ready->setIdentifier("voice-ready");
        stack_->addArrangedSubview(ready);
        return;
    }
    auto button = std::make_shared<WelcomeDownloadButton>(L10n::t("wel.voiceDownload"));
    button->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->downloadVoice();
    });
    button->setBezelStyle(ui::BezelStyle::rounded);
    button->setBezelColor(DS::coral);
    button->setContentTintColor(ui::Color::white(1));
    button->setIdentifier("voice-download");
    stack_->addArrangedSubview(button);
    voiceBtn = button;
}

// Rounds down, so "100%" appears only for a full fraction: 0.999 gives "99%", 1.7 gives "100%" and
// -0.2 gives "0%".
std::string WelcomeWindowController::percentText(double fraction) {
    // Written as a negation because every comparison with NaN is false; `fraction <= 0` would let
    // NaN through to the integer conversion.
    if (!(fraction > 0)) fraction = 0; // NaN too
    if (fraction > 1) fraction = 1;
    return std::to_string(static_cast<int>(std::floor(fraction * 100))) + "%";
}

void WelcomeWindowController::downloadVoice() {
    QV_ASSERT_MAIN();
    auto button = voiceBtn.lock();
    // One download at a time: a press while one runs changes nothing.
    if (voiceDownloading || !button) return;
    // Fetched once: pressing the ready button again fetches nothing while the model is there.
    if (collaborators_.modelInstalled && collaborators_.modelInstalled()) {
        button->setTitle(L10n::t("wel.voiceReady"));
        return;
    }
    if (!collaborators_.downloadModel) return;
    // Set before the hook is called, so that a hook that reports its result at once clears the
    // flag for good; set afterwards, it would stay on and block later presses.
    voiceDownloading = true;
    // Disabling also switches the button to the drawing that keeps the percentage readable.
    button->setEnabled(false);
    button->setTitle("0%");
    auto weak = weakSelf();
    collaborators_.downloadModel(
        [weak](double fraction) {
            // Progress may come from the thread the download runs on, and the title may only be
            // touched on the main one.
            Queue::main().async([weak, fraction] {
                auto self = weak.lock();
                // A report still queued when the result arrives is dropped here, otherwise an old
                // percentage would overwrite the final title.
                if (!self || !self->voiceDownloading) return;
                if (auto b = self->voiceBtn.lock()) b->setTitle(percentText(fraction));
            });
        },
        [weak](bool ok) {
            // No hop to the main queue here: the hook has to call this on it, as the standard one
            // does.
            auto self = weak.lock();
            if (!self) return;
            self->voiceDownloading = false;
            if (auto b = self->voiceBtn.lock()) {
                b->setEnabled(true);
                // After a failure the first title is back and the button is enabled, so the next
                // press tries again.
                b->setTitle(L10n::t(ok ? "wel.voiceReady" : "wel.voiceDownload"));
            }
        });
}

// Language pack

void WelcomeWindowController::addTrPackRow(ui::StackView& stack) {
    auto name = std::make_shared<ui::Label>(L10n::t("tr.packName"));
    name->setFont(ui::Font::system(13));
    name->setTextColor(ui::Color::label());
    // The pack's name keeps its full width when the row is tight.
    name->setCompressionResistancePriority(1000, ui::Axis::horizontal);
    auto status = std::make_shared<ui::Label>(L10n::t("tr.checking"));
    status->setFont(ui::Font::system(11));
    status->setTextColor(ui::Color::secondaryLabel());
    status->setIdentifier("pack-status");
    auto texts = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                 std::vector<std::shared_ptr<ui::View>>{name, status});
    texts->setAlignment(ui::StackAlignment::leading);
    texts->setSpacing(1);
    texts->setContentHuggingPriority(1, ui::Axis::horizontal);
    texts->setOutlineRole(ui::OutlineRole::group);
    auto open = ui::Button::push(L10n::t("tr.openSys"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->openLangSettings();
    });
    open->setBezelStyle(ui::BezelStyle::rounded);
    open->setControlSize(ui::ControlSize::regular);
    open->setContentHuggingPriority(1000, ui::Axis::horizontal);
    open->setIdentifier("open-language");
    auto row = std::make_shared<MinHeightStackView>(
        40, ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{texts, flexibleSpace(), open});
    row->setSpacing(10);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setOutlineRole(ui::OutlineRole::group);
    stack.addArrangedSubview(row);
    fullWidth.push_back(row);
    // Has to be stored before the refresh below, which finds the label only through this
    // reference.
    trPackStatus = status;
    refreshTrPackStatus();
}

// Asked once while the window lives; an answer for a released window changes nothing.
void WelcomeWindowController::refreshTrPackStatus() {
    // Without the hook the row keeps the text it was built with.
    if (!collaborators_.packInstalled) return;
    collaborators_.packInstalled([weak = weakSelf()](bool installed) {
        // The hook may answer on any queue; the label is changed on the main one. The window is
        // looked up only there, as it may be released in between.
        Queue::main().async([weak, installed] {
            auto self = weak.lock();
            if (!self) return;
            if (auto status = self->trPackStatus.lock()) {
                status->setText(L10n::t(installed ? "tr.installed" : "tr.notInstalled"));
                status->setTextColor(installed ? DS::coral : ui::Color::secondaryLabel());
            }
        });
    });
}

void WelcomeWindowController::openLangSettings() {
    // An address that does not parse is ignored.
    if (auto url = platform::foundation::URL::fromString(langSettingsURL)) ui::Workspace::shared().open(*url);
}

} // namespace quorvel
