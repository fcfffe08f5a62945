#pragma once
// Gesture recognisers attached to a view. Headless: the desktop (or a test) performs a gesture by
// feeding its phases; each phase runs the recogniser's action. Main thread only.

#include <functional>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class View;

class GestureRecognizer {
  public:
    enum class State { possible, began, changed, ended, cancelled, failed };
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action) : action_(std::move(action)) {}
    virtual ~GestureRecognizer() = default;

    State state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Whether the view's controls wait until the gesture fails before they see a primary click.
    bool delaysPrimaryMouseButtonEvents() const { return delaysPrimary_; }
    void setDelaysPrimaryMouseButtonEvents(bool delays) { delaysPrimary_ = delays; }

  protected:
    void enter(State state);

  private:
    friend class View;
    Action action_;
    State state_ = State::possible;
    View* view_ = nullptr;
    bool enabled_ = true;
    bool delaysPrimary_ = true;
};

class PanGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    // The movement since the gesture began, in the window's coordinates.
    Point translation() const { return translation_; }
    // A drag: began, changed at each point, then ended.
    void perform(State phase, Point translation);

  private:
    Point translation_;
};

class ClickGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    // A click recognised: the action runs once with the ended state.
    void performClick();
};

// A press held down: it begins once the button has been held for the minimum duration and ends
// at the release; a shorter press fails.
class PressGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
    // The button held for `seconds`, then released: began and ended, or failed when too short.
    void performPress(double seconds);

  private:
    double minimumPressDuration_ = 0.5;
};

} // namespace platform::ui
