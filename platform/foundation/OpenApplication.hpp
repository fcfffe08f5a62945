#pragma once
// The system's "open" tool for an application bundle: the bundle's application is started as a
// process of its own, detached from the caller, which never waits for it.

#include <filesystem>
#include <functional>
#include <string>

namespace platform::foundation {

// Empty when the start succeeded, else the error's description.
std::string openApplication(const std::filesystem::path& bundlePath);

// Tests take the start over (none: the real one again). Kept in the process context.
using OpenApplicationHandler = std::function<std::string(const std::filesystem::path& bundlePath)>;
void setOpenApplicationHandler(OpenApplicationHandler handler);

} // namespace platform::foundation
