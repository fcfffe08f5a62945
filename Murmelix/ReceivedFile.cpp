/*
 * Checks a downloaded temporary file and moves it to its destination by rename. acceptUnder() runs
 * the whole path: HTTP status, then size and digest, then the move. Destinations below a root are
 * reached through folder descriptors opened one component at a time, and the final rename works on
 * the last descriptor rather than on a path that would be resolved again. Responsibility for
 * deleting the temporary file passes from function to function, so each scope guard is released
 * just before the next function takes over.
 */
#include "Murmelix/ReceivedFile.hpp"
#include "platform/system/Files.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Murmelix/HuggingFaceDownloadError.hpp"
#include "platform/crypto/Random.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix::ReceivedFile {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument so that callers can save errno before clean-up calls
// overwrite it.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Owns one file descriptor and closes it on destruction; a negative number means none. Declaring
// the move operations removes the copies, so two objects never close the same descriptor.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The old descriptor goes to `other` and is closed when that is destroyed. In the folder
        // walks this closes the parent at the end of each step.
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string hexName() {
    std::array<std::uint8_t, 6> bytes{};
    platform::crypto::randomBytes(bytes.data(), bytes.size());
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The high four bits give the first digit and the low four the second: 0xAF gives 'a' (10),
    // then 'f' (15). Six bytes make twelve digits.
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Copies `source` into a new hidden file in the folder `dirFd`, synced; returns its name there.
std::string copyBeside(const fs::path& source, int dirFd, const std::string& name,
                       const fs::path& shownDestination) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwErrno("Could not open the received file", source, errno);
    // Only a name clash is retried, with a fresh random name. O_EXCL makes the open fail on an
    // existing item, so another file is never overwritten.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string tmpName = "." + name + ".part-" + hexName();
        Descriptor out(
            ::openat(dirFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!out) {
            if (errno == EEXIST) continue;
            throwErrno("Could not create a file beside the destination", shownDestination, errno);
        }
        std::vector<char> buffer(1 << 20);
        while (true) {
            ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // A failed read, write or sync shares one clean-up. The sync runs at end of file (n ==
            // 0), before the name is returned, so the bytes have been flushed when the caller
            // renames the copy.
            if (n < 0 ||
                (n > 0 && !platform::system::writeAll(
                              out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) ||
                (n == 0 && ::fsync(out.get()) != 0)) {
                // Saved first, because unlinkat may change errno.
                int error = errno;
                ::unlinkat(dirFd, tmpName.c_str(), 0);
                throwErrno("Could not copy the received file", shownDestination, error);
            }
            if (n == 0) break;
        }
        return tmpName;
    }
    // Reached when all eight names were taken.
    throwErrno("Could not create a file beside the destination", shownDestination, EEXIST);
}

// Renames `temporary` to `name` in the folder `dirFd`, across file systems by a copy beside it.
void renameInto(const fs::path& temporary, int dirFd, const std::string& name,
                const fs::path& shownDestination) {
    if (::renameat(AT_FDCWD, temporary.c_str(), dirFd, name.c_str()) == 0) return;
    int error = errno;
    // EXDEV means the two places are on different file systems, where a rename is impossible and a
    // copy is needed. Any other error is final.
    if (error != EXDEV) {
        ::unlink(temporary.c_str());
        throwErrno("Could not move the received file into place", shownDestination, error);
    }
    std::string copied;
    {
        // The copy is all that is kept, whether it was made or not.
        const platform::system::ScopeExit removeTemporary([&] { ::unlink(temporary.c_str()); });
        copied = copyBeside(temporary, dirFd, name, shownDestination);
    }
    // Both names are now in the same folder, so this rename replaces the destination in one step.
    if (::renameat(dirFd, copied.c_str(), dirFd, name.c_str()) != 0) {
        error = errno;
        ::unlinkat(dirFd, copied.c_str(), 0);
        throwErrno("Could not move the received file into place", shownDestination, error);
    }
}

// The folder `relative.parent_path()` below `root`, opened without following a link below `root`.
Descriptor openParentUnder(const fs::path& root, const fs::path& relative) {
    // The root itself may be a symbolic link, as O_NOFOLLOW is not given here.
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throwErrno("Could not open the folder", root, errno);
    fs::path walked = root;
    // O_NOFOLLOW guards only the last component of a path, hence one open per folder: for
    // "a/b/c.bin" this opens "a" and then "b" inside it. With no parent folder the loop does
    // nothing and the root is returned.
    for (const fs::path& component : relative.parent_path()) {
        walked /= component;
        Descriptor next(
            ::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) throwErrno("Could not open the folder without following links", walked, errno);
        dir = std::move(next);
    }
    return dir;
}

} // namespace

