#pragma once
// The workspace: running applications, the frontmost one, opening URLs and files.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.hpp"
#include "platform/ui/RunningApplication.hpp"

namespace platform::ui {

class Workspace {
  public:
    static Workspace& shared();

    std::vector<RunningApplication> runningApplications() const;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const;
    std::optional<RunningApplication> frontmostApplication() const;

    // Hands the URL to its default application; false when nothing could open it.
    bool open(const foundation::URL& url);

    // Asks a running application to quit, as its own Quit command would; false when it no longer
    // runs. Whether it quits is up to the application.
    bool terminate(const RunningApplication& application);
    // Opens a file-viewer window with the files selected.
    void activateFileViewerSelecting(const std::vector<foundation::URL>& fileURLs);

    struct OpenConfiguration {
        bool createsNewApplicationInstance = false;
    };
    // The application that runs, or why the open failed.
    using OpenCompletion =
        std::function<void(std::optional<RunningApplication> application, std::optional<std::string> error)>;
    // Opens the application bundle at a file URL; the completion runs later on a background queue.
    void openApplication(const foundation::URL& url, OpenConfiguration configuration,
                         OpenCompletion completion);

    // Posted on the workspace centre with the activated application as its object.
    static constexpr const char* didActivateApplicationNotification =
        "NSWorkspaceDidActivateApplicationNotification";
};

} // namespace platform::ui
