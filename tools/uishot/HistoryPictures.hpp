#pragma once
// The history window's pictures for quorvel-uishot, each light and dark at 400 × 820: empty, with the
// dump's sample entries (never the store's), with the long sample expanded, with a clip playing and
// its card's action row shown, and pinned and translucent with the opacity popover open.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/uishot/PictureContrast.hpp"

namespace quorvel::uishot {

using PictureWriter =
    std::function<void(const std::string& name, const std::optional<std::vector<std::uint8_t>>& png)>;

// `inspect` sees each window picture as it is written, with its window.
void drawHistoryPictures(const PictureWriter& write, const PictureInspector& inspect = {});

} // namespace quorvel::uishot
