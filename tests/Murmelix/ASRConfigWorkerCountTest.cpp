#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <sched.h>

#include "Murmelix/ASRConfig.hpp"
#include "platform/system/HostFacts.hpp"

namespace {
namespace worker_count {

// Narrows the calling thread to its first `cores` allowed cores while it lives; the count is read
// from the calling thread's mask, as taskset leaves it for a whole process.
class NarrowedAffinity {
  public:
    explicit NarrowedAffinity(int cores) {
        CPU_ZERO(&saved_);
        ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0 && CPU_COUNT(&saved_) >= cores;
        if (!ok_) return;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
        ok_ = ::sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
    }
    ~NarrowedAffinity() {
        if (ok_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

    bool ok() const { return ok_; }

  private:
    cpu_set_t saved_;
    bool ok_ = false;
};

struct Row {
    int cores;
    std::int64_t defaultWorkers;
};

TEST(WorkerCountTest, TheDefaultFitsTheCoresTheProcessMayRunOnAndAnAskedCountIsKept) {
    for (const Row& row : std::vector<Row>{{1, 1}, {2, 2}, {8, 4}}) {
        SCOPED_TRACE(row.cores);
        const NarrowedAffinity affinity(row.cores);
        if (!affinity.ok()) GTEST_SKIP() << "this process may not run on " << row.cores << " cores";
        EXPECT_EQ(platform::system::HostFacts::usableProcessorCount(), row.cores);
        EXPECT_EQ(murmelix::ASRConfig::chunkConcurrency(std::nullopt), row.defaultWorkers);
        EXPECT_EQ(murmelix::ASRConfig::chunkConcurrency(3), 3);
    }
}

} // namespace worker_count
} // namespace
