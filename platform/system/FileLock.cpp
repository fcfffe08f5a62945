#include "platform/system/FileLock.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

namespace {

namespace fs = std::filesystem;

int lockWaiting(int fd, int operation) {
    int locked;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return locked;
}

} // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    if (lockWaiting(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0) ::close(fd_); // closing lets the lock go
}

std::unique_ptr<HeldPath> HeldPath::lockNew(int fd, fs::path path) {
    if (fd < 0) return nullptr;
    // A sweep may have found the new entry before the lock and removed it: then it has no name any
    // more, and the caller makes another.
    struct stat info {};
    if (lockWaiting(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<HeldPath>(new HeldPath(fd, std::move(path)));
}

std::unique_ptr<HeldPath> HeldPath::createFile(const fs::path& path) {
    return lockNew(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), path);
}

std::unique_ptr<HeldPath> HeldPath::createFolder(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return nullptr;
    return lockNew(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), pattern);
}

HeldPath::~HeldPath() { ::close(fd_); }

std::size_t sweepUnheld(const fs::path& folder, const std::function<bool(std::string_view)>& matches) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return 0;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path entry = it->path();
        if (!matches(entry.filename().string())) continue;
        // Opened without following a link and without waiting on a FIFO; only our own files and
        // folders count.
        const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
                          (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
        // Free at once: nobody holds it. It is removed under the lock, so that a maker that created it
        // just now sees it gone and makes another.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            if (S_ISDIR(info.st_mode) ? fs::remove_all(entry, ignored) != static_cast<std::uintmax_t>(-1)
                                      : fs::remove(entry, ignored))
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace platform::system
