#pragma once
// Records the unified log of one category (debug included) and everything written to standard
// error while it lives; the sinks and the debug level are put back when it goes. The log calls its
// sink outside its own lock, so lines from several threads are recorded under a lock of ours.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/EchoedLines.hpp"

namespace quorvel::test {

class LogRecorder {
  public:
    explicit LogRecorder(std::string category) : category_(std::move(category)) {
        namespace UnifiedLog = platform::system::UnifiedLog;
        UnifiedLog::setEnabled(platform::system::LogType::debug, true);
        UnifiedLog::setSink([this](const platform::system::LogEntry& e) {
            if (e.category != category_) return;
            const std::lock_guard lock(recording_);
            entries.push_back(e);
        });
        platform::system::setStandardErrorWriter([this](std::string_view bytes) {
            const std::lock_guard lock(recording_);
            stderrText += bytes;
            return std::optional<platform::system::WriteError>();
        });
    }
    ~LogRecorder() {
        platform::system::UnifiedLog::setSink({});
        platform::system::UnifiedLog::setEnabled(platform::system::LogType::debug, false);
        platform::system::setStandardErrorWriter({});
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The messages logged at one level, in order.
    std::vector<std::string> logged(platform::system::LogType type) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type) out.push_back(e.message);
        return out;
    }
    // The category's lines at one level as echoed to standard error ("WARN", "ERROR").
    std::vector<std::string> echoed(const std::string& level) const {
        return echoedLines(stderrText, category_, level);
    }
    void clear() {
        const std::lock_guard lock(recording_);
        entries.clear();
        stderrText.clear();
    }

    std::vector<platform::system::LogEntry> entries;
    std::string stderrText;

  private:
    std::string category_;
    std::mutex recording_;
};

} // namespace quorvel::test
