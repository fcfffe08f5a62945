#include "ui/feedback/FeedbackReport.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/DateFormatter.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/ExportWriteCalls.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::FeedbackReport {

namespace {

namespace fs = std::filesystem;
namespace calls = platform::system::ExportWriteCalls;

// The shell reads the file; a huge one is not a configuration.
constexpr std::size_t maxUserDirsBytes = 64 * 1024;
// Names tried before giving up: "-2" to "-999".
constexpr int maxSuffix = 999;

std::string errorText(int error) { return std::generic_category().message(error); }

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// A value of user-dirs.dirs as the shell reads it: double-quoted, backslash escapes, "$HOME" or
// "${HOME}" in front; none for anything else (the file allows only "$HOME/…" or an absolute path).
std::optional<fs::path> userDirValue(std::string_view raw, const fs::path& home) {
    if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            value += raw[++i];
        } else if (raw[i] == '"') {
            closed = true;
            break;
        } else {
            value += raw[i];
        }
    }
    if (!closed) return std::nullopt;
    for (std::string_view prefix : {"$HOME", "${HOME}"}) {
        if (value.starts_with(prefix) && (value.size() == prefix.size() || value[prefix.size()] == '/')) {
            std::string rest = value.substr(prefix.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // Set to the home folder itself the folder is switched off.
            if (rest.empty()) return std::nullopt;
            return home / rest;
        }
    }
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
}

std::optional<fs::path> xdgDownloadFolder(const fs::path& home) {
    auto file =
        platform::system::readOutsideFile(platform::foundation::FileLocations::config() / "user-dirs.dirs",
                                          maxUserDirsBytes, platform::system::Links::follow);
    if (!file.data) return std::nullopt;
    std::string_view text = *file.data;
    std::optional<fs::path> found;
    // The last assignment wins, as when the shell sources the file.
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        found = userDirValue(line, home);
    }
    return found;
}

// "-N" before the ".txt", or at the end of a name without it.
std::string numbered(const std::string& name, int n) {
    const std::string suffix = "-" + std::to_string(n);
    constexpr std::string_view extension = ".txt";
    if (name.size() > extension.size() && name.ends_with(extension))
        return name.substr(0, name.size() - extension.size()) + suffix + std::string(extension);
    return name + suffix;
}

bool writeWhole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = calls::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) { // a disk that takes nothing would loop for ever
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool syncWhole(int fd) {
    for (;;) {
        if (calls::sync(fd) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace

std::string trimmedMessage(std::string_view message) {
    return std::string(platform::text::trimmedWhitespaceAndNewlines(message));
}

std::string trimmedContact(std::string_view contact) {
    const auto first = contact.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = contact.find_last_not_of(" \t");
    return std::string(contact.substr(first, last - first + 1));
}

std::string text(const std::string& version, const std::string& message, const std::string& contact,
                 const std::optional<std::string>& diagnostics) {
    std::string out = "Quorvel " + version + "\n\n" + trimmedMessage(message);
    if (const std::string c = trimmedContact(contact); !c.empty()) out += "\n\nКонтакт: " + c;
    if (diagnostics) {
        std::string_view diag = *diagnostics;
        // The summary ends with a line feed when the log had no line; the file itself never does.
        while (diag.ends_with('\n')) diag.remove_suffix(1);
        out += "\n\n--- диагностика ---\n";
        out += diag;
    }
    return out;
}

std::string fileName(const std::string& version, std::chrono::system_clock::time_point now) {
    const double seconds1970 = std::chrono::duration<double>(now.time_since_epoch()).count();
    constexpr double epoch2001 = 978307200;
    std::string stamp =
        platform::foundation::DateFormatter("yyyy-MM-dd-HHmm", "en_US_POSIX").string(seconds1970 - epoch2001);
    if (stamp.empty()) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        char buffer[32] = {};
        if (::localtime_r(&t, &local)) std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H%M", &local);
        stamp = buffer;
    }
    // The version comes from the bundle's information file: it must not lead out of the folder.
    std::string safeVersion = version;
    for (char& c : safeVersion)
        if (c == '/' || c == '\0') c = '_';
    return "Quorvel-" + safeVersion + "-" + stamp + ".txt";
}

fs::path folder() {
    const fs::path home = platform::foundation::FileLocations::home();
    if (auto xdg = xdgDownloadFolder(home); xdg && isDirectory(*xdg)) return *xdg;
    if (auto downloads = home / "Downloads"; isDirectory(downloads)) return downloads;
    return platform::foundation::FileLocations::temporary();
}

WriteOutcome write(const fs::path& folder, const std::string& name, std::string_view text) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {std::nullopt, "not a file name"};
    for (int n = 1; n <= maxSuffix; ++n) {
        const fs::path path = folder / (n == 1 ? name : numbered(name, n));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {std::nullopt, errorText(errno)};
        }
        bool ok = writeWhole(fd, text) && syncWhole(fd);
        int error = ok ? 0 : errno;
        // After a close interrupted by a signal the descriptor is gone and the data already on disk.
        if (calls::close(fd) != 0 && errno != EINTR && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            calls::unlink(path.c_str());
            return {std::nullopt, errorText(error)};
        }
        platform::system::syncPath(folder);
        return {path, {}};
    }
    return {std::nullopt, errorText(EEXIST)};
}

} // namespace quorvel::FeedbackReport
