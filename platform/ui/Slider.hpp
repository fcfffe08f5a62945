#pragma once
// A horizontal slider (the system's NSSlider): a value between a minimum and a maximum, tick marks
// it may snap to, and an action sent as the value changes. While the action runs it can ask which
// event caused the change (Control::currentEventType): a left mouse-up (2) when a click or the end
// of a drag sets it, a key-down (10) for a keyboard step, a drag (6) while the knob is dragged and
// the slider is continuous, a mouse-down (1) when a press on the track moves the knob. Headless: the
// user's changes arrive through `userSetValue` and the mouse and arrow keys.
// Main thread only.

#include <functional>
#include <string>

#include "platform/ui/Control.hpp"

namespace platform::ui {

class Slider : public Control {
  public:
    using Action = std::function<void(Slider&)>;

    // The system's track heights by control size (regular, small, mini, large) and knob diameters.
    static constexpr double heights[] = {21, 17, 13, 21};
    static constexpr double knobSizes[] = {20, 15, 11, 20};

    Slider() = default;
    Slider(double value, double minValue, double maxValue, Action action = {});

    double minValue() const { return min_; }
    void setMinValue(double v);
    double maxValue() const { return max_; }
    void setMaxValue(double v);
    double doubleValue() const { return value_; }
    // From code, telling nothing; kept within the range (and on a tick mark when it must be).
    void setDoubleValue(double v) { value_ = constrained(v); }
    int numberOfTickMarks() const { return ticks_; }
    void setNumberOfTickMarks(int ticks);
    bool allowsTickMarkValuesOnly() const { return ticksOnly_; }
    void setAllowsTickMarkValuesOnly(bool only);
    // A continuous slider sends its action while the knob is dragged too; on at first.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    // One keyboard step: the tick spacing with tick marks, else a twentieth of the range.
    double keyStep() const;

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // The user sets the value (clamped and snapped as from code): when the slider is enabled the
    // action runs with the event, a drag only when the slider is continuous; the action runs even
    // when the value did not change (a release where the drag ended). Answers whether it was enabled.
    bool userSetValue(double value, EventType event = EventType::leftMouseUp);
    // One keyboard step up or down as a key-down; false at the end of the range.
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;

    // The mouse: a press moves the knob under the pointer, a drag follows it, the release ends it.
    void mouseDown(const MouseEvent& event) override;
    void mouseDragged(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    // The value at a point of the bounds, and the knob's centre for a value.
    double valueAt(Point local) const;
    double knobCenterX(double value) const;

    // No width of its own (pages give it one); the system's height for its control size.
    Size intrinsicContentSize() const override;
    std::optional<OutlineItem> outlineItem() const override;
    // The value as the outline prints it: at most two decimals, without trailing zeros.
    static std::string formatValue(double value);

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    double constrained(double v) const;
    double knobSize() const { return knobSizes[static_cast<std::size_t>(controlSize())]; }

    double min_ = 0, max_ = 1, value_ = 0;
    int ticks_ = 0;
    bool ticksOnly_ = false;
    bool continuous_ = true;
    bool tracking_ = false;
    Action action_;
};

} // namespace platform::ui
