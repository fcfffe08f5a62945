/*
 * Feeds TdtDurationMapping::mapDurationBin a table of bin indices and bin lists. An index inside
 * the list must give the entry stored there, and an index outside it must raise an ASRError whose
 * text quotes the index.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/TdtConfig.hpp"
#include "Murmelix/TdtDurationMapping.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

struct BinCase {
    std::string name;
    int bin;
    std::vector<int> bins;
    std::optional<int> frames; // none: out of range
};

TEST(TdtDurationMappingTest, ABinMapsToItsFramesOrFailsWithItsIndex) {
    // The expected frames for these rows rely on the default list having five entries, with 0
    // first and 4 last.
    const std::vector<int> standard = TdtConfig::defaultConfig().durationBins;
    // The most negative int is spelled as a subtraction because 2147483648 does not fit an int
    // before the minus applies.
    const BinCase cases[] = {
        {"first default bin", 0, standard, 0},
        {"last default bin", 4, standard, 4},
        {"one past the default bins", 5, standard, std::nullopt},
        {"a negative bin", -1, standard, std::nullopt},
        {"the most negative bin", -2147483647 - 1, standard, std::nullopt},
        {"custom bins are read by index", 1, {2, 7}, 7},
        {"past custom bins", 2, {2, 7}, std::nullopt},
        {"no bins", 0, {}, std::nullopt},
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.frames) {
            EXPECT_EQ(TdtDurationMapping::mapDurationBin(c.bin, c.bins), *c.frames);
            continue;
        }
        const auto error =
            quorvel::test::thrown<ASRError>([&] { TdtDurationMapping::mapDurationBin(c.bin, c.bins); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(error->message(), "Duration bin index out of range: " + std::to_string(c.bin));
    }
}

} // namespace
} // namespace murmelix
