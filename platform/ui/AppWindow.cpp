/*
 * Models a window without needing a display: it keeps the content rectangle, title bar, sheet and
 * focus, and turns pointer and key input into calls on views. A process-wide list of weak
 * pointers, front to back, says which windows are on screen; ordering in puts a window at its head
 * and hiding takes it out, while the backend holds the key window. Input passes gates first
 * (visibility, a sheet, for clicks also key status) and then goes to the hit or focused view.
 * Handlers may drop a window's last owner, so many methods hold a shared pointer to it first;
 * windows must therefore be owned by one.
 */
#include "platform/ui/AppWindow.hpp"

#include "platform/ui/Appearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/UiBackend.hpp"
#include "platform/ui/ViewController.hpp"

namespace platform::ui {

namespace {

// The windows on screen. The entries are weak, so being listed keeps no window alive, and the
// mutex guards just the list.
struct Registry {
    std::mutex m;
    std::vector<std::weak_ptr<AppWindow>> frontToBack;
};

Registry& registry() {
    static Registry r;
    return r;
}

void unlist(const AppWindow* window) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    // Expired entries go along with the named window, so each call also tidies the list.
    std::erase_if(r.frontToBack, [window](const std::weak_ptr<AppWindow>& w) {
        auto p = w.lock();
        return !p || p.get() == window;
    });
}

} // namespace

std::shared_ptr<AppWindow> AppWindow::make(Rect contentRect, std::uint32_t styleMask) {
    QV_ASSERT_MAIN();
    return std::make_shared<AppWindow>(contentRect, styleMask);
}

std::shared_ptr<AppWindow> AppWindow::make(Rect contentRect, std::uint32_t styleMask, BackingStore backing,
                                           bool defer) {
    QV_ASSERT_MAIN();
    auto window = std::make_shared<AppWindow>(contentRect, styleMask);
    window->backing_ = backing;
    window->deferred_ = defer;
    return window;
}

std::shared_ptr<AppWindow> AppWindow::makePanel(Rect contentRect, std::uint32_t styleMask) {
    QV_ASSERT_MAIN();
    auto panel = std::make_shared<AppWindow>(contentRect, styleMask);
    panel->panel_ = true;
    return panel;
}

std::shared_ptr<AppWindow> AppWindow::makePanel(Rect contentRect, std::uint32_t styleMask,
                                                BackingStore backing, bool defer) {
    QV_ASSERT_MAIN();
    auto panel = std::make_shared<AppWindow>(contentRect, styleMask);
    panel->becomePanel(backing, defer);
    return panel;
}

// Moves a titled window down until its top edge is within the visible part of the screen. Its size
// and x stay, so one taller than the screen runs off the bottom. With the top at 875, a frame at y
// 300 and 600 high ends at 900 and moves to y 275.
Rect AppWindow::constrainFrameRect(Rect proposed, const std::optional<ScreenInfo>& screen) const {
    if (!(styleMask_ & StyleMask::titled) || !screen) return proposed;
    double top = screen->visibleFrame.maxY();
    if (proposed.maxY() > top) proposed.y = top - proposed.height;
    return proposed;
}

namespace {
// Held by the process context: the last window number given out.
struct AppWindowNumbers {
    int last = 0;
};
} // namespace

// The counter is raised before it is read, so the first window of a process gets number 1.
AppWindow::AppWindow(Rect contentRect, std::uint32_t styleMask)
    : content_(contentRect), styleMask_(styleMask),
      windowNumber_(++ProcessContext::current().get<AppWindowNumbers>().last) {}

AppWindow::~AppWindow() {
    // Expired entries only; this window can no longer be locked.
    unlist(this);
    // The views may have other owners and outlive the window, so their plain back pointers are
    // cleared.
    if (contentView_) contentView_->window_ = nullptr;
    if (titlebar_) titlebar_->window_ = nullptr;
}

namespace {

// The title bar lies above the content, unless the content view is full size under it.
bool titleBarAbove(std::uint32_t mask) {
    return (mask & StyleMask::titled) && !(mask & StyleMask::fullSizeContentView);
}

} // namespace

// Frame and content share their lower left corner, as y runs upwards; only the height differs.
Rect AppWindow::frameRectForContentRect(Rect c) const {
    if (titleBarAbove(styleMask_)) c.height += titleBarHeight;
    return c;
}

Rect AppWindow::contentRectForFrameRect(Rect f) const {
    // A frame lower than the title bar gives empty content instead of a negative height.
    if (titleBarAbove(styleMask_)) f.height = std::max(0.0, f.height - titleBarHeight);
    return f;
}

Rect AppWindow::contentLayoutRect() const {
    // Only a full-size content view has the bar lying over it. The covered strip is held to the
    // content's height, so the result is never negative in a window lower than its bar.
    double covered = (styleMask_ & StyleMask::titled) && (styleMask_ & StyleMask::fullSizeContentView)
                         ? std::min(titleBarHeight, content_.height)
                         : 0;
    return {0, 0, content_.width, content_.height - covered};
}

Rect AppWindow::frame() const { return frameRectForContentRect(content_); }

void AppWindow::setFrameOrigin(double x, double y) {
    QV_ASSERT_MAIN();
    // The content has the same origin as the frame, so nothing is converted. The views are placed
    // relative to the window and need no new layout.
    content_.x = x;
    content_.y = y;
    saveFrame();
}

void AppWindow::setFrame(Rect frame, bool, bool animated) {
    QV_ASSERT_MAIN();
    // A hidden window, or a frame with no edge to move (duration 0), is set at once.
    if (double duration = animationResizeTime(frame); animated && visible_ && duration > 0) {
        auto self = shared_from_this();
        // Shared with the completion, which may still run after the wait below has given up and
        // this call has returned.
        auto done = std::make_shared<bool>(false);
        platform::ui::animate(self, duration, WindowAnimation{frame, std::nullopt}, [done] { *done = true; });
        // The system's animated resize returns when it is over; the run loop turns meanwhile.
        dispatch::RunLoop::runFor(duration + 1.0 / 60, dispatch::RunLoopMode::eventTracking,
                                  [done] { return *done; });
        return;
    }
    // The content rectangle is what is stored, and frame() is derived from it.
    content_ = contentRectForFrameRect(frame);
    if (contentView_) {
        contentView_->setFrame({0, 0, content_.width, content_.height});
        contentView_->layoutSubtree();
    }
    // The bar hangs from the content's top edge and spans its width, so it follows each change of
    // size.
    layoutTitlebar();
    saveFrame();
}

