/*
 * Routes log lines through two states, each with its own mutex. Application lines go to the hook
 * or, while there is none, into a bounded queue and on to the system log. System lines go to the
 * sink or to standard error. Setting a hook drains the queue into it.
 */
#include "platform/system/SystemLog.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/context/ProcessContext.hpp"

namespace platform::system {

namespace {
// Both held by the process context.
struct Sink {
    std::mutex m;
    std::function<void(const std::string&)> sink;
};
Sink& sinkState() { return ProcessContext::current().get<Sink>(); }
struct ApplicationLog {
    std::mutex m;
    std::function<void(const std::string&)> hook;
    std::deque<std::string> early;
};
ApplicationLog& applicationLogState() { return ProcessContext::current().get<ApplicationLog>(); }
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
            // The 65th waiting line pushes out the oldest.
            if (s.early.size() > earlyLinesKept) s.early.pop_front();
        }
    }
    // The lock is released by now, so a hook may log or replace the hook without deadlocking.
    if (hook)
        hook(std::string(line));
    else
        systemLog(line);
}

void setApplicationLogHook(std::function<void(const std::string&)> hook) {
    auto& s = applicationLogState();
    std::deque<std::string> early;
    {
        std::lock_guard lock(s.m);
        s.hook = hook;
        // Swapping under the lock hands each kept line over once; an empty hook leaves them
        // waiting.
        if (hook) early.swap(s.early);
    }
    for (auto& line : early) hook(line);
}

void systemLog(std::string_view line) {
    auto& s = sinkState();
    std::lock_guard lock(s.m);
    if (s.sink) {
        // Runs with the mutex held, so a sink must not call systemLog or setSystemLogSink: the
        // mutex is not recursive.
        s.sink(std::string(line));
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void setSystemLogSink(std::function<void(const std::string&)> sink) {
    auto& s = sinkState();
    std::lock_guard lock(s.m);
    s.sink = std::move(sink);
}

} // namespace platform::system