std::string sha256Hex(const fs::path& file) {
    platform::crypto::FileDigestFailure failure;
    auto digest = platform::crypto::sha256File(file, &failure);
    if (!digest)
        throwErrno(failure.opening ? "Could not open the file" : "Could not read the file", file,
                   failure.errorNumber);
    return *digest;
}

void verify(const fs::path& file, std::int64_t expectedSize, const std::optional<std::string>& sha256,
            const std::string& listedPath) {
    using DownloadUtils::HuggingFaceDownloadError;
    // A negative size means the length is unknown and skips this check. It comes before the
    // digest, so a file of the wrong length is rejected without being read.
    if (expectedSize >= 0) {
        std::error_code error;
        const auto received = fs::file_size(file, error);
        if (error)
            throw HuggingFaceDownloadError::downloadFailed(
                listedPath, std::make_exception_ptr(
                                fs::filesystem_error("Could not examine the received file", file, error)));
        if (received != static_cast<std::uintmax_t>(expectedSize))
            throw HuggingFaceDownloadError::downloadFailed(
                listedPath, std::make_exception_ptr(std::runtime_error(
                                "received " + std::to_string(received) + " bytes, the listing gives " +
                                std::to_string(expectedSize))));
    }
    if (sha256) {
        std::string actual;
        try {
            actual = sha256Hex(file);
        } catch (...) {
            // Wraps the file system's error, so a caller sees one error type for every failed
            // check.
            throw HuggingFaceDownloadError::downloadFailed(listedPath, std::current_exception());
        }
        // Compared as exact text, so the expected digest must be in lower-case hex too.
        if (actual != *sha256)
            throw HuggingFaceDownloadError::downloadFailed(
                listedPath, std::make_exception_ptr(std::runtime_error(
                                "the received file's SHA-256 differs from the one the listing gives")));
    }
}

void moveIntoPlace(const fs::path& temporary, const fs::path& destination) {
    // A bare name such as "model.bin" has an empty parent path, which cannot be opened; "." stands
    // for the current folder.
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    Descriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwErrno("Could not open the destination's folder", parent, error);
    }
    renameInto(temporary, dir.get(), destination.filename().string(), destination);
}

void placeUnder(const fs::path& temporary, const fs::path& root, const fs::path& relative) {
    // Covers a failure while the folders are being opened, before renameInto() has taken charge of
    // the file.
    platform::system::ScopeExit removeTemporary([&] { ::unlink(temporary.c_str()); });
    const Descriptor dir = openParentUnder(root, relative);
    // From here the move removes the temporary file itself when it fails.
    removeTemporary.release();
    renameInto(temporary, dir.get(), relative.filename().string(), root / relative);
}

void createFoldersUnder(const fs::path& root, const fs::path& relative) {
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throwErrno("Could not open the folder", root, errno);
    fs::path walked = root;
    for (const fs::path& component : relative) {
        // A trailing slash, as in "a/b/", yields an empty last component that names no folder.
        if (component.empty()) continue;
        walked /= component;
        // An existing item is accepted for now; the open below then fails unless it is a real
        // folder, which also rejects a symbolic link. Folders made before a failure stay.
        if (::mkdirat(dir.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
            throwErrno("Could not create the folder", walked, errno);
        Descriptor next(
            ::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) throwErrno("Something that is not a folder stands where a folder must be", walked, errno);
        dir = std::move(next);
    }
}

void createEmptyUnder(const fs::path& root, const fs::path& relative) {
    Descriptor dir = openParentUnder(root, relative);
    const std::string name = relative.filename().string();
    Descriptor file(
        ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    // EEXIST is success here: O_EXCL left the existing item untouched, whatever its content.
    if (!file && errno != EEXIST) throwErrno("Could not create the empty file", root / relative, errno);
}

void acceptUnder(const fs::path& temporary, int status, std::int64_t expectedSize,
                 const std::optional<std::string>& sha256, const std::string& listedPath,
                 const fs::path& root, const fs::path& relative) {
    using DownloadUtils::HuggingFaceDownloadError;
    // The error-code form of remove does not throw on a file system error, so the download's own
    // exception is the one that reaches the caller.
    platform::system::ScopeExit removeTemporary([&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    });
    // Tested before the general range check, which would otherwise report these two as
    // downloadFailed.
    if (status == 429 || status == 503)
        throw HuggingFaceDownloadError::rateLimited(status, "Rate limited while downloading " + listedPath);
    if (status < 200 || status > 299)
        throw HuggingFaceDownloadError::downloadFailed(
            listedPath, std::make_exception_ptr(platform::foundation::DomainError("HTTP", status)));
    verify(temporary, expectedSize, sha256, listedPath);
    // placeUnder() sets its own guard, so this one must let go first; otherwise it would try to
    // remove a path that has already been moved or deleted.
    removeTemporary.release();
    placeUnder(temporary, root, relative);
}

} // namespace murmelix::ReceivedFile
