#pragma once
// An exclusive flock on a lock file beside what it guards, held while the object lives, so that
// two processes (or threads) never change the same old copy and lose one another's change. The
// lock file is opened without following a link and created 0600.
//
// Beside it, temporary files and folders held under a lock while they are in use, and the sweep
// that removes the ones a process which ended without cleaning up left behind.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// A new file or folder that this process holds with an exclusive flock for as long as it uses it,
// so that a sweep can tell it from one left by a process that has ended: the kernel lets the lock
// go with the process, however it ends. Removing the path stays the owner's business.
class HeldPath {
  public:
    // A new file, mode 0600, never through a link, open for reading and writing; null when the path
    // exists or the file cannot be made or locked.
    static std::unique_ptr<HeldPath> createFile(const std::filesystem::path& path);
    // A new folder, mode 0700, named `prefix` and six random characters, in `parent`; null when it
    // cannot be made or locked.
    static std::unique_ptr<HeldPath> createFolder(const std::filesystem::path& parent,
                                                  const std::string& prefix);
    ~HeldPath();
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The locked descriptor; it stays the object's (dup it to hand one over).
    int fileDescriptor() const { return fd_; }

  private:
    HeldPath(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    static std::unique_ptr<HeldPath> lockNew(int fd, std::filesystem::path path);

    int fd_;
    std::filesystem::path path_;
};

// Removes the entries of `folder` whose names `matches` accepts, that belong to this user and that
// no process holds (an exclusive flock is free at once): files, and folders with what they hold.
// Links and other kinds of entry are left alone. The number removed.
std::size_t sweepUnheld(const std::filesystem::path& folder,
                        const std::function<bool(std::string_view)>& matches);

} // namespace platform::system
