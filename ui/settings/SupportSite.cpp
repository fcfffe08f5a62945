/*
 * Builds the site's page addresses from the QUORVEL_SITE build setting and hands the support page
 * to the workspace; an address that does not parse opens nothing.
 */
#include "ui/settings/SupportSite.hpp"

#include "platform/foundation/URL.hpp"
#include "platform/ui/Workspace.hpp"

namespace quorvel::SupportSite {

std::string supportURL() { return std::string(QUORVEL_SITE) + "/tips/"; }
std::string releaseNotesURL() { return std::string(QUORVEL_SITE) + "/releases/"; }

void openSupport() {
    if (const auto url = platform::foundation::URL::fromString(supportURL()))
        platform::ui::Workspace::shared().open(*url);
}

} // namespace quorvel::SupportSite
