#pragma once
// A label that wraps at word boundaries without a line limit and breaks its lines at the width it
// was given, so that its height is the height of its text at that width.

#include <string>

#include "platform/ui/Label.hpp"

namespace quorvel {

class WrappingLabel : public platform::ui::Label {
  public:
    explicit WrappingLabel(std::string text = {});

    // Follows the width after a frame change (callers that set a frame call this, the layout pass
    // does it itself): a change of more than half a point takes the new width.
    void trackWidth();
    void layout() override;
};

} // namespace quorvel
