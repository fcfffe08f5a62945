/*
 * Builds the history window once and keeps it in step with the stored history, the recorder, the
 * importer and the settings. Showing it passes the gate if the window is hidden, loads a snapshot
 * and starts a timer and a change observer; closing it stops both. The observer and the timer lead
 * to the same reload, which shares the snapshot, filters it and rebuilds the cards. The content
 * view places the controls from the window's edges and gives the list what remains between them.
 * The callbacks hold the controller weakly, so none of them keeps it alive.
 */
#include "ui/history/VoiceHistoryWindowController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calls/ImportProgressFormat.hpp"
#include "dictation/VoiceController.hpp"
#include "history/HistoryGate.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/ProgressIndicator.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/VisualEffectView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "ui/history/AudioDrop.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/FlippedView.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The size the window is made with; the smaller pair below limits how far it can be resized.
constexpr double historyWindowWidth = 400;
constexpr double historyWindowHeight = 820;
constexpr double historyMinWidth = 320;
constexpr double historyMinHeight = 380;
// Used only while an import reports. Otherwise the strip has no height and the list takes its
// room.
constexpr double historyStripHeight = 46;
constexpr double historyRecordHeight = 42;
constexpr double historyRecordBottom = 14;

// Only the exact value "1" turns it on; an unset variable or any other text counts as off.
bool historyEnvironmentOn(const char* name) {
    return platform::foundation::ProcessInfo::environment(name) == std::optional<std::string>("1");
}

// Held by the process context: the controller shown last.
struct HistoryFrontmost {
    // Weak, so that the process context does not keep a controller alive that its owner has let
    // go.
    std::weak_ptr<VoiceHistoryWindowController> controller;
};

// The window's content: lays out the search field, the import strip, the list, the empty view,
// the record button and the icons, top to bottom (the view's y runs upwards).
class HistoryRootView final : public AudioDropPlainView {
  public:
    // Weak because the controller holds this view: a strong pointer back would keep both alive for
    // good.
    std::weak_ptr<VoiceHistoryWindowController> owner;
    std::shared_ptr<ui::View> background;

    // The order matters, as later frames are worked out from earlier ones: the strip hangs under
    // the search field, the list fits between the strip and the icons, and the empty view is
    // placed by the list's frame.
    void layout() override {
        auto self = owner.lock();
        if (!self) return;
        const ui::Rect b = bounds();
        if (background) background->setFrame(b);
        // The content reaches under the title bar, so the top starts below the safe area.
        const double top = b.height - safeAreaInsets().top;
        const double searchHeight = self->search->fittingSize().height;
        const double searchY = top - 8 - searchHeight;
        self->search->setFrame({14, searchY, std::max(b.width - 28, 0.0), searchHeight});
        // The strip's height is part of the sum. With no height the list starts 12 below the
        // search field, and with the strip's 46 it starts 58 below it.
        const double stripY = searchY - 4 - self->progressHeight;
        self->progressBox->setFrame({14, stripY, std::max(b.width - 28, 0.0), self->progressHeight});
        layoutStrip(*self);

        // Half the window's width but at least 150, centred: a window 400 wide gives a button of
        // 200 that starts at 100.
        const double recordWidth = std::max(b.width / 2, 150.0);
        self->recordBtn->setFrame(
            {(b.width - recordWidth) / 2, historyRecordBottom, recordWidth, historyRecordHeight});
        // The icons share the record button's middle line, which is at 14 + 42 / 2 = 35 from the
        // bottom.
        const double middle = historyRecordBottom + historyRecordHeight / 2;
        const ui::Size icons = self->bottomIcons->fittingSize();
        self->bottomIcons->setFrame(
            {b.width - 14 - icons.width, middle - icons.height / 2, icons.width, icons.height});

        const double scrollBottom = middle + icons.height / 2 + 10;
        const double scrollTop = stripY - 8;
        // A very low window can put the top of the list below its bottom, so the height is held at
        // zero or more.
        self->scroll->setFrame(
            {10, scrollBottom, std::max(b.width - 20, 0.0), std::max(scrollTop - scrollBottom, 0.0)});
        // Runs after the scroll view has its frame, because the width of the cards is read from
        // its visible area.
        layoutList(*self);

        // Centred across the list, with its upper edge 60 below the list's. Since y runs upwards,
        // maxY() is the upper edge.
        const ui::Size empty = self->emptyView->fittingSize();
        const ui::Rect list = self->scroll->frame();
        self->emptyView->setFrame({list.x + (list.width - empty.width) / 2, list.maxY() - 60 - empty.height,
                                   empty.width, empty.height});
    }

