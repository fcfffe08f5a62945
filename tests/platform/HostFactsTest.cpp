#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system/HostFacts.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace HostFacts = platform::system::HostFacts;

class HostFactsTest : public quorvel::test::PlatformTest {};

TEST_F(HostFactsTest, NamedValuesAreReadLikeTheSystemsOwn) {
    HostFacts::setFileReader([](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/cpuinfo") return "model name : Chip\n";
        return std::nullopt;
    });
    std::size_t size = 0;
    ASSERT_TRUE(HostFacts::systemValue("machdep.cpu.brand_string", nullptr, &size));
    EXPECT_EQ(size, 5u); // the text and its NUL
    char small[4];
    std::size_t smallSize = sizeof small;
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

} // namespace