namespace {

std::string frameAutosaveKey(const std::string& name) { return "NSWindow Frame " + name; }

// "x y w h sx sy sw sh": the window's frame, then its screen's; none when it does not read so.
std::optional<Rect> savedWindowFrame(const std::string& value) {
    std::vector<double> numbers;
    const char* p = value.c_str();
    while (*p) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        // strtod skips leading spaces itself and leaves end at p when no number follows. Stopping
        // there keeps the loop from running for ever on stray text.
        if (end == p) break;
        numbers.push_back(v);
        p = end;
    }
    while (*p == ' ') ++p;
    // Exactly eight numbers with nothing but spaces after them. strtod also reads "inf" and "nan",
    // which the finite check turns down.
    if (*p || numbers.size() != 8 ||
        !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    // The screen's four numbers have to be present but are not used.
    Rect frame{numbers[0], numbers[1], numbers[2], numbers[3]};
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    return frame;
}

// Edges may touch: a frame that fills the screen exactly lies within it.
bool liesWithin(Rect inner, Rect outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

} // namespace

void AppWindow::saveFrame() const {
    if (frameAutosaveName_.empty()) return;
    const Rect f = frame();
    const Point middle{f.x + f.width / 2, f.y + f.height / 2};
    const auto all = screenInfos();
    // The screen written is the one that holds the frame's middle, else the first; without any
    // screen it stays a default rectangle.
    Rect screen;
    if (!all.empty()) screen = all.front().frame;
    for (const auto& s : all)
        if (s.frame.contains(middle)) {
            screen = s.frame;
            break;
        }
    // %g writes six significant digits, so 1234.5678 is saved as 1234.57. Eight such numbers take
    // at most 13 characters each and fit well within the buffer.
    char text[256];
    std::snprintf(text, sizeof text, "%g %g %g %g %g %g %g %g", f.x, f.y, f.width, f.height, screen.x,
                  screen.y, screen.width, screen.height);
    // Written with the domain's next save, as the system's own frame saving is: a live resize
    // changes the frame on every step.
    auto& defaults = foundation::UserDefaults::standard();
    const auto key = frameAutosaveKey(frameAutosaveName_);
    // An unchanged frame is not written again, which matters as each setFrame and each move of the
    // origin ends up here.
    if (defaults.stringForKey(key) == text) return;
    defaults.setPending(key, std::string(text));
}

// Sets the name under which later moves are saved and restores the frame saved under it. An empty
// name stops the saving.
void AppWindow::setFrameAutosaveName(std::string name) {
    QV_ASSERT_MAIN();
    frameAutosaveName_ = std::move(name);
    if (frameAutosaveName_.empty()) return;
    const auto value =
        foundation::UserDefaults::standard().stringForKey(frameAutosaveKey(frameAutosaveName_));
    const auto saved = value ? savedWindowFrame(*value) : std::nullopt;
    const auto all = screenInfos();
    // The saved frame is used only when it lies whole on a single screen. One that was saved
    // across two screens, or on a screen that has gone, is passed over and the window stays where
    // it is.
    if (saved &&
        std::any_of(all.begin(), all.end(), [&](const ScreenInfo& s) { return liesWithin(*saved, s.frame); }))
        setFrame(*saved, false);
}

// Takes 0.2 s for every 150 points the farthest-moving edge travels: widening a window by 300 to
// the right takes 0.4 s, and an unchanged frame takes 0.
double AppWindow::animationResizeTime(Rect to) const {
    Rect from = frame();
    double farthest = std::max({std::abs(to.x - from.x), std::abs(to.maxX() - from.maxX()),
                                std::abs(to.y - from.y), std::abs(to.maxY() - from.maxY())});
    return 0.2 * farthest / 150;
}

void AppWindow::setContentSize(Size size) {
    QV_ASSERT_MAIN();
    // The lower left corner stays put, so a new height moves the top edge.
    setFrame(frameRectForContentRect({content_.x, content_.y, size.width, size.height}));
}

// Resizes the window as a user dragging its lower right corner would, with the delegate told
// before, on a change and after. The size is that of the frame, title bar included.
bool AppWindow::liveResize(Size size) {
    QV_ASSERT_MAIN();
    if (!visible_ || !(styleMask_ & StyleMask::resizable)) return false;
    auto self = shared_from_this(); // the delegate may drop the last other owner
    // The upper limit is applied first, so the lower one wins should the two cross.
    auto bound = [](double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); };
    size.width = bound(size.width, minSize_.width, maxSize_.width);
    size.height = bound(size.height, minSize_.height, maxSize_.height);
    Rect f = frame();
    inLiveResize_ = true;
    if (auto* d = delegate()) d->windowWillStartLiveResize(*this);
    f = frame(); // the delegate may have moved the window
    // Keeps the top left corner: a frame at y 100 and 300 high has its top at 400, and at 200 high
    // it moves to y 200.
    setFrame({f.x, f.maxY() - size.height, size.width, size.height});
    // f still holds the frame from before the resize. The delegate is asked for anew at each step,
    // since the call before may have replaced or destroyed it.
    if (auto* d = delegate(); d && (f.width != size.width || f.height != size.height))
        d->windowDidResize(*this);
    inLiveResize_ = false;
    if (auto* d = delegate()) d->windowDidEndLiveResize(*this);
    return true;
}

// The plain pointer is used only while the delegate's life token exists, so a destroyed delegate
// reads as none.
WindowDelegate* AppWindow::delegate() const { return delegateLife_.expired() ? nullptr : delegate_; }

void AppWindow::setDelegate(WindowDelegate* delegate) {
    QV_ASSERT_MAIN();
    delegate_ = delegate;
    delegateLife_ = delegate ? std::weak_ptr<const char>(delegate->life_) : std::weak_ptr<const char>();
}

// Decides both whether this window may be made key and whether it can take over when the key
// window hides.
bool AppWindow::canBecomeKeyWindow() const {
    if (panel_ && (styleMask_ & StyleMask::nonactivatingPanel)) return false;
    return (styleMask_ & (StyleMask::titled | StyleMask::resizable)) != 0;
}

void AppWindow::becomeKey() {
    bool was = isKeyWindow();
    backend().setKeyWindow(shared_from_this());
    // Only a real change is announced: nothing is told when the window was key already or the
    // backend did not make it key.
    if (was || !isKeyWindow()) return;
    if (auto* d = delegate()) d->windowDidBecomeKey(*this);
    foundation::NotificationCenter::defaultCenter().post(windowDidBecomeKeyNotification, this);
}

// --- The title bar -------------------------------------------------------------------------------

namespace {

// The standard buttons' leading edges, their size and how far below the title bar's top they sit.
constexpr double kWindowButtonX[] = {7, 27, 47};
constexpr Size kWindowButtonSize{14, 16};
constexpr double kWindowButtonDrop = 6;
// Where leading accessories start, after the buttons.
constexpr double kLeadingAccessoryX = 68;
// The title's font, and the room it keeps from the buttons and the accessories.
constexpr double kWindowTitleSize = 13;
constexpr double kWindowTitleGap = 8;

// A standard button as the system draws it: a disc, coloured while enabled. It draws itself, so
// the title bar shows its buttons whatever draws it and at whatever opacity.
class WindowDiscButton final : public Button {
  public:
    explicit WindowDiscButton(Color colour) : colour_(colour) {}

  protected:
    void drawContent(Canvas& canvas) const override {
        constexpr double diameter = 12;
        const Rect b = bounds();
        canvas.setFillColor(isEnabled() ? colour_ : Color::white(effectiveAppearanceIsDark() ? 0.33 : 0.82));
        // The disc is centred in the button: in 14 by 16 points it starts at 1 and 2. A corner
        // radius of half the diameter turns the rounded rectangle into a circle.
        canvas.fill(
            Path::roundedRect({(b.width - diameter) / 2, (b.height - diameter) / 2, diameter, diameter},
                              diameter / 2, diameter / 2));
    }

