/*
 * Drives the keyboards' Caps Lock lights as a sign of whether the layout is Cyrillic, in place of
 * the real lock state. CapsLEDState belongs to the main thread, and the public calls that change
 * it post themselves there. set() records the wanted state, then capsLEDWrite() passes it with the
 * device list through CapsLEDPending to a serial queue, which does the slow device writes and
 * sends the outcome back to main. reconcile() starts or stops the indicator to match the setting;
 * shutdown() writes the real lock state to the lights before the manager is closed.
 */
#include "hardware/keys/CapsLED.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keyboard/LayoutManager.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/hid/CapsLockState.hpp"
#include "platform/hid/Keyboards.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"

namespace quorvel::CapsLED {

namespace {

// The real lock, read on the write queue for the give-back; false when the service won't open.
bool capsLEDRealLockIsOn() {
    auto connection = platform::hid::CapsLockConnection::open();
    // A lock state that can't be read also counts as off.
    return connection && connection->locked().value_or(false);
}

namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
namespace hid = platform::hid;

constexpr const char* capsLEDWakeNotification = "NSWorkspaceDidWakeNotification";
// For this long after an authoritative set(), an unforced refresh is put off rather than believed.
constexpr double capsLEDDistrustSeconds = 1.0;
// Secure input is polled at this interval, so its end is noticed up to about half a second late.
constexpr double capsLEDSecureWatchSeconds = 0.5;

const nlohmann::json& capsLEDKeyboardMatching() {
    static const nlohmann::json matching{{hid::HIDKey::deviceUsagePage, hid::HIDUsage::genericDesktopPage},
                                         {hid::HIDKey::deviceUsage, hid::HIDUsage::keyboard}};
    return matching;
}

// Matches elements inside a device, not devices: it decides whether a keyboard counts at all and
// finds the lights to write.
const nlohmann::json& capsLEDLightMatching() {
    static const nlohmann::json matching{{hid::HIDKey::usagePage, hid::HIDUsage::ledPage},
                                         {hid::HIDKey::usage, hid::HIDUsage::capsLockLED}};
    return matching;
}

// What the main thread hands to the write queue. Any number of writes asked for while a job is
// queued fold into that job, which takes the newest value when it runs.
struct CapsLEDPending {
    std::mutex lock;
    bool on = false;
    std::vector<hid::DeviceRef> devices;
    // True from the moment a job is queued until that job takes the values; guarded by lock like
    // the other fields.
    bool writeScheduled = false;
    // The indicator stopped after the job was queued: it must not write the old wanted state over
    // the light that was given back.
    bool dropped = false;
};

// Outcome of one pass over the keyboards. A single accepted write makes ok true, even if other
// lights refused. addressed separates "no keyboard to write to" from "none accepted".
struct CapsLEDWriteResult {
    bool ok = false;
    bool blocked = false;
    std::vector<hid::DeviceRef> dead;
    bool addressed = false;
};

struct CapsLEDState {
    // Non-null means the indicator is running; callbacks and delayed writes test it before acting.
    std::shared_ptr<hid::Manager> manager;
    std::vector<hid::DeviceRef> devices;
    bool desiredOn = false;
    // Reset on shutdown, so the first set() after a start writes even when the wanted state hasn't
    // changed.
    bool wroteOnce = false;
    // None until the first authoritative set: nothing to distrust before.
    std::optional<double> lastAuthoritativeAt;
    std::shared_ptr<dispatch::WorkItem> refreshWork;
    std::shared_ptr<dispatch::Timer> secureTimer;
    bool secureOn = false;
    bool secureLogged = false;
    // Lets a log line appear when the outcome changes, not on each write. It starts true so that a
    // first failure is reported.
    bool lastWriteOK = true;
    std::optional<foundation::ObserverToken> tisObserver;
    std::optional<foundation::ObserverToken> wakeObserver;
    std::shared_ptr<dispatch::Queue> writeQ =
        dispatch::Queue::makeSerial("ru.quorvel.caps-led", dispatch::QoS::userInitiated);
    // Shared with the queued job, which can then finish even if this state is destroyed first.
    std::shared_ptr<CapsLEDPending> pending = std::make_shared<CapsLEDPending>();
    const bool debugLog = foundation::ProcessInfo::environment("QUORVEL_LEDDEBUG") == "1";

