#include "platform/sim/SystemState.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The holds' count of changes, beside their file: a writer adds one under the facility's lock, and
// every watch maps it, so that the next key after another process's change reads the holds again
// at once rather than after the watch's thread woke (the scenario player's clock doesn't wait).
int secureHoldsCountOpen(const std::filesystem::path& folder) {
    return ::open((folder / "secure-input.count").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void secureHoldsCountChange(const std::filesystem::path& folder) {
    const int fd = secureHoldsCountOpen(folder);
    if (fd < 0) return;
    std::uint64_t count = 0;
    if (::pread(fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) count = 0;
    ++count;
    [[maybe_unused]] auto written = ::pwrite(fd, &count, sizeof count, 0);
    ::close(fd);
}

// The count mapped for reading without a system call; null when it can't be.
std::uint64_t* secureHoldsCountMap(const std::filesystem::path& folder) {
    const int fd = secureHoldsCountOpen(folder);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* mapped = MAP_FAILED;
    // A file shorter than the count would fault when read through the mapping.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= static_cast<off_t>(sizeof(std::uint64_t)) ||
         ::ftruncate(fd, sizeof(std::uint64_t)) == 0))
        mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(mapped);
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
    const bool written = system::writeFileAtomically(
        folder_ / (name + ".json"), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        0600, system::WriteSync::unsynced);
    if (written && facility == secureInputFacility) {
        secureHoldsCountChange(folder_);
        // This process sees its own change at once, not when the watch gets round to it.
        refreshSecureInputWatch();
    }
    return written;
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

namespace {

// Whether secure input is held, kept by a watch of one folder: inotify for the holds' file and a
// pidfd for each holder, so that a holder killed outright lets go too. A thread waits on them and
// reads the holds again when one fires; a key event only loads the flag.
class SecureHoldsWatch {
  public:
    explicit SecureHoldsWatch(const SystemState& machine) : machine_(machine) {
        poller_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (poller_ >= 0 && stop_ >= 0 && notify_ >= 0 &&
            ::inotify_add_watch(notify_, machine_.folder().c_str(),
                                IN_ONLYDIR | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE |
                                    IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
            watch(stop_, kStopTag);
            watch(notify_, kNotifyTag);
            thread_ = std::thread([this] { run(); });
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "simulated system: no watch of secure input in \"%s\": %s",
                          machine_.folder().c_str(), std::strerror(errno));
            system::systemLog(line);
        }
        count_ = secureHoldsCountMap(machine_.folder());
        // Watched first, read second: a change in between is seen by both.
        refresh();
    }

    ~SecureHoldsWatch() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (auto& [pid, fd] : pidfds_)
            if (fd >= 0) ::close(fd);
        if (count_) ::munmap(count_, sizeof *count_);
        for (int fd : {poller_, stop_, notify_})
            if (fd >= 0) ::close(fd);
    }

    SecureHoldsWatch(const SecureHoldsWatch&) = delete;
    SecureHoldsWatch& operator=(const SecureHoldsWatch&) = delete;

    bool watches(const SystemState& machine) const {
        return machine.folder().native() == machine_.folder().native();
    }
    // A change counted since the last read is read now: the one time a key event reads the file.
    bool held() {
        if (count_ && countNow() != seen_.load(std::memory_order_acquire)) refresh();
        return held_.load(std::memory_order_acquire);
    }
    std::uint64_t refreshes() const { return refreshes_.load(std::memory_order_acquire); }

    // Reads the holds again; whoever refreshes last read the file last, so the flag never goes back
    // to an older state.
    void refresh() {
        std::lock_guard lock(m_);
        // The count before the file: a change in between is read again at the next key.
        const std::uint64_t count = count_ ? countNow() : 0;
        auto pids = secureHoldsIn(machine_.read(SystemState::secureInputFacility));
        // The pidfd first, then the check: a holder that dies in between still wakes the watch.
        std::vector<std::pair<int, int>> kept;
        for (int pid : pids) {
            if (pid <= 0) continue;
            auto it =
                std::find_if(pidfds_.begin(), pidfds_.end(), [pid](const auto& p) { return p.first == pid; });
            int fd = -1;
            if (it != pidfds_.end()) {
                fd = it->second;
                pidfds_.erase(it);
            } else {
                fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
                if (fd < 0 && errno == ESRCH) continue;
                if (fd >= 0) watch(fd, static_cast<std::uint64_t>(pid));
            }
            if (!secureHolderRuns(pid)) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            kept.emplace_back(pid, fd);
        }
        for (auto& [pid, fd] : pidfds_)
            if (fd >= 0) ::close(fd); // closing it takes it out of the epoll set
        pidfds_ = std::move(kept);
        held_.store(!pidfds_.empty(), std::memory_order_release);
        seen_.store(count, std::memory_order_release);
        refreshes_.fetch_add(1, std::memory_order_acq_rel);
    }

  private:
    static constexpr std::uint64_t kStopTag = ~std::uint64_t{0};
    static constexpr std::uint64_t kNotifyTag = kStopTag - 1;

    std::uint64_t countNow() const {
        return std::atomic_ref<std::uint64_t>(*count_).load(std::memory_order_acquire);
    }

    void watch(int fd, std::uint64_t tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &event);
    }

    // Whether what inotify queued touches the holds' file (or the folder itself went).
    bool drainNotifications() {
        // No static string here: this thread still runs while the exit handlers destroy statics.
        constexpr std::string_view facility = SystemState::secureInputFacility;
        constexpr std::string_view suffix = ".json";
        const auto isHoldsFile = [&](std::string_view name) {
            return name.size() == facility.size() + suffix.size() && name.starts_with(facility) &&
                   name.ends_with(suffix);
        };
        bool touched = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(notify_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return touched;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) ||
                    (event->len > 0 && isHoldsFile(event->name)))
                    touched = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void run() {
        epoll_event events[16];
        for (;;) {
            const int n = ::epoll_wait(poller_, events, 16, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            bool changed = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kStopTag) return;
                // A holder's pidfd stays readable once it ended: the refresh closes it.
                changed = events[i].data.u64 == kNotifyTag ? drainNotifications() || changed : true;
            }
            if (changed) refresh();
        }
    }

    const SystemState machine_;
    std::mutex m_;
    std::vector<std::pair<int, int>> pidfds_; // the running holders and their pidfds (-1: none to be had)
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> refreshes_{0};
    std::uint64_t* count_ = nullptr;
    std::atomic<std::uint64_t> seen_{0};
    int poller_ = -1, stop_ = -1, notify_ = -1;
    std::thread thread_;
};

// The watches of this process, one per folder asked about (usually the one machine).
struct SecureHoldsWatches {
    std::mutex m;
    std::vector<std::unique_ptr<SecureHoldsWatch>> watches;

    SecureHoldsWatch& of(const SystemState& machine) {
        std::lock_guard lock(m);
        for (auto& w : watches)
            if (w->watches(machine)) return *w;
        return *watches.emplace_back(std::make_unique<SecureHoldsWatch>(machine));
    }
};

} // namespace

void SystemState::refreshSecureInputWatch() const {
    if (!usable()) return;
    auto& watches = ProcessContext::current().get<SecureHoldsWatches>();
    SecureHoldsWatch* found = nullptr;
    {
        std::lock_guard lock(watches.m);
        for (auto& w : watches.watches)
            if (w->watches(*this)) found = w.get();
    }
    // A folder nobody asked about yet is read when it is first asked.
    if (found) found->refresh();
}

bool SystemState::secureInputHeld() const {
    if (!usable()) return false;
    return ProcessContext::current().get<SecureHoldsWatches>().of(*this).held();
}

std::uint64_t SystemState::secureInputRefreshes() const {
    if (!usable()) return 0;
    return ProcessContext::current().get<SecureHoldsWatches>().of(*this).refreshes();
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
