#include "Murmelix/SystemInfoReporter.hpp"

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {

SystemInfoReporter& SystemInfoReporter::shared() {
    return platform::ProcessContext::current().get<SystemInfoReporter>();
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    std::lock_guard lock(m_);
    if (didLog_) return;
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

bool SystemInfoReporter::didLog() const {
    std::lock_guard lock(m_);
    return didLog_;
}

} // namespace murmelix
