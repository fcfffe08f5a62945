#pragma once
// A file handle for writing (write, synchronise to disk, close) and a read-only mapping of a whole
// file that stays valid after the file is removed. Failures throw DomainError in the POSIX domain
// ("NSPOSIXErrorDomain", errno as the code) with the path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace platform::system {

class FileHandle {
  public:
    // Opens an existing file for writing at its start (the file is not truncated).
    static FileHandle forWriting(const std::filesystem::path& path);
    // Takes an open descriptor over (closed by the handle).
    explicit FileHandle(int fd, std::filesystem::path path);
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Writes all bytes at the current position, going on after short writes.
    void write(std::span<const std::byte> bytes);
    void write(const void* data, std::size_t size);
    void synchronize();
    // Closing twice is a no-op; a handle that is closed fails every write.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fileDescriptor() const { return fd_; }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The bytes of a whole file, mapped read-only where the file allows it, else read into memory.
// Copies share the bytes; they stay readable after the file is removed, until the last copy goes.
class MappedData {
  public:
    // Throws DomainError (missing, unreadable, a folder).
    static MappedData mappedIfSafe(const std::filesystem::path& path);
    MappedData() = default;

    const std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::byte> bytes() const { return {data_, size_}; }
    // True when the bytes are a mapping rather than a copy.
    bool isMapped() const;
    // Copies `length` bytes from `offset` on (both within size()) into `destination`. A mapping is
    // read through its file, not through its pages: the pages stay out of the process's resident
    // memory, so reading a long file piece by piece costs no more than the pieces.
    void copyBytes(std::size_t offset, std::size_t length, void* destination) const;

  private:
    struct Storage;
    std::shared_ptr<const Storage> storage_;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform::system
