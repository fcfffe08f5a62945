// Byte counts in kilobytes or megabytes of 1000 bytes, written as the locale writes numbers and
// units, the user's locale being the first preferred language.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/ByteCountFormatter.hpp"
#include "support/PlatformFixture.hpp"

namespace bytecountformatter {
namespace {

using platform::foundation::ByteCountFormatter::kilobytesOrMegabytes;

class ByteCountFormatterTest : public quorvel::test::PlatformTest {};

// The cases stand on both sides of the rounding edges. 499 bytes go down to 0 kB and 500 up to 1
// kB; 999'499 stays at 999 kB, while 999'500 would round to 1000 kB and is therefore expected as 1
// MB, with no ".0" behind it.
TEST_F(ByteCountFormatterTest, KilobytesBelowAMegabyteThenMegabytesWithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* english;
        const char* russian;
    } cases[] = {
        {0, "0 kB", "0 кБ"},
        {499, "0 kB", "0 кБ"},
        {500, "1 kB", "1 кБ"},
        {12'345, "12 kB", "12 кБ"},
        {999'499, "999 kB", "999 кБ"},
        {999'500, "1 MB", "1 МБ"},
        {1'540'000, "1.5 MB", "1,5 МБ"},
        {12'345'678, "12.3 MB", "12,3 МБ"},
        {1'234'567'890, "1,234.6 MB", "1\u00A0234,6 МБ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kilobytesOrMegabytes(c.bytes, "en-US"), c.english) << c.bytes;
        EXPECT_EQ(kilobytesOrMegabytes(c.bytes, "ru-RU"), c.russian) << c.bytes;
    }
}

TEST_F(ByteCountFormatterTest, TheUsersLocaleIsTheFirstPreferredLanguage) {
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"de-DE", "en-US"});
    // 2'550'000 bytes are 2.55 MB, expected as 2.6 at one decimal; the comma tells that de-DE was
    // used and not the second entry.
    EXPECT_EQ(kilobytesOrMegabytes(2'550'000), "2,6 MB");
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{});
    // With no preferred language at all the call still gives a text, with a decimal point.
    EXPECT_EQ(kilobytesOrMegabytes(2'550'000), "2.6 MB");
}

} // namespace
} // namespace bytecountformatter
