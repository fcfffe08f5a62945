/*
 * Builds the settings window's pane and keeps one page at a time in it. The view tree is root,
 * scroll view, document, column, page. A page enters through buildPage and placePage, whose layout
 * pass reaches layoutDetailColumn by way of the root view's layout(), and that function sets every
 * frame down to the page's. Outside changes arrive as notifications or revalidate calls and end in
 * reshow, which builds the page again. contentStack is the shared state: it holds the page shown
 * and is null when the column is empty. The last part measures and draws this tree for
 * diagnostics.
 */
#include "ui/settings/DetailVC.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>

#include <fmt/core.h>

#include "dictation/ModelPaths.hpp"
#include "history/SnippetStore.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/VisualEffectView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/NotificationNames.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/kit/FlippedView.hpp"
#include "ui/kit/ThemedBackgroundView.hpp"
#include "ui/settings/KeptFocus.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// Used as the column's left and top offset and counted twice in the document's height, above and
// below the page.
constexpr double detailMargin = 24; // DS.contentMargin
// Width at which sectionHeight compares pages, independent of the controller's own contentW.
constexpr double measureWidth = 600;

// True for the exact value "1"; an unset variable or another text such as "true" counts as off.
bool environmentIs(const char* name) {
    return platform::foundation::ProcessInfo::environment(name) == std::optional<std::string>("1");
}

// Lays the column out in the root view: the scroll view over the safe area, so its scroller stays
// below the title bar and clear of what the title bar holds, the document as wide as the scroll
// view's content, the column inside it with the margins, and the page as wide as the column at its
// natural height.
void layoutDetailColumn(ui::View& root, DetailVC& controller) {
    // scrollBox is empty until loadView has filled it, and there is nothing to lay out before
    // that.
    auto scroll = controller.scrollBox.lock();
    if (!scroll) return;
    const ui::Rect b = root.bounds();
    const ui::EdgeInsets safe = root.safeAreaInsets();
    // The lower-left corner starts at the left and bottom insets. The clamps keep a pane smaller
    // than its insets from getting a negative size: height 40 with insets 52 and 0 gives 0, not
    // -12.
    scroll->setFrame({safe.left, safe.bottom, std::max(0.0, b.width - safe.left - safe.right),
                      std::max(0.0, b.height - safe.top - safe.bottom)});
    scroll->layoutSubtree();
    double pageHeight = 0;
    // Without a page the height stays 0, so the document below just fills the viewport.
    if (controller.contentStack) {
        // The height depends on the width because text wraps, so it is measured at contentW, the
        // same width the frame then gets.
        pageHeight = controller.contentStack->heightForWidth(controller.contentW);
        controller.contentStack->setFrame({0, 0, controller.contentW, pageHeight});
        controller.contentStack->layoutSubtree();
    }
    // The margins belong to the column's position; the page itself sits at 0,0 inside it.
    controller.column->setFrame({detailMargin, detailMargin, controller.contentW, pageHeight});
    const ui::Size visible = scroll->contentSize();
    // The document is at least as tall as the viewport. With a viewport of 400, a page of 500
    // gives 548 and scrolls by 148, while a page of 300 gives 400 and does not scroll.
    controller.docView->setFrame(
        {0, 0, visible.width, std::max(visible.height, pageHeight + 2 * detailMargin)});
    // Second pass, since the document's frame was changed after the first one.
    scroll->layoutSubtree();
}

// Root for normal runs, with a dark and a light background. The controller is held weakly because
// it holds this view through setView; a shared pointer here would keep both alive forever.
class DetailThemedRoot final : public ThemedBackgroundView {
  public:
    DetailThemedRoot(std::shared_ptr<ui::View> dark, std::shared_ptr<ui::View> light,
                     std::weak_ptr<DetailVC> owner)
        : ThemedBackgroundView(std::move(dark), std::move(light)), owner_(std::move(owner)) {}
    void layout() override {
        ThemedBackgroundView::layout();
        if (auto owner = owner_.lock()) layoutDetailColumn(*this, *owner);
    }

  private:
    std::weak_ptr<DetailVC> owner_;
};

