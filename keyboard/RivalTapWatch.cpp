/*
 * Lists the event taps and looks for one that belongs to another process whose program lies
 * outside the system directories. The answer is kept for five seconds under a lock, so calls
 * within that time skip the listing. A log line is written when the answer or the rival's name
 * changes, not at each check.
 */
#include "keyboard/RivalTapWatch.hpp"

#include <mutex>
#include <variant>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Process.hpp"
#include "settings/Log.hpp"

namespace quorvel::RivalTapWatch {

namespace ev = platform::events;

namespace {

// Kept apart from NoRival so that the first check is logged even when it finds nothing.
struct NeverReported {};
struct NoRival {};
using Reported = std::variant<NeverReported, NoRival, std::string>;

// The watch's state, held by the process context; read from the synthesis queue and the selection
// reader's thread.
struct State {
    std::mutex lock;
    // Negative until the first check, so the initial `cached` value is not taken for a real
    // answer.
    double checkedAt = -1;
    bool cached = false;
    Reported lastReported = NeverReported{};
};
State& st() { return platform::ProcessContext::current().get<State>(); }

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores the answer for later calls and logs just the transitions. It takes no lock itself:
// present() already holds it, and the mutex can't be locked twice by one thread.
bool report(bool rival, const std::string& name) {
    if (rival) {
        auto* last = std::get_if<std::string>(&st().lastReported);
        if (!last || *last != name) {
            st().lastReported = name;
            qvLog("соседний перехватчик клавиатуры: {} — синтетика идёт ниже него",
                  qvLogValue(lastComponent(name)));
        }
    } else if (!std::holds_alternative<NoRival>(st().lastReported)) {
        st().lastReported = NoRival{};
        qvLog("соседних перехватчиков клавиатуры нет — синтетика идёт с ранней ступени");
    }
    st().cached = rival;
    return rival;
}

} // namespace

bool isSystemPath(const std::string& path) {
    // The closing slashes matter: "/usr/bin/x" matches, "/usr/binary/x" and "/usr/local/bin/x"
    // don't.
    for (const char* prefix : {"/System/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (path.starts_with(prefix)) return true;
    return false;
}

bool isRival(const ev::TapInformation& tap, int mine,
             const std::function<std::optional<std::string>(int)>& pathOf) {
    if (!tap.enabled || tap.options != 0 || tap.tappingProcess == mine || tap.processBeingTapped != 0)
        return false;
    if (tap.tapPoint != 0 && tap.tapPoint != 1) return false;
    // 0xC00 is bits 10 and 11, and either one is enough: a mask of 0x400 passes, 0x1000 gives 0
    // and is turned down.
    if ((tap.eventsOfInterest & 0xC00) == 0) return false;
    auto path = pathOf(tap.tappingProcess);
    // A process whose path can't be found counts as a rival, since nothing shows it to be a system
    // program.
    return !path || !isSystemPath(*path);
}

bool present() {
    std::lock_guard lock(st().lock);
    double now = platform::dispatch::Clock::uptime();
    if (st().checkedAt >= 0 && now - st().checkedAt < 5.0) return st().cached;
    // Stamped before the listing, so a failed listing also holds for five seconds, as "no rival".
    st().checkedAt = now;
    std::uint32_t count = 0;
    if (ev::getEventTapList(0, nullptr, &count) != 0 || count == 0) return report(false, {});
    std::vector<ev::TapInformation> taps(count);
    std::uint32_t got = 0;
    if (ev::getEventTapList(count, taps.data(), &got) != 0) return report(false, {});
    int mine = platform::system::currentProcessID();
    auto pathOf = [](int pid) {
        auto p = platform::system::processPath(pid);
        if (p && p->empty()) p.reset();
        return p;
    };
    // The number of taps can change between the two calls. With room for 5 and 7 reported, 5
    // entries are read.
    for (std::uint32_t i = 0; i < std::min(count, got); ++i) {
        if (!isRival(taps[i], mine, pathOf)) continue;
        auto path = pathOf(taps[i].tappingProcess);
        return report(true, path ? *path : "pid " + std::to_string(taps[i].tappingProcess));
    }
    return report(false, {});
}

} // namespace quorvel::RivalTapWatch
