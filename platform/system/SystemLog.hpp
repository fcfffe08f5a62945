#pragma once
// The system's own log (the unified log on the real system): lines go to standard error.

#include <functional>
#include <string>
#include <string_view>

namespace platform::system {

void systemLog(std::string_view line);

// Tests read what was written; an empty function restores standard error.
void setSystemLogSink(std::function<void(const std::string&)> sink);

// What the stand-ins find wrong with the user's own files and messages (a damaged settings file,
// a refused value, a dropped datagram) belongs in the application's log, which lives above this
// layer: the application sets the hook once its log is there. Lines from before that are kept (the
// newest 64) and handed to the hook when it is set; without a hook they also go to the system log.
void applicationLog(std::string_view line);
void setApplicationLogHook(std::function<void(const std::string&)> hook);

} // namespace platform::system
