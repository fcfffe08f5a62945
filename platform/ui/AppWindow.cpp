#include "platform/ui/AppWindow.hpp"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Screen.hpp"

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

AppWindow::AppWindow(Rect contentRect, std::uint32_t styleMask)
    : content_(contentRect), styleMask_(styleMask) {}

AppWindow::~AppWindow() {
    // Expired entries only; this window can no longer be locked.
    unlist(this);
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
    contentView_ = std::move(view);
    if (contentView_) contentView_->setFrame({0, 0, content_.width, content_.height});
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
    visible_ = true;
    unlist(this);
    {
        auto& r = registry();
        std::lock_guard lock(r.m);
        r.frontToBack.insert(r.frontToBack.begin(), self);
    }
    // A non-activating panel comes to the front without becoming key.
    if (makeKey && !(panel_ && (styleMask_ & StyleMask::nonactivatingPanel)))
        sim::Desktop::current().ownApplication().setKeyWindow(self);
    if (appearing)
        if (auto view = contentView_) view->viewDidAppear();
}

void AppWindow::orderOut() { hide(false); }

void AppWindow::close() { hide(true); }

void AppWindow::hide(bool closing) {
    QV_ASSERT_MAIN();
    if (closing) closed_ = true;
    if (!visible_) return;
    auto self = shared_from_this();
    visible_ = false;
    unlist(this);
    auto& app = sim::Desktop::current().ownApplication();
    if (isKeyWindow()) app.setKeyWindow(nullptr);
    if (auto view = contentView_) view->viewDidDisappear();
}

bool AppWindow::isKeyWindow() const {
    auto& app = sim::Desktop::current().ownApplication();
    return app.keyWindow().get() == this;
}

std::vector<std::shared_ptr<AppWindow>> AppWindow::visibleWindows() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    std::vector<std::shared_ptr<AppWindow>> out;
    for (auto& w : r.frontToBack)
        if (auto p = w.lock()) out.push_back(std::move(p));
    return out;
}

void activateIgnoringOtherApps() { sim::Desktop::current().ownApplication().setActive(true); }

} // namespace platform::ui
