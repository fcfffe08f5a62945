#include "keyboard/RivalTapWatch.hpp"

#include <mutex>
#include <variant>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Process.hpp"
#include "settings/Log.hpp"

namespace quorvel::RivalTapWatch {

namespace ev = platform::events;

namespace {

struct NeverReported {};
struct NoRival {};
using Reported = std::variant<NeverReported, NoRival, std::string>;

// Read from the synthesis queue and the selection reader's thread.
std::mutex gLock;
double gCheckedAt = -1;
bool gCached = false;
Reported gLastReported = NeverReported{};

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool report(bool rival, const std::string& name) {
    if (rival) {
        auto* last = std::get_if<std::string>(&gLastReported);
        if (!last || *last != name) {
            gLastReported = name;
            qvLog("соседний перехватчик клавиатуры: " + qvLogValue(lastComponent(name)) + " — синтетика идёт ниже него");
        }
    } else if (!std::holds_alternative<NoRival>(gLastReported)) {
        gLastReported = NoRival{};
        qvLog("соседних перехватчиков клавиатуры нет — синтетика идёт с ранней ступени");
    }
    gCached = rival;
    return rival;
}

} // namespace

bool isSystemPath(const std::string& path) {
    for (const char* prefix : {"/System/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (path.starts_with(prefix)) return true;
    return false;
}

bool isRival(const ev::TapInformation& tap, int mine, const std::function<std::optional<std::string>(int)>& pathOf) {
    if (!tap.enabled || tap.options != 0 || tap.tappingProcess == mine || tap.processBeingTapped != 0) return false;
    if (tap.tapPoint != 0 && tap.tapPoint != 1) return false;
    if ((tap.eventsOfInterest & 0xC00) == 0) return false;
    auto path = pathOf(tap.tappingProcess);
    return !path || !isSystemPath(*path);
}

bool present() {
    std::lock_guard lock(gLock);
    double now = platform::dispatch::Clock::uptime();
    if (gCheckedAt >= 0 && now - gCheckedAt < 5.0) return gCached;
    gCheckedAt = now;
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
    for (std::uint32_t i = 0; i < std::min(count, got); ++i) {
        if (!isRival(taps[i], mine, pathOf)) continue;
        auto path = pathOf(taps[i].tappingProcess);
        return report(true, path ? *path : "pid " + std::to_string(taps[i].tappingProcess));
    }
    return report(false, {});
}

void resetForTests() {
    std::lock_guard lock(gLock);
    gCheckedAt = -1;
    gCached = false;
    gLastReported = NeverReported{};
}

} // namespace quorvel::RivalTapWatch