  private:
    // Lays out the strip in its own coordinates: the label and the cancel button on one line, the
    // bar under them. The button is centred on the label's height, as the two differ in size.
    static void layoutStrip(VoiceHistoryWindowController& c) {
        const ui::Rect strip = c.progressBox->bounds();
        const ui::Size cancel = c.progressCancel->fittingSize();
        const double labelHeight = c.progressLabel->fittingSize().height;
        const double labelY = strip.height - 6 - labelHeight;
        c.progressCancel->setFrame({strip.width - cancel.width, labelY + (labelHeight - cancel.height) / 2,
                                    cancel.width, cancel.height});
        // The label gives up the button's width, a gap of 8 and its own margin of 4, so a long
        // file name is cut before it reaches the button.
        c.progressLabel->setFrame(
            {4, labelY, std::max(strip.width - cancel.width - 8 - 4, 0.0), labelHeight});
        const double barHeight = c.progressBar->fittingSize().height;
        c.progressBar->setFrame({4, labelY - 5 - barHeight, std::max(strip.width - 4, 0.0), barHeight});
    }
    static void layoutList(VoiceHistoryWindowController& c) { c.placeList(); }
};

// Hands a view that is already built to the window, which takes its content through a view
// controller.
class HistoryHostVC final : public ui::ViewController {
  public:
    explicit HistoryHostVC(std::shared_ptr<ui::View> root) : root_(std::move(root)) {}

  protected:
    void loadView() override { setView(root_); }

  private:
    std::shared_ptr<ui::View> root_;
};

// Does the same for the popover, and holds the slider's view for as long as the popover holds this
// controller.
class HistoryOpacityVC final : public ui::ViewController {
  public:
    explicit HistoryOpacityVC(std::shared_ptr<ui::View> content) : content_(std::move(content)) {}

  protected:
    void loadView() override { setView(content_); }

  private:
    std::shared_ptr<ui::View> content_;
};

// Zero or less stands for a setting that was never chosen and gives 0.8. The slider's lowest value
// is 0.15, so a choice made there is not mistaken for it.
double storedOpacity() {
    const double stored = AppSettings::shared().voiceWinOpacity();
    return stored <= 0 ? 0.8 : stored;
}

} // namespace

// The views are built here and not in the constructor, because build() hands out weakSelf(), which
// needs a shared owner to exist already.
std::shared_ptr<VoiceHistoryWindowController> VoiceHistoryWindowController::make() {
    auto controller = std::make_shared<VoiceHistoryWindowController>();
    controller->build();
    return controller;
}

// Null when no window has been shown, when the one shown last has closed, or when its controller
// is gone.
std::shared_ptr<VoiceHistoryWindowController> VoiceHistoryWindowController::frontmost() {
    return platform::ProcessContext::current().get<HistoryFrontmost>().controller.lock();
}

// Chosen once. The cached date texts of the cards depend on it, so a changed language reaches the
// dates only with a new controller.
VoiceHistoryWindowController::VoiceHistoryWindowController()
    : dateLocale(L10n::current() == Lang::ru ? "ru_RU" : "en_US") {}

// The two import observers last as long as the controller, so this is where they end. The history
// observer and the timer normally stop when the window closes, but are ended here too in case it
// never did.
VoiceHistoryWindowController::~VoiceHistoryWindowController() {
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    if (historyObserver_) center.removeObserver(historyObserver_);
    if (progressObserver_) center.removeObserver(progressObserver_);
    if (finishObserver_) center.removeObserver(finishObserver_);
    if (refreshTimer) refreshTimer->invalidate();
    // A search block may still be queued. It finds the controller gone in any case, and the flag
    // tells it the same.
    if (searchDebounce) *searchDebounce = false;
}

