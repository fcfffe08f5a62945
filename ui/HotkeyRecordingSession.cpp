/*
 * Keeps at most one shortcut recording running and ends it when its recorder does not. begin()
 * stops a running session, takes a new number, then arms two timers and the notification
 * observers; noteActivity() restarts only the inactivity timer. Timers and observers lead to
 * forceStop(), which clears the active flag, disarms the session and then calls the recorder's
 * stop action, while end() disarms without calling it. They carry the session's number, so a late
 * one cannot end a newer recording.
 */
#include "ui/HotkeyRecordingSession.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "settings/Log.hpp"

namespace quorvel::HotkeyRecording {

namespace {

namespace dispatch = platform::dispatch;
using platform::foundation::NotificationCenter;

constexpr const char* anotherRecording = "начата запись другой комбинации";

double now() { return platform::foundation::ProcessInfo::systemUptime(); }

// Also drops the stop action, so a caller that still needs it moves it out first, as forceStop()
// does.
void disarm(Session& s) {
    if (s.watchdog) s.watchdog->invalidate();
    if (s.hardCap) s.hardCap->invalidate();
    s.watchdog.reset();
    s.hardCap.reset();
    for (platform::foundation::ObserverToken token : s.observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    s.observers.clear();
    s.stop = nullptr;
}

// Ends the session for a reason of its own; a timer or observer of an older session does nothing.
void forceStop(const std::string& reason, std::optional<std::uint64_t> number) {
    QV_ASSERT_MAIN();
    Session& s = session();
    // Without a number the call ends whichever session is running; begin() relies on this.
    if (!active() || (number && *number != s.number)) return;
    active() = false;
    std::function<void()> stop = std::move(s.stop);
    disarm(s);
    qvLog("хоткей: запись прервана ({}) — движок снова работает", reason);
    // Idle already, so the recorder's own end() in its tear-down finds nothing to end.
    if (stop) stop();
}

std::shared_ptr<dispatch::Timer> oneShot(double seconds, std::uint64_t number, std::string reason) {
    return dispatch::Timer::scheduled(seconds, false, [number, reason = std::move(reason)](dispatch::Timer&) {
        forceStop(reason, number);
    });
}

void armWatchdog(Session& s) {
    if (s.watchdog) s.watchdog->invalidate();
    s.watchdog = oneShot(watchdogSeconds, s.number,
                         "ничего не нажимали " + std::to_string(static_cast<int>(watchdogSeconds)) + "с");
}

// A key does not re-arm this timer: with one key a minute the inactivity deadline moves on (90,
// 150, 210 s), yet the recording ends at 180 s.
void armHardCap(Session& s) {
    if (s.hardCap) s.hardCap->invalidate();
    s.hardCap =
        oneShot(hardCapSeconds, s.number,
                "запись идёт дольше " + std::to_string(static_cast<int>(hardCapSeconds / 60)) + " мин");
}

// A key at 10.0 s and a departure at 11.5 s are 1.5 s apart, within the grace, so activity is
// checked again at 14.5 s and the session ends only if the program is still inactive. A departure
// at 14 s ends it at once.
void resignedActive(std::uint64_t number) {
    constexpr const char* left = "ушли из приложения";
    if (now() - session().lastActivity > resignGraceSeconds) {
        forceStop(left, number);
        return;
    }
    dispatch::Queue::main().asyncAfter(resignGraceSeconds, [number] {
        if (!platform::ui::Application::shared().isActive()) forceStop(left, number);
    });
}

} // namespace

Session& session() { return platform::ProcessContext::current().get<Session>(); }

void begin(std::function<void()> stop, const platform::ui::AppWindow* window) {
    QV_ASSERT_MAIN();
    forceStop(anotherRecording, std::nullopt);
    Session& s = session();
    // Raised before the timers and observers are made, since each copies the number of the session
    // it may end.
    ++s.number;
    active() = true;
    s.stop = std::move(stop);
    s.lastActivity = now();
    qvLog("хоткей: запись комбинации начата");
    armWatchdog(s);
    armHardCap(s);
    const std::uint64_t number = s.number;
    auto& center = NotificationCenter::defaultCenter();
    if (window)
        s.observers.push_back(
            center.addObserver(platform::ui::windowWillCloseNotification, window, &dispatch::Queue::main(),
                               [number](const auto&) { forceStop("окно закрыто", number); }));
    s.observers.push_back(center.addObserver(platform::ui::applicationDidResignActiveNotification, nullptr,
                                             &dispatch::Queue::main(),
                                             [number](const auto&) { resignedActive(number); }));
}

void noteActivity() {
    QV_ASSERT_MAIN();
    if (!active()) return;
    Session& s = session();
    s.lastActivity = now();
    armWatchdog(s);
}

void end() {
    QV_ASSERT_MAIN();
    if (!active()) return;
    active() = false;
    disarm(session());
    qvLog("хоткей: запись комбинации завершена");
}

} // namespace quorvel::HotkeyRecording
