#pragma once
// The workspace: running applications, the frontmost one, opening URLs and files.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.hpp"
#include "platform/sim/Desktop.hpp"

namespace platform::ui {

using RunningApplication = sim::Application;

class Workspace {
public:
    static Workspace& shared();

    std::vector<RunningApplication> runningApplications() const;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const;
    std::optional<RunningApplication> frontmostApplication() const;

    // Hands the URL to its default application; false when nothing could open it.
    bool open(const foundation::URL& url);

    // Posted on the workspace centre with the activated application as its object.
    static constexpr const char* didActivateApplicationNotification = "NSWorkspaceDidActivateApplicationNotification";
};

} // namespace platform::ui
