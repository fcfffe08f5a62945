#pragma once
// The application bundle: identity, version, resources and location.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform::foundation {

class Bundle {
  public:
    static Bundle& main();

    // "ru.quorvel.app" for release builds, "ru.quorvel.app.dev" for development builds.
    std::optional<std::string> bundleIdentifier() const;
    // The marketing version ("2.3.7") and the build's stamp (commit or date): what the bundle's
    // "Contents/Info.plist" says when it has one (an installed update shows after a relaunch), else
    // the build's own.
    std::string shortVersion() const;
    std::string buildStamp() const;
    // A string of the bundle's information: a replaced one, else the Info.plist's, else the build's
    // ("CFBundleShortVersionString", "QuorvelBuildStamp", "CFBundleIdentifier"); none for a key the
    // bundle does not carry as a string.
    std::optional<std::string> infoString(const std::string& key) const;
    // Where the bundle data lives: $QUORVEL_RESOURCES, else the source tree's resources.
    std::filesystem::path resourcePath() const;
    std::filesystem::path resource(const std::string& name, const std::string& extension) const;
    // The bundle's location (the program's folder unless set).
    std::filesystem::path bundlePath() const;
    std::filesystem::path executablePath() const;
    // The path the executable was started from, as the process's start remembered it: an update
    // that replaces the binary puts the new one there, while executablePath() then names the old,
    // deleted file. executablePath() until the start remembered it.
    std::filesystem::path launchedExecutablePath() const;
    // The entry point's first step; kept for this process only (in its context).
    void rememberLaunchedExecutable();

    // Tests and the simulated desktop place the bundle elsewhere or give it another identity.
    void setBundleIdentifier(std::optional<std::string> identifier);
    void setBundlePath(std::optional<std::filesystem::path> path);
    void setResourcePath(std::optional<std::filesystem::path> path);
    // Replaces one information string (none: the key is absent).
    void setInfoString(const std::string& key, std::optional<std::string> value);
    // Back to what the bundle on disk says (a reset of the machine does).
    void reset();
    // Counts the calls above, so a copy of an answer knows when to ask again.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  private:
    // A string of the Info.plist in the bundle folder, read again whenever the file changed.
    std::optional<std::string> onDisk(const std::string& key) const;

    mutable std::mutex m_;
    std::optional<std::optional<std::string>> identifier_;
    std::optional<std::filesystem::path> bundlePath_;
    std::optional<std::filesystem::path> resourcePath_;
    std::map<std::string, std::optional<std::string>> info_;
    struct DiskInfo {
        std::filesystem::path path;
        long long inode = -1, size = -1, modified = -1;
        std::map<std::string, std::string> strings;
    };
    mutable std::mutex diskM_;
    mutable DiskInfo disk_;
    std::atomic<std::uint64_t> changes_{0};
};

} // namespace platform::foundation
