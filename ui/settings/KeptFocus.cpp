/*
 * Remembers where the keyboard focus stands inside a part of a window and puts it back after the
 * part's controls have been replaced. The constructor must run before the replacement and
 * restore() after it, with the part itself still in the same window. No pointer to the focused
 * control is kept, only an identifier and positions: restore() first looks near the identified
 * view and otherwise falls back to the place among all the part's key views.
 */
#include "ui/settings/KeptFocus.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The container counts as inside itself, and a null view is inside nothing.
bool keptFocusInside(const ui::View* view, const ui::View& container) {
    for (; view; view = view->superview())
        if (view == &container) return true;
    return false;
}

// The window's key views inside the container, in the window's order.
std::vector<ui::View*> keptFocusKeyViews(ui::AppWindow& window, const ui::View& container) {
    std::vector<ui::View*> found;
    for (auto* view : window.keyViewOrder())
        if (keptFocusInside(view, container)) found.push_back(view);
    return found;
}

// The part's views with that identifier, in the order of the view tree.
void keptFocusNamed(ui::View& view, const std::string& identifier, std::vector<ui::View*>& out) {
    if (view.identifier() == identifier) out.push_back(&view);
    for (const auto& child : view.subviews()) keptFocusNamed(*child, identifier, out);
}

// A view that is not in the list yields the list's size, which the bounds checks in restore()
// treat as past the end.
std::size_t keptFocusIndex(const std::vector<ui::View*>& views, const ui::View* view) {
    return static_cast<std::size_t>(std::find(views.begin(), views.end(), view) - views.begin());
}

} // namespace

KeptFocus::KeptFocus(const std::shared_ptr<ui::View>& part) {
    QV_ASSERT_MAIN();
    auto* window = part ? part->window() : nullptr;
    auto* focused = window ? window->firstResponder() : nullptr;
    // Focus outside the part, or on the part itself, is not noted.
    if (!focused || focused == part.get() || !keptFocusInside(focused, *part)) return;
    window_ = window->weak_from_this();
    part_ = part;
    noted_ = true;
    const auto keys = keptFocusKeyViews(*window, *part);
    place_ = keptFocusIndex(keys, focused);
    // The search starts at the focused view, so a control with its own identifier is its own
    // anchor.
    const ui::View* anchor = focused;
    while (anchor != part.get() && anchor->identifier().empty()) anchor = anchor->superview();
    if (anchor == part.get()) return;
    anchor_ = anchor->identifier();
    std::vector<ui::View*> named;
    keptFocusNamed(*part, anchor_, named);
    // Several views may share the identifier; rank 1 means the second of them.
    anchorRank_ = keptFocusIndex(named, anchor);
    withinAnchor_ = keptFocusIndex(keptFocusKeyViews(*window, *anchor), focused);
}

void KeptFocus::restore() {
    QV_ASSERT_MAIN();
    auto window = window_.lock();
    auto part = part_.lock();
    // A window that already has a first responder keeps it.
    if (!noted_ || !window || !part || part->window() != window.get() || window->firstResponder()) return;
    // The new controls' places are their frames of now.
    if (auto content = window->contentView()) content->layoutSubtree();
    ui::View* target = nullptr;
    if (!anchor_.empty()) {
        std::vector<ui::View*> named;
        keptFocusNamed(*part, anchor_, named);
        if (anchorRank_ < named.size()) {
            const auto inAnchor = keptFocusKeyViews(*window, *named[anchorRank_]);
            if (withinAnchor_ < inAnchor.size()) target = inAnchor[withinAnchor_];
        }
    }
    if (!target) {
        // With place 4 and three key views left, the index becomes 2.
        const auto keys = keptFocusKeyViews(*window, *part);
        // The last one stands nearest to a place past the end.
        if (!keys.empty()) target = keys[std::min(place_, keys.size() - 1)];
    }
    if (target) window->makeFirstResponder(target);
}

} // namespace quorvel