  private:
    Color colour_;
};

// The window's title in its title bar, centred on one line and cut at its end with "…" when the
// room is short. The outline has it as the window's own line, and clicks go to the title bar.
class WindowTitleView final : public View {
  public:
    WindowTitleView() { setOutlineRole(OutlineRole::omitted); }
    static Font font() { return Font::system(kWindowTitleSize, FontWeight::bold); }
    const std::string& title() const { return shown_; }
    void setTitle(const std::string& title, double width) {
        // The title bar is laid out on every hit test: the cut is worked out again only on a change.
        if (title == title_ && width == width_) return;
        title_ = title;
        width_ = width;
        shown_ = title;
        const Font f = font();
        if (TextMetrics::width(shown_, f) <= width) return;
        // Whole characters off the end until the rest and the ellipsis fit.
        for (std::size_t n = text::characterCount(title); n-- > 1;) {
            // The count starts one below the full length, so "Notes" is tried as "Note…", "Not…"
            // and so on down to "N…".
            shown_ = text::prefixCharacters(title, n) + "…";
            if (TextMetrics::width(shown_, f) <= width) return;
        }
        // Not even one character fits beside the ellipsis; the empty text makes layoutWindowTitle
        // hide the label.
        shown_.clear();
    }
    View* hitTest(Point) override { return nullptr; }

  protected:
    void drawContent(Canvas& canvas) const override {
        const Font f = font();
        const Rect b = bounds();
        const double x = (b.width - TextMetrics::width(shown_, f)) / 2;
        canvas.drawText(shown_, f, Color::label(),
                        {x, (b.height - f.lineHeight()) / 2 + f.lineHeight() - f.ascender()});
    }

  private:
    std::string title_, shown_;
    // Layout never asks for a negative width, so the first setTitle is not mistaken for a repeat.
    double width_ = -1;
};

} // namespace

namespace {

// The title centred in the title bar's top strip, moved or cut to stay between the buttons and
// leading accessories and the trailing ones; hidden when the window hides it or has none.
void layoutWindowTitle(View& bar, const std::string& title, bool visible, double leading, double trailing) {
    // The label is found by its type among the bar's subviews, so its position among them does not
    // matter.
    WindowTitleView* label = nullptr;
    for (const auto& sub : bar.subviews())
        if ((label = dynamic_cast<WindowTitleView*>(sub.get()))) break;
    if (!label) return;
    const Font font = WindowTitleView::font();
    const double left = leading + kWindowTitleGap, right = trailing - kWindowTitleGap;
    const double lineHeight = font.lineHeight();
    const double width =
        std::min(std::ceil(TextMetrics::width(title, font)) + 2, std::max(0.0, right - left));
    // Centred unless that runs into a neighbour. In a bar 400 wide with leading 68 and trailing
    // 400, a label 102 wide sits at 149; with trailing 200 it is pushed to 90. The inner max keeps
    // the upper limit from falling below the lower one, which std::clamp requires.
    const double x = std::clamp((bar.frame().width - width) / 2, left, std::max(left, right - width));
    // The title is cut first, because the next line hides the label when nothing of it was left.
    label->setTitle(title, width);
    label->setHidden(!visible || label->title().empty());
    // Centred in the top strip of standard height, even where a tall accessory makes the bar
    // higher.
    label->setFrame(
        {x, bar.frame().height - (AppWindow::titleBarHeight + lineHeight) / 2, width, lineHeight});
}

} // namespace

// Builds the title bar on the first call for a titled window, then places the bar and its parts on
// every call. Code that reads the bar, hit tests or walks the key views calls this first, so it
// must stay cheap and repeatable.
void AppWindow::layoutTitlebar() {
    if (!(styleMask_ & StyleMask::titled)) return;
    if (!titlebar_) {
        titlebar_ = std::make_shared<View>();
        titlebar_->window_ = this;
        const std::uint32_t allowedBy[] = {StyleMask::closable, StyleMask::miniaturizable,
                                           StyleMask::resizable};
        const char* names[] = {"close button", "minimize button", "zoom button"};
        const Color colours[] = {Color::rgb(1.0, 0.373, 0.341), Color::rgb(0.996, 0.737, 0.180),
                                 Color::rgb(0.157, 0.784, 0.251)};
        titlebar_->addSubview(std::make_shared<WindowTitleView>());
        // The window owns the bar and the bar its buttons, so a shared pointer in the button's
        // action would form a cycle and keep the window alive for ever.
        std::weak_ptr<AppWindow> weak = weak_from_this();
        for (int i = 0; i < 3; ++i) {
            auto button = std::make_shared<WindowDiscButton>(colours[i]);
            button->setBordered(false);
            // A button the style does not allow is still made and shown, but disabled.
            button->setEnabled((styleMask_ & allowedBy[i]) != 0);
            button->setAccessibilityLabel(names[i]);
            if (i == 0)
                button->setAction([weak](Button&) {
                    if (auto w = weak.lock()) w->performClose();
                });
            titlebar_->addSubview(button);
            standardButtons_[i] = std::move(button);
        }
    }
    double height = titleBarHeight;
    for (const auto& accessory : accessories_) {
        const auto& view = accessory->view();
        // Accessories join the bar at the next layout after they are added, and one whose view was
        // moved elsewhere is brought back.
        if (view->superview() != titlebar_.get()) titlebar_->addSubview(view);
        height = std::max(height, view->frame().height);
    }
    // The bar's top edge is above the content, or level with it when the content is full size. The
    // bar hangs from there, so a tall accessory makes it grow downwards over the content.
    double top = titleBarAbove(styleMask_) ? content_.height + titleBarHeight : content_.height;
    titlebar_->setFrame({0, top - height, content_.width, height});
    for (int i = 0; i < 3; ++i)
        standardButtons_[i]->setFrame({kWindowButtonX[i],
                                       height - kWindowButtonDrop - kWindowButtonSize.height,
                                       kWindowButtonSize.width, kWindowButtonSize.height});
    // Trailing accessories fill from the right edge inwards and the others from the buttons
    // rightwards, both in the order they were added. What is left between the two running edges
    // goes to the title.
    double trailing = content_.width, leading = kLeadingAccessoryX;
    for (const auto& accessory : accessories_) {
        const auto& view = accessory->view();
        Rect f = view->frame();
        auto attribute = accessory->layoutAttribute();
        if (attribute == LayoutAttribute::trailing || attribute == LayoutAttribute::right) {
            trailing -= f.width;
            view->setFrame({trailing, height - f.height, f.width, f.height});
        } else {
            view->setFrame({leading, height - f.height, f.width, f.height});
            leading += f.width;
        }
        view->layoutSubtree();
    }
    layoutWindowTitle(*titlebar_, title_, titleVisibility_ == TitleVisibility::visible, leading, trailing);
}

std::shared_ptr<View> AppWindow::titlebarView() {
    QV_ASSERT_MAIN();
    layoutTitlebar();
    return titlebar_;
}

