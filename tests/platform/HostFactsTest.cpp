/*
 * Checks how simulated machine facts are read by name, with the calling convention of
 * sysctlbyname: a buffer, plus a size that is both input and output. Values come from a
 * replaceable file reader or from integers set by the test. The processor count has its own
 * override, which gives way to the host's count when it is cleared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/system/HostFacts.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace HostFacts = platform::system::HostFacts;

class HostFactsTest : public quorvel::test::PlatformTest {};

TEST_F(HostFactsTest, NamedValuesAreReadLikeTheSystemsOwn) {
    // This reader stands in for the file system: one path has content and the rest read as absent,
    // so the result does not depend on the machine running the test.
    HostFacts::setFileReader([](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/cpuinfo") return "model name : Chip\n";
        return std::nullopt;
    });
    std::size_t size = 0;
    // A null buffer asks only for the size needed, which is how a caller learns what to allocate.
    ASSERT_TRUE(HostFacts::systemValue("machdep.cpu.brand_string", nullptr, &size));
    EXPECT_EQ(size, 5u); // the text and its NUL
    char small[4];
    std::size_t smallSize = sizeof small;
    // Four bytes would hold the letters of Chip but not the NUL, so the read is refused instead of
    // cut short.
    EXPECT_FALSE(HostFacts::systemValue("machdep.cpu.brand_string", small, &smallSize));
    char buffer[8] = {};
    std::size_t bufferSize = sizeof buffer;
    ASSERT_TRUE(HostFacts::systemValue("machdep.cpu.brand_string", buffer, &bufferSize));
    EXPECT_EQ(bufferSize, 5u);
    EXPECT_STREQ(buffer, "Chip");
    for (const char* name : {"sysctl.proc_translated", "hw.model", "kern.unknown"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HostFacts::systemValue(name, nullptr, &size));
    }
}

TEST_F(HostFactsTest, PerformanceLevelsAreUnreadableUnlessAMachineGivesThem) {
    const char* name = "hw.perflevel0.logicalcpu";
    std::int32_t value = 0;
    std::size_t size = sizeof value;
    EXPECT_FALSE(HostFacts::systemValue(name, &value, &size));

    HostFacts::setIntegerValue(name, 10);
    ASSERT_TRUE(HostFacts::systemValue(name, nullptr, &size));
    EXPECT_EQ(size, sizeof value);
    ASSERT_TRUE(HostFacts::systemValue(name, &value, &size));
    EXPECT_EQ(value, 10);
    std::int16_t small = 0;
    std::size_t smallSize = sizeof small;
    // The stored integer takes 4 bytes and this buffer offers 2, so the value is not narrowed to
    // fit.
    EXPECT_FALSE(HostFacts::systemValue(name, &small, &smallSize));

    // An empty optional withdraws the value, and the name is unreadable again as at the start.
    HostFacts::setIntegerValue(name, std::nullopt);
    EXPECT_FALSE(HostFacts::systemValue(name, &value, &size));
}

TEST_F(HostFactsTest, TheActiveProcessorCountCanBeTheSimulatedMachines) {
    namespace ProcessInfo = platform::foundation::ProcessInfo;
    EXPECT_EQ(ProcessInfo::activeProcessorCount(), HostFacts::activeProcessorCount());
    ProcessInfo::setActiveProcessorCount(6);
    EXPECT_EQ(ProcessInfo::activeProcessorCount(), 6);
    ProcessInfo::setActiveProcessorCount(std::nullopt);
    EXPECT_EQ(ProcessInfo::activeProcessorCount(), HostFacts::activeProcessorCount());
}

} // namespace
