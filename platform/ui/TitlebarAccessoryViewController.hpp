#pragma once
// A view controller whose view sits in a window's title bar (AppWindow::
// addTitlebarAccessoryViewController), at the end its layout attribute names. Main thread only.

#include "platform/ui/ViewController.hpp"

namespace platform::ui {

// The system's layout attributes an accessory can take, with their raw values.
enum class LayoutAttribute : int { left = 1, right = 2, leading = 5, trailing = 6 };

class TitlebarAccessoryViewController : public ViewController {
  public:
    LayoutAttribute layoutAttribute() const { return attribute_; }
    void setLayoutAttribute(LayoutAttribute attribute) { attribute_ = attribute; }

  private:
    LayoutAttribute attribute_ = LayoutAttribute::trailing;
};

} // namespace platform::ui
