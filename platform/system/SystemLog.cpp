#include "platform/system/SystemLog.hpp"

#include <cstdio>
#include <mutex>

namespace platform::system {

namespace {
std::mutex gMutex;
std::function<void(const std::string&)> gSink;
} // namespace

void systemLog(std::string_view line) {
    std::lock_guard lock(gMutex);
    if (gSink) {
        gSink(std::string(line));
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void setSystemLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

} // namespace platform::system
