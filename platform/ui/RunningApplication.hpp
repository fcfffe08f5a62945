#pragma once
// A running application as the workspace reports it.

#include <filesystem>
#include <string>

#include "platform/ui/Application.hpp"

namespace platform::ui {

struct RunningApplication {
    int pid = 0;
    std::string bundleIdentifier;
    std::string localizedName;
    std::filesystem::path bundlePath;
    double launchUptime = 0;
    // Regular: in the Dock and the application switcher; accessory (a menu-bar utility) or
    // prohibited (a background process): neither.
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
};

} // namespace platform::ui
