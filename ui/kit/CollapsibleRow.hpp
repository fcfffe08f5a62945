#pragma once
// A row a page shows or hides while it is open, with the separator above it: both go together, the
// row fading in after the space opens and fading out before the space closes.

#include <memory>

#include "platform/ui/StackView.hpp"

namespace quorvel {

class CollapsibleRow : public platform::ui::StackView, public std::enable_shared_from_this<CollapsibleRow> {
  public:
    // Made through make(): the fades hold the row weakly.
    static std::shared_ptr<CollapsibleRow> make(std::shared_ptr<platform::ui::View> row,
                                                std::shared_ptr<platform::ui::View> separator, bool visible);
    CollapsibleRow(std::shared_ptr<platform::ui::View> row, std::shared_ptr<platform::ui::View> separator,
                   bool visible);

    static constexpr double showSeconds = 0.18;
    static constexpr double hideSeconds = 0.12;

    // Shows or hides the row; `container` (the page stack) is laid out again when the space opens
    // or closes. The request is not compared with the current state.
    void setVisible(bool visible, const std::shared_ptr<platform::ui::View>& container);

    const std::shared_ptr<platform::ui::View>& row() const { return row_; }

  private:
    std::shared_ptr<platform::ui::View> row_;
};

} // namespace quorvel
