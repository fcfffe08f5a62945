#pragma once
// The workspace: running applications, the frontmost one, the applications on disk with their icons
// and names, opening URLs and files.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.hpp"
#include "platform/ui/RunningApplication.hpp"

namespace platform::ui {

class Image;

class Workspace {
  public:
    static Workspace& shared();

    std::vector<RunningApplication> runningApplications() const;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const;
    std::optional<RunningApplication> frontmostApplication() const;

    // The application bundle that carries the identifier; none when no application does.
    std::optional<foundation::URL> urlForApplication(const std::string& bundleIdentifier) const;
    // The identifier the bundle at the path carries (its Info.plist); none when it carries none.
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundlePath) const;
    // The icon the Finder shows for the file, 32 points square.
    std::shared_ptr<const Image> icon(const std::filesystem::path& path) const;
    // The file's name as the Finder shows it: an application's without its ".app".
    std::string displayName(const std::filesystem::path& path) const;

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
