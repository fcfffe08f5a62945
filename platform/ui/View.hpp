#pragma once
// A view of the program's own windows. Views learn when their window comes on screen and when it
// leaves, which is when declarative modifiers (tasks bound to a value) start and stop.

namespace platform::ui {

class View {
  public:
    virtual ~View() = default;
    // The window holding the view was ordered on screen, or the view was put into a visible window.
    virtual void viewDidAppear() {}
    // The window holding the view was ordered out or closed, or the view was taken out of it.
    virtual void viewDidDisappear() {}
};

} // namespace platform::ui
