#pragma once
// What every control of the toolkit shares: the enabled flag, a tag, a control size and the kind of
// event being handled while the control sends its action. Target and action are a callback of each
// control's own type (Button::Action, Switch::Action, ...); identifiers, tool tips and
// accessibility texts are the view's. Keyboard navigation stops at an enabled control.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/Font.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

// The system's control sizes.
enum class ControlSize { regular, small, mini, large };

// The system's event types a control's action can ask about (the application's current event).
enum class EventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    leftMouseDragged = 6,
    keyDown = 10,
};
constexpr int rawValue(EventType type) { return static_cast<int>(type); }

// A control's state is a menu item's: ControlState (off, on, mixed) of Menu.hpp.

class Control : public View {
  public:
    using View::View;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { controlSize_ = size; }

    // The event the control is handling while its action runs (a click's mouse-up, a key-down, a
    // drag); none outside an action, or when the change came from code.
    std::optional<EventType> currentEventType() const { return currentEvent_; }

    bool canBecomeKeyView() const override { return enabled_ && !isHidden(); }

    // The system font of a control size: 13, 11, 9 and 13 points.
    static Font systemFont(ControlSize size);

    // Expires when the control is destroyed: code that runs an action, or that an action left
    // behind (a completion, an alert's answer), checks it before it touches the control again.
    std::weak_ptr<const char> aliveToken() const { return life_; }

  protected:
    // Runs the action with the event recorded for it to read; the previous event comes back after,
    // unless the action dropped the control (a page rebuilt from its own switch).
    template <class F> void sendAction(std::optional<EventType> event, F&& action) {
        std::weak_ptr<const char> alive = life_;
        auto previous = currentEvent_;
        currentEvent_ = event;
        action();
        if (alive.expired()) return;
        currentEvent_ = previous;
    }

  private:
    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
    bool enabled_ = true;
    int tag_ = 0;
    ControlSize controlSize_ = ControlSize::regular;
    std::optional<EventType> currentEvent_;
};

// Every control in the view's subtree, the view included, takes the enabled state, depth first;
// views that are not controls are only walked through.
void setEnabledDeep(View& view, bool enabled);

} // namespace platform::ui
