#include "platform/sim/SystemState.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"

namespace platform::sim {

namespace {

// A facility is a few keys; anything much larger is not ours.
constexpr std::size_t kSystemStateMaxBytes = 64 * 1024;

bool systemStateFacilityName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

struct SystemStateFolderCheck {
    std::string refusal; // empty when the folder may be used
    dev_t device = 0;
    ino_t inode = 0;
};

std::string systemStateModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens the folder itself, never what a link points to, and judges what was opened.
SystemStateFolderCheck systemStateCheckFolder(const std::filesystem::path& folder) {
    SystemStateFolderCheck check;
    auto refuse = [&](const std::string& why) {
        check.refusal = "simulated system folder \"" + folder.string() + "\" refused: " + why;
        return check;
    };
    if (folder.empty() || !folder.is_absolute()) return refuse("not an absolute path");
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
        if (error == ENOENT) return refuse("it does not exist");
        if (error == ENOTDIR) return refuse("it is not a folder");
        return refuse(std::strerror(error));
    }
    struct stat st {};
    bool examined = ::fstat(fd, &st) == 0;
    int error = errno;
    ::close(fd);
    if (!examined) return refuse(std::strerror(error));
    if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
    if (st.st_uid != ::geteuid()) return refuse("it belongs to another user");
    if ((st.st_mode & 0777) != 0700)
        return refuse("its mode is " + systemStateModeText(st.st_mode) + ", not 0700");
    check.device = st.st_dev;
    check.inode = st.st_ino;
    return check;
}

// Private folders made by this process; a forked child inherits the list but removes only its own.
struct SystemStatePrivateFolders {
    std::mutex m;
    std::vector<std::pair<pid_t, std::filesystem::path>> folders;
};

SystemStatePrivateFolders& systemStatePrivateFolders() {
    // Never destroyed: the exit handler reads it after static destructors may have run.
    static auto* folders = new SystemStatePrivateFolders();
    return *folders;
}

void systemStateRemovePrivateFolders() {
    auto& registry = systemStatePrivateFolders();
    std::lock_guard lock(registry.m);
    pid_t self = ::getpid();
    for (auto& [pid, folder] : registry.folders) {
        if (pid != self) continue;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

void systemStateRemoveAtExit(const std::filesystem::path& folder) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit(systemStateRemovePrivateFolders);
        std::at_quick_exit(systemStateRemovePrivateFolders);
    });
    auto& registry = systemStatePrivateFolders();
    std::lock_guard lock(registry.m);
    registry.folders.emplace_back(::getpid(), folder);
}

std::optional<std::int64_t> systemStateInteger(const nlohmann::json& j, const char* key, std::int64_t lowest,
                                               std::int64_t highest) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(highest))
        return std::nullopt;
    auto v = it->get<std::int64_t>();
    if (v < lowest || v > highest) return std::nullopt;
    return v;
}

} // namespace

void to_json(nlohmann::json& j, const GlobeKeyState& s) {
    j = nlohmann::json{{"liveAction", s.liveAction},
                       {"liveFunctionPresent", s.liveFunctionPresent},
                       {"emojiPickerShown", s.emojiPickerShown},
                       {"dictationStarted", s.dictationStarted}};
}

void from_json(const nlohmann::json& j, GlobeKeyState& s) {
    s = GlobeKeyState{};
    if (!j.is_object()) return;
    if (auto v = systemStateInteger(j, "liveAction", 0, 3)) s.liveAction = static_cast<int>(*v);
    if (auto it = j.find("liveFunctionPresent"); it != j.end() && it->is_boolean())
        s.liveFunctionPresent = it->get<bool>();
    if (auto v = systemStateInteger(j, "emojiPickerShown", 0, INT_MAX))
        s.emojiPickerShown = static_cast<int>(*v);
    if (auto v = systemStateInteger(j, "dictationStarted", 0, INT_MAX))
        s.dictationStarted = static_cast<int>(*v);
}

void to_json(nlohmann::json& j, const KeyMappingState& s) {
    j = nlohmann::json::object();
    if (!s.userKeyMapping) return;
    auto list = nlohmann::json::array();
    for (const auto& e : *s.userKeyMapping) list.push_back({{"src", e.src}, {"dst", e.dst}});
    j["userKeyMapping"] = std::move(list);
}

