/*
 * Wraps POSIX descriptors in two owners: a handle that writes, flushes and closes, and a shared
 * read-only view of a whole file. Failed opens, writes and flushes are thrown with errno and the
 * path, while reads, writes and flushes interrupted by a signal are tried again. In the handle an
 * fd_ of -1 means nothing is owned, and moving, closing and destruction all keep to that. The view
 * examines the opened file, then maps it or reads it into a vector; whichever holds the bytes
 * lives in a Storage that copies share.
 */
#include "platform/system/FileHandle.hpp"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DomainError.hpp"

namespace platform::system {

namespace {

// A POSIX-domain error as the system's file handle reports one: errno as the code, the path, and
// the system's description of the code.
foundation::DomainError posixError(int code, const std::filesystem::path& path) {
    // The code arrives by value, so building the strings here cannot change the errno that is
    // reported.
    return foundation::DomainError(
        "NSPOSIXErrorDomain", code,
        {{std::string(foundation::DomainError::filePathErrorKey), path.string()},
         {std::string(foundation::DomainError::localizedDescriptionKey),
          std::string("The operation couldn\u2019t be completed. ") + std::strerror(code)}});
}

} // namespace

FileHandle FileHandle::forWriting(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw posixError(errno, path);
    return FileHandle(fd, path);
}

FileHandle::FileHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

// A failure of this close goes unreported, as a destructor must not throw; a caller that needs to
// know calls close() first.
FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void FileHandle::write(std::span<const std::byte> bytes) { write(bytes.data(), bytes.size()); }

void FileHandle::write(const void* data, std::size_t size) {
    if (fd_ < 0) throw posixError(EBADF, path_);
    const auto* p = static_cast<const char*>(data);
    // A short write moves pointer and count together: of 10 bytes with 4 taken, the next call
    // starts at byte 4 with 6 left. A size of 0 makes no call.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, path_);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void FileHandle::synchronize() {
    if (fd_ < 0) throw posixError(EBADF, path_);
    while (::fsync(fd_) != 0)
        if (errno != EINTR) throw posixError(errno, path_);
}

void FileHandle::close() {
    if (fd_ < 0) return;
    // Cleared before the call, so that when this throws the destructor does not close the number
    // again; another open may have been given it by then.
    const int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close is interrupted: that is no failure.
    if (::close(fd) != 0 && errno != EINTR) throw posixError(errno, path_);
}

// ---------------------------------------------------------------------------------------------

struct MappedData::Storage {
    // Either mapping, mappingLength and fd are set together, or the bytes are in `copy` and these
    // three keep their defaults.
    void* mapping = nullptr;
    std::size_t mappingLength = 0;
    int fd = -1; // the mapped file, read by copyBytes; kept as long as the mapping
    std::vector<std::byte> copy;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        if (mapping) ::munmap(mapping, mappingLength);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Closes the descriptor on every way out of the mapping.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void readWhole(int fd, const std::filesystem::path& path, std::vector<std::byte>& into) {
    std::byte chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, path);
        }
        if (n == 0) return;
        into.insert(into.end(), chunk, chunk + n);
    }
}

} // namespace

MappedData MappedData::mappedIfSafe(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw posixError(errno, path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw posixError(errno, path);
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) throw posixError(EISDIR, path);

    auto storage = std::make_shared<Storage>();
    MappedData result;
    // mmap rejects a length of 0, and some generated files report size 0 yet have content, so both
    // go to the read loop below.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto length = static_cast<std::size_t>(st.st_size);
        // The mapping holds the file's pages itself: it stays readable after the file is removed.
        void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (p != MAP_FAILED) {
            storage->mapping = p;
            storage->mappingLength = length;
            // Leaves -1 in the guard, whose destructor would otherwise close the descriptor that
            // copyBytes reads from.
            storage->fd = std::exchange(file.fd, -1);
            result.data_ = static_cast<const std::byte*>(p);
            result.size_ = length;
            result.storage_ = std::move(storage);
            return result;
        }
        // Not mappable (a file system without mappings): read it instead.
        storage->copy.reserve(length);
    }
    readWhole(file.fd, path, storage->copy);
    // Taken only after reading, because a growing vector moves its bytes. Moving the shared_ptr
    // below leaves the vector in place, so the pointer stays valid.
    result.data_ = storage->copy.empty() ? nullptr : storage->copy.data();
    result.size_ = storage->copy.size();
    result.storage_ = std::move(storage);
    return result;
}

bool MappedData::isMapped() const { return storage_ && storage_->mapping; }

void MappedData::copyBytes(std::size_t offset, std::size_t length, void* destination) const {
    auto* to = static_cast<std::byte*>(destination);
    if (storage_ && storage_->fd >= 0) {
        while (length > 0) {
            // pread takes its own offset and leaves the descriptor's position alone, so copies
            // sharing this Storage do not disturb one another.
            const ssize_t n = ::pread(storage_->fd, to, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // what the file no longer gives comes from the mapping below
            to += n;
            offset += static_cast<std::size_t>(n);
            length -= static_cast<std::size_t>(n);
        }
    }
    // Serves bytes held in memory, and the rest of a mapping when pread ended early: `to`, offset
    // and length advanced together, so this goes on where the file stopped.
    if (length > 0) std::memcpy(to, data_ + offset, length);
}

} // namespace platform::system
