/*
 * Tracks whether a Spotlight panel is on screen by matching the owners of on-screen windows
 * against the process ids of the host applications. poke() drops calls that come too close
 * together and queues probe() on a serial queue; probe() refreshes the ids, scans the window list
 * and updates an atomic flag that isOpen() reads without waiting. Only a flip of the flag sends
 * changed() to the main queue, where the log line is written and the callback runs. There is no
 * timer, so the flag is as fresh as the last probe.
 */
#include "keyboard/SpotlightWatch.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/Log.hpp"

namespace quorvel::SpotlightWatch {

namespace ev = platform::events;
using platform::dispatch::Queue;

namespace {

// Which windows of an application count as its panel: a minWidth of 0 sets no width limit, and
// needsLayer demands a window layer of at least 1.
struct Host {
    const char* bundleID;
    double minWidth;
    bool needsLayer;
};
constexpr Host kHosts[] = {{"com.apple.Spotlight", 0, false}, {"com.apple.campo", 400, true}};

// The watch's state, held by the process context.
struct State {
    // Read from the main thread and the synthesis queue; written only by the probe.
    std::atomic<bool> open{false};
    std::mutex onChangeLock;
    std::function<void()> onChange;
    // The probe's own state, touched only on its queue.
    std::map<std::string, int> pids;
    // A host goes in once, so a relaunch under a new pid is not logged again.
    std::set<std::string> loggedHosts;
    // Main thread (pokes come from the event tap).
    double lastPoke = 0;
};
State& st() { return platform::ProcessContext::current().get<State>(); }

Queue& queue() {
    static auto& q = Queue::makeLastingSerial("ru.quorvel.spotlight", platform::dispatch::QoS::utility);
    return q;
}

// Reads the flag afresh on the main queue, so the log tells the state at this moment, which may
// already differ from the flip that queued the call.
void changed(const std::string& detail) {
    bool open = st().open.load();
    qvLog("Spotlight {}{} — правила программы пересчитаны", open ? "открыт" : "закрыт",
          open ? detail : std::string());
    std::function<void()> cb;
    {
        // The callback is copied under the lock and called after its release, so it may itself
        // call setOnChange without a deadlock.
        std::lock_guard lock(st().onChangeLock);
        cb = st().onChange;
    }
    if (cb) cb();
}

std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

void probe() {
    auto& workspace = platform::ui::Workspace::shared();
    std::map<int, const Host*> byPid;
    for (auto& host : kHosts) {
        // A host not seen before starts at 0, which means no known process; the reference writes
        // straight into the map.
        int& pid = st().pids[host.bundleID];
        bool alive = false;
        if (pid != 0)
            for (auto& app : workspace.runningApplications())
                if (app.pid == pid) alive = true;
        if (!alive) {
            auto apps = workspace.runningApplications(host.bundleID);
            pid = apps.empty() ? 0 : apps.front().pid;
            if (pid != 0 && st().loggedHosts.insert(host.bundleID).second) {
                std::string line = fmt::format("Spotlight: панель живёт в {} (pid {})", host.bundleID, pid);
                Queue::main().async([line] { qvLog(line); });
            }
        }
        if (pid != 0) byPid[pid] = &host;
    }
    std::optional<ev::WindowInfo> found;
    if (!byPid.empty())
        if (auto windows = ev::copyOnScreenWindowList())
            for (auto& w : *windows) {
                auto it = byPid.find(w.ownerPID);
                // A window of unknown height, or of height 40 or less, does not count.
                if (it == byPid.end() || !w.bounds || !w.bounds->height || *w.bounds->height <= 40) continue;
                const Host& host = *it->second;
                // A missing width passes only where there is no minimum: for com.apple.campo a
                // width of 399 or none is skipped, and 400 passes.
                if (w.bounds->width ? *w.bounds->width < host.minWidth : host.minWidth > 0) continue;
                if (host.needsLayer && (!w.layer || *w.layer < 1)) continue;
                if (!w.alpha || *w.alpha <= 0.5) continue;
                found = w;
                break;
            }
    // A window list that could not be read leaves found empty and so counts as closed.
    if (found) {
        // exchange gives the old value, so a panel that stays open over several probes is reported
        // once.
        if (st().open.exchange(true)) return;
        std::string host = "?";
        for (auto& h : kHosts)
            if (st().pids[h.bundleID] == found->ownerPID) {
                host = h.bundleID;
                break;
            }
        std::string detail = fmt::format(
            " ({}, {}×{}, слой {})", host, whole(found->bounds->width.value_or(0)),
            whole(*found->bounds->height), found->layer ? std::to_string(*found->layer) : std::string("?"));
        Queue::main().async([detail] { changed(detail); });
    } else if (st().open.exchange(false)) {
        Queue::main().async([] { changed(""); });
    }
}

} // namespace

bool isOpen() { return st().open.load(); }

void setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(st().onChangeLock);
    st().onChange = std::move(onChange);
}

void poke() {
    double now = platform::dispatch::Clock::mediaTime();
    // A call within the interval is dropped, not postponed: of pokes at 10.0, 10.1 and 10.3 s the
    // first and third start a probe.
    if (now - st().lastPoke <= 0.25) return;
    st().lastPoke = now;
    queue().async(probe);
}

} // namespace quorvel::SpotlightWatch
