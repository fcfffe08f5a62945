#pragma once
// Colours as red, green, blue and alpha from 0 to 1.
//
// The semantic colours (label, separator, text background, accent, ...) are the system's dynamic
// colours: they carry their name and are resolved in an appearance, light or dark, when they are
// drawn (View::render resolves every colour a view draws in the view's effective appearance,
// Appearance.hpp) or when code asks (`resolved`, View::resolvedColor). Unresolved, their
// components are their values under the dark appearance, the one the program's panels use, so code
// that reads the components of a semantic colour outside any appearance sees the dark look. A
// semantic colour at alpha a (`withAlpha`) is that colour with its alpha component replaced by a,
// in either appearance.

#include <cstdint>

namespace platform::ui {

// The system's semantic colours, and two of the stand-in's own control colours (the bezel of an
// editable field), which resolve the same way.
enum class SemanticColor : std::uint8_t {
    none,
    label,
    secondaryLabel,
    tertiaryLabel,
    quaternaryLabel,
    separator,
    text,
    textBackground,
    windowBackground,
    controlBackground,
    control,
    controlText,
    disabledControlText,
    placeholderText,
    link,
    controlAccent,
    selectedContentBackground,
    systemRed,
    systemOrange,
    systemGreen,
    systemBlue,
    systemGray,
    fieldBackground,
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    // The semantic colour this is; none for a fixed colour.
    SemanticColor semantic = SemanticColor::none;
    // A semantic colour whose alpha was replaced keeps that alpha in both appearances.
    bool alphaReplaced = false;
    bool operator==(const Color&) const = default;

    static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static constexpr Color white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // The colour that fraction of the way toward another, alpha included (the system's blend of
    // two colours); a plain colour, no longer a semantic one.
    constexpr Color blended(double fraction, Color with) const {
        auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
        return rgb(mix(red, with.red), mix(green, with.green), mix(blue, with.blue), mix(alpha, with.alpha));
    }

    // The semantic colours (their dark values until resolved).
    static constexpr Color named(SemanticColor name) { return table(name, true).tagged(name); }
    static constexpr Color label() { return named(SemanticColor::label); }
    static constexpr Color secondaryLabel() { return named(SemanticColor::secondaryLabel); }
    static constexpr Color tertiaryLabel() { return named(SemanticColor::tertiaryLabel); }
    static constexpr Color quaternaryLabel() { return named(SemanticColor::quaternaryLabel); }
    static constexpr Color separator() { return named(SemanticColor::separator); }
    static constexpr Color text() { return named(SemanticColor::text); }
    static constexpr Color textBackground() { return named(SemanticColor::textBackground); }
    static constexpr Color windowBackground() { return named(SemanticColor::windowBackground); }
    static constexpr Color controlBackground() { return named(SemanticColor::controlBackground); }
    static constexpr Color control() { return named(SemanticColor::control); }
    static constexpr Color controlText() { return named(SemanticColor::controlText); }
    static constexpr Color disabledControlText() { return named(SemanticColor::disabledControlText); }
    static constexpr Color placeholderText() { return named(SemanticColor::placeholderText); }
    static constexpr Color link() { return named(SemanticColor::link); }
    static constexpr Color controlAccent() { return named(SemanticColor::controlAccent); }
    static constexpr Color selectedContentBackground() {
        return named(SemanticColor::selectedContentBackground);
    }
    static constexpr Color systemRed() { return named(SemanticColor::systemRed); }
    static constexpr Color systemOrange() { return named(SemanticColor::systemOrange); }
    static constexpr Color systemGreen() { return named(SemanticColor::systemGreen); }
    static constexpr Color systemBlue() { return named(SemanticColor::systemBlue); }
    static constexpr Color systemGray() { return named(SemanticColor::systemGray); }
    static constexpr Color fieldBackground() { return named(SemanticColor::fieldBackground); }

    constexpr bool isSemantic() const { return semantic != SemanticColor::none; }

    // A semantic colour keeps its name and takes the alpha in both appearances.
    constexpr Color withAlpha(double a) const {
        Color c = *this;
        c.alpha = a;
        c.alphaReplaced = isSemantic();
        return c;
    }

    // The fixed colour this colour is in the light or the dark appearance; a fixed colour is itself.
    constexpr Color resolved(bool dark) const {
        if (!isSemantic()) return *this;
        Color c = table(semantic, dark);
        if (alphaReplaced) c.alpha = alpha;
        return c;
    }

  private:
    constexpr Color tagged(SemanticColor name) const {
        Color c = *this;
        c.semantic = name;
        return c;
    }
    // The system's values of the semantic colours, light and dark.
    static constexpr Color table(SemanticColor name, bool dark) {
        switch (name) {
        case SemanticColor::none: break;
        case SemanticColor::label: return dark ? white(1, 0.85) : white(0, 0.85);
        case SemanticColor::secondaryLabel: return dark ? white(1, 0.55) : white(0, 0.5);
        case SemanticColor::tertiaryLabel: return dark ? white(1, 0.25) : white(0, 0.26);
        case SemanticColor::quaternaryLabel: return dark ? white(1, 0.1) : white(0, 0.1);
        case SemanticColor::separator: return dark ? white(1, 0.1) : white(0, 0.1);
        case SemanticColor::text: return dark ? white(1) : white(0);
        case SemanticColor::textBackground: return dark ? white(0.118) : white(1);
        case SemanticColor::windowBackground: return dark ? white(0.196) : white(0.925);
        case SemanticColor::controlBackground: return dark ? white(0.118) : white(1);
        case SemanticColor::control: return dark ? white(1, 0.25) : white(1);
        case SemanticColor::controlText: return dark ? white(1, 0.85) : white(0, 0.85);
        case SemanticColor::disabledControlText: return dark ? white(1, 0.25) : white(0, 0.25);
        case SemanticColor::placeholderText: return dark ? white(1, 0.25) : white(0, 0.25);
        case SemanticColor::link: return dark ? rgb(0.255, 0.612, 1) : rgb(0, 0.408, 0.855);
        case SemanticColor::controlAccent: return dark ? rgb(0.039, 0.518, 1) : rgb(0, 0.478, 1);
        case SemanticColor::selectedContentBackground:
            return dark ? rgb(0, 0.345, 0.816) : rgb(0, 0.388, 0.882);
        case SemanticColor::systemRed: return dark ? rgb(1, 0.271, 0.227) : rgb(1, 0.231, 0.188);
        case SemanticColor::systemOrange: return dark ? rgb(1, 0.624, 0.039) : rgb(1, 0.584, 0);
        case SemanticColor::systemGreen: return dark ? rgb(0.196, 0.843, 0.294) : rgb(0.157, 0.804, 0.255);
        case SemanticColor::systemBlue: return dark ? rgb(0.039, 0.518, 1) : rgb(0, 0.478, 1);
        case SemanticColor::systemGray: return rgb(0.557, 0.557, 0.576);
        case SemanticColor::fieldBackground: return dark ? white(1, 0.05) : white(1);
        }
        return clear();
    }
};

} // namespace platform::ui
