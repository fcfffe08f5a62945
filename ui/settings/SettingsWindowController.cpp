/*
 * Builds the settings window and switches its body between two layouts: a split of sidebar and
 * page column, and a single root page with a fitted height. simpleLayoutInForce tells which one is
 * due from the preference, simpleHook and proVisit; applyMode then swaps the body, the size limits
 * and the frame to match. Until applyMode runs, bodyChild still holds the earlier layout, which is
 * why show compares the two. make creates and builds the controller, show opens it on a page, and
 * windowWillClose stores the height and ends a visit to the full layout.
 */
#include "ui/settings/SettingsWindowController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/SplitViewController.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/ViewController.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/SettingsTypes.hpp"
#include "ui/kit/DS.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/ModePicker.hpp"
#include "ui/settings/SidebarVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double fullWidth = 896;
// Used in place of fullWidth when the dump or live diagnostic switch is on.
constexpr double diagnosticWidth = 1040;
constexpr double firstHeight = 700;
constexpr double fullMinHeight = 504;
constexpr double unbounded = 100000;
constexpr double simpleMinHeight = 260;
// A passing height: applyMode gives it to the window before it measures the root page.
constexpr double simpleFirstHeight = 400;
constexpr double brandLeading = 21;
constexpr std::uint32_t settingsStyle = ui::StyleMask::titled | ui::StyleMask::closable |
                                        ui::StyleMask::resizable | ui::StyleMask::fullSizeContentView;

std::optional<std::string> settingsEnvironment(const char* name) {
    return platform::foundation::ProcessInfo::environment(name);
}
// Only the exact text "1" counts as on; "0", "true" and an unset variable are off.
bool settingsSwitch(const char* name) { return settingsEnvironment(name) == std::optional<std::string>("1"); }

// The content view: the body fills it, the brand block sits at its top left under the title bar.
class SettingsHostView final : public ui::View {
  public:
    // Weak, as the view only positions these two and the controller owns them.
    std::weak_ptr<ui::View> body;
    std::weak_ptr<ui::View> brand;
    // y grows upward here, so the brand block's place is counted down from the height: a host 700
    // high with 40 kept free at the top and a block 20 high gives y = 640. The block is skipped
    // until placeModeSwitch has made it a subview of this view.
    void layout() override {
        const ui::Rect b = bounds();
        if (auto box = body.lock()) {
            box->setFrame(b);
            for (const auto& child : box->subviews()) child->setFrame(box->bounds());
        }
        if (auto block = brand.lock(); block && block->superview() == this) {
            const ui::Size size = block->fittingSize();
            const double top = safeAreaInsets().top + DS::brandTopPad;
            block->setFrame({brandLeading, b.height - top - size.height, size.width, size.height});
        }
    }
};

class SettingsHostVC final : public ui::ViewController {
  protected:
    // build casts the host's view to SettingsHostView without a check, so this must go on creating
    // that type.
    void loadView() override { setView(std::make_shared<SettingsHostView>()); }
};

} // namespace

namespace {
// Held by the process context.
struct CurrentSettingsWindow {
    // Weak, so the context does not keep the controller alive; current() gives null once its
    // owners have let go.
    std::weak_ptr<SettingsWindowController> controller;
};
} // namespace

// build hands weakSelf() to its callbacks, so it runs only once a shared_ptr holds the controller,
// not in the constructor. Each call makes a new controller, and current() then returns the latest
// one.
std::shared_ptr<SettingsWindowController> SettingsWindowController::make() {
    auto controller = std::make_shared<SettingsWindowController>();
    controller->build();
    platform::ProcessContext::current().get<CurrentSettingsWindow>().controller = controller;
    return controller;
}

std::shared_ptr<SettingsWindowController> SettingsWindowController::current() {
    return platform::ProcessContext::current().get<CurrentSettingsWindow>().controller.lock();
}

SettingsWindowController::SettingsWindowController()
    : split(std::make_shared<ui::SplitViewController>()), sidebar(SidebarVC::make()),
      detail(DetailVC::make(DS::contentWidth, true)), simpleHook(settingsSwitch("QUORVEL_SIMPLE")),
      brandBlock(std::make_shared<ui::StackView>(ui::Axis::vertical)),
      hostVC(std::make_shared<SettingsHostVC>()), bodyBox(std::make_shared<ui::View>()) {}