    ~CapsLEDState() {
        if (tisObserver) foundation::DistributedNotificationCenter::shared().removeObserver(*tisObserver);
        if (wakeObserver) foundation::NotificationCenter::workspaceCenter().removeObserver(*wakeObserver);
        if (secureTimer) secureTimer->invalidate();
        if (refreshWork) refreshWork->cancel();
    }
};

CapsLEDState& capsLEDState() { return platform::ProcessContext::current().get<CapsLEDState>(); }

const char* capsLEDBool(bool value) { return value ? "true" : "false"; }

bool capsLEDHasLight(const hid::DeviceRef& device) {
    return !device->matchingElements(capsLEDLightMatching()).empty();
}

bool capsLEDContains(const std::vector<hid::DeviceRef>& list, const hid::DeviceRef& device) {
    return std::find(list.begin(), list.end(), device) != list.end();
}

// On the write queue.
CapsLEDWriteResult capsLEDWriteAll(const std::vector<hid::DeviceRef>& keyboards, bool on, bool debugLog) {
    CapsLEDWriteResult result;
    result.addressed = !keyboards.empty();
    for (const auto& keyboard : keyboards) {
        auto productValue = keyboard->property(hid::HIDKey::product);
        std::string product =
            productValue && productValue->is_string() ? qvLogValue(productValue->get<std::string>()) : "?";
        auto lights = keyboard->matchingElements(capsLEDLightMatching());
        for (const auto& light : lights) {
            auto ret = keyboard->setValue(light, hid::Value{0, on ? 1 : 0});
            if (ret == hid::IOResultCode::success) {
                result.ok = true;
            } else if (ret == hid::IOResultCode::notPermitted) {
                result.blocked = true;
            } else if (ret == hid::HIDResult::notOpen || ret == hid::HIDResult::timeout) {
                // A keyboard with several lights can fail more than once but is listed once. Other
                // error codes just leave ok as it was.
                if (!capsLEDContains(result.dead, keyboard)) result.dead.push_back(keyboard);
            }
            if (debugLog) {
                hid::Value readBack;
                std::string reads = keyboard->getValue(light, readBack) == hid::IOResultCode::success
                                        ? std::to_string(readBack.integer)
                                        : "?";
                // The mask leaves the low 16 bits, so the code is four hex digits and a
                // terminator, which fits the buffer.
                char code[8];
                std::snprintf(code, sizeof code, "%04x", static_cast<unsigned>(ret) & 0xFFFFu);
                qvLog("caps-LED[debug]: запись {} → {} usage={} ret=0x{} читается={}", on ? 1 : 0, product,
                      light.usage(), code, reads);
            }
        }
    }
    return result;
}

// On the main thread.
void capsLEDTakeResult(const CapsLEDWriteResult& r) {
    auto& s = capsLEDState();
    // The same refusal can come from secure input or from a missing permission, and the permission
    // check tells them apart. The secure input case leaves lastWriteOK alone: if it was true, the
    // next successful write logs no recovery.
    if (!r.ok && r.blocked) {
        if (Permissions::inputMonitoringGranted()) {
            // Secure input refuses the write; its watch writes the light again when it ends.
            if (!s.secureLogged) {
                s.secureLogged = true;
                qvLog("caps-LED: Secure Input запрещает запись — перепишу лампочку, когда поле закроется");
            }
        } else if (s.lastWriteOK) {
            s.lastWriteOK = false;
            qvLog("caps-LED: нет доступа «Мониторинг ввода» — лампочка ждёт разрешения");
        }
    } else if (r.ok != s.lastWriteOK) {
        s.lastWriteOK = r.ok;
        if (r.ok)
            qvLog("caps-LED: запись в лампочку снова работает");
        else
            qvLog("caps-LED: ни одна клавиатура не приняла запись{}",
                  r.addressed ? " (нет доступа «Мониторинг ввода»?)" : " (клавиатур с лампочкой нет)");
    }
    if (!r.dead.empty()) {
        auto before = s.devices.size();
        // Matched by device rather than by position, because keyboards may have come or gone on
        // the main thread while the write was running.
        std::erase_if(s.devices, [&](const hid::DeviceRef& d) { return capsLEDContains(r.dead, d); });
        if (auto removed = before - s.devices.size(); removed > 0)
            qvLog("caps-LED: убрал {} клавиатуру(ы) без связи из списка — вернутся сами при переподключении",
                  removed);
    }
}

void capsLEDWrite(bool on) {
    auto& s = capsLEDState();
    // Set when a write is asked for, not when it succeeds. A refused write is therefore not
    // repeated by set() with the same value; reassert() is what writes again.
    s.wroteOnce = true;
    bool alreadyScheduled;
    {
        std::lock_guard lock(s.pending->lock);
        s.pending->on = on;
        // The job gets its own copy, since s.devices may be touched on the main thread only.
        s.pending->devices = s.devices;
        s.pending->dropped = false;
        alreadyScheduled = s.pending->writeScheduled;
        s.pending->writeScheduled = true;
    }
    // The queued job will pick up the values just stored: set(true) followed by set(false) before
    // it runs gives one write, of false.
    if (alreadyScheduled) return;
    s.writeQ->async([pending = s.pending, debugLog = s.debugLog] {
        bool value;
        std::vector<hid::DeviceRef> keyboards;
        {
            std::lock_guard lock(pending->lock);
            // Cleared under the same lock that takes the values. A write asked for after this
            // point queues its own job, so no newer value is lost between the two.
            pending->writeScheduled = false;
            if (pending->dropped) return;
            value = pending->on;
            keyboards = std::move(pending->devices);
            pending->devices.clear();
        }
        // Done outside the lock, so a slow keyboard doesn't hold up the main thread in
        // capsLEDWrite().
        auto result = capsLEDWriteAll(keyboards, value, debugLog);
        dispatch::Queue::main().async([result = std::move(result)] { capsLEDTakeResult(result); });
    });
}

// Callbacks of a manager that was already let go change nothing.
void capsLEDArrived(const hid::Manager* from, const hid::DeviceRef& device) {
    auto& s = capsLEDState();
    if (s.manager.get() != from || !device || !capsLEDHasLight(device)) return;
    // The device may already be in the list copied at start, so it is added only if absent. The
    // reassert below follows either way.
    if (!capsLEDContains(s.devices, device)) s.devices.push_back(device);
    reassert(Ladder::keyboardAttached);
}

void capsLEDRemoved(const hid::Manager* from, const hid::DeviceRef& device) {
    auto& s = capsLEDState();
    if (s.manager.get() == from) std::erase(s.devices, device);
}

void capsLEDSecureTick() {
    auto& s = capsLEDState();
    bool now = platform::events::isSecureEventInputEnabled();
    // Acts only on the change from on to off. Writes refused while secure input was on are made
    // good here, and the log line is armed for the next time.
    if (s.secureOn && !now) {
        s.secureLogged = false;
        reassert(Ladder::secureInputEnded);
    }
    s.secureOn = now;
}

void capsLEDStart() {
    auto& s = capsLEDState();
    // Makes repeated reconcile() calls harmless: a running manager and its observers are kept.
    if (s.manager) return;
    auto manager = hid::Manager::create();
    manager->setDeviceMatching(capsLEDKeyboardMatching());
    // A raw pointer, used only for comparison with s.manager. Capturing the shared pointer would
    // make the manager own itself through its callbacks.
    const hid::Manager* self = manager.get();
    manager->registerDeviceMatchingCallback(
        [self](hid::IOResult, const hid::DeviceRef& d) { capsLEDArrived(self, d); });
    manager->registerDeviceRemovalCallback(
        [self](hid::IOResult, const hid::DeviceRef& d) { capsLEDRemoved(self, d); });
    manager->scheduleWithRunLoop(dispatch::TimerModes::common);
    // A failed open is logged and the start carries on, so running() is true afterwards.
    if (auto result = manager->open(hid::Manager::Options::none); result != hid::IOResultCode::success) {
        qvLog(
            "caps-LED: IOHIDManagerOpen вернул 0x{:08x} (0x...02e2 = нет доступа «Мониторинг ввода»; 0x...02c5 = "
            "клавиатуру захватила другая программа)",
            static_cast<unsigned>(result));
    }
    // Callbacks from this manager are ignored until this assignment; the devices already present
    // are collected right after it.
    s.manager = manager;
    s.devices.clear();
    for (auto& device : manager->copyDevices())
        if (capsLEDHasLight(device)) s.devices.push_back(device);

    // The short delay lets a burst of change notifications end in one refresh, since each
    // refreshSoon() cancels the one before.
    s.tisObserver = foundation::DistributedNotificationCenter::shared().addObserver(
        platform::inputsources::kSelectedKeyboardInputSourceChanged,
        [](const std::string&, const std::string&, const nlohmann::json&) { refreshSoon(0.25); });
    s.wakeObserver = foundation::NotificationCenter::workspaceCenter().addObserver(
        capsLEDWakeNotification, nullptr, &dispatch::Queue::main(), [](const foundation::Notification&) {
            qvLog("caps-LED: пробуждение — переписываю лампочку");
            reassert(Ladder::wake);
        });

    // Read before the first tick, so that secure input already on at start has its end noticed
    // too.
    s.secureOn = platform::events::isSecureEventInputEnabled();
    s.secureTimer = dispatch::Timer::scheduled(capsLEDSecureWatchSeconds, true,
                                               [](dispatch::Timer&) { capsLEDSecureTick(); });
    qvLog("caps-LED: индикатор языка включён (клавиатур с лампочкой: {})", s.devices.size());
}

// Posts the call to the main queue when it came from elsewhere; true when it was posted.
template <class Call> bool capsLEDPostedToMain(Call call) {
    // The posted call runs after the caller has returned, so it has to capture its arguments by
    // value.
    if (dispatch::isMainThread()) return false;
    dispatch::Queue::main().async(std::move(call));
    return true;
}

} // namespace

void reconcile() {
    if (capsLEDPostedToMain([] { reconcile(); })) return;
    if (!wanted()) {
        shutdown(false);
        return;
    }
    // The manager has to exist first, because set() writes nothing without one. The forced refresh
    // then skips the distrust window.
    capsLEDStart();
    refreshFromSystem(true);
}

void set(bool cyrillic, bool authoritative) {
    if (capsLEDPostedToMain([=] { set(cyrillic, authoritative); })) return;
    auto& s = capsLEDState();
    if (s.debugLog)
        qvLog("caps-LED[debug]: set(cyr={}, authoritative={}) было desiredOn={} manager={}",
              capsLEDBool(cyrillic), capsLEDBool(authoritative), capsLEDBool(s.desiredOn),
              capsLEDBool(s.manager != nullptr));
    if (authoritative) s.lastAuthoritativeAt = dispatch::Clock::uptime();
    const bool previous = s.desiredOn;
    // Remembered even while stopped; only the write below needs a manager.
    s.desiredOn = cyrillic;
    if (!s.manager) return;
    // Skips a repeated value unless nothing has been written since the start. With desiredOn left
    // true from an earlier run, set(true) still writes once.
    if (cyrillic == previous && s.wroteOnce) return;
    capsLEDWrite(cyrillic);
}

void refreshFromSystem(bool force) {
    if (!wanted()) return;
    if (capsLEDPostedToMain([=] { refreshFromSystem(force); })) return;
    auto& s = capsLEDState();
    if (!force && s.lastAuthoritativeAt) {
        // Right after our own selection the system may still report the layout before it.
        double elapsed = dispatch::Clock::uptime() - *s.lastAuthoritativeAt;
        if (elapsed <= capsLEDDistrustSeconds) {
            // Refreshing 0.25 s after our own set waits 1.0 - 0.25 + 0.05 = 0.8 s and so runs at
            // about 1.05 s. The extra 0.05 carries it past the window, whose end still counts as
            // inside.
            refreshSoon(capsLEDDistrustSeconds - elapsed + 0.05);
            return;
        }
    }
    // Passed on as not authoritative, so a system reading never opens a new distrust window.
    bool cyrillic = LayoutManager::systemIsCyrillic();
    if (s.debugLog) qvLog("caps-LED[debug]: refreshFromSystem → cyr={}", capsLEDBool(cyrillic));
    set(cyrillic, false);
}

void refreshSoon(double after) {
    if (!wanted()) return;
    if (capsLEDPostedToMain([=] { refreshSoon(after); })) return;
    auto& s = capsLEDState();
    // At most one refresh is pending, and the latest request decides when it runs, even if that is
    // later than the one it replaces.
    if (s.refreshWork) s.refreshWork->cancel();
    s.refreshWork = dispatch::WorkItem::make([] { refreshFromSystem(false); });
    dispatch::asyncAfter(dispatch::Queue::main(), after, s.refreshWork);
}

void reassert(std::span<const double> ladder) {
    if (!wanted()) return;
    // The span doesn't own its numbers, so they are copied before the call may be posted and
    // outlive the caller's array.
    std::vector<double> delays(ladder.begin(), ladder.end());
    if (capsLEDPostedToMain([delays] { reassert(delays); })) return;
    auto& s = capsLEDState();
    if (!s.manager) return;
    // Goes straight to capsLEDWrite(), because set() would skip an unchanged value, and here the
    // light itself may have changed.
    capsLEDWrite(s.desiredOn);
    // Each delay counts from now, not from the previous step: 0.2 and 1.0 would give writes at 0,
    // 0.2 and 1.0 s.
    for (double delay : delays)
        dispatch::Queue::main().asyncAfter(delay, [] {
            auto& now = capsLEDState();
            // The wanted state of that moment, not of the press.
            if (wanted() && now.manager) capsLEDWrite(now.desiredOn);
        });
}

void shutdown(bool atExit) {
    if (capsLEDPostedToMain([=] { shutdown(atExit); })) return;
    auto& s = capsLEDState();
    // A second call stops here, so the light is given back once for each start.
    if (!s.manager) return;
    if (s.wakeObserver) foundation::NotificationCenter::workspaceCenter().removeObserver(*s.wakeObserver);
    if (s.tisObserver) foundation::DistributedNotificationCenter::shared().removeObserver(*s.tisObserver);
    s.wakeObserver.reset();
    s.tisObserver.reset();
    if (s.refreshWork) s.refreshWork->cancel();
    s.refreshWork.reset();
    if (s.secureTimer) s.secureTimer->invalidate();
    s.secureTimer.reset();
    s.secureLogged = false;

    // Taken out of the state first, so the give-back works on its own list while the state already
    // reads as stopped.
    auto keyboards = std::move(s.devices);
    s.devices.clear();
    auto manager = std::move(s.manager);
    s.manager.reset();
    s.wroteOnce = false;
    {
        std::lock_guard lock(s.pending->lock);
        s.pending->dropped = true;
        s.pending->devices.clear();
    }

    // The real lock is read when this runs, not now. The queue is serial, so it comes after any
    // write already under way.
    auto giveBack = [keyboards, debugLog = s.debugLog] {
        capsLEDWriteAll(keyboards, capsLEDRealLockIsOn(), debugLog);
    };
    if (atExit) {
        // At exit nothing would wait for a queued job, so this blocks until the lights are written
        // and only then closes the manager.
        s.writeQ->sync(giveBack);
        manager->unscheduleFromRunLoop();
        manager->close();
    } else {
        // The captured manager stays alive until its close on the main thread, where its run loop
        // scheduling was set up.
        s.writeQ->async([giveBack, manager] {
            giveBack();
            // Closed only after the light was given back through it.
            dispatch::Queue::main().async([manager] {
                manager->unscheduleFromRunLoop();
                manager->close();
            });
        });
    }
    qvLog("caps-LED: индикатор языка выключен, лампочка возвращена системе");
}

// Reads main-thread state without posting, so call it there. It is 0 while stopped, and counts
// only keyboards that have the light.
int ledKeyboardCount() { return static_cast<int>(capsLEDState().devices.size()); }

bool running() { return capsLEDState().manager != nullptr; }

// Looks at the setting alone, not at CapsLEDState, which is why callers can ask it before moving
// to the main thread.
bool wanted() { return AppSettings::shared().capsLEDIndicator(); }

} // namespace quorvel::CapsLED