std::shared_ptr<Button> AppWindow::standardWindowButton(WindowButton button) {
    QV_ASSERT_MAIN();
    layoutTitlebar();
    // An untitled window never gets a bar and so has no standard buttons.
    if (!titlebar_) return nullptr;
    // The enum's value is used as the index, so its order has to match the buttons as built:
    // close, minimize, zoom.
    return standardButtons_[static_cast<int>(button)];
}

void AppWindow::addTitlebarAccessoryViewController(
    std::shared_ptr<TitlebarAccessoryViewController> accessory) {
    QV_ASSERT_MAIN();
    if (!accessory || !(styleMask_ & StyleMask::titled)) return;
    // Adding the same accessory again changes nothing, so its width is not counted twice in the
    // layout.
    if (std::find(accessories_.begin(), accessories_.end(), accessory) != accessories_.end()) return;
    accessories_.push_back(std::move(accessory));
    layoutTitlebar();
}

// Closes as the user's close button would: unlike close(), it is refused while a sheet is up,
// without a title bar or close button, or when the delegate says no. False means the window was
// not closed.
bool AppWindow::performClose() {
    QV_ASSERT_MAIN();
    if (closed_ || sheet_ || !(styleMask_ & StyleMask::titled) || !(styleMask_ & StyleMask::closable))
        return false;
    auto self = shared_from_this(); // the delegate may drop the last other owner
    if (auto* d = delegate(); d && !d->windowShouldClose(*this)) return false;
    close();
    return true;
}

View* AppWindow::hitTestWindow(Point at) {
    // Laid out first so that the hit test sees the bar at the window's present size and with its
    // present accessories.
    layoutTitlebar();
    // The bar is asked before the content because it lies on top of a full-size content view.
    // Where no view of the bar answers, the point falls through to the content.
    if (auto bar = titlebar_)
        if (auto* hit = bar->hitTest(at)) return hit;
    return contentView_ ? contentView_->hitTest(at) : nullptr;
}

// Uses the screen under the middle of the frame, so a window across two screens takes the scale of
// one; off every screen it takes the first one's, and 1 when there are none.
double AppWindow::backingScaleFactor() const {
    const Rect f = frame();
    const Point middle{f.x + f.width / 2, f.y + f.height / 2};
    const auto all = screenInfos();
    for (const auto& screen : all)
        if (screen.frame.contains(middle)) return screen.backingScaleFactor;
    return all.empty() ? 1 : all.front().backingScaleFactor;
}

void AppWindow::center() {
    QV_ASSERT_MAIN();
    auto all = screens();
    if (all.empty()) return;
    const auto& s = all.front();
    Rect f = frame();
    // On a screen of 1440 by 900 at the origin, a window of 400 by 300 goes to 520, 300.
    setFrameOrigin(s.x + (s.width - f.width) / 2, s.y + (s.height - f.height) / 2);
}

void AppWindow::setContentViewController(std::shared_ptr<ViewController> controller) {
    QV_ASSERT_MAIN();
    std::shared_ptr<View> view = controller ? controller->view() : nullptr;
    // This call lets go of the controller held so far, so the new one has to be stored after it;
    // stored before, it would be dropped at once.
    setContentView(view);
    contentViewController_ = std::move(controller);
    if (view) view->layoutSubtree();
}

void AppWindow::setAppearanceName(std::string name) {
    appearance_ = std::move(name);
    if (contentView_) announceEffectiveAppearanceChange(*contentView_);
    if (titlebar_) announceEffectiveAppearanceChange(*titlebar_);
}

void AppWindow::setContentView(std::shared_ptr<View> view) {
    QV_ASSERT_MAIN();
    auto controller = std::move(contentViewController_); // let go once the view is replaced
    auto old = std::move(contentView_);
    // Cleared before the new view's pointer is set, so that setting the same view again still
    // leaves it attached.
    if (old) old->window_ = nullptr;
    contentView_ = std::move(view);
    // The record of entered tracking areas starts afresh: the old tree gets no exit events, and
    // areas under the pointer count as entered at the next move.
    entered_.clear();
    if (contentView_) {
        contentView_->window_ = this;
        contentView_->setFrame({0, 0, content_.width, content_.height});
        // The tree now inherits the window's appearance.
        announceEffectiveAppearanceChange(*contentView_);
    }
    if (!visible_) return;
    // The old view hears that it has gone before the new one hears that it is shown.
    if (old) old->viewDidDisappear();
    // The local copy keeps the view alive through the call, which may replace the content view
    // again.
    if (auto now = contentView_) now->viewDidAppear();
}

void AppWindow::orderFrontRegardless() { orderIn(false); }

void AppWindow::makeKeyAndOrderFront() { orderIn(true); }

// Brings the window to the front, showing it if it was hidden, and makes it key when asked and
// allowed.
void AppWindow::orderIn(bool makeKey) {
    QV_ASSERT_MAIN();
    // A closed window without a controller that is released on closing stays closed; any other one
    // can be shown again.
    if (closed_ && !controller_ && releasedWhenClosed_) return;
    closed_ = false;
    auto self = shared_from_this(); // a view may drop the last other owner while it appears
    // Read before visible_ is set: reordering a window already on screen must not tell its view
    // that it appeared.
    bool appearing = !visible_;
    auto shown = screenInfos();
    std::optional<ScreenInfo> primary;
    if (!shown.empty()) primary = shown.front();
    // Only a frame that has to move is set again, and the limit is that of the first screen.
    if (Rect f = frame(), kept = constrainFrameRect(f, primary); kept != f) setFrame(kept, false);
    visible_ = true;
    // Taken out first, so a window that was listed already moves to the front and is not listed
    // twice.
    unlist(this);
    {
        auto& r = registry();
        // The lock covers just the insertion; the calls on views and delegates below may order
        // windows, which takes the same mutex.
        std::lock_guard lock(r.m);
        r.frontToBack.insert(r.frontToBack.begin(), self);
    }
    // A window is laid out before it is first shown: what changed while it was off screen settles.
    if (appearing && contentView_) contentView_->layoutSubtree();
    layoutTitlebar();
    // A non-activating panel comes to the front without becoming key.
    if (makeKey && !(panel_ && (styleMask_ & StyleMask::nonactivatingPanel))) becomeKey();
    if (appearing) {
        updateTrackingAreas();
        if (auto view = contentView_) view->viewDidAppear();
    }
}

void AppWindow::orderOut() { hide(false); }

// Announces the closing once and then hides the window. Nobody is asked, so it cannot be refused.
void AppWindow::close() {
    QV_ASSERT_MAIN();
    // A delegate or observer that calls close() while being told of the closing returns here
    // instead of announcing it again.
    if (closing_) return;
    if (!closed_) {
        auto self = shared_from_this(); // an observer may drop the last other owner
        closing_ = true;
        if (auto* d = delegate()) d->windowWillClose(*this);
        foundation::NotificationCenter::defaultCenter().post(windowWillCloseNotification, this);
        closing_ = false;
    }
    // Also reached for a window closed before; hide then returns early if nothing is on screen.
    hide(true);
}

