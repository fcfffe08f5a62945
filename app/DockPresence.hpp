#pragma once
// The Dock icon while a settings or history window is open: the program is an accessory (no Dock
// icon) otherwise. While the history window is open the Dock shows a labelled variant of the
// application icon. Also serves the application icon to the banner and the logo. Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Image.hpp"

namespace quorvel::DockPresence {

enum class Reason { settings, history };

// Label styles of the history icon; only text is used for the Dock.
enum class Badge { text, glyph, dot };
inline constexpr std::array<Badge, 3> allBadges = {Badge::text, Badge::glyph, Badge::dot};
std::string_view rawValue(Badge badge);
std::optional<Badge> badgeFromRaw(std::string_view raw);

// Holding a reason twice counts once; releasing one not held changes nothing but still applies.
void acquire(Reason reason);
void release(Reason reason);

// The application's icon; an empty image when the bundle has none.
std::shared_ptr<const platform::ui::Image> bundleIcon();
// The history icon: 512 × 512, the application icon with the "dock.history" label (or a badge).
std::shared_ptr<const platform::ui::Image> makeHistoryIcon();
std::shared_ptr<const platform::ui::Image> makeHistoryIcon(Badge badge);

// Developer aid: the history icon as a PNG file; failures are ignored.
void writeHistoryIconPNG(const std::string& path, Badge badge);

// The label's font size: from 78 down in steps of 4 until the label is at most 264 wide, never
// below 38. `widthAt` measures the label in the bold system font of a size.
double labelFontSize(const std::function<double(double)>& widthAt);

} // namespace quorvel::DockPresence
