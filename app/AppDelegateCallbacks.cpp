#include "app/AppDelegate.hpp"

namespace quorvel {

bool AppDelegate::applicationShouldHandleReopen(bool) { return true; }

void AppDelegate::openSettings(std::optional<SettingsSection>) {}

void AppDelegate::openVoiceHistory() {}

void AppDelegate::showWelcome() {}

void AppDelegate::installMenuBarCallbacks() {}

void AppDelegate::installLearnerCallbacks() {}

void AppDelegate::installVoiceCallbacks() {}

void AppDelegate::installHealthAndUpdaterCallbacks() {}

} // namespace quorvel
