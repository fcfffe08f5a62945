#pragma once
// A popover: a view controller's view shown next to a rectangle of a view, off one of its edges, in
// a window of its own above the view's window. A transient (or semi-transient) popover closes when
// a click lands anywhere but in it (in any of the program's windows, the one it was shown from
// included) and when Escape reaches the window it was shown from; showing a popover from a view
// closes the others shown from that view; every popover closes when the window it was shown from
// leaves the screen. The process keeps a popover while it is shown. Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class AppWindow;
class View;
class ViewController;

enum class PopoverBehavior { applicationDefined, transient, semitransient };

// The system's rectangle edges, with their raw values.
enum class RectEdge : int { minX = 0, minY = 1, maxX = 2, maxY = 3 };

class Popover : public std::enable_shared_from_this<Popover> {
  public:
    // The room the popover's arrow takes between the rectangle and the popover.
    static constexpr double arrowLength = 12;

    Popover() = default;
    ~Popover();
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
    void setContentViewController(std::shared_ptr<ViewController> controller) {
        content_ = std::move(controller);
    }
    PopoverBehavior behavior() const { return behavior_; }
    void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }
    // The size the content is shown at; none: its view's frame size when it is shown.
    std::optional<Size> contentSize() const { return contentSize_; }
    void setContentSize(std::optional<Size> size) { contentSize_ = size; }

    // Shows the content off the edge of the rectangle (in the view's coordinates; the edge as the
    // view's coordinates name it, so maxY is the bottom edge of a flipped view), centred along that
    // edge, the arrow's length away. A popover already shown moves there. Shows nothing (false)
    // without content or when the view is in no window on screen.
    bool show(Rect positioningRect, const std::shared_ptr<View>& positioningView, RectEdge preferredEdge);
    // Harmless when closed.
    void close();
    bool isShown() const { return static_cast<bool>(window_); }
    // The view it was last shown from (none once that view is gone), and the edge asked for.
    std::shared_ptr<View> positioningView() const { return positioning_.lock(); }
    RectEdge preferredEdge() const { return edge_; }
    // Its window while shown; none while closed.
    const std::shared_ptr<AppWindow>& window() const { return window_; }

    // The popovers shown now, oldest first.
    static std::vector<std::shared_ptr<Popover>> shownPopovers();
    // The shown popover whose window this is; none.
    static std::shared_ptr<Popover> owning(const AppWindow& window);

    // What the windows tell the popovers: a click landed in a window; a window left the screen.
    static void windowClicked(const AppWindow& window);
    static void windowHidden(const AppWindow& window);
    // The transient popovers shown from the window close; answers whether there were any.
    static bool closeTransient(const AppWindow& shownFrom);

  private:
    std::shared_ptr<ViewController> content_;
    PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
    std::optional<Size> contentSize_;
    std::weak_ptr<View> positioning_;
    std::weak_ptr<AppWindow> host_;
    RectEdge edge_ = RectEdge::maxY;
    std::shared_ptr<AppWindow> window_;
};

} // namespace platform::ui
