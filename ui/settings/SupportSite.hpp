#pragma once
// The product web site's support page, which the sidebar and the root page open.

#include <string>

namespace quorvel::SupportSite {

// The site's host is the build's configuration; the page is its "/tips/".
std::string supportURL();
// The site's release-notes page, "/releases/".
std::string releaseNotesURL();
// Opens it in the default browser through the workspace.
void openSupport();

} // namespace quorvel::SupportSite
