#pragma once
// Checks and requests of the privacy permissions, the launch-location checks, and the links that open
// the right System Settings pane, the log, the messenger channel and a feedback mail.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/ObserverToken.hpp"

namespace quorvel::Permissions {

bool isTrusted();
// Shows the system's prompt when not trusted; the answer is the trust at the moment of the call.
bool requestTrust();
bool inputMonitoringGranted();
bool requestInputMonitoring();

bool isTranslocated();
bool isInApplications();
// A short Russian phrase on where the bundle runs from, for the feedback diagnostics.
std::string launchLocationForDiagnostics();

// Calls the handler on the main queue 0.2 s after each change of the Accessibility list. Remove the
// token from the distributed centre to stop.
platform::foundation::ObserverToken observeAXChanges(std::function<void()> handler);

void openAccessibilitySettings();
void openInputMonitoringSettings();
void openMicrophoneSettings();
void openLoginItemsSettings();
void openKeyboardSettings();
void openTelegramChannel();
void openDiagnosticLog();
void openFeedbackMail();

// Configuration: the product's messenger channel and feedback address.
inline constexpr const char* telegramChannelURL = "https://t.me/quorvel";
inline constexpr const char* feedbackAddress = "feedback@quorvel.ru";

} // namespace quorvel::Permissions
