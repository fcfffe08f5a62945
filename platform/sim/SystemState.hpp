#pragma once
// What the simulated machine holds system-wide, where every process of ours sees the same thing:
// a folder with one small JSON file per facility ("globe-key.json", ...). A facility changes only
// under the flock of its lock file beside it ("globe-key.lock") and is replaced in one rename, so a
// reader never meets half a file, even from a writer killed in the middle. Nothing is cached: every
// read goes to the file; only whether secure input is held is kept, by a watch on the folder.
//
// The folder is found through QUORVEL_SIM_SYSTEM, which the processes we start inherit; a process
// without it makes a private one, exports the variable and removes the folder when it exits. A
// folder is used only when it is this user's own, mode 0700 and not a symbolic link; any other is
// refused and never changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

namespace platform::sim {

struct AccelerometerState;

// The Globe key as the running system applies it.
struct GlobeKeyState {
    // The action a Globe press performs now: 0 nothing, 1 the next input source, 2 the emoji
    // picker, 3 dictation.
    int liveAction = 1;
    // Whether the system offers its private function that applies a new action at once.
    bool liveFunctionPresent = true;
    // What the Globe key did, for tests to read.
    int emojiPickerShown = 0;
    int dictationStarted = 0;

    bool operator==(const GlobeKeyState&) const = default;
};
// Keys "liveAction", "liveFunctionPresent", "emojiPickerShown", "dictationStarted". Reading is
// lenient: a missing key, or one of the wrong kind or out of range, keeps its fresh value.
void to_json(nlohmann::json& j, const GlobeKeyState& s);
void from_json(const nlohmann::json& j, GlobeKeyState& s);

// The system's user key mapping: each entry turns the key of one HID usage (page << 32 | usage)
// into another's. None until something set it.
struct KeyMappingEntry {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;

    bool operator==(const KeyMappingEntry&) const = default;
};
struct KeyMappingState {
    std::optional<std::vector<KeyMappingEntry>> userKeyMapping;

    bool operator==(const KeyMappingState&) const = default;
};
// Key "userKeyMapping": a list of {"src", "dst"}; an entry without two non-negative integers is dropped.
void to_json(nlohmann::json& j, const KeyMappingState& s);
void from_json(const nlohmann::json& j, KeyMappingState& s);

class SystemState {
  public:
    static constexpr const char* environmentVariable = "QUORVEL_SIM_SYSTEM";
    static constexpr const char* globeKeyFacility = "globe-key";
    static constexpr const char* accelerometerFacility = "accelerometer";
    static constexpr const char* keyMappingFacility = "key-mapping";
    static constexpr const char* secureInputFacility = "secure-input";

    // The process's folder, located once (locate()) and never destroyed.
    static SystemState& shared();
    // The inherited folder when QUORVEL_SIM_SYSTEM is set (refused when it fails the check), else
    // a new private folder in the runtime folder, whose path is exported to this process's
    // environment and which is removed when this process exits.
    static SystemState locate();

    // A folder made by someone else: used only when it passes the check; never created or changed.
    explicit SystemState(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    bool usable() const { return refusal_.empty(); }
    // Why the folder is not used ("… is a symbolic link"); empty when it is.
    const std::string& refusal() const { return refusal_; }
    // Whether this process made the folder (and removes it at exit).
    bool isPrivate() const { return private_; }

    // The facility's object; an empty one when it has no file, the file is not a JSON object, or
    // the folder is refused.
    nlohmann::json read(std::string_view facility) const;
    // Read, change and replace under the facility's lock. False when the folder is refused, the
    // name is not a facility name (lower-case letters, digits, '-') or the file can't be written.
    bool update(std::string_view facility, const std::function<void(nlohmann::json&)>& change) const;
    // Every facility back to the state of a fresh machine (a facility this build doesn't know is
    // left empty).
    bool resetFacilities() const;

    GlobeKeyState globeKey() const;
    bool updateGlobeKey(const std::function<void(GlobeKeyState&)>& change) const;

    // An empty facility is a fresh machine's accelerometer.
    AccelerometerState accelerometer() const;
    bool updateAccelerometer(const std::function<void(AccelerometerState&)>& change) const;

    // An empty facility is a machine whose key mapping nobody set.
    KeyMappingState keyMapping() const;
    bool updateKeyMapping(const std::function<void(KeyMappingState&)>& change) const;

    // Processes that hold secure keyboard input (key "holders": a list of pids), oldest first. A pid
    // that no longer runs (or is a zombie) holds nothing and is dropped at the next change. Read from
    // the file: for whoever names the holders, not for every key event.
    std::vector<int> secureInputHolds() const;
    bool addSecureInputHold(int pid) const;
    bool removeSecureInputHold(int pid) const;
    // Whether some running process holds secure input, without a system call once the folder is
    // watched (every key event asks). A change made in this process, through any SystemState of
    // the folder, shows at once; another process's once the folder's watch reports it, and a holder
    // that dies once its end is seen. False for a refused folder.
    bool secureInputHeld() const;
    // How many times the watch of the folder has read the holds again (tests wait on it).
    std::uint64_t secureInputRefreshes() const;

  private:
    SystemState() = default;
    // The folder still is the one that was checked.
    bool stillTrusted() const;
    // This process's watch of the folder, if it has one, reads the holds again.
    void refreshSecureInputWatch() const;

    std::filesystem::path folder_;
    std::string refusal_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool private_ = false;
};

} // namespace platform::sim
