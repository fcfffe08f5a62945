#pragma once
// Colours as red, green, blue and alpha from 0 to 1. The semantic colours have their values under
// the dark appearance, the one every surface of the program uses.

namespace platform::ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;

    static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static constexpr Color white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color label() { return white(1, 0.85); }
    static constexpr Color secondaryLabel() { return white(1, 0.55); }
    static constexpr Color tertiaryLabel() { return white(1, 0.25); }
    static constexpr Color separator() { return white(1, 0.1); }
    static constexpr Color systemRed() { return rgb(1, 0.271, 0.227); }
    static constexpr Color systemOrange() { return rgb(1, 0.624, 0.039); }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

} // namespace platform::ui
