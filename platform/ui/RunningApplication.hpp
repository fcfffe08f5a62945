#pragma once
// A running application as the workspace reports it.

#include <filesystem>
#include <string>

namespace platform::ui {

struct RunningApplication {
    int pid = 0;
    std::string bundleIdentifier;
    std::string localizedName;
    std::filesystem::path bundlePath;
    double launchUptime = 0;
};

} // namespace platform::ui
