#pragma once
// A determinate progress bar (the system's progress indicator in its bar style): a value between a
// minimum and a maximum, drawn as a filled share of a rounded track. The outline prints it as
// `progress ["TITLE"] = N %`, titled by its accessibility label when it has one.
// Main thread only.

#include "platform/ui/Control.hpp"

namespace platform::ui {

enum class ProgressIndicatorStyle { bar, spinning };

class ProgressIndicator : public View {
  public:
    // The system's bar heights by control size (regular, small, mini, large).
    static constexpr double heights[] = {20, 14, 10, 20};

    ProgressIndicator() = default;

    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; }
    // As set; drawn and printed kept within the range.
    double doubleValue() const { return value_; }
    void setDoubleValue(double v) { value_ = v; }
    // How much of the range the value covers, 0 to 1 (0 for an empty or reversed range).
    double fraction() const;

    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate) { indeterminate_ = indeterminate; }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { controlSize_ = size; }
    ProgressIndicatorStyle style() const { return style_; }
    void setStyle(ProgressIndicatorStyle style) { style_ = style; }

    // No width of its own; the system's height for its control size.
    Size intrinsicContentSize() const override;
    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    double min_ = 0, max_ = 100, value_ = 0;
    bool indeterminate_ = false;
    ControlSize controlSize_ = ControlSize::small;
    ProgressIndicatorStyle style_ = ProgressIndicatorStyle::bar;
};

} // namespace platform::ui