// Unlike the icons on the cards, these call a method without arguments: they act on the window as
// a whole and need no tag.
std::shared_ptr<ui::Button>
VoiceHistoryWindowController::secondaryIcon(const std::string& symbol, const std::string& tip,
                                            void (VoiceHistoryWindowController::*action)()) {
    auto button = std::make_shared<ui::Button>("");
    button->setBezelStyle(ui::BezelStyle::regularSquare);
    button->setBordered(false);
    button->setSymbolImage(symbol, 13, ui::FontWeight::regular, tip);
    button->setImagePosition(ui::ImagePosition::imageOnly);
    button->setContentTintColor(ui::Color::secondaryLabel());
    button->setToolTip(tip);
    button->setAction([weak = weakSelf(), action](ui::Button&) {
        if (auto self = weak.lock()) ((*self).*action)();
    });
    return button;
}

// Runs once, from make(), on the main thread. Helpers called on the way need their views made
// first: refreshEmptyLabel() the label, setRateTitle() the rate button, updateRecordButton() the
// record button. rebuildCards() comes last because it lays out the whole content, and that reads
// nearly every view made here.
void VoiceHistoryWindowController::build() {
    QV_ASSERT_MAIN();
    // 1-3. The window, remembered across launches.
    auto win =
        ui::AppWindow::make({0, 0, historyWindowWidth, historyWindowHeight},
                            ui::StyleMask::titled | ui::StyleMask::closable | ui::StyleMask::miniaturizable |
                                ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView,
                            ui::BackingStore::buffered, false);
    win->setTitle(L10n::t("hist.title"));
    win->setTitlebarAppearsTransparent(true);
    win->setMinSize({historyMinWidth, historyMinHeight});
    win->center();
    setWindow(win);
    win->setDelegate(this);
    // Set after centring, so that a remembered frame takes the place of the centred one.
    win->setFrameAutosaveName(frameAutosaveName);

    // 1. The root: a plain white veil for pictures, else the window's material.
    auto root = std::make_shared<HistoryRootView>();
    root->owner = weakSelf();
    // In this mode the root paints a plain colour and has no background view, which is why its
    // layout checks for one.
    if (historyEnvironmentOn("QUORVEL_DUMP")) {
        root->setWantsLayer(true);
        root->layer().backgroundColor = ui::Color::white(1, 0.16);
    } else {
        auto effect = std::make_shared<ui::VisualEffectView>();
        effect->setMaterial(ui::VisualEffectMaterial::underWindowBackground);
        effect->setBlendingMode(ui::VisualEffectBlendingMode::behindWindow);
        effect->setOutlineRole(ui::OutlineRole::omitted);
        // Added before the other views, so it lies behind all of them.
        root->addSubview(effect);
        root->background = effect;
    }
    root->setOutlineRole(ui::OutlineRole::group);
    // The whole window is the drop zone.
    root->onDrop = [weak = weakSelf()](const std::filesystem::path& file) {
        if (auto self = weak.lock()) self->importFile(file);
    };
    root_ = root;

    // 2. The search field.
    search = std::make_shared<ui::SearchField>();
    search->setPlaceholderString(L10n::t("hist.search"));
    search->setControlSize(ui::ControlSize::large);
    search->setIdentifier("search");
    // The delegate receives each edit of the field in controlTextDidChange().
    search->setDelegate(weakSelf());
    root->addSubview(search);

    // 3. The import strip, hidden until an import reports.
    progressBox = std::make_shared<ui::View>();
    progressBox->setHidden(true);
    progressBox->setOutlineRole(ui::OutlineRole::group);
    progressBox->setIdentifier("import-strip");
    progressLabel = std::make_shared<ui::Label>("");
    progressLabel->setFont(ui::Font::system(11));
    progressLabel->setTextColor(ui::Color::secondaryLabel());
    progressLabel->setLineBreak(ui::LineBreak::truncatingMiddle);
    progressBar = std::make_shared<ui::ProgressIndicator>();
    progressBar->setIndeterminate(false);
    // The bar runs from 0 to 1 because showProgress() gives it the processed share of the total.
    progressBar->setMinValue(0);
    progressBar->setMaxValue(1);
    progressBar->setControlSize(ui::ControlSize::small);
    progressCancel = ui::Button::push(L10n::t("hist.importCancel"), [weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->cancelImport();
    });
    progressCancel->setBezelStyle(ui::BezelStyle::rounded);
    progressCancel->setControlSize(ui::ControlSize::small);
    progressCancel->setIdentifier("import-cancel");
    progressBox->addSubview(progressLabel);
    progressBox->addSubview(progressBar);
    progressBox->addSubview(progressCancel);
    root->addSubview(progressBox);

    // 4. The importer's reports, for the controller's life.
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    progressObserver_ = center.addObserver(
        quorvelAudioImportProgress, nullptr, &platform::dispatch::Queue::main(),
        [weak = weakSelf()](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            // The cast through a pointer gives null for a payload of another type instead of
            // throwing, and such a report is ignored.
            if (const auto* progress = std::any_cast<AudioImporter::Progress>(&note.object))
                self->showProgress(*progress);
        });
    finishObserver_ =
        center.addObserver(quorvelAudioImportFinished, nullptr, &platform::dispatch::Queue::main(),
                           [weak = weakSelf()](const platform::foundation::Notification& note) {
                               if (auto self = weak.lock()) self->importDidFinish(note.object);
                           });

    // 5. The list of cards in a top-down document.
    listStack = makeListStack();
    // In a flipped document the first card is at y 0, so scrolling to the origin shows the newest
    // entry.
    auto document = std::make_shared<FlippedView>();
    document->addSubview(listStack);
    scroll = std::make_shared<ui::ScrollView>();
    scroll->setDrawsBackground(false);
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(document);
    root->addSubview(scroll);

    // 6. The empty view over the list.
    auto emptyIcon = std::make_shared<ui::ImageView>(ui::Image::systemSymbol("waveform"));
    emptyIcon->setContentTintColor(ui::Color::quaternaryLabel());
    emptyIcon->setFrame({0, 0, 26, 26});
    emptyIcon->setOutlineRole(ui::OutlineRole::omitted);
    emptyLabel = std::make_shared<ui::Label>("");
    emptyLabel->setFont(ui::Font::system(12));
    emptyLabel->setTextColor(ui::Color::tertiaryLabel());
    emptyLabel->setAlignment(ui::TextAlignment::center);
    emptyLabel->setIdentifier("empty");
    emptyView = std::make_shared<ui::StackView>(
        ui::Axis::vertical, std::vector<std::shared_ptr<ui::View>>{emptyIcon, emptyLabel});
    emptyView->setSpacing(10);
    emptyView->setOutlineRole(ui::OutlineRole::group);
    refreshEmptyLabel();
    root->addSubview(emptyView);

    // 7. The title-bar toggles: speed, translucency, keep on top.
    rateBtn = std::make_shared<ui::Button>("");
    rateBtn->setBordered(false);
    rateBtn->setBezelStyle(ui::BezelStyle::regularSquare);
    rateBtn->setToolTip(L10n::t("clip.rate"));
    rateBtn->setIdentifier("rate");
    rateBtn->setFrame({0, 0, 30, 20});
    rateBtn->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->cycleRate();
    });
    setRateTitle();
    // Two actions on one button: the main click switches translucency, the secondary one opens the
    // slider for its strength.
    translBtn = std::make_shared<SecondaryClickButton>();
    translBtn->setBordered(false);
    translBtn->setBezelStyle(ui::BezelStyle::regularSquare);
    translBtn->setButtonType(ui::ButtonType::toggle);
    translBtn->setSymbolImage("circle.lefthalf.filled", ui::Font::systemFontSize, ui::FontWeight::regular,
                              L10n::t("hist.translucent"));
    translBtn->setImagePosition(ui::ImagePosition::imageOnly);
    translBtn->setContentTintColor(ui::Color::secondaryLabel());
    translBtn->setToolTip(L10n::t("hist.translucent") + " · " + L10n::t("hist.opacityHint"));
    translBtn->setIdentifier("translucency");
    translBtn->setFrame({0, 0, 20, 20});
    translBtn->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->toggleTranslucency();
    });
    translBtn->onSecondaryClick = [weak = weakSelf()] {
        if (auto self = weak.lock()) self->showOpacitySlider();
    };
    pinBtn = std::make_shared<ui::Button>("");
    pinBtn->setBordered(false);
    pinBtn->setBezelStyle(ui::BezelStyle::regularSquare);
    pinBtn->setButtonType(ui::ButtonType::toggle);
    pinBtn->setSymbolImage("pin", ui::Font::systemFontSize, ui::FontWeight::regular, L10n::t("hist.pin"));
    pinBtn->setImagePosition(ui::ImagePosition::imageOnly);
    pinBtn->setContentTintColor(ui::Color::secondaryLabel());
    pinBtn->setToolTip(L10n::t("hist.pin"));
    pinBtn->setIdentifier("pin");
    pinBtn->setFrame({0, 0, 20, 20});
    pinBtn->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->togglePin();
    });
    auto toggles = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{rateBtn, translBtn, pinBtn});
    toggles->setSpacing(8);
    toggles->setOutlineRole(ui::OutlineRole::group);
    // The frames given above become fixed sizes here. This has to come before fittingSize(), so
    // that the stack is measured with them and not with the buttons' natural sizes.
    for (const auto& item : toggles->arrangedSubviews()) {
        item->setFixedWidth(item->frame().width);
        item->setFixedHeight(item->frame().height);
    }
    auto accessoryView = std::make_shared<ui::View>(ui::Rect{0, 0, 104, 28});
    accessoryView->setOutlineRole(ui::OutlineRole::group);
    const ui::Size togglesSize = toggles->fittingSize();
    // Placed by hand, 10 from the right edge and centred in height. Widths of 30, 20 and 20 with
    // two gaps of 8 make 86, so the row starts at 104 - 10 - 86 = 8.
    toggles->setFrame(
        {104 - 10 - togglesSize.width, (28 - togglesSize.height) / 2, togglesSize.width, togglesSize.height});
    accessoryView->addSubview(toggles);
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    accessory->setLayoutAttribute(ui::LayoutAttribute::trailing);
    accessory->setView(accessoryView);
    win->addTitlebarAccessoryViewController(accessory);

    // 8. The icons and the record button.
    auto importIcon = secondaryIcon("waveform.badge.plus", L10n::t("hist.import"),
                                    &VoiceHistoryWindowController::importAudio);
    importIcon->setIdentifier("import");
    auto settingsIcon =
        secondaryIcon("gearshape", L10n::t("hist.settings"), &VoiceHistoryWindowController::openSettings);
    settingsIcon->setIdentifier("settings");
    auto clearIcon =
        secondaryIcon("trash", L10n::t("voice.histClear"), &VoiceHistoryWindowController::clearAll);
    clearIcon->setIdentifier("clear");
    bottomIcons = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{importIcon, settingsIcon, clearIcon});
    bottomIcons->setSpacing(16);
    bottomIcons->setOutlineRole(ui::OutlineRole::group);
    root->addSubview(bottomIcons);
    recordBtn = std::make_shared<PillButton>();
    recordBtn->setIdentifier("record");
    recordBtn->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->toggleRecord();
    });
    root->addSubview(recordBtn);
    updateRecordButton();

    // 9. A long press anywhere opens the opacity slider.
    auto press = std::make_shared<ui::PressGestureRecognizer>([weak = weakSelf()](ui::GestureRecognizer& r) {
        auto self = weak.lock();
        // A press goes through several states and the handler hears each of them. Acting on the
        // first alone opens one slider for one press.
        if (self && r.state() == ui::GestureRecognizer::State::began) self->showOpacitySlider();
    });
    press->setMinimumPressDuration(0.5);
    root->addGestureRecognizer(press);

    win->setContentViewController(std::make_shared<HistoryHostVC>(root));
    // The list has not been loaded yet, so this shows the empty view. The first entries come with
    // reallyShow().
    rebuildCards();
}

