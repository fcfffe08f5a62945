#pragma once
// A stack view never shorter than a least height, as a row of a card whose design asks for one.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/StackView.hpp"

namespace quorvel {

class MinHeightStackView final : public platform::ui::StackView {
  public:
    MinHeightStackView(double minHeight, platform::ui::Axis axis,
                       std::vector<std::shared_ptr<platform::ui::View>> views)
        : StackView(axis, std::move(views)), minHeight_(minHeight) {}
    double heightForWidth(double width) const override {
        return std::max(StackView::heightForWidth(width), minHeight_);
    }
    platform::ui::Size fittingSize() const override {
        platform::ui::Size size = StackView::fittingSize();
        size.height = std::max(size.height, minHeight_);
        return size;
    }

  private:
    double minHeight_;
};

} // namespace quorvel