// Made on first use, so the root page costs nothing while only the full layout is shown. Until
// then rootVC_ is null and differs from bodyChild, which makes show call applyMode when the simple
// layout is due.
std::shared_ptr<DetailVC> SettingsWindowController::rootVC() {
    if (!rootVC_) rootVC_ = DetailVC::make(DS::simpleContentWidth, false);
    return rootVC_;
}

// A visit outweighs both other inputs: with the simple preference on and proVisit set, the full
// layout is due, and clearing proVisit brings the simple one back without touching the preference.
bool SettingsWindowController::simpleLayoutInForce() const {
    return (AppSettings::shared().simpleMode() || simpleHook) && !proVisit;
}

// The order of the steps matters: the content view must exist before the body and brand block go
// in, the size must be final before proContentSize records it, and the mode picker must be there
// before the mode is applied, since refreshModeLink sets its selection.
void SettingsWindowController::build() {
    QV_ASSERT_MAIN();
    // 1. The window.
    const double width =
        settingsSwitch("QUORVEL_DUMP") || settingsSwitch("QUORVEL_LIVEDIAG") ? diagnosticWidth : fullWidth;
    auto win =
        ui::AppWindow::make({0, 0, width, firstHeight}, settingsStyle, ui::BackingStore::buffered, false);
    win->setRestorable(false);
    win->setTitlebarAppearsTransparent(true);
    win->setTitleVisibility(ui::TitleVisibility::hidden);
    win->setTitle("Quorvel");
    win->setMinSize({DS::minWindowWidth, fullMinHeight});
    setWindow(win);
    win->setDelegate(this);

    // 2. The split: the fixed sidebar, then the page column.
    auto sidebarItem = ui::SplitViewItem::sidebar(sidebar);
    // Equal least and greatest thickness keep the sidebar at one width.
    sidebarItem->setMinimumThickness(DS::sidebarWidth);
    sidebarItem->setMaximumThickness(DS::sidebarWidth);
    sidebarItem->setCanCollapse(false);
    split->addSplitViewItem(sidebarItem);
    auto contentItem = std::make_shared<ui::SplitViewItem>(detail);
    if (platform::foundation::ProcessInfo::operatingSystemVersion().major >= 26)
        contentItem->setAutomaticallyAdjustsSafeAreaInsets(true);
    split->addSplitViewItem(contentItem);

    // 3. The host and the body.
    auto& host = static_cast<SettingsHostView&>(*hostVC->view());
    host.addSubview(bodyBox);
    host.body = bodyBox;
    host.brand = brandBlock;
    host.setOutlineRole(ui::OutlineRole::group);
    bodyBox->setOutlineRole(ui::OutlineRole::group);
    win->setContentViewController(hostVC);
    // Also puts the brand block in the content view, after bodyBox, so it lies above the body.
    setBody(split);

    // 4-5. The first height: the remembered one, else the first page's with room around it.
    const double h0 = detail->sectionHeight({sidebarCases().front()});
    const double remembered = AppSettings::shared().proWindowHeight();
    // A stored height of 200 or less counts as none, including the 0 stored when the window has no
    // content view. A first page of 500 then asks for 500 + 48 + 16 = 564.
    const double wanted = remembered > 200 ? remembered : h0 + 48 + 16;
    const auto screen = ui::mainScreen();
    // On a screen with 800 visible points a remembered 900 is cut to 760, while 564 stays.
    double height = screen ? std::min(wanted, screen->visibleFrame.height - 40) : std::min(wanted, 960.0);
    // Never below the least height the full layout can be dragged to (an empty first page).
    height = std::max(height, fullMinHeight);
    win->setContentSize({width, height});
    win->center();
    // Least and greatest width are the same, so the user can drag only the height.
    win->setMinSize({win->frame().width, fullMinHeight});
    win->setMaxSize({win->frame().width, unbounded});
    // 6. No full screen.
    win->setCollectionBehavior(win->collectionBehavior() | ui::CollectionBehavior::fullScreenNone);
    // 7.
    installModeSwitch();
    placeModeSwitch();
    // 8.
    proContentSize = win->contentView() ? win->contentView()->frame().size() : win->frame().size();
    // 9.
    if ((AppSettings::shared().simpleMode() || simpleHook) && !settingsSwitch("QUORVEL_PRO")) {
        // Switches to the simple layout before the window is first shown, with proContentSize
        // already recorded for the way back.
        applyMode(false);
    } else {
        // Needed when QUORVEL_PRO opens the full layout over a simple preference: without it
        // simpleLayoutInForce would still ask for the simple one. windowWillClose clears it.
        proVisit = true;
        sidebar->backLink->setHidden(false);
        refreshModeLink();
    }
    // 10.
    if (const auto appearance = AppSettings::shared().appAppearance())
        win->setAppearanceName(*appearance == Appearance::darkAqua ? ui::AppearanceName::darkAqua
                                                                   : ui::AppearanceName::aqua);
    // 11.
    sidebar->onSelect = [weak = std::weak_ptr<DetailVC>(detail)](SettingsSection section) {
        if (auto page = weak.lock()) page->show(section);
    };
    // The controller holds the sidebar and the sidebar holds this callback, so a strong pointer
    // here would keep both alive for good.
    sidebar->applyMode = [weak = weakSelf()](bool animate) {
        if (auto self = weak.lock()) self->applyMode(animate);
    };
    detail->observeCapsRemap();
    if (ReleaseFeatures::slap) detail->observeSlapAvailability();
    // 12.
    detail->onLanguageChanged = [weak = weakSelf()] {
        // Put off to a later turn of the main queue, so the page that reported the change is not
        // shown anew from within its own callback.
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weak,
                                     &SettingsWindowController::languageChanged);
    };
    // Comes after onSelect is connected, as that is the sidebar's way to the page column.
    sidebar->select(0, false);
    scheduleDeveloperSwitches();
}