// Lays out everything from the root down and then renews the tracking areas of a visible window.
// For a hidden one that step is skipped, and reallyShow() calls this again once the window is on
// screen.
void VoiceHistoryWindowController::layoutContent() {
    if (root_) root_->layoutSubtree();
    // New cards hear the pointer from where they now stand.
    if (auto win = window(); win && win->isVisible()) win->updateTrackingAreas();
}

// Showing and hiding

void VoiceHistoryWindowController::show() {
    QV_ASSERT_MAIN();
    auto win = window();
    // A window already on screen has passed the gate, so it is only refreshed and brought forward,
    // without asking to unlock again.
    if (win && win->isVisible()) {
        reallyShow();
        return;
    }
    if (HistoryGate::enabled()) {
        HistoryGate::promptUnlock([weak = weakSelf()](bool opened) {
            // A refused unlock ends here: the window stays hidden and no history is loaded into
            // it.
            if (!opened) return;
            if (auto self = weak.lock()) self->reallyShow();
        });
        return;
    }
    reallyShow();
}

// May run on a window that is already open, so the parts that must not double, the timer and the
// history observer, are ended before they are started again. The list is loaded before the window
// appears, so it does not come up with the old cards.
void VoiceHistoryWindowController::reallyShow() {
    QV_ASSERT_MAIN();
    shownLimit = pageSize;
    reload();
    platform::ProcessContext::current().get<HistoryFrontmost>().controller = weakSelf();
    // The service may be unset. windowWillClose() gives the presence back under the same name.
    if (const auto& acquire = UiServices::shared().acquireDockPresence) acquire("history");
    ui::activateIgnoringOtherApps();
    auto win = window();
    win->makeKeyAndOrderFront();
    // Takes the focus from the search field, so the window opens without a caret in it.
    win->makeFirstResponder(nullptr);
    startRefresh();
    auto& importer = AudioImporter::shared();
    // An import can have started while the window was hidden. Its last report fills the strip now,
    // without waiting for the next one.
    if (importer.isRunning())
        if (const auto progress = importer.lastProgress()) showProgress(*progress);
    stopObservingHistory();
    historyObserver_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceHistoryChanged, nullptr, &platform::dispatch::Queue::main(),
        [weak = weakSelf()](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->historyChanged();
        });
    observingHistory = true;
    // Needed although the reload has laid out the cards: the window was not visible then, so their
    // tracking areas were not renewed.
    layoutContent();
}

