/*
 * Narrows the cores this process may run on and checks that the default number of chunk workers
 * follows them, while a requested number is kept.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "platform/system/HostFacts.hpp"
#include "tests/support/NarrowedAffinity.hpp"

namespace {
namespace worker_count {

struct Row {
    int cores;
    std::int64_t defaultWorkers;
};

TEST(WorkerCountTest, TheDefaultFitsTheCoresTheProcessMayRunOnAndAnAskedCountIsKept) {
    // One core gives 1 worker, two give 2, eight give only 4. Skipping leaves the whole test, but
    // the rows ascend, so smaller core counts have been checked by then.
    for (const Row& row : std::vector<Row>{{1, 1}, {2, 2}, {8, 4}}) {
        SCOPED_TRACE(row.cores);
        const quorvel::test::NarrowedAffinity affinity(row.cores);
        if (!affinity.ok()) GTEST_SKIP() << "this process may not run on " << row.cores << " cores";
        EXPECT_EQ(platform::system::HostFacts::usableProcessorCount(), row.cores);
        EXPECT_EQ(murmelix::ASRConfig::chunkConcurrency(std::nullopt), row.defaultWorkers);
        EXPECT_EQ(murmelix::ASRConfig::chunkConcurrency(3), 3);
    }
}

} // namespace worker_count
} // namespace
