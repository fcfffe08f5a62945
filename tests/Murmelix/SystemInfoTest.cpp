/*
 * Checks the one-line host summary, its one-time logging and the process memory figures. The
 * fixture replaces the file reader behind HostFacts with a map of paths to contents, so a test
 * sets up a machine by editing the map and then calling SystemInfo. Core counts and the
 * architecture do not come from that map and are taken from the running host and the build. The
 * logging test swaps in a sink to collect entries, and the memory test ends by reading the real
 * process.
 */
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "Murmelix/SystemInfoReporter.hpp"
#include "platform/system/HostFacts.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace HostFacts = platform::system::HostFacts;
namespace SystemInfo = murmelix::SystemInfo;

#if defined(__aarch64__)
// Chosen by the compiler's target macros, so the expected "arch=" value follows the build and the
// test passes on other architectures too.
constexpr const char* buildArch = "arm64";
#elif defined(__x86_64__)
constexpr const char* buildArch = "x86_64";
#else
constexpr const char* buildArch = "unknown";
#endif

// The machine's files as a test says they are; a file not listed cannot be read.
class SystemInfoTest : public quorvel::test::PlatformTest {
  protected:
    // The reader looks in `files` at call time through `this`, so a test can change the map after
    // SetUp and the next summary sees it. A path not in the map gives nullopt, which stands for an
    // unreadable file.
    void SetUp() override {
        PlatformTest::SetUp();
        files = {
            {"/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n"},
            {"/proc/cpuinfo",
             "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU 9000 @ 3.0GHz\n\n"
             "processor\t: 1\nmodel name\t: Test CPU 9000 @ 3.0GHz\n"},
            {"/sys/devices/virtual/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n"},
            {"/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000000 kB\n"},
        };
        HostFacts::setFileReader([this](const std::string& path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        });
    }

    // The text between "name=" and the next ", " of the summary.
    static std::string field(const std::string& summary, const std::string& name) {
        // The leading ", " keeps a name from matching inside another word. It also means the
        // system name at the start of the summary cannot be fetched this way.
        auto at = summary.find(", " + name + "=");
        if (at == std::string::npos) return "<missing>";
        // Skips the name plus three characters, the ", " before it and the "=" after it: 6 for
        // "mem".
        at += name.size() + 3;
        // For the last field the second find gives npos, and substr then runs to the end of the
        // string. A value that itself held ", " would be cut there.
        return summary.substr(at, summary.find(", ", at) - at);
    }

    std::map<std::string, std::string> files;
};

TEST_F(SystemInfoTest, SummaryHasItsFieldsInOrder) {
    // Counted on the running host, active processors before the total, because the fake files do
    // not decide them.
    const std::string cores =
        std::to_string(HostFacts::activeProcessorCount()) + "/" + std::to_string(HostFacts::processorCount());
    EXPECT_EQ(SystemInfo::summary(), std::string("Debian GNU/Linux 12 (bookworm), arch=") + buildArch +
                                         ", chip=Test CPU 9000 @ 3.0GHz, cores=" + cores +
                                         ", mem=15.6 GB, rosetta=false");
}

