/*
 * Keeps the process-wide flag behind the one-time host line, reading and writing it under one
 * mutex.
 */
#include "Murmelix/SystemInfoReporter.hpp"

#include "Murmelix/AppLogger.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {

SystemInfoReporter& SystemInfoReporter::shared() {
    return platform::ProcessContext::current().get<SystemInfoReporter>();
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger, const std::function<std::string()>& summary) {
    std::lock_guard lock(m_);
    if (didLog_) return;
    // Set before summary() runs, so a summary that throws is not tried again.
    didLog_ = true;
    logger.info("Host environment: " + summary());
}

bool SystemInfoReporter::didLog() const {
    std::lock_guard lock(m_);
    return didLog_;
}

} // namespace murmelix
