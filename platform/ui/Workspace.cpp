#include "platform/ui/Workspace.hpp"

namespace platform::ui {

Workspace& Workspace::shared() {
    static Workspace w;
    return w;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
    return sim::Desktop::current().runningApplications();
}

std::vector<RunningApplication> Workspace::runningApplications(const std::string& bundleIdentifier) const {
    std::vector<RunningApplication> out;
    for (auto& a : runningApplications())
        if (a.bundleIdentifier == bundleIdentifier) out.push_back(a);
    return out;
}

std::optional<RunningApplication> Workspace::frontmostApplication() const {
    return sim::Desktop::current().frontmost();
}

bool Workspace::open(const foundation::URL& url) {
    sim::Desktop::current().openURL(url.absoluteString());
    return true;
}

} // namespace platform::ui
