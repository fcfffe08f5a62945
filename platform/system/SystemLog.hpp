#pragma once
// The system's own log (the unified log on the real system): lines go to standard error.

#include <functional>
#include <string>
#include <string_view>

namespace platform::system {

void systemLog(std::string_view line);

// Tests read what was written; an empty function restores standard error.
void setSystemLogSink(std::function<void(const std::string&)> sink);

} // namespace platform::system