// Takes the old body out of both the view tree and the controller tree before the new one goes in.
// The same body again is left untouched, so applyMode can call this without checking.
void SettingsWindowController::setBody(const std::shared_ptr<ui::ViewController>& body) {
    if (body == bodyChild) return;
    if (bodyChild) {
        bodyChild->view()->removeFromSuperview();
        bodyChild->removeFromParent();
    }
    hostVC->addChild(body);
    bodyBox->addSubview(body->view());
    body->view()->setFrame(bodyBox->bounds());
    bodyChild = body;
    placeModeSwitch();
    hostVC->view()->layoutSubtree();
}

// Places the brand block with icon, name and version; the mode picker is placed by
// installModeSwitch. The block's contents are made on the first call only, and once the block sits
// in the content view further calls return at once.
void SettingsWindowController::placeModeSwitch() {
    auto win = window();
    if (!win || !win->contentView() || brandBlock->superview() == win->contentView().get()) return;
    if (brandBlock->arrangedSubviews().empty()) {
        auto icon = std::make_shared<ui::ImageView>(ui::Image::named(ui::Image::applicationIconName));
        icon->setImageScaling(ui::ImageScaling::proportionallyUpOrDown);
        icon->setFixedWidth(DS::brandIconSize);
        icon->setFixedHeight(DS::brandIconSize);
        icon->setFrame({0, 0, DS::brandIconSize, DS::brandIconSize});
        icon->setOutlineRole(ui::OutlineRole::omitted);
        auto name = std::make_shared<ui::Label>("Quorvel");
        name->setFont(ui::Font::system(15, ui::FontWeight::semibold));
        const std::string version =
            platform::foundation::Bundle::main().infoString("CFBundleShortVersionString").value_or("0.0.1");
        // With version "1.4" and a codename "Aurora" this shows "1.4 · Aurora"; without a codename
        // function, or when it has no name for the version, the number stands alone.
        std::string shown = version;
        if (const auto& codename = UiServices::shared().versionCodename)
            if (auto code = codename(version)) shown += " · " + *code;
        brandVer = std::make_shared<ui::Label>(shown);
        brandVer->setFont(ui::Font::system(11));
        brandVer->setTextColor(ui::Color::tertiaryLabel());
        auto row = std::make_shared<ui::StackView>(
            ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{icon, name, brandVer});
        row->setAlignment(ui::StackAlignment::centerY);
        row->setSpacing(7);
        row->setOutlineRole(ui::OutlineRole::group);
        brandBlock->setAlignment(ui::StackAlignment::leading);
        brandBlock->setSpacing(7);
        brandBlock->addArrangedSubview(row);
        brandBlock->setOutlineRole(ui::OutlineRole::group);
        // brandVer has only just been made, so its visibility is brought in line with the layout
        // here.
        refreshModeLink();
    }
    win->contentView()->addSubview(brandBlock);
}

