#pragma once
// The rounded card a page's rows sit in, and the one-point separator between them.

#include "platform/ui/View.hpp"

namespace quorvel {

class CardView : public platform::ui::View {
  public:
    CardView();
    void viewDidChangeEffectiveAppearance() override { updateLayer(); }
    // Corner, border and background for the appearance it is shown in.
    void updateLayer();
};

// Fills itself with the separator colour; its container gives it its height.
class HairlineView : public platform::ui::View {
  public:
    HairlineView();
};

} // namespace quorvel
