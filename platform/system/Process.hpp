#pragma once
// Facts about processes by id.

#include <optional>
#include <string>
#include <vector>

namespace platform::system {

// The executable path of a process; none when it cannot be had.
std::optional<std::string> processPath(int pid);
int currentProcessID();

// Runs a tool with its arguments (no shell), its standard error to the null device, and gives its
// standard output once it has exited; none when it could not be launched.
std::optional<std::string> runTool(const std::string& path, const std::vector<std::string>& arguments);

// What a tool printed and how it ended: its exit status, or -1 when a signal ended it.
struct ToolRun {
    std::string output;
    int exitStatus = 0;
};
// runTool, with the exit status.
std::optional<ToolRun> runToolWithStatus(const std::string& path, const std::vector<std::string>& arguments);

} // namespace platform::system
