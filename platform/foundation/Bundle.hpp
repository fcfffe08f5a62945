#pragma once
// The application bundle: identity, version, resources and location.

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
    std::string shortVersion() const; // the marketing version, "2.3.7"
    std::string buildStamp() const;   // the build's stamp (commit or date)
    // A string of the bundle's information: "CFBundleShortVersionString", "QuorvelBuildStamp",
    // "CFBundleIdentifier"; none for a key the bundle does not carry as a string.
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

  private:
    mutable std::mutex m_;
    std::optional<std::optional<std::string>> identifier_;
    std::optional<std::filesystem::path> bundlePath_;
    std::optional<std::filesystem::path> resourcePath_;
    std::map<std::string, std::optional<std::string>> info_;
};

} // namespace platform::foundation