// Takes the window off the screen and passes the key status on; closing also marks it closed, even
// when it was hidden already.
void AppWindow::hide(bool closing) {
    QV_ASSERT_MAIN();
    if (closing) closed_ = true;
    if (!visible_) return;
    auto self = shared_from_this();
    // Read before the window is taken off the list, because it decides below whether a successor
    // is needed.
    bool wasKey = isKeyWindow();
    visible_ = false;
    // Has to come before visibleWindows is read, or the window could be chosen as its own
    // successor.
    unlist(this);
    Popover::windowHidden(*this);
    auto others = visibleWindows();
    auto nextKey =
        std::find_if(others.begin(), others.end(), [](const auto& w) { return w->canBecomeKeyWindow(); });
    if (wasKey) {
        // The frontmost window that can be key takes over.
        if (nextKey != others.end())
            (*nextKey)->becomeKey();
        else
            backend().setKeyWindow(nullptr);
    }
    // Reported when no visible window that can be key is left, so panels that cannot be key do not
    // count as remaining windows. Ordering out alone never reports it.
    if (closing && canBecomeKeyWindow() && nextKey == others.end()) backend().lastWindowClosed();
    if (auto view = contentView_) view->viewDidDisappear();
}

namespace {

void eachView(View& view, const std::function<void(View&)>& visit) {
    visit(view);
    // A copy: a view may change its subviews while visited.
    auto children = view.subviews();
    for (auto& child : children) eachView(*child, visit);
}

bool shownInTree(const View& view) {
    for (const View* v = &view; v; v = v->superview())
        if (v->isHidden()) return false;
    return true;
}

// A point of the window lies inside every view on the way up that clips to its bounds.
bool unclippedAt(const View& view, Point at) {
    for (const View* v = &view; v; v = v->superview())
        if (v->clipsToBounds() && !v->bounds().contains(v->convertFromWindow(at))) return false;
    return true;
}

} // namespace

// Finds the view for a complete click or gives null when no view gets it, in which case the window
// may still have come forward. The plain pointer is valid only while the caller holds the view
// trees.
View* AppWindow::mouseTarget(Point at) {
    if (ignoresMouse_ || !visible_) return nullptr;
    // Popovers are told before the sheet is checked, so they hear of a click the sheet then
    // blocks.
    Popover::windowClicked(*this);
    if (sheet_) return nullptr;
    View* view = hitTestWindow(at);
    if (!view) return nullptr;
    if (!isKeyWindow() && !view->acceptsFirstMouse() && !clicksReachViewsWhenNotKey()) {
        // The click only brings the window forward (and makes it key when it can become key).
        makeKeyAndOrderFront();
        return nullptr;
    }
    return view;
}

bool AppWindow::click(Point at) { return click(at, 0); }

bool AppWindow::click(Point at, std::uint64_t modifierFlags) {
    QV_ASSERT_MAIN();
    auto self = shared_from_this(); // the view's action may close the window
    // The two trees are held while the plain view pointer is used, since a handler may replace the
    // content view.
    auto root = contentView_;
    auto bar = titlebar_;
    View* view = mouseTarget(at);
    if (!view) return false;
    // One event serves both press and release. The view recorded by pressMouse is left alone.
    MouseEvent event{at, 1, modifierFlags};
    view->mouseDown(event);
    view->mouseUp(event);
    return true;
}

bool AppWindow::rightClick(Point at) {
    QV_ASSERT_MAIN();
    auto self = shared_from_this();
    auto root = contentView_;
    auto bar = titlebar_;
    View* view = mouseTarget(at);
    if (!view) return false;
    view->rightMouseDown({at, 1, 0});
    return true;
}

namespace {

// The shared pointer of a view of the tree under root; none when it is not there.
std::shared_ptr<View> windowSharedInTree(const std::shared_ptr<View>& root, const View* view) {
    if (!root) return nullptr;
    if (root.get() == view) return root;
    for (const auto& child : root->subviews())
        if (auto found = windowSharedInTree(child, view)) return found;
    return nullptr;
}

std::shared_ptr<View> windowSharedInTrees(const std::shared_ptr<View>& content,
                                          const std::shared_ptr<View>& bar, const View* view) {
    if (auto found = windowSharedInTree(content, view)) return found;
    return windowSharedInTree(bar, view);
}

} // namespace

// Starts a press that dragMouse and releaseMouse carry on. They go to the view pressed here
// wherever the pointer has moved since.
bool AppWindow::pressMouse(Point at) {
    QV_ASSERT_MAIN();
    // Cleared first, so a press that reaches no view does not leave the former one to receive the
    // drags.
    pressed_.reset();
    if (ignoresMouse_ || !visible_) return false;
    auto self = shared_from_this();
    Popover::windowClicked(*this);
    if (sheet_) return false;
    View* view = hitTestWindow(at);
    auto root = contentView_;
    if (!view) return false;
    if (!isKeyWindow() && !view->acceptsFirstMouse() && !clicksReachViewsWhenNotKey()) {
        makeKeyAndOrderFront();
        return false;
    }
    auto shared = windowSharedInTrees(root, titlebar_, view);
    // Recorded before mouseDown, so a handler that drags or releases within it finds the press.
    // The pointer is weak: if the view is destroyed, the drag ends.
    pressed_ = shared;
    view->mouseDown({at, 1});
    return true;
}

// Offers a held press to the press recognisers of the hit view and of the views above it. If none
// begins, the hold counts as an ordinary click.
bool AppWindow::holdMouse(Point at, double seconds) {
    QV_ASSERT_MAIN();
    auto self = shared_from_this();
    auto root = contentView_;
    auto bar = titlebar_;
    View* hit = mouseTarget(at);
    if (!hit) return false;
    // A recogniser's action may take the view out of its tree.
    auto view = windowSharedInTrees(root, bar, hit);
    if (!view) return false;
    // Gathered with shared ownership before any of them runs, because an action may change the
    // very tree being walked.
    std::vector<std::shared_ptr<PressGestureRecognizer>> presses;
    for (const View* v = hit; v; v = v->superview())
        for (const auto& recognizer : v->gestureRecognizers())
            if (auto press = std::dynamic_pointer_cast<PressGestureRecognizer>(recognizer);
                press && press->isEnabled())
                presses.push_back(std::move(press));
    bool began = false;
    for (const auto& press : presses) {
        press->performPress(seconds);
        // Every enabled recogniser is tried, even after one has begun; any state but failed counts
        // as begun.
        began = began || press->state() != GestureRecognizer::State::failed;
    }
    if (began) return true;
    MouseEvent event{at, 1, 0};
    view->mouseDown(event);
    view->mouseUp(event);
    return true;
}

bool AppWindow::dragMouse(Point at) {
    QV_ASSERT_MAIN();
    auto view = pressed_.lock();
    if (!view) return false;
    auto self = shared_from_this();
    view->mouseDragged({at, 1});
    return true;
}

bool AppWindow::releaseMouse(Point at) {
    QV_ASSERT_MAIN();
    auto view = pressed_.lock();
    // Cleared before mouseUp is sent, so the press is already over for whatever the handler
    // starts.
    pressed_.reset();
    if (!view) return false;
    auto self = shared_from_this();
    view->mouseUp({at, 1});
    return true;
}

