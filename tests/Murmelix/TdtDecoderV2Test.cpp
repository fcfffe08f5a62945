/*
 * Builds a TdtDecoderV2 from a given configuration and compares the `config` it ends up holding
 * with an expected one. Each table row names a configuration going in and the one that must come
 * out. The decoder insists on a blank id of 1024, and the rows check what else changes when it has
 * to rebuild the configuration.
 */
#include <gtest/gtest.h>

#include <string>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/TdtDecoderV2.hpp"

namespace murmelix {
namespace {

// A configuration unlike the default in every field.
ASRConfig customConfig(int blankId) {
    TdtConfig tdt;
    tdt.includeTokenDuration = false;
    tdt.maxSymbolsPerStep = 3;
    tdt.durationBins = {0, 2, 4};
    tdt.blankId = blankId;
    tdt.boundarySearchFrames = 7;
    tdt.maxTokensPerChunk = 40;
    tdt.consecutiveBlankLimit = 2;
    return ASRConfig(8000, tdt, 512, 2, false, 1000, false, true);
}

struct V2Case {
    std::string name;
    ASRConfig given;
    ASRConfig expected;
};

// Sets the field on a finished configuration, so that 0 and -5 reach the decoder exactly as
// written.
ASRConfig withConcurrency(ASRConfig config, std::int64_t concurrency) {
    config.parallelChunkConcurrency = concurrency;
    return config;
}

TEST(TdtDecoderV2Test, OnlyTheBlankIdBecomes1024) {
    // The concurrency is raised when the copy is rebuilt, not by a check of its own: a blank of
    // 1024 keeps its 0, while a blank of 7 turns 0 into 1.
    const V2Case cases[] = {
        {"the default's blank is replaced", ASRConfig::defaultConfig(),
         [] {
             ASRConfig c = ASRConfig::defaultConfig();
             c.tdtConfig.blankId = 1024;
             return c;
         }()},
        {"every other field survives the replacement", customConfig(8192), customConfig(1024)},
        {"a blank of 1024 keeps the configuration as it is", withConcurrency(customConfig(1024), 0),
         withConcurrency(customConfig(1024), 0)},
        {"the rebuilt copy has a concurrency of at least 1", withConcurrency(customConfig(7), 0),
         withConcurrency(customConfig(1024), 1)},
        {"a negative concurrency is raised too", withConcurrency(customConfig(1023), -5),
         withConcurrency(customConfig(1024), 1)},
    };
    for (const V2Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TdtDecoderV2(c.given).config, c.expected);
    }
}

} // namespace
} // namespace murmelix
