#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::tryStart() {}

void AppDelegate::installRetryTimer() {}

void AppDelegate::installWatchdog() {}

void AppDelegate::watchdogTick() {}

void AppDelegate::startInputMonitoringWatch() {}

} // namespace quorvel
