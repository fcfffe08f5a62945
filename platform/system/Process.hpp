#pragma once
// Facts about processes by id.

#include <optional>
#include <string>

namespace platform::system {

// The executable path of a process; none when it cannot be had.
std::optional<std::string> processPath(int pid);
int currentProcessID();

} // namespace platform::system