// Plays a whole file drop in one call: entering, then performing or leaving, then the end. True
// means the target took the files.
bool AppWindow::dropFiles(Point at, std::vector<std::filesystem::path> files) {
    QV_ASSERT_MAIN();
    if (ignoresMouse_ || !visible_ || !contentView_) return false;
    auto self = shared_from_this(); // the drop may close the window
    auto root = contentView_;
    View* target = root->hitTest(at);
    // The drop goes to the nearest view, from the hit one upwards, that registered for file URLs.
    // A label inside a drop area thus passes it to the area.
    const auto takesFiles = [](const View& v) {
        const auto& types = v.registeredDraggedTypes();
        return std::find(types.begin(), types.end(), kPasteboardTypeFileURL) != types.end();
    };
    while (target && !takesFiles(*target)) target = target->superview();
    if (!target) return false;
    auto keep = windowSharedInTree(root, target); // the view outlives its own handlers
    const DraggingInfo info{std::move(files), at};
    bool taken = false;
    // Only the answer copy lets the drop go through; any other sends the exit instead. The end is
    // told in both cases.
    if (target->draggingEntered(info) == DragOperation::copy) {
        taken = target->performDragOperation(info);
    } else {
        target->draggingExited(info);
    }
    target->draggingEnded(info);
    return taken;
}

bool AppWindow::makeFirstResponder(View* view) {
    QV_ASSERT_MAIN();
    auto current = firstResponder_.lock();
    // A view that has moved to another window is not asked to resign here.
    if (current && current->window() != this) current = nullptr;
    if (current.get() == view) return true;
    // Checked before the present view resigns, so an unsuitable view leaves the focus as it was.
    if (view && (!(view->acceptsFirstResponder() || view->canBecomeKeyView()) || view->window() != this))
        return false;
    // The present view may refuse to let go, and then keeps the focus.
    if (current && !current->resignFirstResponder()) return false;
    // Cleared before the new view is asked: should that one refuse, the old view has resigned
    // already and the window has no focus.
    firstResponder_.reset();
    if (!view) return true;
    auto shared = windowSharedInTrees(contentView_, titlebar_, view);
    if (!shared || !view->becomeFirstResponder()) return false;
    firstResponder_ = shared;
    return true;
}

std::shared_ptr<View> AppWindow::firstResponderView() const {
    auto view = firstResponder_.lock();
    return view && view->window() == this ? view : nullptr;
}

// A focused view that is alive but no longer in this window counts as none.
View* AppWindow::firstResponder() const {
    auto view = firstResponder_.lock();
    return view && view->window() == this ? view.get() : nullptr;
}

// Collects the tracking areas under the point, compares them with those entered before, and sends
// exits, then entries, then moves. The events go out after the trees have been walked, so handlers
// may change the trees.
void AppWindow::moveMouse(Point at) {
    QV_ASSERT_MAIN();
    if (ignoresMouse_ || !visible_) return;
    auto self = shared_from_this();
    std::vector<std::shared_ptr<TrackingArea>> inside;
    layoutTitlebar();
    // The title bar's views track the pointer as the content's do.
    for (const auto& root : {contentView_, titlebar_}) {
        if (!root) continue;
        bool key = isKeyWindow();
        bool appActive = backend().isActive();
        eachView(*root, [&](View& view) {
            if (!shownInTree(view) || !unclippedAt(view, at)) return;
            Point local = view.convertFromWindow(at);
            for (const auto& area : view.trackingAreas()) {
                auto options = area->options();
                if (!(options & TrackingOptions::mouseEnteredAndExited)) continue;
                // An area takes part when one of its activity options holds: always, while this
                // window is key, or while the application is active.
                if (!(options & TrackingOptions::activeAlways) &&
                    !(key && (options & TrackingOptions::activeInKeyWindow)) &&
                    !(appActive && (options & TrackingOptions::activeInActiveApp)))
                    continue;
                // With inVisibleRect the view's own bounds replace the area's rectangle, so the
                // area follows the view's size.
                Rect rect = options & TrackingOptions::inVisibleRect ? view.bounds() : area->rect();
                if (rect.contains(local)) inside.push_back(area);
            }
        });
    }
    auto was = [&](const std::shared_ptr<TrackingArea>& a) {
        return std::any_of(entered_.begin(), entered_.end(),
                           [&](const std::weak_ptr<TrackingArea>& w) { return w.lock() == a; });
    };
    MouseEvent event{at, 0};
    std::vector<std::shared_ptr<TrackingArea>> left;
    for (auto& w : entered_)
        if (auto a = w.lock(); a && std::find(inside.begin(), inside.end(), a) == inside.end())
            left.push_back(a);
    std::vector<std::shared_ptr<TrackingArea>> arrived;
    for (auto& a : inside)
        if (!was(a)) arrived.push_back(a);
    // Stored before any handler runs, so a handler that moves the pointer again compares against
    // the new state.
    entered_.assign(inside.begin(), inside.end());
    for (auto& a : left)
        if (auto* owner = a->owner()) owner->mouseExited(event);
    for (auto& a : arrived)
        if (auto* owner = a->owner()) owner->mouseEntered(event);
    // An area just entered gets no move for the same event.
    for (auto& a : inside)
        if (a->options() & TrackingOptions::mouseMoved && !std::count(arrived.begin(), arrived.end(), a))
            if (auto* owner = a->owner()) owner->mouseMoved(event);
}

void AppWindow::pointerLeft(Point at) {
    if (entered_.empty()) return;
    auto self = shared_from_this();
    std::vector<std::shared_ptr<TrackingArea>> left;
    for (auto& w : entered_)
        if (auto a = w.lock()) left.push_back(std::move(a));
    // Emptied before the handlers run, so a nested call finds nothing and no exit is sent twice.
    entered_.clear();
    MouseEvent event{at, 0};
    for (auto& a : left)
        if (auto* owner = a->owner()) owner->mouseExited(event);
}

// Moves the pointer on the screen: the frontmost window under it gets the move, and the others
// lose whatever areas they had entered.
void AppWindow::movePointer(Point at) {
    QV_ASSERT_MAIN();
    backend().setMouseLocation(at);
    auto windows = visibleWindows();
    std::shared_ptr<AppWindow> under;
    for (auto& window : windows)
        if (!window->ignoresMouse_ && window->frame().contains(at)) {
            under = window;
            break;
        }
    // From screen to window coordinates: with the content at 100, 200, the point 150, 220 becomes
    // 50, 20.
    auto local = [at](const AppWindow& w) { return Point{at.x - w.content_.x, at.y - w.content_.y}; };
    // The areas left are told before the ones entered, as within one window.
    for (auto& window : windows)
        if (window != under && !window->ignoresMouse_) window->pointerLeft(local(*window));
    if (under) under->moveMouse(local(*under));
}

void AppWindow::updateTrackingAreas() {
    QV_ASSERT_MAIN();
    layoutTitlebar();
    for (const auto& root : {contentView_, titlebar_})
        if (root) eachView(*root, [](View& view) { view.updateTrackingAreas(); });
}

