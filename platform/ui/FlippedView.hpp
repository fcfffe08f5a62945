#pragma once
// A plain view whose coordinates run top-down: subviews placed at y from its top edge, the way a
// list's rows are laid out and the way a scroll view shows a document from its top.

#include "platform/ui/View.hpp"

namespace platform::ui {

class FlippedView : public View {
  public:
    using View::View;
    bool isFlipped() const override { return true; }
};

} // namespace platform::ui