void from_json(const nlohmann::json& j, KeyMappingState& s) {
    s = KeyMappingState{};
    if (!j.is_object()) return;
    auto it = j.find("userKeyMapping");
    if (it == j.end() || !it->is_array()) return;
    s.userKeyMapping.emplace();
    for (const auto& e : *it) {
        if (!e.is_object()) continue;
        auto src = e.find("src"), dst = e.find("dst");
        if (src == e.end() || dst == e.end() || !src->is_number_unsigned() || !dst->is_number_unsigned())
            continue;
        s.userKeyMapping->push_back({src->get<std::uint64_t>(), dst->get<std::uint64_t>()});
    }
}

SystemState& SystemState::shared() {
    // Never destroyed: exit handlers and objects of static lifetime may still reach the desktop.
    static SystemState* state = [] {
        auto* s = new SystemState(locate());
        if (!s->usable())
            system::systemLog(s->refusal_);
        else if (s->private_)
            ::setenv(environmentVariable, s->folder_.c_str(), 1); // for the processes we start
        return s;
    }();
    return *state;
}

SystemState SystemState::locate() {
    if (const char* inherited = std::getenv(environmentVariable); inherited && *inherited)
        return SystemState(std::filesystem::path(inherited));
    // The session's runtime folder when there is one; a new name in the temporary folder otherwise,
    // which mkdtemp makes 0700 and nobody else can take.
    auto base = foundation::FileLocations::runtime();
    if (base.empty() || !system::createPrivateDirectories(base))
        base = foundation::FileLocations::temporary();
    std::string name = (base / "quorvel-system-XXXXXX").string();
    if (!::mkdtemp(name.data())) {
        SystemState failed;
        failed.refusal_ =
            "cannot make a simulated system folder in \"" + base.string() + "\": " + std::strerror(errno);
        return failed;
    }
    SystemState made{std::filesystem::path(name)};
    if (!made.usable()) {
        ::rmdir(name.c_str());
        return made;
    }
    made.private_ = true;
    systemStateRemoveAtExit(made.folder_);
    return made;
}

SystemState::SystemState(std::filesystem::path folder) : folder_(std::move(folder)) {
    auto check = systemStateCheckFolder(folder_);
    refusal_ = std::move(check.refusal);
    device_ = check.device;
    inode_ = check.inode;
}

bool SystemState::stillTrusted() const {
    if (!usable()) return false;
    auto check = systemStateCheckFolder(folder_);
    return check.refusal.empty() && check.device == device_ && check.inode == inode_;
}

nlohmann::json SystemState::read(std::string_view facility) const {
    auto fresh = nlohmann::json::object();
    if (!systemStateFacilityName(facility) || !stillTrusted()) return fresh;
    auto file = system::readOutsideFile(folder_ / (std::string(facility) + ".json"), kSystemStateMaxBytes,
                                        system::Links::refuse);
    if (!file) return fresh;
    auto parsed = foundation::parseLimitedJson(*file.data, kSystemStateMaxBytes);
    if (!parsed.value || !parsed.value->is_object()) return fresh;
    return std::move(*parsed.value);
}

bool SystemState::update(std::string_view facility,
                         const std::function<void(nlohmann::json&)>& change) const {
    if (!systemStateFacilityName(facility) || !stillTrusted()) return false;
    std::string name(facility);
    platform::system::ExclusiveFileLock lock(folder_ / (name + ".lock"));
    if (!lock.held()) return false;
    auto value = read(facility);
    change(value);
    // A rename is atomic against a killed writer; a power cut can't hurt a simulated machine, so
    // the flushes are spared.
    return system::writeFileAtomically(folder_ / (name + ".json"),
                                       value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                       0600, system::WriteSync::unsynced);
}

bool SystemState::resetFacilities() const {
    if (!stillTrusted()) return false;
    bool ok = update(globeKeyFacility, [](nlohmann::json& j) { j = GlobeKeyState{}; });
    // A fresh machine keeps nothing of any other facility either.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& file = it->path();
        auto facility = file.stem().string();
        if (file.extension() != ".json" || facility == globeKeyFacility || !systemStateFacilityName(facility))
            continue;
        ok = update(facility, [](nlohmann::json& j) { j = nlohmann::json::object(); }) && ok;
    }
    return ok && !ec;
}

