#include "platform/system/Files.hpp"

#include <cerrno>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

namespace {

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

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto tmp = dir / ("." + path.filename().string() + ".tmp-" + randomSuffix());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // The umask may have narrowed the mode; set exactly what was asked.
        bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
            syncPath(dir);
            return true;
        }
        ::unlink(tmp.c_str());
        return false;
    }
    return false;
}

AppendResult appendToExistingFile(const std::filesystem::path& path, std::string_view data) {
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

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    auto s = readFile(path);
    if (!s) return std::nullopt;
    return std::vector<std::uint8_t>(s->begin(), s->end());
}

std::optional<mode_t> fileMode(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

bool createPrivateDirectories(const std::filesystem::path& path) {
    std::filesystem::path prefix;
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
    return std::filesystem::is_directory(path, ec);
}

bool ensurePrivateFolder(const std::filesystem::path& path) {
    if (path.empty()) return false;
    createPrivateDirectories(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    ::close(fd);
    return ok;
}

bool syncPath(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace platform::system