TEST_F(SystemInfoTest, ChipFallsBackToTheModelThenUnknownChip) {
    // The order of choice is the CPU's model name, then the product name, then "UnknownChip"; an
    // empty value counts as absent. Line endings are stripped before escaping, so the "\r\n" after
    // the Evil value leaves no trace, while the escape byte inside it becomes the four characters
    // \x1b.
    const struct {
        const char* name;
        std::optional<std::string> cpuinfo;
        std::optional<std::string> product;
        std::string chip;
    } cases[] = {
        {"brand string", "model name : Brand X\n", "Model Y\n", "Brand X"},
        {"no model name line (an ARM machine)", "processor : 0\nBogoMIPS : 50.00\n", "Model Y\n", "Model Y"},
        {"empty model name", "model name :\n", "Model Y\n", "Model Y"},
        {"nothing readable", std::nullopt, std::nullopt, "UnknownChip"},
        {"empty product name", std::nullopt, "\n", "UnknownChip"},
        // A value that would break the line or drive a terminal is escaped.
        {"control characters", "model name : Evil\x1b[2J\r\n", "A\nB\n", "Evil\\x1b[2J"},
        {"line break in the product", std::nullopt, "A\nB\n", "A\\nB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, so nullopt really means unreadable and nothing from SetUp
        // or the previous case remains.
        files.erase("/proc/cpuinfo");
        files.erase("/sys/devices/virtual/dmi/id/product_name");
        if (c.cpuinfo) files["/proc/cpuinfo"] = *c.cpuinfo;
        if (c.product) files["/sys/devices/virtual/dmi/id/product_name"] = *c.product;
        const auto summary = SystemInfo::summary();
        EXPECT_EQ(field(summary, "chip"), c.chip);
        EXPECT_EQ(summary.find('\n'), std::string::npos);
    }
}

TEST_F(SystemInfoTest, MemoryHasOneFormat) {
    // Units step by 1024: 16384000 kB / 1024 / 1024 = 15.625, shown as 15.6 GB. 1048575 kB is
    // 1023.999 MB, which would round to 1024.0, so the next unit has to be chosen with rounding in
    // mind.
    const struct {
        const char* memTotal;
        const char* mem;
    } cases[] = {
        {"16384000 kB", "15.6 GB"}, {"8388608 kB", "8.0 GB"},
        {"512000 kB", "500.0 MB"},  {"1048575 kB", "1.0 GB"}, // a hair under 1 GiB is not "1024.0 MB"
        {"1 kB", "1.0 KB"},         {"2147483648 kB", "2.0 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memTotal);
        files["/proc/meminfo"] = std::string("MemTotal: ") + c.memTotal + "\n";
        EXPECT_EQ(field(SystemInfo::summary(), "mem"), c.mem);
    }
}

TEST_F(SystemInfoTest, SystemNameComesFromOsRelease) {
    // The name is followed by a version when there is one; VERSION_ID serves if VERSION is absent,
    // and "Arch Linux" with neither stands alone. Single quotes, double quotes and backslash
    // escapes are undone, and commented lines are ignored. Without either file the name is
    // "Linux".
    const struct {
        const char* name;
        std::optional<std::string> etc;
        std::optional<std::string> usrLib;
        std::string begins;
    } cases[] = {
        {"version id only", "NAME=Fedora\nVERSION_ID=40\n", std::nullopt, "Fedora 40, arch="},
        {"quoted and escaped", "NAME='Some OS'\nVERSION=\"1 \\\"Quiet\\\"\"\n", std::nullopt,
         "Some OS 1 \"Quiet\", arch="},
        {"the fallback file", std::nullopt, "NAME=\"Arch Linux\"\n", "Arch Linux, arch="},
        {"nothing", std::nullopt, std::nullopt, "Linux, arch="},
        {"comments and blanks", "# NAME=Wrong\n\nNAME=Right\n", std::nullopt, "Right, arch="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.erase("/etc/os-release");
        files.erase("/usr/lib/os-release");
        if (c.etc) files["/etc/os-release"] = *c.etc;
        if (c.usrLib) files["/usr/lib/os-release"] = *c.usrLib;
        // The compared prefix runs through ", arch=", so extra text after the system name would be
        // noticed.
        EXPECT_EQ(SystemInfo::summary().substr(0, c.begins.size()), c.begins);
    }
}

TEST_F(SystemInfoTest, EightLoadersAtOnceLogTheSummaryOnce) {
    std::mutex m;
    std::vector<platform::system::LogEntry> entries;
    // The sink may be called from several loader threads, so the mutex guards the vector.
    platform::system::UnifiedLog::setSink([&](const platform::system::LogEntry& e) {
        std::lock_guard lock(m);
        entries.push_back(e);
    });
    constexpr int loaders = 8;
    // The count must equal the number of threads. With fewer arrivals the waiting threads would
    // never be released.
    std::latch start(loaders);
    std::vector<std::thread> threads;
    for (int i = 0; i < loaders; ++i)
        threads.emplace_back([&start, i] {
            // The logger is built before the wait, so the threads leave the latch with only
            // logOnce to do and their calls overlap as far as possible.
            const murmelix::AppLogger logger("Loader" + std::to_string(i));
            start.arrive_and_wait();
            SystemInfo::logOnce(logger);
        });
    // After the joins no loader is running, so the entries can be read below without the lock.
    for (auto& t : threads) t.join();
    SystemInfo::logOnce(murmelix::AppLogger("Later"));

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::system::LogType::info);
    EXPECT_EQ(entries[0].message, "Host environment: " + SystemInfo::summary());
    // rfind at position 0 is a starts-with test. Which loader wins is not fixed, but the entry
    // must not come from "Later".
    EXPECT_EQ(entries[0].category.rfind("Loader", 0), 0u);
    EXPECT_TRUE(murmelix::SystemInfoReporter::shared().didLog());
}

TEST_F(SystemInfoTest, ResidentMemoryComesFromTheProcessStatus) {
    // kB means 1024 bytes: 100 * 1024 = 102400 for VmRSS and 204 * 1024 = 208896 for VmHWM.
    files["/proc/self/status"] = "Name:\tquorvel\nVmHWM:\t  204 kB\nVmRSS:\t  100 kB\n";
    EXPECT_EQ(SystemInfo::currentResidentMemoryBytes(), 102400u);
    EXPECT_EQ(SystemInfo::peakResidentMemoryBytes(), 208896u);

    // A value that is not a number and a unit other than kB both give nullopt, not zero or a
    // guess.
    files["/proc/self/status"] = "VmRSS:\tlots\nVmHWM:\t12 MB\n";
    EXPECT_EQ(SystemInfo::currentResidentMemoryBytes(), std::nullopt);
    EXPECT_EQ(SystemInfo::peakResidentMemoryBytes(), std::nullopt);

    files.erase("/proc/self/status");
    EXPECT_EQ(SystemInfo::currentResidentMemoryBytes(), std::nullopt);

    // The real process: what it holds now never exceeds its peak read afterwards.
    HostFacts::setFileReader({});
    // The order of these two calls matters: with the peak read first, growth in between could push
    // the current figure above it.
    auto current = SystemInfo::currentResidentMemoryBytes();
    auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_LE(*current, *peak);
}

} // namespace
