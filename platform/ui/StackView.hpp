#pragma once
// A row or column of arranged views with fixed spacing. The fitting size is the sum of the
// arranged views' fitting sizes along the axis plus the spacing, and the largest across it, and the
// edge insets around them; room beyond that goes to the arranged view with the lowest hugging
// priority that has no fixed size along the axis. Hidden views take no room.

#include <memory>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {

// `width` (columns) and `height` (rows) stretch every arranged view across the stack.
enum class StackAlignment { leading, center, trailing, top, bottom, centerY, width, height };

class StackView : public View {
  public:
    StackView(Axis orientation, std::vector<std::shared_ptr<View>> views = {});

    Axis orientation() const { return orientation_; }
    double spacing() const { return spacing_; }
    void setSpacing(double spacing) { spacing_ = spacing; }
    StackAlignment alignment() const { return alignment_; }
    void setAlignment(StackAlignment alignment) { alignment_ = alignment; }
    EdgeInsets edgeInsets() const { return insets_; }
    void setEdgeInsets(EdgeInsets insets) { insets_ = insets; }
    void addArrangedSubview(std::shared_ptr<View> view);
    // At that position among the arranged views (the end when past it).
    void insertArrangedSubview(std::shared_ptr<View> view, std::size_t index);
    // The view is no longer arranged; it stays a subview until it is removed from its superview.
    void removeArrangedSubview(const View* view);
    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    // One arranged view stretched across the stack whatever the alignment (made as wide as a
    // column, as tall as a row).
    void setFillsAcross(const View* view, bool fills);
    bool fillsAcross(const View* view) const;

    Size fittingSize() const override;
    double heightForWidth(double width) const override;
    void layout() override;

  private:
    std::vector<View*> shown() const;

    Axis orientation_;
    double spacing_ = 8;
    StackAlignment alignment_;
    EdgeInsets insets_;
    std::vector<std::shared_ptr<View>> arranged_;
    std::vector<const View*> filling_;
};

} // namespace platform::ui