// Index 0 is simple and 1 is full. onSelect below, refreshModeLink and the titles in
// languageChanged rely on that order.
void SettingsWindowController::installModeSwitch() {
    auto win = window();
    if (!win || modePicker) return;
    modePicker =
        std::make_shared<ModePicker>(std::vector<std::string>{L10n::t("mode.simple"), L10n::t("mode.pro")});
    modePicker->onSelect = [weak = weakSelf()](int index) {
        if (auto self = weak.lock()) self->chooseMode(index == 0);
    };
    // The close button's left edge gives the margin, so the picker stands as far from the right
    // end as that button from the left. languageChanged uses the same modeInset again.
    if (auto close = win->standardWindowButton(ui::WindowButton::closeButton))
        modeInset = close->convertToWindow({0, 0}).x;
    else
        modeInset = 9;
    const ui::Size size = modePicker->intrinsicContentSize();
    auto container = std::make_shared<ui::View>(ui::Rect{0, 0, modeInset + size.width, DS::titlebarHeight});
    // With an inset of 9 and a picker 120 wide, the container is 129 wide and leaves 9 points free
    // on the right. The same inset is left free above the picker.
    modePicker->setFrame({0, DS::titlebarHeight - modeInset - size.height, size.width, size.height});
    container->addSubview(modePicker);
    container->setOutlineRole(ui::OutlineRole::group);
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    accessory->setLayoutAttribute(ui::LayoutAttribute::trailing);
    accessory->setView(container);
    win->addTitlebarAccessoryViewController(accessory);
    if (settingsSwitch("QUORVEL_MODEDEBUG"))
        std::fprintf(stderr, "mode: accessories=%zu switch=%.0fx%.0f inset=%.0f\n",
                     win->titlebarAccessoryViewControllers().size(), size.width, size.height, modeInset);
}

// Carries out the user's choice. The version's fade starts first; the refreshModeLink call at the
// end of applyMode then finds versionShown already at the wanted value and does not cut the fade
// short. The preference must be written before applyMode, which reads it to pick the layout.
void SettingsWindowController::chooseMode(bool simple) {
    const bool debug = settingsSwitch("QUORVEL_MODEDEBUG");
    const double chosen = platform::dispatch::Clock::uptime();
    // A start-up switch for the simple layout must give way to an explicit choice, or picking full
    // would leave the simple layout in force.
    simpleHook = false;
    setVersionVisible(simple, true);
    if (debug) {
        std::fprintf(stderr, "выбран режим: простой=%s\n", simple ? "true" : "false");
        std::fprintf(stderr, "mode: version fade started at +%.1f ms\n",
                     (platform::dispatch::Clock::uptime() - chosen) * 1000);
        // Runs after the current turn, so the time printed includes the layout change made below.
        platform::dispatch::Queue::main().async([chosen] {
            std::fprintf(stderr, "mode: next turn at +%.1f ms\n",
                         (platform::dispatch::Clock::uptime() - chosen) * 1000);
        });
    }
    proVisit = false;
    AppSettings::shared().setSimpleMode(simple);
    applyMode(true);
}

// Sizes the window by its content and keeps the left and top edges. A frame at y 100 and 700 high
// has its top at 800; a new height of 400 therefore moves y to 400.
void SettingsWindowController::setContentFrame(ui::Size content, bool animate) {
    auto win = window();
    const ui::Rect old = win->frame();
    ui::Rect frame = win->frameRectForContentRect({0, 0, content.width, content.height});
    frame.x = old.x;
    frame.y = old.y + old.height - frame.height; // the top edge stays
    win->setFrame(frame, true, animate);
}

// Lays the root page out first, as its fitting height and safe area are read right after. The
// result is capped at the visible screen height less 80, or at 820 without a screen.
double SettingsWindowController::simpleWantedHeight() {
    auto root = rootVC();
    root->view()->layoutSubtree();
    const ui::EdgeInsets safe = root->view()->safeAreaInsets();
    const double wanted =
        root->fittingHeight() + DS::contentMargin + DS::simpleBottomPad + safe.top + safe.bottom;
    const auto screen = ui::mainScreen();
    return screen ? std::min(wanted, screen->visibleFrame.height - 80) : std::min(wanted, 820.0);
}

