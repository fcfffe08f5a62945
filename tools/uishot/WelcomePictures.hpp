#pragma once
// The first-run window's pictures for quorvel-uishot, each light and dark at 480 × 640: with the
// intro over the page, the page with nothing granted, everything granted with the model ready, the
// page on a system older than macOS 15, and the model's download at 42 %.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/uishot/PictureContrast.hpp"

namespace platform::ui {
class Image;
}

namespace quorvel::uishot {

using WelcomePictureWriter =
    std::function<void(const std::string& name, const std::optional<std::vector<std::uint8_t>>& png)>;

// `appIcon` is the shell's application icon (the header and the intro's still logo); `inspect` sees
// each picture as it is written, with its window.
void drawWelcomePictures(const WelcomePictureWriter& write,
                         const std::function<std::shared_ptr<const platform::ui::Image>()>& appIcon,
                         const PictureInspector& inspect = {});

} // namespace quorvel::uishot
