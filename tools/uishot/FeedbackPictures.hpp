#pragma once
// The feedback window's pictures for quorvel-uishot, each light and dark at 480 wide: the empty
// form, a form with an attached file and an orange status, the file-failed state, the done view
// with and without the file line, and the diagnostics preview alert.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::uishot {

using FeedbackPictureWriter =
    std::function<void(const std::string& name, const std::optional<std::vector<std::uint8_t>>& png)>;

void drawFeedbackPictures(const FeedbackPictureWriter& write);

} // namespace quorvel::uishot
