/*
 * Reads, writes, creates and moves files through POSIX calls, reporting failed calls as false, an
 * empty optional or an enum value. Atomic writes fill a randomly named file beside the target and
 * rename it into place, so that readers see the old content or the new. Outside files and the
 * program's own share one bounded reader, which opens first and then examines the descriptor, so
 * what was checked is what gets read. Private folders are judged through an open descriptor for
 * the same reason.
 */
#include "platform/system/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

// Empty data succeeds without a call. On failure errno is still that of the write, and part of the
// data may already be in the file.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Twelve hex digits from the low 48 bits of one random number, lowest digit first: a value of 0x2f
// gives "f2" and ten zeros. The generator is per thread, so it needs no lock.
std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string s;
    auto v = rng();
    for (int i = 0; i < 12; ++i) {
        s += digits[v & 15];
        v >>= 4;
    }
    return s;
}

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode,
                         WriteSync sync) {
    // The lambda holds only a view of the caller's data, which is enough because it runs before
    // this call returns.
    return writeFileAtomically(
        path, mode, [data](int fd) { return writeAll(fd, data); }, sync);
}

bool writeFileAtomically(const std::filesystem::path& path, mode_t mode,
                         const std::function<bool(int fd)>& write, WriteSync sync) {
    // A bare name such as "a.txt" has no parent; "." gives the temporary file and the later folder
    // flush a real path. Staying in the target's folder also keeps the rename within one file
    // system.
    auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // Only a name that is already taken leads to another try, with a fresh suffix; other failures
    // end the call at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto tmp = dir / ("." + path.filename().native() + ".tmp-" + randomSuffix());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // The umask may have narrowed the mode; set exactly what was asked.
        bool ok = ::fchmod(fd, mode) == 0 && write(fd) && (sync == WriteSync::unsynced || ::fsync(fd) == 0);
        // close stands first so that it runs even when an earlier step failed; its own error
        // counts too, as some file systems report a failed write only then.
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
            // Comes after the rename because it is the folder's new entry that has to reach the
            // disk.
            if (sync == WriteSync::synced) syncPath(dir);
            return true;
        }
        ::unlink(tmp.c_str());
        return false;
    }
    return false;
}

AppendResult appendToExistingFile(const std::filesystem::path& path, std::string_view data) {
    // Without O_CREAT a missing file is reported rather than made, and O_APPEND puts each write at
    // the file's current end even if another process has added to it. A symbolic link fails to
    // open and counts as unwritable.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return AppendResult::missing;
        return AppendResult::unwritable;
    }
    bool ok = writeAll(fd, data);
    ::close(fd);
    return ok ? AppendResult::appended : AppendResult::unwritable;
}

bool createFileExclusively(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for the
    // name only one succeeds.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data);
    ::close(fd);
    return ok;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return s;
}

ReadOutcome readOutsideFile(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
    ReadOutcome out;
    // O_NOCTTY keeps a terminal device at this path from becoming the process's controlling
    // terminal.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        out.error = errno;
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            out.failure = ReadFailure::missing;
        else if (errno == ELOOP && links == Links::refuse)
            out.failure = ReadFailure::link;
        else if (errno == ENXIO)
            out.failure = ReadFailure::notRegular; // a socket
        else
            out.failure = ReadFailure::unreadable;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
        out.failure = ReadFailure::unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        out.failure = ReadFailure::notRegular;
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        out.failure = ReadFailure::tooLarge;
    } else {
        try {
            // The size may change under us (or be 0 for generated files): read to the cap plus one.
            std::string data;
            // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes
            // go into 101, and the next read returns 0. With a reported size of 0 the buffer
            // starts at 1 byte.
            data.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes) + 1);
            std::size_t used = 0;
            for (;;) {
                if (used == data.size()) {
                    // The buffer never exceeds maxBytes + 1, so filling that last byte proves the
                    // file is over the cap without reading the rest.
                    if (used > maxBytes) break;
                    data.resize(std::min(maxBytes + 1, std::max<std::size_t>(used * 2, 4096)));
                }
                ssize_t n = ::read(fd, data.data() + used, data.size() - used);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    out.error = errno;
                    break;
                }
                if (n == 0) break;
                used += static_cast<std::size_t>(n);
            }
            if (out.error != 0) {
                out.failure = ReadFailure::unreadable;
            } else if (used > maxBytes) {
                out.failure = ReadFailure::tooLarge;
            } else {
                data.resize(used);
                out.data = std::move(data);
            }
        } catch (const std::exception&) {
            // Growing the buffer can throw; catching it here keeps the promise not to throw and
            // still reaches the close below.
            out.failure = ReadFailure::unreadable;
            out.error = ENOMEM;
        }
    }
    ::close(fd);
    return out;
}