// Brings the window in line with simpleLayoutInForce; callers change the state first. In both
// branches the limits are set before the frame, so that those of the layout being left do not
// stand in the way of the new size.
void SettingsWindowController::applyMode(bool animate) {
    auto win = window();
    if (!win) return;
    if (!simpleLayoutInForce()) {
        setBody(split);
        win->setMinSize({proContentSize.width, fullMinHeight});
        win->setMaxSize({proContentSize.width, unbounded});
        setContentFrame(proContentSize, animate);
        if (detail->showingRoot)
            detail->showRoot();
        else
            detail->show(detail->currentSection);
    } else {
        // Read before the resizing below, since this is the size the full branch goes back to.
        proContentSize = win->contentView() ? win->contentView()->frame().size() : win->frame().size();
        brandBlock->layoutSubtree();
        auto root = rootVC();
        // Keeps the top of the root page free for the brand block, which lies over the body. Only
        // what exceeds the page's own margin is added, and at least 4 points; it is set before
        // showRoot puts the page together.
        root->headerRoom = std::max(
            brandBlock->fittingSize().height + DS::brandTopPad + DS::brandBottomPad - DS::contentMargin, 4.0);
        root->showRoot();
        setBody(root);
        win->setMinSize({DS::simpleWindowWidth, simpleMinHeight});
        win->setMaxSize({DS::simpleWindowWidth, unbounded});
        // Gives the window its final width first, without animation, so that simpleWantedHeight
        // measures text wrapped at that width.
        setContentFrame({DS::simpleWindowWidth, simpleFirstHeight}, false);
        setContentFrame({DS::simpleWindowWidth, simpleWantedHeight()}, animate);
        // Both limits become the frame just set, so the user can't resize the simple window. Later
        // height changes must loosen them first, as correctSimpleHeight does.
        win->setMinSize(win->frame().size());
        win->setMaxSize(win->frame().size());
        // Measures once more on a later turn, when the layout has settled.
        platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(),
                                     &SettingsWindowController::correctSimpleHeight);
    }
    sidebar->backLink->setHidden(true);
    refreshModeLink();
}

// Runs after a delay, so it first checks that the window is there and the root page is still the
// body; the user may have switched in between.
void SettingsWindowController::correctSimpleHeight() {
    auto win = window();
    if (!win || !simpleLayoutInForce() || bodyChild != rootVC_) return;
    const double height = simpleWantedHeight();
    // A difference of up to one point is left alone: 612 wanted against 611.4 shown changes
    // nothing, 615 against 611 does.
    if (std::fabs(height - win->contentLayoutRect().height) <= 1) return;
    win->setMaxSize({DS::simpleWindowWidth, unbounded});
    win->setMinSize({DS::simpleWindowWidth, simpleMinHeight});
    setContentFrame({DS::simpleWindowWidth, height}, false);
    win->setMinSize(win->frame().size());
    win->setMaxSize(win->frame().size());
    if (settingsSwitch("QUORVEL_MODEDEBUG")) std::fprintf(stderr, "mode: root corrected to %.0f\n", height);
}

// setSelected does not call onSelect, so this can't lead back into chooseMode.
void SettingsWindowController::refreshModeLink() {
    const bool simple = simpleLayoutInForce();
    if (modePicker) modePicker->setSelected(simple ? 0 : 1);
    setVersionVisible(simple, false);
}

// versionShown holds the state aimed at, not what is on screen during a fade. It changes at once,
// so a second call for the same state does nothing even while the first fade still runs.
void SettingsWindowController::setVersionVisible(bool visible, bool animated) {
    if (!brandVer || versionShown == visible) return;
    versionShown = visible;
    if (!animated) {
        brandVer->setHidden(!visible);
        brandVer->setAlphaValue(1);
        return;
    }
    auto label = brandVer;
    if (visible) {
        // Made transparent before it is unhidden, so it does not flash at full strength before the
        // fade.
        label->setAlphaValue(0);
        label->setHidden(false);
        ui::animate(label, ui::AnimationContext{versionFadeIn, ui::TimingFunction::easeOut},
                    {std::nullopt, 1.0});
        return;
    }
    ui::animate(label, ui::AnimationContext{versionFadeOut, ui::TimingFunction::easeIn}, {std::nullopt, 0.0},
                [weak = weakSelf(), label] {
                    auto self = weak.lock();
                    // The label was asked for again while it faded out, so this older fade must
                    // not hide it.
                    if (!self || self->versionShown) return;
                    label->setHidden(true);
                    // The hidden label gets its full alpha back, ready for the next time it is
                    // shown.
                    label->setAlphaValue(1);
                });
}

