#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::installTerminationSignalHandlers() {}

void AppDelegate::signalShutdown(int) {}

} // namespace quorvel
