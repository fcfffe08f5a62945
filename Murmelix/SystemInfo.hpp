#pragma once
// A one-line summary of the host that model loaders log once per process, and the process's
// resident memory.

#include <cstdint>
#include <optional>
#include <string>

namespace murmelix {

class AppLogger;

namespace SystemInfo {

#if defined(__aarch64__)
inline constexpr bool isAppleSilicon = true;
inline constexpr bool isIntelMac = false;
#elif defined(__x86_64__)
inline constexpr bool isAppleSilicon = false;
inline constexpr bool isIntelMac = true;
#else
inline constexpr bool isAppleSilicon = false;
inline constexpr bool isIntelMac = false;
#endif

// "<system> <version>, arch=<arch>, chip=<chip>, cores=<active>/<all>, mem=<memory>, rosetta=<bool>",
// the memory as one number with one decimal and its binary unit ("15.6 GB").
std::string summary();

// The first call in the process logs "Host environment: " and the summary at info level through
// the logger; later calls do nothing. Safe from any thread.
void logOnce(const AppLogger& logger);

// In bytes; none when the system cannot say.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

} // namespace SystemInfo

} // namespace murmelix
