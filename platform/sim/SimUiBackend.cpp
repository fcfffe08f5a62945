#include "platform/sim/SimUiBackend.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/PasteboardStore.hpp"

namespace platform::sim {

namespace {

// Counts the forks this process came out of: a child has another pid, and the folder watch's thread
// stayed behind in its parent.
constinit std::atomic<std::uint64_t> ownEntryForks{0};
void ownEntryForked() { ownEntryForks.fetch_add(1, std::memory_order_relaxed); }

// Tells when the program's bundle information may have changed on disk: an inotify watch of the
// folder holding the bundle, the bundle and its Contents, each for the one entry in it that matters.
// The descriptor is opened with the machine, before any test counts descriptors; the thread that
// reads it starts at the first look and lives for the process, so it touches nothing but this object
// (no statics: it still runs while the exit handlers destroy them).
class BundleFolderWatch {
  public:
    BundleFolderWatch() : fd_(::inotify_init1(IN_CLOEXEC)) {
        ::pthread_atfork(nullptr, nullptr, ownEntryForked);
    }
    BundleFolderWatch(const BundleFolderWatch&) = delete;
    BundleFolderWatch& operator=(const BundleFolderWatch&) = delete;

    // Moves whenever something that may change the bundle's information happened.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

    // Watches the folders of `bundle` in place of the last one's; false when a change there could go
    // unseen (no watch to be had, or a forked child, which has no thread to read it).
    bool follow(const std::filesystem::path& bundle) {
        std::lock_guard lock(m_);
        if (fd_ < 0 || broken_.load(std::memory_order_acquire) || !bundle.has_parent_path() ||
            !bundle.has_filename())
            return false;
        if (!thread_.joinable() && !start()) return false;
        if (forks_ != ownEntryForks.load(std::memory_order_relaxed)) return false;
        constexpr std::uint32_t kNames =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        constexpr std::uint32_t kFile = kNames | IN_MODIFY | IN_ATTRIB;
        const struct {
            std::filesystem::path folder;
            std::string entry;
            std::uint32_t mask;
        } levels[] = {{bundle.parent_path(), bundle.filename().string(), kNames},
                      {bundle, "Contents", kNames},
                      {bundle / "Contents", "Info.plist", kFile}};
        std::vector<Watched> now;
        bool covered = true;
        for (const auto& level : levels) {
            const int wd = ::inotify_add_watch(fd_, level.folder.c_str(), level.mask);
            if (wd >= 0) {
                now.push_back({wd, level.entry});
                continue;
            }
            // A folder that is not there yet shows up as its entry in the one above, which is watched.
            covered = !now.empty() && (errno == ENOENT || errno == ENOTDIR);
            break;
        }
        for (const auto& old : watched_)
            if (std::none_of(now.begin(), now.end(), [&](const Watched& w) { return w.wd == old.wd; }))
                ::inotify_rm_watch(fd_, old.wd);
        watched_ = std::move(now);
        return covered;
    }

  private:
    struct Watched {
        int wd;
        std::string entry;
    };

    // With every signal blocked, so that none meant for the program lands on this thread.
    bool start() {
        sigset_t all, old;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        forks_ = ownEntryForks.load(std::memory_order_relaxed);
        return thread_.joinable();
    }

    void run() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bool touched = false;
            {
                std::lock_guard lock(m_);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        touched = true;
                        continue;
                    }
                    for (const auto& w : watched_)
                        if (w.wd == event->wd &&
                            ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ||
                             (event->len > 0 && w.entry == event->name)))
                            touched = true;
                }
                // Under the lock: a look that followed new folders reads the count after this.
                if (touched) changes_.fetch_add(1, std::memory_order_acq_rel);
            }
        }
        // Nothing is seen any more: every look reads the bundle again.
        broken_.store(true, std::memory_order_release);
        changes_.fetch_add(1, std::memory_order_acq_rel);
    }

    const int fd_;
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<bool> broken_{false};
    std::mutex m_;
    std::vector<Watched> watched_;
    std::uint64_t forks_ = 0;
    std::thread thread_;
};

// The program's own entry in the list of running applications, kept so that a look at the list (the
// Spotlight watch looks while one types) asks the system nothing: the pid is asked once, and the
// name is read from the bundle again only after its information was replaced or the folder watch
// saw something change on disk.
struct OwnEntry {
    std::mutex m;
    int pid = 0;
    std::optional<std::string> name;
    std::uint64_t forks = 0, bundleChanges = 0, folderChanges = 0;
    std::uint64_t reads = 0;

    void fill(ui::RunningApplication& self, BundleFolderWatch& watch) {
        auto& bundle = foundation::Bundle::main();
        std::lock_guard lock(m);
        const std::uint64_t forked = ownEntryForks.load(std::memory_order_relaxed);
        if (pid == 0 || forks != forked) {
            pid = foundation::ProcessInfo::processIdentifier();
            forks = forked;
            name.reset();
        }
        self.pid = pid;
        const std::uint64_t changed = bundle.changes();
        if (name && changed == bundleChanges && watch.changes() == folderChanges) {
            self.localizedName = *name;
            return;
        }
        // Watched first, then read: a change after the read moves the watch's count.
        const bool watched = watch.follow(bundle.bundlePath());
        folderChanges = watch.changes();
        bundleChanges = changed;
        ++reads;
        self.localizedName = bundle.infoString("CFBundleName").value_or("Quorvel");
        if (watched)
            name = self.localizedName;
        else
            name.reset();
    }
};