// The timer keeps the record button right when recording starts or stops elsewhere, and reloads
// when the number of stored entries differs from the one last shown. A change that leaves the
// number the same is seen only through the history observer.
void VoiceHistoryWindowController::startRefresh() {
    if (refreshTimer) refreshTimer->invalidate();
    refreshTimer = platform::dispatch::Timer::scheduled(
        refreshInterval, true,
        [weak = weakSelf()](platform::dispatch::Timer&) {
            auto self = weak.lock();
            if (!self) return;
            self->updateRecordButton();
            if (static_cast<std::int64_t>(VoiceHistory::shared().count()) != self->lastCount) self->reload();
        },
        platform::dispatch::TimerModes::common);
}

// Zero stands for no observer, so this can be called when nothing is being observed, as the first
// reallyShow() does.
void VoiceHistoryWindowController::stopObservingHistory() {
    if (historyObserver_)
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(historyObserver_);
    historyObserver_ = 0;
    observingHistory = false;
}

// Shares a snapshot and filters it with whatever is in the search field. Between the two steps
// filtered still points into the old list, so nothing that reads it may come in between. The shown
// limit is left alone, and pages already opened stay open.
void VoiceHistoryWindowController::reload() {
    QV_ASSERT_MAIN();
    all.share(VoiceHistory::shared().snapshot());
    refreshEmptyLabel();
    applyFilter();
}

