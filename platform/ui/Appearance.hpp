#pragma once
// Light and dark appearance. An appearance is named as the system names it; a view's effective
// appearance is its own, else its nearest ancestor's, else its window's, else the application's,
// else the system's (View::effectiveAppearanceName). Semantic colours (Color.hpp) are resolved in
// it. A view hears that its effective appearance changed (View::viewDidChangeEffectiveAppearance)
// once it has read it, or been told it, and it then differs: set on the view or an ancestor, on
// moving into another tree, and whenever `announceEffectiveAppearanceChange` walks its tree (the
// window, the application and the system call it after they change).
//
// The system's appearance belongs to the simulated machine: it stays across a relaunch of the
// program and comes back to dark with a fresh machine (ProcessContext::reset), the appearance the
// program's panels were drawn for before light and dark existed here.
// Main thread only.

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class View;

namespace AppearanceName {
inline constexpr const char* aqua = "NSAppearanceNameAqua";
inline constexpr const char* darkAqua = "NSAppearanceNameDarkAqua";
inline constexpr const char* vibrantLight = "NSAppearanceNameVibrantLight";
inline constexpr const char* vibrantDark = "NSAppearanceNameVibrantDark";
} // namespace AppearanceName

// Whether the appearance matches the dark one best among aqua and dark aqua: the dark, vibrant dark
// and high-contrast dark appearances do; an empty name does not.
bool appearanceIsDark(std::string_view name);
// The name among `names` that the appearance matches best (dark aqua and vibrant dark match a dark
// name, the others a light one, each first its own name); empty when none fits.
std::string bestMatchingAppearance(std::string_view name, const std::vector<std::string>& names);

// The system's appearance (System Settings › Appearance): never empty.
std::string systemAppearanceName();
// Changes the system's appearance; every visible window's views hear of it where it changes their
// effective appearance. An empty name changes nothing.
void setSystemAppearanceName(std::string name);

// Tells every view of the tree whose effective appearance differs from the one it last read or was
// told of: it hears viewDidChangeEffectiveAppearance (and its handler runs), parents before their
// subviews. A view that never read its appearance only takes note of it.
void announceEffectiveAppearanceChange(View& root);
// The same for the content of every visible window of the program.
void announceEffectiveAppearanceChangeInWindows();

} // namespace platform::ui