// Without a section the layout in force opens; a given section needs the sidebar's layout and
// moves the window there if necessary. In both cases bodyChild is compared with the layout due, so
// applyMode runs only when they differ.
void SettingsWindowController::show(std::optional<SettingsSection> section) {
    QV_ASSERT_MAIN();
    auto win = window();
    if (!section) {
        if (simpleLayoutInForce()) {
            if (bodyChild != rootVC_) {
                proVisit = false;
                applyMode(false);
            }
            rootVC()->showRoot();
        } else {
            // The preference may have changed while the window was closed.
            if (bodyChild != split) applyMode(false);
            detail->reload();
            detail->revalidateVoiceIfShown();
        }
    } else {
        if (simpleLayoutInForce()) {
            // Opens the full layout as a visit: the stored preference stays simple, and
            // windowWillClose goes back to it.
            proVisit = true;
            applyMode(false);
        } else if (bodyChild != split) {
            applyMode(false);
        }
        detail->reload();
        // Shown on the page column directly, without a sidebar selection. Another section is
        // looked up in sidebarCases(), and one that is not listed there leaves the current page in
        // place.
        if (*section == SettingsSection::ambiguous) {
            detail->show(SettingsSection::ambiguous);
        } else {
            const auto cases = sidebarCases();
            const auto found = std::find(cases.begin(), cases.end(), *section);
            if (found != cases.end()) sidebar->select(static_cast<int>(found - cases.begin()), false);
        }
    }
    // Paired with releaseDockPresence in windowWillClose under the same key; either function may
    // be unset.
    if (const auto& acquire = UiServices::shared().acquireDockPresence) acquire("settings");
    ui::activateIgnoringOtherApps();
    win->makeKeyAndOrderFront();
}

void SettingsWindowController::reload() {
    // A hidden window is skipped, as show reloads the pages when it opens the full layout.
    if (window() && window()->isVisible()) detail->reload();
}

void SettingsWindowController::languageChanged() {
    sidebar->refreshTitles();
    if (detail->showingRoot)
        detail->showRoot();
    else
        detail->show(detail->currentSection);
    if (!modePicker) return;
    // New titles can change the picker's width, so its container is widened or narrowed below to
    // keep modeInset free on the right.
    modePicker->setTitles({L10n::t("mode.simple"), L10n::t("mode.pro")});
    if (auto* container = modePicker->superview()) {
        const ui::Rect f = container->frame();
        container->setFrame({f.x, f.y, modePicker->frame().width + modeInset, DS::titlebarHeight});
    }
}

void SettingsWindowController::windowDidEndLiveResize(ui::AppWindow& win) {
    // The simple layout's height is computed from its page, so only the full layout's is
    // remembered.
    if (simpleLayoutInForce()) return;
    AppSettings::shared().setProWindowHeight(win.contentView() ? win.contentView()->frame().height : 0);
}

// The height is stored before proVisit is cleared: during a visit over a simple preference the
// order matters, because afterwards simpleLayoutInForce would be true and the full height would be
// lost.
void SettingsWindowController::windowWillClose(ui::AppWindow& win) {
    detail->addIgnoredFromInput();
    if (!simpleLayoutInForce())
        AppSettings::shared().setProWindowHeight(win.contentView() ? win.contentView()->frame().height : 0);
    const bool wasVisit = proVisit;
    proVisit = false;
    // Goes back to the simple layout while closing, so the next show without a section opens it.
    if (wasVisit && (AppSettings::shared().simpleMode() || simpleHook)) applyMode(false);
    if (const auto& release = UiServices::shared().releaseDockPresence) release("settings");
}

void SettingsWindowController::windowDidBecomeKey(ui::AppWindow&) {
    detail->revalidateVoiceIfShown();
    detail->revalidatePrivacyIfShown();
}

