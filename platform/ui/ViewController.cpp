/*
 * Keeps a controller's links to its view and children paired with their links back. The controller
 * shares ownership downwards, and the links back are cleared when it lets go or is destroyed. The
 * view is made on demand in view(), which runs loadView() and then viewDidLoad().
 */
#include "platform/ui/ViewController.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

ViewController::~ViewController() {
    // The view may already name another controller, and that link must stay.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    // Children can outlive this object through other shared pointers, and their parent_ would then
    // dangle.
    for (auto& child : children_) child->parent_ = nullptr;
}

const std::shared_ptr<View>& ViewController::view() {
    QV_ASSERT_MAIN();
    // loadView may read the view itself; it then finds none yet.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        loading_ = false;
        // An overridden loadView() may set nothing; viewDidLoad() still finds a view.
        if (!view_) setView(std::make_shared<View>());
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    QV_ASSERT_MAIN();
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->controller_ = this;
}

void ViewController::loadView() { setView(std::make_shared<View>()); }

void ViewController::viewLaidOut() {
    if (inDidLayout_) return;
    inDidLayout_ = true;
    viewDidLayout();
    inDidLayout_ = false;
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    QV_ASSERT_MAIN();
    if (!child || child.get() == this || child->parent_ == this) return;
    auto keep = child; // leaving the old parent drops its hold
    child->removeFromParent();
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    QV_ASSERT_MAIN();
    auto* parent = parent_;
    if (!parent) return;
    parent_ = nullptr;
    std::erase_if(parent->children_,
                  [this](const std::shared_ptr<ViewController>& c) { return c.get() == this; });
}

} // namespace platform::ui
