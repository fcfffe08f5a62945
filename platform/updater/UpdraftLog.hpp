#pragma once
// The framework's own log.

#include "platform/system/UnifiedLog.hpp"

namespace platform::updater {

inline const system::LogHandle& updraftLog() {
    static const system::LogHandle handle("ru.quorvel.updraft", "updater");
    return handle;
}

} // namespace platform::updater
