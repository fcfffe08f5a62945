// The parts of the hub client that need no network: the offline switch, the token lookup, the check
// of listing bodies, the presence test of a repository's files and the folder creation of the
// downloads.

#include <atomic>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "Murmelix/DownloadUtils.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"

namespace murmelix::DownloadUtils {

namespace fs = std::filesystem;

namespace {

struct OfflineSwitch {
    std::atomic<bool> on{false};
};

OfflineSwitch& offlineSwitch() { return platform::ProcessContext::current().get<OfflineSwitch>(); }

// Whether `prefix` lies strictly inside `folder` (both lexically normal and absolute).
bool strictlyInside(const fs::path& prefix, const fs::path& folder) {
    auto p = prefix.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue; // a trailing separator
        if (p == prefix.end() || *p != *f) return false;
    }
    for (; p != prefix.end(); ++p)
        if (!p->empty()) return true;
    return false;
}

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

bool enforceOffline() { return offlineSwitch().on.load(std::memory_order_acquire); }
void setEnforceOffline(bool on) { offlineSwitch().on.store(on, std::memory_order_release); }

const AppLogger& logger() {
    struct Logger {
        AppLogger logger{"DownloadUtils"};
    };
    return platform::ProcessContext::current().get<Logger>().logger;
}

std::optional<std::string> huggingFaceToken() {
    using platform::foundation::ProcessInfo::environment;
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (auto value = environment(name)) return value; // present, even empty, ends the search
    return std::nullopt;
}

void validateJSONResponse(std::string_view body, const std::string& path) {
    if (!platform::text::isValidUtf8(body)) return;
    std::size_t begin = 0;
    std::size_t end = body.size();
    // White space and line breaks at both ends, as scalars.
    while (begin < end) {
        std::size_t i = begin;
        if (!platform::text::isWhitespace(platform::text::decodeScalar(body, i))) break;
        begin = i;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        if (!platform::text::isWhitespace(platform::text::decodeScalar(body, i))) break;
        end = start;
    }
    const std::string_view trimmed = body.substr(begin, end - begin);
    if (trimmed.starts_with("<") ||
        platform::text::lowercased(trimmed).find("<!doctype html") != std::string::npos)
        throw HuggingFaceDownloadError::htmlErrorResponse(path,
                                                          platform::text::prefixCharacters(trimmed, 100));
}

bool hasRequiredEntries(const fs::path& folder, const std::set<std::string>& names) {
    std::error_code error;
    for (const std::string& name : names) {
        const fs::path entry = name.ends_with(".mlmodelc") ? folder / name / "coremldata.bin" : folder / name;
        if (!fs::exists(entry, error)) return false;
    }
    return true;
}

void createDirectoryRobustly(const fs::path& directory, const fs::path& within) {
    const fs::path target = fs::absolute(directory).lexically_normal();
    const fs::path folder = fs::absolute(within).lexically_normal();
    fs::path prefix = target.root_path();
    const fs::path relative = target.relative_path();
    auto component = relative.begin();
    const auto last = relative.end();
    for (; component != last; ++component) {
        if (component->empty()) continue;
        prefix /= *component;
        const bool inside = strictlyInside(prefix, folder);
        struct stat info {};
        // Below the folder a link is not followed; above it the user's own links are.
        const int result = inside ? ::lstat(prefix.c_str(), &info) : ::stat(prefix.c_str(), &info);
        if (result != 0) {
            if (errno != ENOENT) throwFileError("Could not examine the folder", prefix, errno);
            if (::mkdir(prefix.c_str(), 0777) != 0)
                throwFileError("Could not create the folder", prefix, errno);
            ++component;
            break;
        }
        if (S_ISDIR(info.st_mode)) continue;
        if (!inside || S_ISLNK(info.st_mode))
            throwFileError("Something that is not a folder stands where a folder must be", prefix, ENOTDIR);
        logger().warning("Removing file blocking directory creation: " + logValue(prefix.string()));
        if (::unlink(prefix.c_str()) != 0)
            throwFileError("Could not remove the blocking file", prefix, errno);
        if (::mkdir(prefix.c_str(), 0777) != 0) throwFileError("Could not create the folder", prefix, errno);
    }
    // The rest is missing: made one folder at a time, so a link put there meanwhile is not followed.
    for (; component != last; ++component) {
        if (component->empty()) continue;
        prefix /= *component;
        if (::mkdir(prefix.c_str(), 0777) != 0) throwFileError("Could not create the folder", prefix, errno);
    }
}

} // namespace murmelix::DownloadUtils
