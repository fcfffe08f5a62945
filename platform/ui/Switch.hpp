#pragma once
// An on/off switch (the system's NSSwitch): a state, an action sent when a click or the keyboard
// turns it over, and the system's fixed size for its control size. It has no title of its own: a
// setting row names it (its outline line is titled by its accessibility label until then).
// Main thread only.

#include <functional>
#include <memory>

#include "platform/ui/Control.hpp"

namespace platform::ui {

class Switch : public Control {
  public:
    using Action = std::function<void(Switch&)>;

    // The system's switch sizes: regular, small and mini (large is regular).
    static constexpr Size regularSize{38, 22};
    static constexpr Size smallSize{32, 18};
    static constexpr Size miniSize{26, 15};
    static Size sizeFor(ControlSize size);

    Switch() = default;
    explicit Switch(bool on, Action action = {})
        : state_(on ? ControlState::on : ControlState::off), action_(std::move(action)) {}

    ControlState state() const { return state_; }
    // From code: tells nothing.
    void setState(ControlState state) { state_ = state == ControlState::mixed ? ControlState::on : state; }
    bool isOn() const { return state_ == ControlState::on; }
    void setOn(bool on) { state_ = on ? ControlState::on : ControlState::off; }

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // The user turns the switch over: when it is enabled, the state flips and the action runs with
    // the event that did it (a click reports a left mouse-up, a key press a key-down).
    void performClick();
    void userToggle(std::optional<EventType> event = EventType::leftMouseUp);
    void mouseDown(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    bool accessibilityPerformPress() override;

    Size intrinsicContentSize() const override { return sizeFor(controlSize()); }
    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    ControlState state_ = ControlState::off;
    bool pressed_ = false;
    Action action_;
};

} // namespace platform::ui