void AppWindow::invalidateCursorRectsForView(View& view) {
    QV_ASSERT_MAIN();
    view.discardCursorRects();
    view.resetCursorRects();
}

bool AppWindow::isKeyWindow() const { return backend().keyWindow().get() == this; }

// Returns a copy with shared ownership, front to back, so callers can order or close windows while
// going through it without holding the mutex.
std::vector<std::shared_ptr<AppWindow>> AppWindow::visibleWindows() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    std::vector<std::shared_ptr<AppWindow>> out;
    for (auto& w : r.frontToBack)
        if (auto p = w.lock()) out.push_back(std::move(p));
    return out;
}

// --- The keyboard --------------------------------------------------------------------------------

namespace {

// A text a key types: no control characters and none of the function keys' private-use ones.
bool typesText(const std::string& characters) {
    if (characters.empty()) return false;
    // One refused unit rejects the whole text. Characters beyond 16 bits arrive as surrogates,
    // which lie outside the refused ranges and so pass.
    for (char16_t unit : text::toUtf16(characters))
        if (unit < 0x20 || unit == 0x7f || (unit >= 0xF700 && unit <= 0xF8FF)) return false;
    return true;
}

struct KeyViewCandidate {
    std::shared_ptr<View> view;
    Rect rect; // in window coordinates
    // A pane of a split view: its key views, read whole where the pane stands.
    std::vector<KeyViewCandidate> pane;
    bool isPane = false;
};

Rect keyViewWindowRect(const View& view) {
    Rect b = view.bounds();
    // Two opposite corners are converted and then sorted, so the rectangle comes out right
    // whichever of them ends up lower in the window.
    Point a = view.convertToWindow({b.x, b.y}), c = view.convertToWindow({b.maxX(), b.maxY()});
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x), std::abs(c.y - a.y)};
}

void collectKeyViews(const std::shared_ptr<View>& view, const std::shared_ptr<Button>* skipped,
                     std::vector<KeyViewCandidate>& out) {
    // A hidden or fully transparent view takes its whole subtree out of the order.
    if (view->isHidden() || view->alphaValue() <= 0) return;
    bool standard = false;
    // The array has to hold three entries, the window's standard buttons, which Tab passes over.
    for (int i = 0; i < 3; ++i) standard = standard || skipped[i] == view;
    if (!standard && (view->canBecomeKeyView() || view->acceptsFirstResponder()))
        out.push_back({view, keyViewWindowRect(*view), {}, false});
    // The panes of a split view are read one after another, each whole: a sidebar before the page
    // beside it, never row by row across both.
    const bool panes = view->readsSubviewsAsPanes();
    for (const auto& child : view->subviews()) {
        if (!panes) {
            collectKeyViews(child, skipped, out);
            continue;
        }
        // The pane is sorted by its own rectangle, while its key views are gathered apart and put
        // in order later.
        KeyViewCandidate pane{child, keyViewWindowRect(*child), {}, true};
        collectKeyViews(child, skipped, pane.pane);
        // An empty pane is left out; kept, it could begin a line and change how its neighbours are
        // grouped.
        if (!pane.pane.empty()) out.push_back(std::move(pane));
    }
}

} // namespace

namespace {

void appendInReadingOrder(std::vector<KeyViewCandidate> found, std::vector<std::shared_ptr<View>>& out) {
    // Top edges first (window coordinates run upwards), then lines of views whose middles lie
    // within the height of the line's first view, each from the left.
    std::stable_sort(found.begin(), found.end(), [](const KeyViewCandidate& a, const KeyViewCandidate& b) {
        return a.rect.maxY() > b.rect.maxY();
    });
    for (std::size_t start = 0; start < found.size();) {
        const Rect& first = found[start].rect;
        std::size_t end = start + 1;
        while (end < found.size()) {
            double middle = found[end].rect.y + found[end].rect.height / 2;
            // With a first view from y 100 to 130, one at 96 and 24 high has its middle at 108 and
            // joins the line; one at 60 has its middle at 72 and begins the next.
            if (middle < first.y || middle > first.maxY()) break;
            ++end;
        }
        // Runs once the line's end is known: first refers to an element that this sort may move.
        std::stable_sort(
            found.begin() + static_cast<std::ptrdiff_t>(start),
            found.begin() + static_cast<std::ptrdiff_t>(end),
            [](const KeyViewCandidate& a, const KeyViewCandidate& b) { return a.rect.x < b.rect.x; });
        for (std::size_t i = start; i < end; ++i) {
            if (found[i].isPane)
                appendInReadingOrder(std::move(found[i].pane), out);
            else
                out.push_back(found[i].view);
        }
        start = end;
    }
}

// The title bar's key views, then the content's, each in reading order.
std::vector<std::shared_ptr<View>> windowKeyViews(const std::shared_ptr<View>& titlebar,
                                                  const std::shared_ptr<View>& content,
                                                  const std::shared_ptr<Button>* skipped) {
    std::vector<std::shared_ptr<View>> out;
    for (const auto& root : {titlebar, content}) {
        if (!root) continue;
        std::vector<KeyViewCandidate> found;
        collectKeyViews(root, skipped, found);
        appendInReadingOrder(std::move(found), out);
    }
    return out;
}

} // namespace

std::vector<View*> AppWindow::keyViewOrder() {
    QV_ASSERT_MAIN();
    layoutTitlebar();
    std::vector<View*> out;
    for (auto& view : windowKeyViews(titlebar_, contentView_, standardButtons_)) out.push_back(view.get());
    return out;
}

// Moves the focus to the next or previous key view that accepts it, wrapping round at the ends;
// false when there is none.
bool AppWindow::selectKeyView(bool forward) {
    layoutTitlebar();
    // Held: resigning the focus may rebuild what shows them.
    auto order = windowKeyViews(titlebar_, contentView_, standardButtons_);
    if (order.empty()) return false;
    const std::size_t n = order.size();
    View* current = firstResponder();
    auto at =
        std::find_if(order.begin(), order.end(), [current](const auto& v) { return v.get() == current; });
    const bool none = at == order.end();
    const std::size_t c = none ? 0 : static_cast<std::size_t>(at - order.begin());
    // With three views and the last one focused, forward gives (2 + 1) % 3 = 0; backward from the
    // first gives (0 + 3 - 1) % 3 = 2. A view that refuses the focus is passed over.
    for (std::size_t step = 1; step <= n; ++step) {
        // From nothing focused: the first (or the last) onwards; else the next one round the loop.
        std::size_t i =
            none ? (forward ? step - 1 : n - step) : (forward ? (c + step) % n : (c + n - step) % n);
        // Round the loop and back at the focused view: no other one took the focus.
        if (order[i].get() == current) return false;
        if (makeFirstResponder(order[i].get())) return true;
    }
    return false;
}

bool AppWindow::selectNextKeyView() {
    QV_ASSERT_MAIN();
    return selectKeyView(true);
}

bool AppWindow::selectPreviousKeyView() {
    QV_ASSERT_MAIN();
    return selectKeyView(false);
}