GlobeKeyState SystemState::globeKey() const { return read(globeKeyFacility).get<GlobeKeyState>(); }

bool SystemState::updateGlobeKey(const std::function<void(GlobeKeyState&)>& change) const {
    return update(globeKeyFacility, [&](nlohmann::json& j) {
        auto state = j.get<GlobeKeyState>();
        change(state);
        j.update(nlohmann::json(state)); // keys we don't know stay as they are
    });
}

AccelerometerState SystemState::accelerometer() const {
    return read(accelerometerFacility).get<AccelerometerState>();
}

bool SystemState::updateAccelerometer(const std::function<void(AccelerometerState&)>& change) const {
    return update(accelerometerFacility, [&](nlohmann::json& j) {
        auto state = j.get<AccelerometerState>();
        change(state);
        j.update(nlohmann::json(state)); // keys we don't know stay as they are
    });
}

KeyMappingState SystemState::keyMapping() const { return read(keyMappingFacility).get<KeyMappingState>(); }

bool SystemState::updateKeyMapping(const std::function<void(KeyMappingState&)>& change) const {
    return update(keyMappingFacility, [&](nlohmann::json& j) {
        auto state = j.get<KeyMappingState>();
        change(state);
        j.erase("userKeyMapping");
        j.update(nlohmann::json(state)); // keys we don't know stay as they are
    });
}

namespace {

// Whether the pid names a process that still runs: a zombie has let go of everything it held.
bool secureHolderRuns(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::vector<int> secureHoldsIn(const nlohmann::json& j) {
    std::vector<int> pids;
    auto it = j.find("holders");
    if (it == j.end() || !it->is_array()) return pids;
    for (const auto& v : *it)
        if (v.is_number_integer() && std::find(pids.begin(), pids.end(), v.get<int>()) == pids.end())
            pids.push_back(v.get<int>());
    return pids;
}

// The holds as last read, by the file's identity: every key event asks, and the file changes only
// by a rename, so an unchanged identity needs no read and no parse.
struct SecureHoldsCache {
    std::mutex m;
    std::filesystem::path path;
    long long device = -1, inode = -1, size = -1, modified = -1;
    std::vector<int> pids;
};

} // namespace

std::vector<int> SystemState::secureInputHolds() const {
    const auto path = folder_ / (std::string(secureInputFacility) + ".json");
    struct stat st {};
    if (!stillTrusted() || ::lstat(path.c_str(), &st) != 0) return {};
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    std::vector<int> pids;
    {
        auto& cache = ProcessContext::current().get<SecureHoldsCache>();
        std::lock_guard lock(cache.m);
        if (cache.path != path || cache.device != static_cast<long long>(st.st_dev) ||
            cache.inode != static_cast<long long>(st.st_ino) ||
            cache.size != static_cast<long long>(st.st_size) || cache.modified != modified) {
            cache.pids = secureHoldsIn(read(secureInputFacility));
            cache.path = path;
            cache.device = static_cast<long long>(st.st_dev);
            cache.inode = static_cast<long long>(st.st_ino);
            cache.size = static_cast<long long>(st.st_size);
            cache.modified = modified;
        }
        pids = cache.pids;
    }
    std::erase_if(pids, [](int pid) { return !secureHolderRuns(pid); });
    return pids;
}

bool SystemState::addSecureInputHold(int pid) const {
    if (pid <= 0) return false;
    return update(secureInputFacility, [pid](nlohmann::json& j) {
        auto pids = secureHoldsIn(j);
        std::erase_if(pids, [](int p) { return !secureHolderRuns(p); });
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        j["holders"] = pids;
    });
}

bool SystemState::removeSecureInputHold(int pid) const {
    return update(secureInputFacility, [pid](nlohmann::json& j) {
        auto pids = secureHoldsIn(j);
        std::erase_if(pids, [pid](int p) { return p == pid || !secureHolderRuns(p); });
        j["holders"] = pids;
    });
}

} // namespace platform::sim