// Root for diagnostic runs: the same column layout without the themed backgrounds, and the same
// weak link to the controller.
class DetailPlainRoot final : public ui::View {
  public:
    explicit DetailPlainRoot(std::weak_ptr<DetailVC> owner) : owner_(std::move(owner)) {}
    void layout() override {
        if (auto owner = owner_.lock()) layoutDetailColumn(*this, *owner);
    }

  private:
    std::weak_ptr<DetailVC> owner_;
};

} // namespace

// Creates the controller under a shared_ptr, which weakSelf needs: on an object not owned by one,
// weak_from_this is empty, so the roots would skip the layout and the callbacks would do nothing.
std::shared_ptr<DetailVC> DetailVC::make(double width, bool scroller) {
    return std::make_shared<DetailVC>(width, scroller);
}

DetailVC::DetailVC(double width, bool scroller)
    : contentW(width), settings(AppSettings::shared()), exceptions(ExceptionStore::shared()),
      snippets(SnippetStore::shared()), docView(std::make_shared<FlippedView>()),
      column(std::make_shared<FlippedView>()), showsScroller(scroller),
      dlLastChangeAt(platform::dispatch::Clock::secondsSince1970()) {
    // Presets the output group to open. Otherwise the optional stays unset, which is distinct from
    // closed.
    if (environmentIs("QUORVEL_OUTOPEN")) voiceOutputExpanded = true;
}

// A token is present only if its observe method was called, so each is checked before removal.
DetailVC::~DetailVC() {
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    if (capsObserver_) center.removeObserver(*capsObserver_);
    if (slapObserver_) center.removeObserver(*slapObserver_);
}

void DetailVC::loadView() {
    // Either variable selects plain, fixed colours in place of the window's visual effect
    // material.
    const bool dump = environmentIs("QUORVEL_DUMP") || environmentIs("QUORVEL_WINSHOT");
    std::shared_ptr<ui::View> root;
    if (dump) {
        root = std::make_shared<DetailPlainRoot>(weakSelf());
        root->layer().backgroundColor = ui::Color::white(1);
    } else {
        auto dark = std::make_shared<ui::VisualEffectView>();
        dark->setMaterial(ui::VisualEffectMaterial::underPageBackground);
        dark->setBlendingMode(ui::VisualEffectBlendingMode::behindWindow);
        auto light = std::make_shared<ui::View>();
        light->setWantsLayer(true);
        root = std::make_shared<DetailThemedRoot>(dark, light, weakSelf());
    }
    auto scroll = std::make_shared<ui::ScrollView>();
    scroll->setDrawsBackground(false);
    scroll->setHasVerticalScroller(showsScroller);
    if (showsScroller) scroll->setScrollerStyle(ui::ScrollerStyle::legacy);
    scroll->setAutohidesScrollers(true);
    scroll->setDocumentView(docView);
    docView->addSubview(column);
    if (dump) column->layer().backgroundColor = ui::Color::white(0.14);
    // Kept weakly, as the root owns the scroll view once it is added; methods that use it lock it
    // and handle an empty result.
    scrollBox = scroll;
    root->addSubview(scroll);
    root->setOutlineRole(ui::OutlineRole::group);
    setView(root);
}

// Pages

std::shared_ptr<ui::StackView> DetailVC::buildPage(SettingsSection section) {
    // A section whose page is not built yet shows an empty column.
    switch (section) {
    case SettingsSection::switching: return buildSwitching();
    case SettingsSection::exceptions: return buildExceptions();
    case SettingsSection::ambiguous: return buildAmbiguous();
    case SettingsSection::translate: return buildTranslate();
    case SettingsSection::snippets: return buildSnippets();
    case SettingsSection::voice: return buildVoice();
    case SettingsSection::updates: return buildUpdates();
    case SettingsSection::privacy: return buildPrivacy();
    case SettingsSection::about: return buildAbout();
    case SettingsSection::general: return buildGeneral();
    // A null page is accepted by the callers here: placePage leaves the column empty and
    // sectionHeight skips it.
    default: return nullptr;
    }
}

// Detaches the page and clears contentStack, so layout, measuring and diagnostics see an empty
// column until the next page is placed.
void DetailVC::removePage() {
    if (!contentStack) return;
    contentStack->removeFromSuperview();
    contentStack.reset();
}

