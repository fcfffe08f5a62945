#pragma once
// Facts about the running process and its user.

#include <optional>
#include <string>
#include <vector>

namespace platform::foundation::ProcessInfo {

// The user's preferred languages, most preferred first, as language codes with an optional region
// ("ru-RU", "en"). Taken from LANGUAGE, else LC_ALL, LC_MESSAGES or LANG; may be empty.
std::vector<std::string> preferredLanguages();
// The simulated desktop sets the user's list; none goes back to the environment.
void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

// The version of the (simulated) operating system; 15.0.0 unless the desktop sets another.
struct OperatingSystemVersion {
    int major = 15;
    int minor = 0;
    int patch = 0;
};
OperatingSystemVersion operatingSystemVersion();
void setOperatingSystemVersion(OperatingSystemVersion version);

// Processors online now. The simulated machine can set its own count; none goes back to the real one.
int activeProcessorCount();
void setActiveProcessorCount(std::optional<int> count);

// A variable the simulated desktop set comes first; else the process's own environment.
std::optional<std::string> environment(const std::string& name);
// The simulated desktop sets a variable for the program alone, held by the process context (a reset
// drops it), so that the real environment and the paths it names stay as they are.
void setEnvironment(const std::string& name, std::string value);
int processIdentifier();
double systemUptime();

} // namespace platform::foundation::ProcessInfo
