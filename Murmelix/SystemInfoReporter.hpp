#pragma once
// Logs the host summary once per process, whichever loader asks first.

#include <mutex>

namespace murmelix {

class AppLogger;

class SystemInfoReporter {
  public:
    static SystemInfoReporter& shared();
    SystemInfoReporter() = default;

    // Logs "Host environment: " and the summary through the logger the first time; later calls do
    // nothing. One call at a time.
    void logIfNeeded(const AppLogger& logger);
    bool didLog() const;

  private:
    mutable std::mutex m_;
    bool didLog_ = false;
};

} // namespace murmelix