void SettingsWindowController::scheduleDeveloperSwitches() {
    using platform::dispatch::Queue;
    if (const auto set = settingsEnvironment("QUORVEL_MODESET")) {
        // 0 chooses the simple layout and another number the full one; text without a number also
        // reads as 0.
        const bool simple = std::atoi(set->c_str()) == 0;
        Queue::main().asyncAfter(1.5, [weak = weakSelf(), simple] {
            if (auto self = weak.lock()) self->chooseMode(simple);
        });
    }
    if (const auto clicks = settingsEnvironment("QUORVEL_MODECLICK")) {
        std::stringstream list(*clicks);
        std::string entry;
        // The clicks are 1.5 seconds apart: "0,1,0" clicks the left, right and left half after
        // 1.5, 3 and 4.5 seconds.
        for (int k = 1; std::getline(list, entry, ','); ++k) {
            const int half = std::atoi(entry.c_str());
            Queue::main().asyncAfter(1.5 * k, [weak = weakSelf(), half] {
                if (auto self = weak.lock()) self->syntheticClick(half);
            });
        }
    }
}

void SettingsWindowController::syntheticClick(int half) {
    auto win = window();
    if (!win || !modePicker) return;
    const ui::Rect f = modePicker->frame();
    // Aims at a quarter or three quarters of the width. With segments of 63 and 45 points that is
    // x 27 in the first and x 81 in the second.
    const ui::Point local{f.width * (half == 0 ? 0.25 : 0.75), f.height / 2};
    win->click(modePicker->convertToWindow(local));
    std::fprintf(stderr, "mode: click half=%d → %s\n", half, simpleLayoutInForce() ? "simple" : "full");
}

// Selects the page in a light appearance and forces the layout, as the pictures are drawn right
// away. A path ending in section_a.png gives section_a_diag.txt, section_a.png and
// section_a_narrow.png; a picture that can't be rendered is left out.
void SettingsWindowController::dump(int section, const std::filesystem::path& path) {
    auto win = window();
    win->setAppearanceName(ui::AppearanceName::aqua);
    sidebar->select(section, false);
    hostVC->view()->layoutSubtree();
    const std::filesystem::path base = path.parent_path() / path.stem();
    if (FILE* text = std::fopen((base.string() + "_diag.txt").c_str(), "w")) {
        std::fputs(detail->layoutDiag().c_str(), text);
        std::fclose(text);
    }
    if (auto png = detail->renderColumnPNG()) ui::Bitmap::writeFile(base.string() + ".png", *png);
    if (auto narrow = detail->renderColumnPNG(180, 392))
        ui::Bitmap::writeFile(base.string() + "_narrow.png", *narrow);
    // Shows the page again after the narrow rendering, before the caller reads its outline.
    detail->show(detail->currentSection);
}

void SettingsWindowController::dumpFullWindow(int section, const std::filesystem::path& path) {
    auto win = window();
    win->setAppearanceName(ui::AppearanceName::aqua);
    sidebar->select(section, false);
    hostVC->view()->layoutSubtree();
    // Draws the host view, so the mode picker, which sits in a title-bar accessory, is not in the
    // picture.
    if (auto png = ui::Bitmap::renderViewPNG(*hostVC->view(), 1, ui::Color::windowBackground()))
        ui::Bitmap::writeFile(path, *png);
}

// Reports the window as it stands, without choosing a page or forcing a layout. A size of -1 means
// there is no window or no screen.
void SettingsWindowController::liveDiag(const std::filesystem::path& path) {
    auto win = window();
    const auto screen = ui::mainScreen();
    std::string text = "windowW=" + std::to_string(win ? win->frame().width : -1) +
                       " windowH=" + std::to_string(win ? win->frame().height : -1) +
                       " screenVisibleH=" + std::to_string(screen ? screen->visibleFrame.height : -1) + "\n";
    text += detail->layoutDiag() + "\n" + detail->liveDiag();
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
}

void SettingsWindowController::openWhatsNewForDev() { detail->showWhatsNew(); }

namespace {

// The shell's handle on the one controller.
class SettingsWindowHandle final : public SettingsWindow {
  public:
    explicit SettingsWindowHandle(std::shared_ptr<SettingsWindowController> controller)
        : controller_(std::move(controller)) {}
    void show(std::optional<SettingsSection> section) override { controller_->show(section); }
    void reload() override { controller_->reload(); }

  private:
    // Owns the controller. The process context holds it only weakly, so it must be kept here for
    // current() to find it.
    std::shared_ptr<SettingsWindowController> controller_;
};

} // namespace

std::unique_ptr<SettingsWindow> makeSettingsWindow() {
    return std::make_unique<SettingsWindowHandle>(SettingsWindowController::make());
}

} // namespace quorvel