// contentStack is set before the layout pass because layoutDetailColumn reads the page from it.
// The pass runs at once, so the new page has its frame when this returns. Expects the former page
// to have been removed already.
void DetailVC::placePage(std::shared_ptr<ui::StackView> page) {
    if (!page) return;
    page->setOutlineRole(ui::OutlineRole::page);
    contentStack = std::move(page);
    column->addSubview(contentStack);
    view()->layoutSubtree();
}

void DetailVC::show(SettingsSection section) {
    QV_ASSERT_MAIN();
    // The same page built again keeps the keyboard's place on it.
    std::optional<KeptFocus> kept;
    // Must come before the three steps below: the test compares with the section still stored, and
    // the focus is taken from the old page while it is in the column. Coming from the root page or
    // another section, nothing is kept.
    if (!showingRoot && section == currentSection && contentStack) kept.emplace(column);
    showingRoot = false;
    currentSection = section;
    removePage();
    placePage(buildPage(section));
    // Restored last, when the new page's controls are in the column and laid out.
    if (kept) kept->restore();
}

void DetailVC::reshow() {
    if (showingRoot)
        showRoot();
    else
        show(currentSection);
}

void DetailVC::reload() {
    QV_ASSERT_MAIN();
    // Words may have been learned or added outside the window meanwhile.
    if (ignoredChips) ignoredChips->set(exceptions.ignoredSorted());
    // Either list may be null, so each is refreshed on its own.
    if (learnedChips) learnedChips->set(exceptions.learnedSorted());
    // New words can change how many lines the chips take, so the heights are worked out again, but
    // only if a view already exists.
    if ((ignoredChips || learnedChips) && isViewLoaded()) view()->layoutSubtree();
}

// Builds each section's page anew and measures it in a temporary host, without placing it in the
// column. Heights of 420 and 610 give 610; an empty list, or one with no built pages, gives 0.
double DetailVC::sectionHeight(const std::vector<SettingsSection>& sections) {
    double tallest = 0;
    for (SettingsSection section : sections) {
        auto page = buildPage(section);
        if (!page) continue;
        auto host = std::make_shared<FlippedView>(ui::Rect{0, 0, measureWidth, 6000});
        host->addSubview(page);
        const double height = page->heightForWidth(measureWidth);
        page->setFrame({0, 0, measureWidth, height});
        host->layoutSubtree();
        tallest = std::max(tallest, height);
    }
    return tallest;
}

// With no page in the column this opens the root page, so it can change what is shown. The result
// leaves out the column's top and bottom margins.
double DetailVC::fittingHeight() {
    if (!contentStack) showRoot();
    view()->layoutSubtree();
    if (!contentStack) return 0;
    // The layout pass may have changed the page's wrapping, so it is measured again and the larger
    // value wins.
    return std::max(contentStack->frame().height, contentStack->heightForWidth(contentW));
}

// The height the safe area takes from the pane: the viewport is the pane's height less this, as in
// layoutDetailColumn.
double DetailVC::chromeInset() {
    const ui::EdgeInsets safe = view()->safeAreaInsets();
    return safe.top + safe.bottom;
}

// How far the page can scroll, margins included. The document is stretched to the viewport for a
// short page, so that case gives 0, as does a view not loaded yet.
double DetailVC::overflow() {
    auto scroll = scrollBox.lock();
    if (!scroll || !docView) return 0;
    return std::max(0.0, docView->frame().height - scroll->contentSize().height);
}

void DetailVC::saveAll() { addIgnoredFromInput(); }

// Following changes from outside

void DetailVC::observeCapsRemap() {
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    // Delivered on the main queue, since rebuilding a page asserts the main thread. The weak
    // capture lets the controller go away while it is registered.
    capsObserver_ = center.addObserver("capsRemapStatusChanged", nullptr, &platform::dispatch::Queue::main(),
                                       [weak = weakSelf()](const platform::foundation::Notification&) {
                                           auto self = weak.lock();
                                           // Other sections skip the rebuild. If the root page is
                                           // showing, reshow rebuilds that one instead.
                                           if (self && self->currentSection == SettingsSection::switching)
                                               self->reshow();
                                       });
}

