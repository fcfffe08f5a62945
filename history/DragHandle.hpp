#pragma once
// The grip at the start of a reorderable row of the snippets editor: three short bars that brighten
// under the pointer, an open-hand cursor, and the press, drag and release handed to its owner with
// the pointer in window coordinates. It never takes the keyboard focus and a press on it never moves
// the window. Main thread only.

#include <functional>
#include <memory>

#include "platform/ui/View.hpp"

namespace quorvel {

class DragHandle : public platform::ui::View {
  public:
    using View::View;

    // Mouse-down on the grip, with the grip and the pointer.
    std::function<void(DragHandle&, platform::ui::Point)> onBegan;
    // Mouse-dragged, with the pointer.
    std::function<void(platform::ui::Point)> onMoved;
    // Mouse-up.
    std::function<void()> onEnded;

    // The pointer is over the grip.
    bool hovering() const { return hovering_; }

    bool acceptsFirstResponder() const override { return false; }
    bool mouseDownCanMoveWindow() const override { return false; }
    void resetCursorRects() override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;
    void mouseDown(const platform::ui::MouseEvent& event) override;
    void mouseDragged(const platform::ui::MouseEvent& event) override;
    void mouseUp(const platform::ui::MouseEvent& event) override;

  protected:
    void drawContent(platform::ui::Canvas& canvas) const override;

  private:
    bool hovering_ = false;
};

} // namespace quorvel
