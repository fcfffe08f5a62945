/*
 * Phases fed in by the perform methods go through enter, which stores the state and then runs the
 * action if the recogniser is enabled.
 */
#include "platform/ui/GestureRecognizer.hpp"

namespace platform::ui {

void GestureRecognizer::enter(State state) {
    state_ = state;
    if (!enabled_) return;
    // The local copy keeps the callable alive while it runs.
    if (auto action = action_) action(*this);
}

void PanGestureRecognizer::perform(State phase, Point translation) {
    translation_ = translation;
    enter(phase);
}

void ClickGestureRecognizer::performClick() { enter(State::ended); }

void PressGestureRecognizer::performPress(double seconds) {
    if (seconds < minimumPressDuration_) {
        enter(State::failed);
        return;
    }
    enter(State::began);
    enter(State::ended);
}

} // namespace platform::ui