void DetailVC::observeSlapAvailability() {
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    slapObserver_ =
        center.addObserver("quorvelSlapAvailabilityChanged", nullptr, &platform::dispatch::Queue::main(),
                           [weak = weakSelf()](const platform::foundation::Notification&) {
                               auto self = weak.lock();
                               // Goes through scheduleSlapReshow rather than reshow, so a burst of
                               // notifications costs one rebuild.
                               if (self && self->currentSection == SettingsSection::general)
                                   self->scheduleSlapReshow();
                           });
}

// Merges requests: three calls before the queued block runs give a single reshow. The block
// rebuilds whatever page is shown by then, which need not be the one shown at the call.
void DetailVC::scheduleSlapReshow() {
    if (slapReshowPending) return;
    slapReshowPending = true;
    platform::dispatch::Queue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the rebuild, so a change that arrives during it can queue another.
        self->slapReshowPending = false;
        self->reshow();
    });
}

std::string DetailVC::modelsSignature() {
    // The folder of the Whisper model files.
    const auto any = ModelPaths::modelPath("base");
    // Only the parent folder of this path is used below.
    if (!any) return {};
    std::error_code ec;
    // Sorted by name alone: "a" comes before "a.bin" though ':' sorts after '.'.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : fs::directory_iterator(any->parent_path(), ec)) {
        struct stat info {};
        // An entry whose stat fails stays in the list as "name:-1:-1", so its appearing or
        // vanishing still changes the signature.
        const bool known = ::stat(entry.path().c_str(), &info) == 0;
        std::string name = entry.path().filename().string();
        std::string line = fmt::format("{}:{}:{}", name, known ? static_cast<long long>(info.st_size) : -1LL,
                                       known ? static_cast<long long>(info.st_mtime) : -1LL);
        entries.emplace_back(std::move(name), std::move(line));
    }
    // A folder that cannot be opened gives the same empty text as a folder without entries.
    if (ec) return {};
    // The directory iterator's order is unspecified; unsorted, an unchanged folder could give a
    // different text and cause a needless rebuild. File names are unique in a folder, so the line
    // never decides the order.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& entry : entries) {
        // Two files come out as "a.bin:100:7|b.bin:200:8", with no separator at either end.
        if (!out.empty()) out += '|';
        out += entry.second;
    }
    return out;
}

void DetailVC::revalidateVoiceIfShown() {
    // The root page of the simple layout shows no model list, whatever section was last.
    if (showingRoot || currentSection != SettingsSection::voice) return;
    const std::string signature = modelsSignature();
    // While unset, the stored value differs from every signature, even the empty one, so that
    // check goes on to rebuild.
    if (lastModelsSignature == signature) return;
    lastModelsSignature = signature;
    reshow();
}

void DetailVC::revalidatePrivacyIfShown() {
    if (currentSection != SettingsSection::privacy) return;
    const auto& secureInputShown = UiServices::shared().secureInputShown;
    // With no callback installed the state counts as not shown.
    const bool secure = secureInputShown && secureInputShown();
    // An unset last value differs from false too, so the first comparison rebuilds unless a value
    // was stored before.
    if (lastSecureShown == secure) return;
    lastSecureShown = secure;
    reshow();
}

// Developer diagnostics

std::optional<std::vector<std::uint8_t>> DetailVC::renderColumnPNG(double extraRight,
                                                                   std::optional<double> forceWidth) {
    // Resizes the live column and page, not copies. They keep this width until the next layout
    // pass sets contentW again.
    if (forceWidth) {
        column->setFrame({column->frame().x, column->frame().y, *forceWidth, column->frame().height});
        if (contentStack) {
            contentStack->setFrame({0, 0, *forceWidth, contentStack->heightForWidth(*forceWidth)});
            contentStack->layoutSubtree();
        }
    }
    const ui::Rect c = column->frame();
    if (c.width <= 1) return std::nullopt;
    // The page's height is preferred to the column's, and at least 1 point is kept for an empty
    // page.
    const double height = std::max(1.0, contentStack ? contentStack->frame().height : c.height);
    // A column of 600 with extraRight 40 gives an image 640 wide, with the edge line below at x =
    // 600. A negative extraRight adds nothing and draws no line.
    const ui::Size size{c.width + std::max(0.0, extraRight), height};
    auto page = contentStack;
    return ui::Bitmap::renderPNG(
        size, 1,
        [page, c, extraRight, size](ui::Canvas& canvas) {
            if (page) page->render(canvas);
            if (extraRight <= 0) return;
            ui::Path edge;
            edge.moveTo({c.width, 0});
            edge.lineTo({c.width, size.height});
            canvas.setStrokeColor(ui::Color::rgb(1, 0.271, 0.227, 0.6));
            canvas.stroke(edge, ui::StrokeStyle{1.5});
        },
        ui::Color::white(0.14));
}