std::string describe(const ReadOutcome& outcome) {
    if (outcome.data) return "read";
    switch (outcome.failure) {
    case ReadFailure::missing: return "missing";
    case ReadFailure::link: return "a symbolic link, not followed";
    case ReadFailure::notRegular: return "a folder, FIFO, socket or device, not a file";
    case ReadFailure::tooLarge: return "larger than allowed";
    case ReadFailure::unreadable: return std::string("unreadable: ") + std::strerror(outcome.error);
    }
    // Reached only by a value outside the enum.
    return "unreadable";
}

std::size_t maxBytes(OwnFile kind) {
    switch (kind) {
    case OwnFile::history:
    case OwnFile::clip: return std::size_t{256} << 20;
    case OwnFile::key:
    case OwnFile::state: return std::size_t{64} << 10;
    case OwnFile::report: return std::size_t{1} << 20;
    }
    // A kind outside the enum gets a cap of 0, which turns away a file with any content.
    return 0;
}

ReadOutcome readOwnFile(const std::filesystem::path& path, OwnFile kind) {
    return readOutsideFile(path, maxBytes(kind), Links::refuse);
}

std::optional<std::vector<std::uint8_t>> bytesOf(ReadOutcome&& outcome) {
    if (!outcome.data) return std::nullopt;
    return std::vector<std::uint8_t>(outcome.data->begin(), outcome.data->end());
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    auto s = readFile(path);
    if (!s) return std::nullopt;
    return std::vector<std::uint8_t>(s->begin(), s->end());
}

std::optional<mode_t> fileMode(const std::filesystem::path& path) {
    struct stat st {};
    // lstat examines a link itself, not its target. The mask below drops the file type and keeps
    // the setuid, setgid and sticky bits: 0100644 becomes 0644.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

bool createPrivateDirectories(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    // Builds the path up one part at a time: "/a/b" tries "/a", then "/a/b", with the root
    // skipped.
    for (const auto& part : path) {
        prefix /= part;
        if (part == prefix.root_path() || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), 0700) != 0) continue; // there already, or the next step fails
        // Ours: the umask may have narrowed the mode. Through a descriptor that refuses a link, so
        // a folder swapped in meanwhile is never the one changed.
        int fd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0700);
        ::close(fd);
    }
    std::error_code ec;
    // The only verdict: failures along the way are not reported by themselves. It follows links,
    // so a link to a folder counts here, unlike in ensurePrivateFolder.
    return std::filesystem::is_directory(path, ec);
}

bool ensurePrivateFolder(const std::filesystem::path& path) {
    if (path.empty()) return false;
    // The result is not needed, since the open and the checks below decide.
    createPrivateDirectories(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Any bit for group or others fails the folder: 0700 passes, while 0750 leaves 050 under the
    // mask and is refused.
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    ::close(fd);
    return ok;
}

bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // Only a move across file systems is worth copying; after other errors `from` is untouched.
    if (errno != EXDEV) return false;
    std::filesystem::path beside = to;
    beside += ".move-" + randomSuffix();
    std::error_code ec;
    if (!std::filesystem::copy_file(from, beside, ec) || ::rename(beside.c_str(), to.c_str()) != 0) {
        std::filesystem::remove(beside, ec);
        return false;
    }
    // Removed last, once `to` is complete, so a failure before this point leaves the source in
    // place.
    std::filesystem::remove(from, ec);
    return true;
}

bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

bool syncPath(const std::filesystem::path& path) {
    // Read-only because a folder cannot be opened for writing, and fsync accepts such a descriptor
    // on Linux.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace platform::system
