#pragma once
// Facts about the machine and the process as the system reports them: named system values,
// resident memory, processor counts, physical memory and the system's own name and version. Here
// they come from Linux's /proc, /sys and /etc/os-release, read through one reader that tests can
// replace (a machine whose values cannot be read, a known memory size).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system::HostFacts {

// A named system value, as sysctlbyname reads it: with `buffer` null, `*size` is set to the value's
// size in bytes; otherwise the value is copied into the `*size` bytes at `buffer` (a text with its
// NUL) and `*size` set to what was copied. False when the name cannot be read or the buffer is too
// small. Known here: "machdep.cpu.brand_string" (the first "model name" of /proc/cpuinfo), "hw.model"
// (/sys/devices/virtual/dmi/id/product_name); "sysctl.proc_translated" is never readable, as on a
// machine that translates nothing, and neither is "hw.perflevel0.logicalcpu": Linux reports no
// performance levels of cores.
bool systemValue(std::string_view name, void* buffer, std::size_t* size);
// Gives a named value a 32-bit integer, read as sysctlbyname reads one (4 bytes), in place of what
// this machine answers: a test's machine with performance cores. None takes the value away again.
void setIntegerValue(std::string_view name, std::optional<std::int32_t> value);

// VmRSS and VmHWM of /proc/self/status, in bytes; none when they cannot be read.
std::optional<std::uint64_t> residentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

int activeProcessorCount(); // processors online now
int processorCount();       // processors configured
// The processors the calling thread may run on (its affinity mask, which taskset and container
// limits narrow); at least 1, and the online count when the mask cannot be read.
int usableProcessorCount();
// MemTotal of /proc/meminfo, else the kernel's page count; in bytes.
std::uint64_t physicalMemory();

// NAME and VERSION (else VERSION_ID) of /etc/os-release, else /usr/lib/os-release; the name is
// "Linux" and the version empty when they say nothing.
struct OperatingSystem {
    std::string name;
    std::string version;
};
OperatingSystem operatingSystem();

// Reads a file of the system whole; none when it cannot be read. An empty function restores the
// real files.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
void setFileReader(FileReader reader);

} // namespace platform::system::HostFacts
