/*
 * Shows a content view in a borderless window beside a rectangle of a host view, and closes it
 * again. show() works out the frame, closes any other popover positioned from the same view, then
 * adds this one to the shown list. That list holds shared pointers, so a shown popover stays alive
 * without another owner until close() takes it out. The static window calls pick popovers from the
 * list and close them through closeShown(). A popover counts as shown exactly while it has
 * window_.
 */
#include "platform/ui/Popover.hpp"

#include <algorithm>
#include <cmath>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"

namespace platform::ui {

namespace {

struct ShownPopovers {
    std::vector<std::shared_ptr<Popover>> list;
};

// The list belongs to the current process context, so each context sees only its own popovers.
ShownPopovers& shownList() { return ProcessContext::current().get<ShownPopovers>(); }

// A popover's window: clicks reach its content at once, and it never takes the keyboard.
class PopoverWindow final : public AppWindow {
  public:
    using AppWindow::AppWindow;
    bool canBecomeKeyWindow() const override { return false; }

  protected:
    bool clicksReachViewsWhenNotKey() const override { return true; }
};

bool isTransient(const Popover& popover) { return popover.behavior() != PopoverBehavior::applicationDefined; }

// Closes the shown popovers the test picks; a copy of the list, since closing changes it.
template <class Pick> bool closeShown(Pick pick) {
    bool any = false;
    // The copy also holds a reference to each popover, so one that is closed along the way stays
    // valid until the loop ends.
    for (auto& popover : Popover::shownPopovers())
        if (pick(*popover)) {
            popover->close();
            any = true;
        }
    return any;
}

} // namespace

Popover::~Popover() = default;

bool Popover::show(Rect rect, const std::shared_ptr<View>& view, RectEdge edge) {
    QV_ASSERT_MAIN();
    // All conditions are checked before anything changes: without content, or with a view that is
    // in no visible window, nothing is closed or moved.
    if (!content_ || !view) return false;
    AppWindow* host = view->window();
    if (!host || !host->isVisible()) return false;
    auto self = shared_from_this();
    auto hostShared = host->shared_from_this();

    // The rectangle, and the way its edge faces, in the window's coordinates.
    Point a = view->convertToWindow({rect.x, rect.y});
    Point b = view->convertToWindow({rect.maxX(), rect.maxY()});
    Rect c = host->contentRect();
    // The conversion may turn an axis over, so the corners are put in order again with min and
    // abs. Adding the content rectangle's origin moves the result from window to screen
    // coordinates.
    Rect r{std::min(a.x, b.x) + c.x, std::min(a.y, b.y) + c.y, std::abs(b.x - a.x), std::abs(b.y - a.y)};
    Point mid{rect.x + rect.width / 2, rect.y + rect.height / 2};
    Point toward = mid;
    switch (edge) {
    case RectEdge::minX: toward.x -= 1; break;
    case RectEdge::maxX: toward.x += 1; break;
    case RectEdge::minY: toward.y -= 1; break;
    case RectEdge::maxY: toward.y += 1; break;
    }
    // Converting a point one unit beyond the edge shows which way that edge faces in the window.
    // In a view whose y axis is turned over, minY gives a dy of +1, and the popover goes to the
    // side of larger y.
    Point m = view->convertToWindow(mid), t = view->convertToWindow(toward);
    double dx = t.x - m.x, dy = t.y - m.y;

    const auto& contentView = content_->view();
    Size size = contentSize_ ? *contentSize_ : contentView->frame().size();
    Rect frame{0, 0, size.width, size.height};
    if (std::abs(dy) >= std::abs(dx)) {
        // Centred along the edge and arrowLength away from it: a rectangle from x 100, 40 wide,
        // with content 200 wide puts the frame at x 20.
        frame.x = r.x + r.width / 2 - size.width / 2;
        frame.y = dy > 0 ? r.maxY() + arrowLength : r.y - arrowLength - size.height;
    } else {
        frame.y = r.y + r.height / 2 - size.height / 2;
        frame.x = dx > 0 ? r.maxX() + arrowLength : r.x - arrowLength - size.width;
    }

    // One popover at a time from a view.
    closeShown([&](const Popover& other) { return &other != this && other.positioning_.lock() == view; });

    positioning_ = view;
    host_ = hostShared;
    edge_ = edge;
    // A popover that is already shown keeps its window and only moves; after close() a new one is
    // made.
    if (!window_) {
        window_ = std::make_shared<PopoverWindow>(frame, StyleMask::borderless);
        window_->setContentView(contentView);
    } else {
        window_->setFrame(frame, false);
    }
    window_->setAppearanceName(host->appearanceName());
    window_->setLevel(host->level());
    contentView->layoutSubtree();
    auto& list = shownList().list;
    if (std::find(list.begin(), list.end(), self) == list.end()) list.push_back(self);
    window_->orderFrontRegardless();
    return true;
}

void Popover::close() {
    QV_ASSERT_MAIN();
    if (!window_) return;
    // shared_from_this() needs an owning shared pointer, so a popover has to be created as one.
    auto self = shared_from_this(); // the list may hold the last other owner
    // Emptying window_ first makes a nested close() return at once while the window is being
    // ordered out.
    auto window = std::move(window_);
    std::erase(shownList().list, self);
    window->orderOut();
    // Lets go of the content view, so that the next show() can put it into a new window.
    window->setContentView(nullptr);
}

std::vector<std::shared_ptr<Popover>> Popover::shownPopovers() { return shownList().list; }

std::shared_ptr<Popover> Popover::owning(const AppWindow& window) {
    for (const auto& popover : shownList().list)
        if (popover->window_.get() == &window) return popover;
    return nullptr;
}

void Popover::windowClicked(const AppWindow& window) {
    QV_ASSERT_MAIN();
    // A click inside a popover's own window leaves that popover open.
    closeShown([&](const Popover& p) { return isTransient(p) && p.window_.get() != &window; });
}

void Popover::windowHidden(const AppWindow& window) {
    QV_ASSERT_MAIN();
    closeShown([&](const Popover& p) {
        auto host = p.host_.lock();
        // Applies to every behavior, applicationDefined included, and also clears out popovers
        // whose host no longer exists.
        return !host || host.get() == &window;
    });
}

bool Popover::closeTransient(const AppWindow& shownFrom) {
    QV_ASSERT_MAIN();
    return closeShown([&](const Popover& p) { return isTransient(p) && p.host_.lock().get() == &shownFrom; });
}

} // namespace platform::ui
