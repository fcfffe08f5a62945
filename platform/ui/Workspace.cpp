#include "platform/ui/Workspace.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

Workspace& Workspace::shared() {
    static Workspace w;
    return w;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
    return backend().runningApplications();
}

std::vector<RunningApplication> Workspace::runningApplications(const std::string& bundleIdentifier) const {
    std::vector<RunningApplication> out;
    for (auto& a : runningApplications())
        if (a.bundleIdentifier == bundleIdentifier) out.push_back(a);
    return out;
}

std::optional<RunningApplication> Workspace::frontmostApplication() const {
    return backend().frontmostApplication();
}

bool Workspace::open(const foundation::URL& url) { return backend().openURL(url.absoluteString()); }

bool Workspace::terminate(const RunningApplication& application) {
    return backend().requestTermination(application.pid);
}

void Workspace::activateFileViewerSelecting(const std::vector<foundation::URL>& fileURLs) {
    std::vector<std::filesystem::path> paths;
    for (auto& url : fileURLs)
        if (url.isFileURL()) paths.push_back(url.path());
    backend().revealInFileViewer(std::move(paths));
}

void Workspace::openApplication(const foundation::URL& url, OpenConfiguration configuration,
                                OpenCompletion completion) {
    std::optional<RunningApplication> app;
    std::optional<std::string> error;
    if (!url.isFileURL()) {
        error = "not a file URL";
    } else {
        auto opened = backend().openApplication(url.path(), configuration.createsNewApplicationInstance);
        error = std::move(opened.error);
        app = std::move(opened.application);
    }
    if (!completion) return;
    dispatch::Queue::global(dispatch::QoS::userInitiated)
        .async([completion = std::move(completion), app = std::move(app), error = std::move(error)] {
            completion(app, error);
        });
}

} // namespace platform::ui
