#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::showPermissionAlertOnce() {}

void AppDelegate::showMoveToApplicationsAlertOnce() {}

void AppDelegate::offerRelaunch() {}

void AppDelegate::checkPuntoConflictOnce() {}

void AppDelegate::warnHotkeyClashOnce() {}

} // namespace quorvel
