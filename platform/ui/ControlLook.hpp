#pragma once
// The stand-in's look of the system controls in the two appearances: the colours and measures the
// controls draw with (Button, Switch, PopUpButton, SegmentedControl, Slider, TextField). The
// system's own artwork is not copied; these are plain shapes of about its sizes and tones.

#include <string>

#include "platform/ui/Color.hpp"

namespace platform::ui::ControlLook {

// A disabled control is drawn at this alpha.
inline constexpr double disabledAlpha = 0.5;
inline constexpr double pushCornerRadius = 5;
inline constexpr double checkBoxCornerRadius = 3;
inline constexpr double popUpCornerRadius = 5;
inline constexpr double segmentedCornerRadius = 6;

// A button whose key equivalent is Return is the window's default button: drawn in the accent.
inline bool isDefaultButton(const std::string& keyEquivalent) { return keyEquivalent == "\r"; }

// A push button's (or pop-up's, or unselected segment's) bezel; the inline pill is fainter.
constexpr Color bezelFill(bool dark, bool inlinePill = false) {
    if (inlinePill) return dark ? Color::white(1, 0.1) : Color::black().withAlpha(0.06);
    return dark ? Color::white(1, 0.2) : Color::white(1);
}
constexpr Color bezelBorder(bool dark) {
    return dark ? Color::white(1, 0.1) : Color::black().withAlpha(0.18);
}

constexpr Color checkBoxFill(bool dark) { return dark ? Color::white(1, 0.12) : Color::white(1); }
constexpr Color checkBoxBorder(bool dark) {
    return dark ? Color::white(1, 0.25) : Color::black().withAlpha(0.25);
}

// A switch's track when off and its knob.
constexpr Color switchTrackOff(bool dark) {
    return dark ? Color::white(1, 0.14) : Color::black().withAlpha(0.09);
}
constexpr Color switchTrackBorder(bool dark) {
    return dark ? Color::white(1, 0.08) : Color::black().withAlpha(0.06);
}
constexpr Color knob(bool dark) { return dark ? Color::white(0.85) : Color::white(1); }
constexpr Color knobBorder(bool dark) {
    return dark ? Color::black().withAlpha(0.2) : Color::black().withAlpha(0.2);
}

// A slider's track beyond the knob.
constexpr Color sliderTrack(bool dark) {
    return dark ? Color::white(1, 0.15) : Color::black().withAlpha(0.12);
}

// A segmented control's well and its selected segment.
constexpr Color segmentedWell(bool dark) {
    return dark ? Color::white(1, 0.1) : Color::black().withAlpha(0.06);
}
constexpr Color segmentSelected(bool dark) { return dark ? Color::white(1, 0.3) : Color::white(1); }

// An editable field's border.
constexpr Color fieldBorder(bool dark) { return dark ? Color::white(1, 0.2) : Color::black().withAlpha(0.2); }

} // namespace platform::ui::ControlLook