// The wording depends on whether the clipboard is recorded too. The setting is read at each
// reload, so a change of it shows then.
void VoiceHistoryWindowController::refreshEmptyLabel() {
    emptyLabel->setText(
        L10n::t(AppSettings::shared().clipboardHistoryEnabled() ? "hist.emptyClip" : "hist.empty"));
}

// Decides whether the user keeps their place. If the newest entry is the same, something older
// changed, and the list is reloaded with its pages and scroll place kept. A different newest entry
// brings the list back to the first page and the top; deleting the newest one has the same effect.
void VoiceHistoryWindowController::historyChanged() {
    platform::dispatch::Queue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        const auto list = VoiceHistory::shared().snapshot();
        // An empty list has no last entry to compare, so it is settled before back() is called.
        if (list->entries.empty()) {
            self->reload();
            return;
        }
        // The snapshot is stored oldest first while all is read newest first, which is why the
        // back of one is compared with the front of the other.
        const double newest = list->entries.back().date;
        if (!self->all.empty() && self->all.front().date == newest) {
            self->reload();
            return;
        }
        self->shownLimit = pageSize;
        self->reload();
        self->layoutContent();
        self->scrollToTop();
    });
}

// Moving the clip does not move the scroller by itself, so the second call brings it into line.
void VoiceHistoryWindowController::scrollToTop() {
    scroll->contentView()->scrollToPoint({0, 0});
    scroll->reflectScrolledClipView();
}

