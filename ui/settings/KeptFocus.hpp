#pragma once
// The keyboard focus across a rebuild of part of a window. Before the rebuild it notes the control
// that has the focus when that control lies in the part: by identifier (its own, else its nearest
// identified container's with its place among that container's key views) and by its place among
// the part's key views. After the rebuild a focus it took away goes to the control with the same
// identifier, else to the control that now stands at that place. Main thread only.

#include <cstddef>
#include <memory>
#include <string>

namespace platform::ui {
class AppWindow;
class View;
} // namespace platform::ui

namespace quorvel {

class KeptFocus {
  public:
    // Notes the focus of the part's window; nothing when it lies elsewhere.
    explicit KeptFocus(const std::shared_ptr<platform::ui::View>& part);
    // Nothing when nothing was noted or a view of the window still has the focus.
    void restore();

  private:
    std::weak_ptr<platform::ui::AppWindow> window_;
    std::weak_ptr<platform::ui::View> part_;
    bool noted_ = false;
    std::string anchor_;
    // Which of the part's views with that identifier, in the order of the view tree.
    std::size_t anchorRank_ = 0;
    std::size_t withinAnchor_ = 0;
    std::size_t place_ = 0;
};

} // namespace quorvel
