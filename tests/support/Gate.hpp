#pragma once
// A gate that opens once, for ordering threads in a test: one side opens it, the other waits. The
// wait is brief, a guard against a hang, so a test that never opens it fails instead.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel::test {

class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Whether it opened within ten seconds. Safe from any thread.
    bool waitOpen() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace quorvel::test