OwnEntry& ownEntry() { return ProcessContext::current().get<OwnEntry>(); }

class SimUiBackend final : public ui::Backend {
  public:
    bool isActive() override { return own().isActive(); }
    std::shared_ptr<ui::Window> keyWindow() override { return own().keyWindow(); }
    void setKeyWindow(std::shared_ptr<ui::Window> window) override { own().setKeyWindow(std::move(window)); }
    ui::ActivationPolicy activationPolicy() override { return own().activationPolicy(); }
    void setActivationPolicy(ui::ActivationPolicy policy) override { own().setActivationPolicy(policy); }
    std::shared_ptr<const ui::Image> dockImage() override { return own().dockImage(); }
    void setDockImage(std::shared_ptr<const ui::Image> image) override {
        own().setDockImage(std::move(image));
    }
    void activateIgnoringOtherApps() override {
        auto& app = own();
        app.noteActivationRequest();
        app.setActive(true);
    }
    void lastWindowClosed() override {
        auto& desktop = Desktop::current();
        if (desktop.ownApplication().isActive()) desktop.deactivateOwnApplication();
    }

    std::vector<ui::ScreenFrame> screens() override { return Desktop::current().screens(); }
    ui::Point mouseLocation() override { return Desktop::current().mouseLocation(); }
    void setMouseLocation(ui::Point location) override { Desktop::current().setMouseLocation(location); }

    std::int64_t pasteboardChangeCount() override { return pasteboard().changeCount(); }
    std::vector<ui::PasteboardItem> pasteboardItems() override { return pasteboard().items(); }
    std::optional<std::string> pasteboardString(const std::string& type) override {
        return pasteboard().string(type);
    }
    std::int64_t clearPasteboard() override { return pasteboard().clear(); }
    std::int64_t appendPasteboardItems(std::vector<ui::PasteboardItem> items) override {
        return pasteboard().append(std::move(items));
    }
    std::int64_t setPasteboardString(const std::string& text, const std::string& type) override {
        return pasteboard().setString(text, type);
    }

    // The desktop's applications and the program itself, with the policy it runs under.
    std::vector<ui::RunningApplication> runningApplications() override {
        auto apps = Desktop::current().runningApplications();
        ui::RunningApplication self;
        ownEntry().fill(self, bundleWatch_);
        self.bundleIdentifier = foundation::Bundle::main().bundleIdentifier().value_or("");
        self.activationPolicy = own().activationPolicy();
        apps.push_back(std::move(self));
        return apps;
    }
    std::optional<ui::RunningApplication> frontmostApplication() override {
        return Desktop::current().frontmost();
    }
    bool openURL(std::string url) override { return Desktop::current().openURL(std::move(url)); }
    bool requestTermination(int pid) override { return Desktop::current().requestTermination(pid); }
    void revealInFileViewer(std::vector<std::filesystem::path> paths) override {
        Desktop::current().revealInFileViewer(std::move(paths));
    }
    ui::ApplicationOpenResult openApplication(const std::filesystem::path& bundlePath,
                                              bool newInstance) override {
        auto& desktop = Desktop::current();
        auto opened = desktop.openApplication(bundlePath, newInstance);
        ui::ApplicationOpenResult result;
        result.error = std::move(opened.error);
        if (opened.pid) result.application = desktop.application(*opened.pid);
        return result;
    }

    std::optional<std::filesystem::path> applicationBundle(const std::string& bundleIdentifier) override {
        return Desktop::current().applicationBundle(bundleIdentifier);
    }
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundlePath) override {
        return Desktop::current().bundleIdentifier(bundlePath);
    }

    int soundStarted(ui::SoundPlayback sound) override {
        PlayedSound played;
        played.name = std::move(sound.name);
        played.data = std::move(sound.data);
        played.volume = sound.volume;
        played.channel = std::move(sound.channel);
        if (sound.clip)
            played.clip = PlayedClip{sound.clip->id, sound.clip->from, std::nullopt, sound.clip->rate};
        return Desktop::current().soundStarted(std::move(played));
    }
    void soundStopped(int id) override { Desktop::current().soundStopped(id); }
    std::filesystem::path systemSoundsFolder() override { return Desktop::current().systemSoundsFolder(); }

    bool automaticPeriodSubstitution() override { return Desktop::current().automaticPeriodSubstitution(); }

  private:
    static OwnApplication& own() { return Desktop::current().ownApplication(); }
    static PasteboardStore& pasteboard() { return Desktop::current().pasteboard(); }

    BundleFolderWatch bundleWatch_;
};

} // namespace

ui::Backend& uiBackend() {
    // Never destroyed: exit handlers still reach the desktop through it.
    static auto* const backend = new SimUiBackend;
    return *backend;
}

std::uint64_t ownEntryReads() {
    auto& entry = ownEntry();
    std::lock_guard lock(entry.m);
    return entry.reads;
}

} // namespace platform::sim