// Edits the focused field at the end of its text, as no caret is kept. True means the key is used
// up; false lets keyDown try its other meanings, so Tab and Escape still work in a field.
bool AppWindow::fieldEditorKey(View& focused, const KeyEvent& event) {
    if (auto* secure = dynamic_cast<SecureTextField*>(&focused)) {
        if (event.keyCode == events::Keys::deleteKey) {
            // Deleting takes off one character as CharacterViews divides the text, not one byte.
            // In an empty field the key is used up all the same.
            text::CharacterViews characters(secure->stringValue());
            if (!characters.empty())
                secure->setStringValue(std::string(characters.slice(0, characters.size() - 1)));
            return true;
        }
        if (!typesText(event.characters)) return false;
        secure->userType(event.characters);
        return true;
    }
    auto* field = dynamic_cast<TextField*>(&focused);
    if (!field || !field->isEditable()) return false;
    switch (event.keyCode) {
    case events::Keys::deleteKey: {
        text::CharacterViews characters(field->stringValue());
        if (!characters.empty())
            field->userReplaceText(std::string(characters.slice(0, characters.size() - 1)));
        return true;
    }
    case events::Keys::returnKey:
    case events::Keys::keypadEnter: {
        if (field->returnInsertsLineBreak()) {
            field->userType("\n");
            return true;
        }
        // Ends the editing, then the default button takes the key, as in a dialog.
        auto alive = field->aliveToken();
        field->userEndEditing();
        // Ending the edit may have destroyed the field; the key then stops here instead of
        // pressing a button in whatever took its place.
        if (!alive.expired()) {
            auto root = contentView_;
            if (root) root->performKeyEquivalent("\r", events::EventFlags{});
        }
        // True even when no button took the key, so keyDown does not offer Return a second time.
        return true;
    }
    default: break;
    }
    if (!typesText(event.characters)) return false;
    field->userType(event.characters);
    return true;
}

// Adds the general pasteboard's text at the end of the field; false when there is no text or the
// view cannot be edited.
bool AppWindow::pasteInto(View& focused) {
    auto pasted = Pasteboard::general().string(kPasteboardTypeString);
    if (!pasted || pasted->empty()) return false;
    if (auto* secure = dynamic_cast<SecureTextField*>(&focused)) {
        secure->userType(*pasted);
        return true;
    }
    auto* field = dynamic_cast<TextField*>(&focused);
    if (!field || !field->isEditable()) return false;
    // One change, as a paste is.
    field->userReplaceText(field->stringValue() + *pasted);
    return true;
}

std::optional<int> AppWindow::sheetSelection() const {
    // A sheet waits for the user only while sheetAnswer_ is set; without it there is no mark to
    // show.
    if (!sheet_ || !sheetAnswer_ || !sheetKeys_) return std::nullopt;
    return sheetKeys_->markedButton();
}

std::shared_ptr<View> AppWindow::sheetField() const {
    if (!sheet_ || !sheetAnswer_ || !sheetKeys_) return nullptr;
    return sheetKeys_->markedField();
}

bool AppWindow::answerSheet(int button) {
    QV_ASSERT_MAIN();
    if (!sheet_ || !sheetAnswer_ || button < 0 || button >= static_cast<int>(sheet_->buttons().size()))
        return false;
    auto answer = std::move(sheetAnswer_);
    // Cleared before the answer runs, so a second answer given from inside it is turned down. A
    // moved-from function is not certain to be empty, hence the explicit null.
    sheetAnswer_ = nullptr;
    sheetKeys_.reset();
    auto self = shared_from_this(); // the answer may close the window
    answer(button);
    return true;
}

bool AppWindow::sheetKey(const KeyEvent& event) {
    if (!sheetAnswer_ || !sheetKeys_) return false;
    const auto outcome = sheetKeys_->key(event);
    // Keys and direct answers share one path, so the button index is checked and the answer
    // cleared in the same way.
    if (outcome.answer) return answerSheet(*outcome.answer);
    return outcome.taken;
}

// Tries a key's meanings in a fixed order: a sheet takes everything, then come shortcuts, then
// typing into the focused field, and last the keys with a meaning of their own. The first taker
// ends it; false means that nobody used the key.
bool AppWindow::keyDown(const KeyEvent& event) {
    QV_ASSERT_MAIN();
    if (!visible_) return false;
    if (sheet_) return sheetKey(event);
    auto self = shared_from_this(); // what a key does may close the window
    layoutTitlebar();
    auto root = contentView_;
    auto bar = titlebar_;
    const events::EventFlags modifiers = event.modifierFlags & events::Flags::shortcutModifiers;
    // The content is asked before the title bar, so its view wins when both claim a key.
    auto equivalent = [&](const std::string& key) {
        return (root && root->performKeyEquivalent(key, modifiers)) ||
               (bar && bar->performKeyEquivalent(key, modifiers));
    };
    std::shared_ptr<View> focused = firstResponder_.lock();
    if (focused && focused->window() != this) focused.reset();
    // ⌘V: the Edit menu's Paste, when no view claims the shortcut.
    if (modifiers == events::Flags::command && event.keyCode == events::Keys::v) {
        if (equivalent(event.characters)) return true;
        return focused && pasteInto(*focused);
    }
    // Keys with Command or Control end here whether or not a view claims them, so they never type
    // into a field.
    if (modifiers & (events::Flags::command | events::Flags::control)) return equivalent(event.characters);
    if (focused && fieldEditorKey(*focused, event)) return true;
    switch (event.keyCode) {
    case events::Keys::tab:
        if (modifiers & events::Flags::alternate) return false;
        return selectKeyView(!(modifiers & events::Flags::shift));
    case events::Keys::escape:
        // Escape goes from the nearest thing outwards: the focused view, a transient popover, a
        // view that claims the key, and at last the window itself, which closes if performClose
        // allows it.
        if (focused && focused->cancelOperation()) return true;
        if (Popover::closeTransient(*this)) return true;
        if (equivalent("\x1b")) return true;
        return performClose();
    case events::Keys::space: return focused && focused->accessibilityPerformPress();
    case events::Keys::returnKey:
    case events::Keys::keypadEnter:
        // The focused control is pressed in preference to the default button, which gets Return
        // only when the focus does not use it.
        if (focused && focused->accessibilityPerformPress()) return true;
        return equivalent("\r");
    case events::Keys::rightArrow:
    case events::Keys::downArrow: return focused && focused->accessibilityPerformIncrement();
    case events::Keys::leftArrow:
    case events::Keys::upArrow: return focused && focused->accessibilityPerformDecrement();
    default: return false;
    }
}

void activateIgnoringOtherApps() { backend().activateIgnoringOtherApps(); }

namespace {
// The windows went with the process's slots; so does their order.
void appWindowForgetAll() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    // Just the order is dropped here; no window is hidden and no delegate is told.
    r.frontToBack.clear();
}
// Runs during static initialisation, and the second hook is registered only if the first call
// returns true.
[[maybe_unused]] const bool appWindowResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::windows, appWindowForgetAll) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::windows, appWindowForgetAll);
} // namespace

} // namespace platform::ui
