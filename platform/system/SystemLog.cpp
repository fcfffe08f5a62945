#include "platform/system/SystemLog.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

namespace platform::system {

namespace {
std::mutex gMutex;
std::function<void(const std::string&)> gSink;
struct ApplicationLog {
    std::mutex m;
    std::function<void(const std::string&)> hook;
    std::deque<std::string> early;
};
ApplicationLog& applicationLogState() {
    static ApplicationLog s;
    return s;
}
constexpr std::size_t earlyLinesKept = 64;
} // namespace

void applicationLog(std::string_view line) {
    auto& s = applicationLogState();
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(s.m);
        hook = s.hook;
        if (!hook) {
            s.early.emplace_back(line);
            if (s.early.size() > earlyLinesKept) s.early.pop_front();
        }
    }
    if (hook) hook(std::string(line));
    else systemLog(line);
}

void setApplicationLogHook(std::function<void(const std::string&)> hook) {
    auto& s = applicationLogState();
    std::deque<std::string> early;
    {
        std::lock_guard lock(s.m);
        s.hook = hook;
        if (hook) early.swap(s.early);
    }
    for (auto& line : early) hook(line);
}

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
