#pragma once
// Logs the host summary once per process, whichever loader asks first.

#include <functional>
#include <mutex>
#include <string>

namespace murmelix {

class AppLogger;

class SystemInfoReporter {
  public:
    static SystemInfoReporter& shared();
    SystemInfoReporter() = default;

    // Logs "Host environment: " and the summary (made only then) through the logger the first
    // time; later calls do nothing. One call at a time. The summary comes from the caller, since
    // SystemInfo, which makes it, logs through this reporter.
    void logIfNeeded(const AppLogger& logger, const std::function<std::string()>& summary);
    bool didLog() const;

  private:
    mutable std::mutex m_;
    bool didLog_ = false;
};

} // namespace murmelix