// Undoes what reallyShow() started. The import observers stay, so the strip keeps following an
// import while the window is closed.
void VoiceHistoryWindowController::windowWillClose(ui::AppWindow&) {
    VoiceClipPlayerView::stopAll();
    auto& front = platform::ProcessContext::current().get<HistoryFrontmost>().controller;
    // Another history window may have been shown later, and its entry must not be cleared by this
    // one closing.
    if (front.lock().get() == this) front.reset();
    if (const auto& release = UiServices::shared().releaseDockPresence) release("history");
    if (refreshTimer) refreshTimer->invalidate();
    refreshTimer.reset();
    stopObservingHistory();
}

// The toolbar

void VoiceHistoryWindowController::updateRecordButton() {
    if (VoiceController::shared().isRecording())
        recordBtn->configure("stop.fill", L10n::t("hist.recStop"), ui::Color::systemRed());
    else
        recordBtn->configure("mic.fill", L10n::t("hist.rec"), DS::coral);
}

void VoiceHistoryWindowController::toggleRecord() {
    VoiceController::shared().toggleRecording();
    // Shows the new state at once; otherwise the button would lag until the next tick of the
    // timer.
    updateRecordButton();
}

void VoiceHistoryWindowController::togglePin() {
    pinned = !pinned;
    window()->setLevel(pinned ? ui::WindowLevel::floating : ui::WindowLevel::normal);
    pinBtn->setContentTintColor(pinned ? DS::coral : ui::Color::secondaryLabel());
    // A toggle button changes its own state on a click. Setting it from pinned keeps the button,
    // its colour and the window's level in agreement.
    pinBtn->setState(pinned ? ui::ControlState::on : ui::ControlState::off);
    pinBtn->setSymbolImage(pinned ? "pin.fill" : "pin", ui::Font::systemFontSize, ui::FontWeight::regular,
                           L10n::t("hist.pin"));
}

void VoiceHistoryWindowController::toggleTranslucency() {
    translucent = !translucent;
    // Turning it off makes the window fully opaque but leaves the stored opacity, which the next
    // switch takes up again.
    window()->setAlphaValue(translucent ? storedOpacity() : 1.0);
    translBtn->setContentTintColor(translucent ? DS::coral : ui::Color::secondaryLabel());
    translBtn->setState(translucent ? ui::ControlState::on : ui::ControlState::off);
}

// Reached by a secondary click on the button or by a long press in the window. The slider starts
// at the stored opacity even if the window is opaque at the moment, and opening it changes nothing
// until it is moved.
void VoiceHistoryWindowController::showOpacitySlider() {
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 210, 52});
    content->setOutlineRole(ui::OutlineRole::group);
    auto label = std::make_shared<ui::Label>(L10n::t("hist.translucent"));
    label->setFont(ui::Font::system(11));
    label->setTextColor(ui::Color::secondaryLabel());
    label->setFrame({14, 30, 182, 14});
    opacitySlider =
        std::make_shared<ui::Slider>(storedOpacity(), 0.15, 1.0, [weak = weakSelf()](ui::Slider& s) {
            if (auto self = weak.lock()) self->opacitySliderChanged(s.doubleValue());
        });
    opacitySlider->setControlSize(ui::ControlSize::small);
    opacitySlider->setFrame({14, 10, 182, 18});
    opacitySlider->setIdentifier("opacity");
    content->addSubview(label);
    content->addSubview(opacitySlider);
    auto popover = std::make_shared<ui::Popover>();
    popover->setBehavior(ui::PopoverBehavior::transient);
    popover->setContentViewController(std::make_shared<HistoryOpacityVC>(content));
    // Held by the controller so the popover outlives this function; opening another one replaces
    // it.
    opacityPopover = popover;
    popover->show(translBtn->bounds(), translBtn, ui::RectEdge::maxY);
}

// Moving the slider also turns translucency on, so the button is set to match. The value is stored
// with each report from the slider, not just the last.
void VoiceHistoryWindowController::opacitySliderChanged(double value) {
    translucent = true;
    AppSettings::shared().setVoiceWinOpacity(value);
    window()->setAlphaValue(value);
    translBtn->setContentTintColor(DS::coral);
    translBtn->setState(ui::ControlState::on);
}

