/*
 * Arranges the panes of a split view by hand, from the items' behaviours, bounds and collapsed
 * state. Items may be added before or after the view is loaded: loadView() gathers the earlier
 * ones, addSplitViewItem() attaches the later ones itself. Each layout pass hides or shows the
 * panes, works out widths, sets frames and records the divider rectangles that the split view then
 * draws.
 */
#include "platform/ui/SplitViewController.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Canvas.hpp"

namespace platform::ui {

namespace {

bool keepsItsThickness(SplitViewItemBehavior behavior) {
    return behavior == SplitViewItemBehavior::sidebar || behavior == SplitViewItemBehavior::inspector;
}

// The minimum is applied after the maximum, so it wins when the two conflict: 150 with a maximum
// of 100 and a minimum of 200 gives 200. An unset bound is skipped, and the result is never
// negative.
double withinBounds(const SplitViewItem& item, double thickness) {
    if (item.maximumThickness() != SplitViewItem::unspecifiedDimension)
        thickness = std::min(thickness, item.maximumThickness());
    if (item.minimumThickness() != SplitViewItem::unspecifiedDimension)
        thickness = std::max(thickness, item.minimumThickness());
    return std::max(0.0, thickness);
}

} // namespace

SplitViewItem::SplitViewItem(std::shared_ptr<ViewController> viewController, SplitViewItemBehavior behavior)
    : viewController_(std::move(viewController)), behavior_(behavior),
      canCollapse_(behavior == SplitViewItemBehavior::sidebar ||
                   behavior == SplitViewItemBehavior::inspector) {}

std::shared_ptr<SplitViewItem> SplitViewItem::sidebar(std::shared_ptr<ViewController> viewController) {
    return std::make_shared<SplitViewItem>(std::move(viewController), SplitViewItemBehavior::sidebar);
}

void SplitViewItem::setCanCollapse(bool can) {
    canCollapse_ = can;
    // Keeps the rule that an item which cannot collapse is never left collapsed.
    if (!can) collapsed_ = false;
}

bool SplitViewItem::setCollapsed(bool collapsed) {
    if (collapsed && !canCollapse_) return false;
    collapsed_ = collapsed;
    return true;
}

void SplitView::drawContent(Canvas& canvas) const {
    canvas.setFillColor(Color::separator());
    for (const auto& divider : dividers_) canvas.fill(Path::rect(divider));
}

void SplitViewController::loadView() {
    auto split = std::make_shared<SplitView>();
    for (const auto& item : items_)
        if (item->viewController()) split->addSubview(item->viewController()->view());
    setView(split);
}

SplitView* SplitViewController::splitView() { return dynamic_cast<SplitView*>(view().get()); }

void SplitViewController::addSplitViewItem(std::shared_ptr<SplitViewItem> item) {
    QV_ASSERT_MAIN();
    if (!item || !item->viewController()) return;
    addChild(item->viewController());
    items_.push_back(item);
    if (isViewLoaded()) view()->addSubview(item->viewController()->view());
}

std::shared_ptr<SplitViewItem> SplitViewController::splitViewItem(const ViewController& child) const {
    for (const auto& item : items_)
        if (item->viewController().get() == &child) return item;
    return nullptr;
}

void SplitViewController::viewDidLayout() {
    auto* split = splitView();
    if (!split) return;
    Rect b = split->bounds();
    std::vector<SplitViewItem*> shown;
    for (const auto& item : items_) {
        auto& pane = item->viewController()->view();
        pane->setHidden(item->isCollapsed());
        if (!item->isCollapsed()) shown.push_back(item.get());
    }
    // Cleared before the early return, so that no old divider is drawn when every item is
    // collapsed.
    split->dividers_.clear();
    if (shown.empty()) return;
    // The kept columns first; the others share what they leave.
    std::vector<double> thickness(shown.size(), 0);
    // The dividers' room comes off first: three panes in a width of 802 have 800 to divide.
    double left = b.width - SplitView::dividerThickness * static_cast<double>(shown.size() - 1);
    std::size_t sharing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!keepsItsThickness(shown[i]->behavior())) {
            ++sharing;
            continue;
        }
        // The pane's current width is the input, so a kept column holds its width from one layout
        // to the next; one with no width yet starts at its minimum.
        double now = shown[i]->viewController()->view()->frame().width;
        if (now <= 0 && shown[i]->minimumThickness() != SplitViewItem::unspecifiedDimension)
            now = shown[i]->minimumThickness();
        thickness[i] = withinBounds(*shown[i], now);
        left -= thickness[i];
    }
    if (sharing == 0) {
        // With no sharing pane the last column absorbs the difference, growing past its maximum or
        // shrinking below its minimum if need be.
        thickness.back() = std::max(0.0, thickness.back() + left);
    } else {
        // With 800 to divide and a sidebar of 200, two sharing panes are offered 300 each, which
        // their own bounds may then change.
        double share = std::max(0.0, left) / static_cast<double>(sharing);
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!keepsItsThickness(shown[i]->behavior())) thickness[i] = withinBounds(*shown[i], share);
    }
    double x = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i]->viewController()->view()->setFrame({x, 0, thickness[i], b.height});
        x += thickness[i];
        if (i + 1 < shown.size()) {
            split->dividers_.push_back({x, 0, SplitView::dividerThickness, b.height});
            x += SplitView::dividerThickness;
        }
    }
}

} // namespace platform::ui
