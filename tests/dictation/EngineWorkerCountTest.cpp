// The engine's recogniser decodes with as many workers as the processors it may run on allow.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dictation/ParakeetEngine.hpp"
#include "tests/support/NarrowedAffinity.hpp"

namespace quorvel::test {
namespace {

TEST(EngineWorkerCountTest, TheEngineDecodesWithTheWorkersItsProcessorsAllow) {
    struct Row {
        int cores;
        std::int64_t workers;
    };
    int unavailable = 0;
    for (const Row& row : std::vector<Row>{{1, 1}, {2, 2}, {4, 4}, {6, 4}}) {
        SCOPED_TRACE(row.cores);
        const NarrowedAffinity affinity(row.cores);
        if (!affinity.ok()) {
            ++unavailable;
            continue;
        }
        const murmelix::ASRConfig config = ParakeetEngine::recognizerConfig();
        EXPECT_EQ(config.parallelChunkConcurrency, row.workers);
        // The rest of the engine's configuration stays as it was.
        EXPECT_FALSE(config.melChunkContext);
    }
    if (unavailable > 0) GTEST_SKIP() << unavailable << " rows need more cores than this process may run on";
}

} // namespace
} // namespace quorvel::test