std::string VoiceHistoryWindowController::rateText(double rate) {
    char text[32];
    // A rate within a hair of a whole number is written without decimals: 2.0 gives "2×" and 1.5
    // gives "1,5×". The tolerance absorbs the rounding of a stored value.
    if (std::fabs(rate - std::round(rate)) < 1e-9)
        std::snprintf(text, sizeof text, "%.0f×", rate);
    else
        std::snprintf(text, sizeof text, "%.1f×", rate);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

void VoiceHistoryWindowController::setRateTitle() {
    const double rate = AppSettings::shared().voiceClipRate();
    ui::AttributedString title{ui::TextRun{rateText(rate),
                                           ui::Font::monospacedDigitSystem(11, ui::FontWeight::semibold),
                                           rate > 1.0 ? DS::coral : ui::Color::secondaryLabel()}};
    rateBtn->setAttributedTitle(std::move(title));
}

// Moves to the next rate and from the last back to the first. The list of rates must not be empty,
// since its size is used as a divisor.
void VoiceHistoryWindowController::cycleRate() {
    const auto& rates = VoiceClipPlayerView::rates();
    const double current = AppSettings::shared().voiceClipRate();
    std::size_t index = 0;
    bool found = false;
    for (std::size_t i = 0; i < rates.size(); ++i)
        if (std::fabs(rates[i] - current) <= 0.01) {
            index = i;
            found = true;
            break;
        }
    // An unknown rate is treated as if it were the first, so the next is the second. With a single
    // rate 1 % 1 gives 0, which stays inside the list.
    const std::size_t next = found ? (index + 1) % rates.size() : 1 % rates.size();
    AppSettings::shared().setVoiceClipRate(rates[next]);
    setRateTitle();
    // A clip that is already playing takes the new rate too, not just the next one.
    VoiceClipPlayerView::applyRateToCurrent();
}

void VoiceHistoryWindowController::openSettings() {
    if (onOpenVoiceSettings) onOpenVoiceSettings();
}

void VoiceHistoryWindowController::cancelImport() {
    AudioImporter::shared().cancel();
    // Disabled at once, so one import is not cancelled twice while it winds down.
    progressCancel->setEnabled(false);
}

// An empty progress folds the strip away. In both cases the height is set before layoutContent(),
// because the root view reads it to place the strip and the list.
void VoiceHistoryWindowController::showProgress(const std::optional<AudioImporter::Progress>& progress) {
    if (!progress) {
        progressBox->setHidden(true);
        progressHeight = 0;
        layoutContent();
        return;
    }
    progressBox->setHidden(false);
    progressHeight = historyStripHeight;
    std::string text = L10n::format(L10n::t("hist.importProgress"),
                                    {progress->fileName, ImportProgressFormat::clock(progress->processed),
                                     ImportProgressFormat::clock(progress->total)});
    // The importer may have no estimate yet; the line then ends after the total.
    if (progress->remaining)
        text += " · " +
                L10n::format(L10n::t("hist.importEta"), {ImportProgressFormat::clock(*progress->remaining)});
    progressLabel->setText(text);
    // A total of zero gives an empty bar instead of a division by zero, and the share is capped at
    // 1 in case more was processed than announced. 30 of 120 gives 0.25.
    progressBar->setDoubleValue(progress->total > 0 ? std::min(progress->processed / progress->total, 1.0)
                                                    : 0);
    layoutContent();
}

// The shell's handle

namespace {

// What the rest of the program holds in place of the controller. It owns the controller, so the
// window's state lasts as long as this handle, also while the window is closed.
class HistoryWindowHandle final : public HistoryWindow {
  public:
    explicit HistoryWindowHandle(std::shared_ptr<VoiceHistoryWindowController> controller)
        : controller_(std::move(controller)) {}
    void show() override {
        // Copied at each show, so a callback assigned to the handle after it was made still
        // reaches the controller.
        controller_->onOpenVoiceSettings = onOpenVoiceSettings;
        controller_->show();
    }
    // Compares identity: with no window shown, frontmost() is null and does not equal the
    // controller held here.
    bool isFrontmost() override { return VoiceHistoryWindowController::frontmost() == controller_; }

  private:
    std::shared_ptr<VoiceHistoryWindowController> controller_;
};

} // namespace

// The window and its views are built right here, but it stays off screen and without entries until
// show() is called.
std::unique_ptr<HistoryWindow> makeVoiceHistoryWindow() {
    return std::make_unique<HistoryWindowHandle>(VoiceHistoryWindowController::make());
}

} // namespace quorvel
