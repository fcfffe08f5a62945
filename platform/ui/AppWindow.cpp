#include "platform/ui/AppWindow.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

namespace {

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

Rect AppWindow::constrainFrameRect(Rect proposed, const std::optional<ScreenInfo>& screen) const {
    if (!(styleMask_ & StyleMask::titled) || !screen) return proposed;
    double top = screen->visibleFrame.maxY();
    if (proposed.maxY() > top) proposed.y = top - proposed.height;
    return proposed;
}

AppWindow::AppWindow(Rect contentRect, std::uint32_t styleMask)
    : content_(contentRect), styleMask_(styleMask) {}

AppWindow::~AppWindow() {
    // Expired entries only; this window can no longer be locked.
    unlist(this);
    if (contentView_) contentView_->window_ = nullptr;
}

Rect AppWindow::frame() const {
    Rect f = content_;
    if (styleMask_ & StyleMask::titled) f.height += titleBarHeight;
    return f;
}

void AppWindow::setFrameOrigin(double x, double y) {
    QV_ASSERT_MAIN();
    content_.x = x;
    content_.y = y;
}

void AppWindow::setFrame(Rect frame, bool) {
    QV_ASSERT_MAIN();
    if (styleMask_ & StyleMask::titled) frame.height = std::max(0.0, frame.height - titleBarHeight);
    content_ = frame;
    if (contentView_) {
        contentView_->setFrame({0, 0, content_.width, content_.height});
        contentView_->layoutSubtree();
    }
}

void AppWindow::center() {
    QV_ASSERT_MAIN();
    auto all = screens();
    if (all.empty()) return;
    const auto& s = all.front();
    Rect f = frame();
    setFrameOrigin(s.x + (s.width - f.width) / 2, s.y + (s.height - f.height) / 2);
}

void AppWindow::setContentView(std::shared_ptr<View> view) {
    QV_ASSERT_MAIN();
    auto old = std::move(contentView_);
    if (old) old->window_ = nullptr;
    contentView_ = std::move(view);
    entered_.clear();
    if (contentView_) {
        contentView_->window_ = this;
        contentView_->setFrame({0, 0, content_.width, content_.height});
    }
    if (!visible_) return;
    if (old) old->viewDidDisappear();
    if (auto now = contentView_) now->viewDidAppear();
}

void AppWindow::orderFrontRegardless() { orderIn(false); }

void AppWindow::makeKeyAndOrderFront() { orderIn(true); }

void AppWindow::orderIn(bool makeKey) {
    QV_ASSERT_MAIN();
    if (closed_) return;
    auto self = shared_from_this(); // a view may drop the last other owner while it appears
    bool appearing = !visible_;
    if (Rect f = frame(), kept = constrainFrameRect(f, mainScreen()); kept != f) setFrame(kept, false);
    visible_ = true;
    unlist(this);
    {
        auto& r = registry();
        std::lock_guard lock(r.m);
        r.frontToBack.insert(r.frontToBack.begin(), self);
    }
    // A non-activating panel comes to the front without becoming key.
    if (makeKey && !(panel_ && (styleMask_ & StyleMask::nonactivatingPanel))) backend().setKeyWindow(self);
    if (appearing) {
        updateTrackingAreas();
        if (auto view = contentView_) view->viewDidAppear();
    }
}

void AppWindow::orderOut() { hide(false); }

void AppWindow::close() {
    QV_ASSERT_MAIN();
    if (!closed_) {
        auto self = shared_from_this(); // an observer may drop the last other owner
        foundation::NotificationCenter::defaultCenter().post(windowWillCloseNotification, this);
    }
    hide(true);
}

void AppWindow::hide(bool closing) {
    QV_ASSERT_MAIN();
    if (closing) closed_ = true;
    if (!visible_) return;
    auto self = shared_from_this();
    visible_ = false;
    unlist(this);
    if (isKeyWindow()) backend().setKeyWindow(nullptr);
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

bool AppWindow::click(Point at) {
    QV_ASSERT_MAIN();
    if (ignoresMouse_ || !visible_ || !contentView_) return false;
    auto self = shared_from_this(); // the view's action may close the window
    auto root = contentView_;
    View* view = root->hitTest(at);
    if (!view) return false;
    if (!isKeyWindow() && !view->acceptsFirstMouse()) {
        // The click only brings the window forward (and makes it key when it can become key).
        makeKeyAndOrderFront();
        return false;
    }
    MouseEvent event{at, 1};
    view->mouseDown(event);
    view->mouseUp(event);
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

} // namespace

bool AppWindow::pressMouse(Point at) {
    QV_ASSERT_MAIN();
    pressed_.reset();
    if (ignoresMouse_ || !visible_ || !contentView_) return false;
    auto self = shared_from_this();
    auto root = contentView_;
    View* view = root->hitTest(at);
    if (!view) return false;
    if (!isKeyWindow() && !view->acceptsFirstMouse()) {
        makeKeyAndOrderFront();
        return false;
    }
    auto shared = windowSharedInTree(root, view);
    pressed_ = shared;
    view->mouseDown({at, 1});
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
    pressed_.reset();
    if (!view) return false;
    auto self = shared_from_this();
    view->mouseUp({at, 1});
    return true;
}

bool AppWindow::makeFirstResponder(View* view) {
    QV_ASSERT_MAIN();
    auto current = firstResponder_.lock();
    if (current && current->window() != this) current = nullptr;
    if (current.get() == view) return true;
    if (view && (!view->acceptsFirstResponder() || view->window() != this)) return false;
    if (current && !current->resignFirstResponder()) return false;
    firstResponder_.reset();
    if (!view) return true;
    auto shared = windowSharedInTree(contentView_, view);
    if (!shared || !view->becomeFirstResponder()) return false;
    firstResponder_ = shared;
    return true;
}

View* AppWindow::firstResponder() const {
    auto view = firstResponder_.lock();
    return view && view->window() == this ? view.get() : nullptr;
}

void AppWindow::moveMouse(Point at) {
    QV_ASSERT_MAIN();
    if (ignoresMouse_ || !visible_) return;
    auto self = shared_from_this();
    std::vector<std::shared_ptr<TrackingArea>> inside;
    if (auto root = contentView_) {
        bool key = isKeyWindow();
        bool appActive = backend().isActive();
        eachView(*root, [&](View& view) {
            if (!shownInTree(view) || !unclippedAt(view, at)) return;
            Point local = view.convertFromWindow(at);
            for (const auto& area : view.trackingAreas()) {
                auto options = area->options();
                if (!(options & TrackingOptions::mouseEnteredAndExited)) continue;
                if (!(options & TrackingOptions::activeAlways) &&
                    !(key && (options & TrackingOptions::activeInKeyWindow)) &&
                    !(appActive && (options & TrackingOptions::activeInActiveApp)))
                    continue;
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
    entered_.assign(inside.begin(), inside.end());
    for (auto& a : left)
        if (auto* owner = a->owner()) owner->mouseExited(event);
    for (auto& a : arrived)
        if (auto* owner = a->owner()) owner->mouseEntered(event);
}

void AppWindow::pointerLeft(Point at) {
    if (entered_.empty()) return;
    auto self = shared_from_this();
    std::vector<std::shared_ptr<TrackingArea>> left;
    for (auto& w : entered_)
        if (auto a = w.lock()) left.push_back(std::move(a));
    entered_.clear();
    MouseEvent event{at, 0};
    for (auto& a : left)
        if (auto* owner = a->owner()) owner->mouseExited(event);
}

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
    auto local = [at](const AppWindow& w) { return Point{at.x - w.content_.x, at.y - w.content_.y}; };
    // The areas left are told before the ones entered, as within one window.
    for (auto& window : windows)
        if (window != under && !window->ignoresMouse_) window->pointerLeft(local(*window));
    if (under) under->moveMouse(local(*under));
}

void AppWindow::updateTrackingAreas() {
    QV_ASSERT_MAIN();
    if (auto root = contentView_) eachView(*root, [](View& view) { view.updateTrackingAreas(); });
}

void AppWindow::invalidateCursorRectsForView(View& view) {
    QV_ASSERT_MAIN();
    view.discardCursorRects();
    view.resetCursorRects();
}

bool AppWindow::isKeyWindow() const { return backend().keyWindow().get() == this; }

std::vector<std::shared_ptr<AppWindow>> AppWindow::visibleWindows() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    std::vector<std::shared_ptr<AppWindow>> out;
    for (auto& w : r.frontToBack)
        if (auto p = w.lock()) out.push_back(std::move(p));
    return out;
}

void activateIgnoringOtherApps() { backend().activateIgnoringOtherApps(); }

namespace {
// The windows went with the process's slots; so does their order.
void appWindowForgetAll() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    r.frontToBack.clear();
}
[[maybe_unused]] const bool appWindowResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::windows, appWindowForgetAll) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::windows, appWindowForgetAll);
} // namespace

} // namespace platform::ui
