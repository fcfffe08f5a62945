#pragma once
// An exclusive flock on a lock file beside what it guards, held while the object lives, so that
// two processes (or threads) never change the same old copy and lose one another's change. The
// lock file is opened without following a link and created 0600.

#include <filesystem>

namespace platform::system {

class ExclusiveFileLock {
  public:
    // Waits for the lock; held() says whether it was taken.
    explicit ExclusiveFileLock(const std::filesystem::path& path);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace platform::system
