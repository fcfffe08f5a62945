#pragma once
// Launch at login for the main application: an XDG autostart entry.

#include <optional>
#include <string>

namespace platform::login {

enum class Status { notRegistered, enabled, requiresApproval, notFound };

namespace MainApp {
Status status();
// Each returns the error's description when the change failed.
std::optional<std::string> registerApp();
std::optional<std::string> unregisterApp();
} // namespace MainApp

} // namespace platform::login
