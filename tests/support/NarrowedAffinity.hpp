#pragma once
// Narrows the calling thread to its first `cores` allowed cores while it lives and restores its mask
// after; a worker count is read from the calling thread's mask, as taskset leaves it for a whole process.

#include <sched.h>

namespace quorvel::test {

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

    // False when the process may not run on that many cores (the mask is then left as it was).
    bool ok() const { return ok_; }

  private:
    cpu_set_t saved_;
    bool ok_ = false;
};

} // namespace quorvel::test
