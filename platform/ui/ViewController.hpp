#pragma once
// A view controller: the owner of one view, made on first use, and of child view controllers. The
// controller hears when its view has been laid out (View::layoutSubtree). Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {

class ViewController {
  public:
    ViewController() = default;
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The view: on first use made by loadView(), then viewDidLoad() runs.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    // Replaces the view; the old one no longer reports its layout to the controller.
    void setView(std::shared_ptr<View> view);

    // A child leaves its old parent first. The children are kept; their views are placed by the
    // parent's own code.
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    ViewController* parent() const { return parent_; }

    // The view has been laid out (its own layout() ran; its subviews' come next). A layout of the
    // view started from here does not call it again.
    virtual void viewDidLayout() {}

  protected:
    // Makes the view; the default makes a plain one without a size.
    virtual void loadView();
    virtual void viewDidLoad() {}

  private:
    friend class View;
    // What the view calls after its layout.
    void viewLaidOut();

    std::shared_ptr<View> view_;
    std::vector<std::shared_ptr<ViewController>> children_;
    ViewController* parent_ = nullptr;
    bool loading_ = false;
    bool inDidLayout_ = false;
};

} // namespace platform::ui
