#pragma once
// Whether another process runs an active keyboard tap outside the system's own programs; then the
// program's synthetic typing goes in below it.

#include <functional>
#include <optional>
#include <string>

#include "platform/events/WindowList.hpp"

namespace quorvel::RivalTapWatch {

// Answers from a check at most 5 s old.
bool present();
bool isRival(const platform::events::TapInformation& tap, int mine,
             const std::function<std::optional<std::string>(int)>& pathOf);
bool isSystemPath(const std::string& path);

} // namespace quorvel::RivalTapWatch
