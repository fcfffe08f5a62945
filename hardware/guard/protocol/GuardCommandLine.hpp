#pragma once
// The guard command lines: which process a command line makes of this executable, and the command
// line with which the application starts its own guard helper.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace GlobeGuard {
// The switch that makes a process a guard helper of either generation.
inline constexpr std::string_view flag = "--globe-guard";
} // namespace GlobeGuard

// What a process becomes. Equal when the cases and the parent ids are equal.
class ResourceGuardLaunchMode {
  public:
    enum class Kind {
        persistent,  // the guard helper of this generation
        legacy,      // the Globe-only bridge for an application of the older generation
        application, // no guard argument: start the application
        invalid,     // a guard argument on a malformed or unsupported command line
    };

    static ResourceGuardLaunchMode persistent(std::int32_t parentPID) {
        return {Kind::persistent, parentPID};
    }
    static ResourceGuardLaunchMode legacy(std::int32_t parentPID) { return {Kind::legacy, parentPID}; }
    static ResourceGuardLaunchMode application() { return {Kind::application, std::nullopt}; }
    static ResourceGuardLaunchMode invalid() { return {Kind::invalid, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The application's process id, for the two helper modes only.
    std::optional<std::int32_t> parentPID() const { return parentPID_; }

    friend bool operator==(const ResourceGuardLaunchMode&, const ResourceGuardLaunchMode&) = default;

  private:
    ResourceGuardLaunchMode(Kind kind, std::optional<std::int32_t> parentPID)
        : kind_(kind), parentPID_(parentPID) {}

    Kind kind_;
    std::optional<std::int32_t> parentPID_;
};

namespace ResourceGuardLaunchPolicy {
// Reads the whole argument list, the executable path at 0 included, and nothing else. Any defect
// on a command line with a guard argument gives `invalid`, so a broken helper start can never
// become a second application.
ResourceGuardLaunchMode parse(const std::vector<std::string>& arguments);
} // namespace ResourceGuardLaunchPolicy

// The command line of this generation's helper. Only the form is fixed here; the helper itself
// checks that the parent, its start time and the boot are the real ones.
struct ResourceGuardCommandLine {
    std::int32_t parentPID = 0;
    std::string session;                 // lower-case UUID, one per helper
    std::uint64_t startSeconds = 0;      // the parent's start, seconds since 1970
    std::uint64_t startMicroseconds = 0; // 0 to 999,999
    std::string bootID;

    // The eight arguments the helper sees, the executable path first.
    std::vector<std::string> arguments(const std::string& executablePath) const;
};

} // namespace quorvel
