#pragma once
// A split view controller: its view (a split view) lays out the views of its items side by side,
// left to right, a thin divider between each two. A sidebar or inspector item keeps its thickness
// within its minimum and maximum (both equal: a fixed column); the other items share what is left,
// each within its own bounds, and when every item is fixed the last one takes the rest. An item
// that can collapse may be collapsed: its view is hidden and takes no room. The layout runs
// whenever the split view is laid out. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"

namespace platform::ui {

enum class SplitViewItemBehavior { standard, sidebar, contentList, inspector };

class SplitViewItem {
  public:
    // A thickness bound that is not set.
    static constexpr double unspecifiedDimension = -1;

    // A content item (the standard behaviour), which cannot collapse.
    explicit SplitViewItem(std::shared_ptr<ViewController> viewController,
                           SplitViewItemBehavior behavior = SplitViewItemBehavior::standard);
    // A sidebar item, which can collapse until told otherwise.
    static std::shared_ptr<SplitViewItem> sidebar(std::shared_ptr<ViewController> viewController);

    const std::shared_ptr<ViewController>& viewController() const { return viewController_; }
    SplitViewItemBehavior behavior() const { return behavior_; }

    double minimumThickness() const { return minimum_; }
    void setMinimumThickness(double thickness) { minimum_ = thickness; }
    double maximumThickness() const { return maximum_; }
    void setMaximumThickness(double thickness) { maximum_ = thickness; }
    bool canCollapse() const { return canCollapse_; }
    // An item that can no longer collapse opens again.
    void setCanCollapse(bool can);
    bool isCollapsed() const { return collapsed_; }
    // Refused (false) for an item that cannot collapse.
    bool setCollapsed(bool collapsed);
    // Whether the item's view reaches under the safe areas around it on systems that do so (macOS
    // 26 and later); kept for the program to read, the layout here is the same either way.
    bool automaticallyAdjustsSafeAreaInsets() const { return adjustsSafeArea_; }
    void setAutomaticallyAdjustsSafeAreaInsets(bool adjusts) { adjustsSafeArea_ = adjusts; }

  private:
    std::shared_ptr<ViewController> viewController_;
    SplitViewItemBehavior behavior_;
    double minimum_ = unspecifiedDimension;
    double maximum_ = unspecifiedDimension;
    bool canCollapse_;
    bool collapsed_ = false;
    bool adjustsSafeArea_ = false;
};

// The split view of a split view controller: vertical dividers between its panes.
class SplitView : public View {
  public:
    static constexpr double dividerThickness = 1;
    bool isVertical() const { return true; }
    // A sidebar before the page beside it.
    bool readsSubviewsAsPanes() const override { return true; }
    // The dividers' rectangles of the last layout, left to right.
    const std::vector<Rect>& dividers() const { return dividers_; }

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    friend class SplitViewController;
    std::vector<Rect> dividers_;
};

class SplitViewController : public ViewController {
  public:
    // The item's controller becomes a child; its view joins the split view.
    void addSplitViewItem(std::shared_ptr<SplitViewItem> item);
    const std::vector<std::shared_ptr<SplitViewItem>>& splitViewItems() const { return items_; }
    // The item of a child controller; none.
    std::shared_ptr<SplitViewItem> splitViewItem(const ViewController& child) const;
    // The controller's view; none when a subclass made another kind of view.
    SplitView* splitView();

    // Places the items' views for the split view's bounds.
    void viewDidLayout() override;

  protected:
    void loadView() override;

  private:
    std::vector<std::shared_ptr<SplitViewItem>> items_;
};

} // namespace platform::ui
