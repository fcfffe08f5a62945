#include "Murmelix/SystemInfo.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/SystemInfoReporter.hpp"
#include "platform/system/HostFacts.hpp"

namespace murmelix::SystemInfo {

namespace {

namespace HostFacts = platform::system::HostFacts;

#if defined(__aarch64__)
constexpr const char* architectureName = "arm64";
#elif defined(__x86_64__)
constexpr const char* architectureName = "x86_64";
#else
constexpr const char* architectureName = "unknown";
#endif

// A named text value, read as the system hands it out: its size first, then the value.
std::optional<std::string> systemText(const char* name) {
    std::size_t size = 0;
    if (!HostFacts::systemValue(name, nullptr, &size) || size < 1) return std::nullopt;
    std::vector<char> buffer(size, '\0');
    if (!HostFacts::systemValue(name, buffer.data(), &size)) return std::nullopt;
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

bool runsTranslated() {
    std::int32_t value = 0;
    std::size_t size = sizeof value;
    return HostFacts::systemValue("sysctl.proc_translated", &value, &size) && size == sizeof value &&
           value == 1;
}

std::string chipName() {
    if (auto brand = systemText("machdep.cpu.brand_string")) return *brand;
    if (auto model = systemText("hw.model")) return *model;
    return "UnknownChip";
}

// Binary units, one decimal, whatever the locale: "15.6 GB".
std::string memoryText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Past 1023.95 the number would print as 1024.0: the next unit says it better.
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    return buffer;
}

} // namespace

std::string summary() {
    const auto os = HostFacts::operatingSystem();
    // What the machine's files say goes into a log line: no control character may break it.
    std::string line = logValue(os.name);
    if (!os.version.empty()) {
        line += ' ';
        line += logValue(os.version);
    }
    line += ", arch=";
    line += architectureName;
    line += ", chip=";
    line += logValue(chipName());
    line += ", cores=";
    line += std::to_string(HostFacts::activeProcessorCount());
    line += '/';
    line += std::to_string(HostFacts::processorCount());
    line += ", mem=";
    line += memoryText(HostFacts::physicalMemory());
    line += ", rosetta=";
    line += runsTranslated() ? "true" : "false";
    return line;
}

void logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger, summary); }

std::optional<std::uint64_t> currentResidentMemoryBytes() { return HostFacts::residentMemoryBytes(); }
std::optional<std::uint64_t> peakResidentMemoryBytes() { return HostFacts::peakResidentMemoryBytes(); }

} // namespace murmelix::SystemInfo