std::optional<std::vector<std::uint8_t>> DetailVC::renderPanePNG() {
    const ui::Rect b = view()->bounds();
    // A pane that has no real size yet gives no image.
    if (b.width <= 1 || b.height <= 1) return std::nullopt;
    return ui::Bitmap::renderViewPNG(*view(), 1);
}

std::string DetailVC::layoutDiag() {
    auto scroll = scrollBox.lock();
    const ui::Rect pane = view()->frame();
    const ui::EdgeInsets safe = view()->safeAreaInsets();
    // A clip of -1x-1 means there is no scroll view, which a real size cannot be confused with.
    return fmt::format(
        "pane={}x{} docView={}x{} clip={}x{} column={}x{} colX={} safeArea(l/r/t/b)={}/{}/{}/{}", pane.width,
        pane.height, docView->frame().width, docView->frame().height,
        scroll ? scroll->contentSize().width : -1, scroll ? scroll->contentSize().height : -1,
        column->frame().width, column->frame().height, column->frame().x, safe.left, safe.right, safe.top,
        safe.bottom);
}

std::string DetailVC::liveDiag() {
    auto scroll = scrollBox.lock();
    // Here a missing scroll view counts as height 0, so the first line then reports scrolling for
    // any document taller than 0.
    const double viewport = scroll ? scroll->contentSize().height : 0;
    const double doc = docView->frame().height;
    std::string out =
        fmt::format("paneH={} viewportH={} docH={} columnH={} СКРОЛЛ={} column.w={} colX={} pane={}x{}\n",
                    view()->frame().height, viewport, doc, column->frame().height,
                    doc > viewport ? "ДА (docH>viewport)" : "нет", column->frame().width, column->frame().x,
                    view()->frame().width, view()->frame().height);
    // A std::function because the lambda calls itself. It walks the tree depth first, so a label
    // is written before the labels inside it.
    std::function<void(const ui::View&)> labels = [&](const ui::View& v) {
        if (const auto* label = dynamic_cast<const ui::Label*>(&v)) {
            const ui::Rect f = label->frame();
            out += fmt::format("{} {},{} {}x{} pMLW={}\n", label->text(), f.x, f.y, f.width, f.height,
                               label->preferredMaxLayoutWidth());
        }
        for (const auto& sub : v.subviews()) labels(*sub);
    };
    if (contentStack) labels(*contentStack);
    return out;
}

// Prints to stderr the frame of the page, its cards and their rows beside the size each would
// like, which shows where a row was squeezed or stretched.
void DetailVC::dumpRowGeometry() {
    if (!contentStack) return;
    auto line = [](const char* what, const ui::View& v) {
        const ui::Rect f = v.frame();
        const ui::Size fit = v.fittingSize();
        std::fprintf(stderr, "%s%.1f,%.1f %.1fx%.1f fit %.1fx%.1f resist %.0f/%.0f\n", what, f.x, f.y,
                     f.width, f.height, fit.width, fit.height,
                     v.compressionResistancePriority(ui::Axis::horizontal),
                     v.compressionResistancePriority(ui::Axis::vertical));
    };
    line("СТЕК кадр ", *contentStack);
    for (const auto& item : contentStack->arrangedSubviews()) {
        // Gaps, headings and other blocks between the cards are skipped.
        if (item->outlineRole() != ui::OutlineRole::card) continue;
        line("КАРТОЧКА кадр ", *item);
        // Expects a card's direct children to be stacks and their children the rows; a row nested
        // deeper is not printed.
        for (const auto& stack : item->subviews())
            for (const auto& row : stack->subviews()) line("  ряд ", *row);
    }
}

} // namespace quorvel
