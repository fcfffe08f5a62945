/*
 * Answers questions about the machine and the process by parsing small system text files, or by
 * asking sysconf and the scheduler. File-based answers go through readFact, which chooses between
 * an installed reader and the real file, and then through the line parsers; the processor counts
 * bypass it. The reader and the injected integers sit in one Sources object of the current process
 * context, under its mutex. Inside, failure travels as an empty optional until a public function
 * turns it into false, none or a fallback.
 */
#include "platform/system/HostFacts.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <sched.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/system/Files.hpp"

namespace platform::system::HostFacts {

namespace {

// Held by the process context: a reset goes back to the real files.
struct Sources {
    std::mutex m;
    // Shared, so a call under way keeps its reader alive when setFileReader swaps it.
    std::shared_ptr<const FileReader> reader;
    std::map<std::string, std::int32_t, std::less<>> integers;
};

std::optional<std::int32_t> injectedInteger(std::string_view name) {
    auto& s = ProcessContext::current().get<Sources>();
    std::lock_guard lock(s.m);
    auto at = s.integers.find(name);
    if (at == s.integers.end()) return std::nullopt;
    return at->second;
}

// Generated files report no size; the cap only keeps a strange one from filling memory.
constexpr std::size_t maxFactFileBytes = 4u << 20;

std::optional<std::string> readFact(const std::string& path) {
    // The pointer is copied under the lock and the reader runs after its release, so a slow reader
    // holds up nobody and one that calls back into these functions does not deadlock.
    std::shared_ptr<const FileReader> reader;
    {
        auto& s = ProcessContext::current().get<Sources>();
        std::lock_guard lock(s.m);
        reader = s.reader;
    }
    // An installed reader's none is final: the real file is not tried, and the size cap does not
    // apply to it.
    if (reader) return (*reader)(path);
    return readOutsideFile(path, maxFactFileBytes, Links::follow).data;
}

// The result is a view into the argument and lives only as long as that text.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The value after the first "key:" line ("model name\t: ...", "VmRSS:\t  123 kB").
std::optional<std::string_view> colonField(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto colon = line.find(':');
        // The whole trimmed key must match, so "model" does not find "model name". Only the first
        // colon splits the line; later ones stay in the value.
        if (colon != std::string_view::npos && trimmed(line.substr(0, colon)) == key)
            return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

// "123 kB" in bytes.
std::optional<std::uint64_t> kilobytes(std::optional<std::string_view> field) {
    if (!field) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
    // from_chars skips no leading blanks, so the field must arrive trimmed, as colonField gives
    // it.
    if (ec != std::errc() || end == field->data()) return std::nullopt;
    // For "123 kB" the number ends at the space and the rest trims to "kB", giving 125952 bytes. A
    // missing or different unit is refused rather than misread.
    if (trimmed(std::string_view(end, static_cast<std::size_t>(field->data() + field->size() - end))) != "kB")
        return std::nullopt;
    // Checked before multiplying, so the product cannot wrap.
    if (value > UINT64_MAX / 1024) return std::nullopt;
    return value * 1024;
}

std::optional<std::uint64_t> statusBytes(std::string_view key) {
    auto status = readFact("/proc/self/status");
    if (!status) return std::nullopt;
    return kilobytes(colonField(*status, key));
}

std::optional<std::string> namedValueText(std::string_view name) {
    if (name == "machdep.cpu.brand_string") {
        auto cpuinfo = readFact("/proc/cpuinfo");
        if (!cpuinfo) return std::nullopt;
        auto model = colonField(*cpuinfo, "model name");
        if (!model || model->empty()) return std::nullopt;
        return std::string(*model);
    }
    if (name == "hw.model") {
        auto product = readFact("/sys/devices/virtual/dmi/id/product_name");
        if (!product) return std::nullopt;
        auto model = trimmed(*product);
        if (model.empty()) return std::nullopt;
        return std::string(model);
    }
    return std::nullopt;
}

// One value of an os-release line: quoted as in a shell, backslash escapes inside double quotes.
std::string osReleaseValue(std::string_view raw) {
    raw = trimmed(raw);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const bool doubleQuoted = raw.front() == '"';
        raw = raw.substr(1, raw.size() - 2);
        if (!doubleQuoted) return std::string(raw);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // The backslash is dropped and the next character kept, whatever it is; a backslash at
            // the very end has nothing to escape and stays.
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

} // namespace

bool systemValue(std::string_view name, void* buffer, std::size_t* size) {
    if (!size) return false;
    // Asked first, so an injected integer also hides a text value of the same name.
    if (auto integer = injectedInteger(name)) {
        if (buffer) {
            if (*size < sizeof *integer) return false;
            std::memcpy(buffer, &*integer, sizeof *integer);
        }
        *size = sizeof *integer;
        return true;
    }
    auto text = namedValueText(name);
    if (!text) return false;
    // The NUL counts: a text of 3 characters needs 4 bytes.
    const std::size_t bytes = text->size() + 1;
    if (!buffer) {
        *size = bytes;
        return true;
    }
    if (*size < bytes) return false;
    std::memcpy(buffer, text->c_str(), bytes);
    *size = bytes;
    return true;
}

std::optional<std::uint64_t> residentMemoryBytes() { return statusBytes("VmRSS"); }
std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusBytes("VmHWM"); }

int activeProcessorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int processorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int>(n) : activeProcessorCount();
}

int usableProcessorCount() {
    cpu_set_t fixed;
    CPU_ZERO(&fixed);
    // The kernel refuses a mask smaller than its own, so failure here leads to a larger one.
    if (::sched_getaffinity(0, sizeof fixed, &fixed) == 0) return std::max(1, CPU_COUNT(&fixed));
    // More processors than a fixed set holds: a set sized for all of them.
    const int configured = std::max(processorCount(), CPU_SETSIZE * 2);
    cpu_set_t* const sized = CPU_ALLOC(configured);
    if (!sized) return activeProcessorCount();
    // The size in bytes, rounded up to whole mask words; clearing, reading and counting must all
    // use this same figure.
    const std::size_t bytes = CPU_ALLOC_SIZE(configured);
    CPU_ZERO_S(bytes, sized);
    const int count = ::sched_getaffinity(0, bytes, sized) == 0 ? CPU_COUNT_S(bytes, sized) : 0;
    CPU_FREE(sized);
    return count > 0 ? count : activeProcessorCount();
}

std::uint64_t physicalMemory() {
    if (auto meminfo = readFact("/proc/meminfo"))
        if (auto total = kilobytes(colonField(*meminfo, "MemTotal"))) return *total;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which the casts would turn into a huge number; 0 tells the
    // caller the size is unknown.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

OperatingSystem operatingSystem() {
    auto text = readFact("/etc/os-release");
    // The second file is used only when the first cannot be read, not when it lacks a name.
    if (!text) text = readFact("/usr/lib/os-release");
    std::string name, version, versionId;
    for (std::string_view rest = text ? std::string_view(*text) : std::string_view(); !rest.empty();) {
        auto end = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Compared exactly, so "PRETTY_NAME" is not taken for "NAME". When a key occurs twice, the
        // last line wins.
        auto key = line.substr(0, eq);
        if (key == "NAME")
            name = osReleaseValue(line.substr(eq + 1));
        else if (key == "VERSION")
            version = osReleaseValue(line.substr(eq + 1));
        else if (key == "VERSION_ID")
            versionId = osReleaseValue(line.substr(eq + 1));
    }
    return {name.empty() ? "Linux" : name, version.empty() ? versionId : version};
}

void setIntegerValue(std::string_view name, std::optional<std::int32_t> value) {
    auto& s = ProcessContext::current().get<Sources>();
    std::lock_guard lock(s.m);
    if (value)
        s.integers.insert_or_assign(std::string(name), *value);
    else if (auto at = s.integers.find(name); at != s.integers.end())
        s.integers.erase(at);
}

void setFileReader(FileReader reader) {
    auto& s = ProcessContext::current().get<Sources>();
    std::lock_guard lock(s.m);
    // An empty function is stored as a null pointer, which readFact takes to mean the real files.
    s.reader = reader ? std::make_shared<const FileReader>(std::move(reader)) : nullptr;
}

} // namespace platform::system::HostFacts
