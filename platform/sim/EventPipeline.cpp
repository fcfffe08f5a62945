/*
 * Simulates how input events travel from a keyboard or mouse to the frontmost application. Posted
 * events are copied into one queue, and a job on the main queue takes them out in order and runs
 * each through the HID taps, then the session taps. What survives is recorded, handed to the
 * application sink and, for mouse presses, to the monitors. The keyboard half keeps the set of
 * held keys, builds key and flag events from it and posts them at the HID end like hardware. One
 * mutex guards the queue, the tap lists and the records, and it is released before a callback,
 * sink or handler runs, so these may post again.
 */
#include "platform/sim/EventPipeline.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/text/Text.hpp"

namespace platform::sim {

using events::EventRef;
using events::EventTapLocation;
using events::EventType;
using events::TapState;
namespace Flags = events::Flags;

namespace {

bool isKeyEvent(EventType t) { return t == EventType::keyDown || t == EventType::keyUp; }

bool isMouseDown(EventType t) {
    return t == EventType::leftMouseDown || t == EventType::rightMouseDown || t == EventType::otherMouseDown;
}

// Scheduler times are doubles; an event due within this much of now counts as due.
constexpr double kDueSlack = 1e-9;

// Asked again for each tap at the moment of delivery, so a tap switched off while an event is
// under way is skipped.
bool listening(const TapState& t) { return t.valid && t.enabled && t.sourceAdded && t.callback; }

// Every tap in the order events meet them: HID taps, then session taps.
struct Route {
    // A snapshot of weak references: taps created during a delivery do not join it, and taps
    // destroyed meanwhile fail to lock and are passed over.
    std::vector<std::weak_ptr<TapState>> taps;
    // Index of the first session tap, which equals the number of HID taps. With two HID and three
    // session taps it is 2, and the application comes after index 4.
    std::size_t sessionStart = 0;
};

struct Entry {
    EventRef event;
    EventTapLocation location = EventTapLocation::hid;
    // Set for a proxy post made outside its tap's callback: it enters right after that tap.
    std::weak_ptr<TapState> after;
    // Tells an entry whose tap has died from one that never had a tap; the weak pointer alone
    // looks expired in both cases.
    bool hasAfter = false;
    double postedAt = 0;
    // The time posted plus the delivery delay then in force; a later change of the delay does not
    // move it.
    double due = 0;
};

// A callback running now, collecting what it posts through its proxy.
struct CallbackContext {
    // Used to match the proxy a callback posts through. The context itself lives on the stack of
    // pass() and is registered only while the callback runs.
    TapState* tap;
    std::vector<EventRef> posted;
};

struct Monitor {
    std::uint64_t mask;
    std::function<void(const events::MouseEvent&)> handler;
};

// Owned through a shared pointer so that jobs left on the main queue can hold it weakly and do
// nothing once the pipeline is gone.
class PipelineCore : public std::enable_shared_from_this<PipelineCore> {
  public:
    // The atomic knobs can be read without taking the mutex.
    std::atomic<bool> secure{false};
    std::function<bool()> secureSource;
    events::HotKeyCenter hotKeys;
    std::atomic<TimestampUnit> unit{TimestampUnit::nanoseconds};
    std::atomic<double> delay{0};
    std::atomic<bool> refuse{false};
    std::atomic<bool> failCreation{false};

    // Not recursive: anything that may call back into the pipeline has to run with it released.
    // Methods ending in Locked expect the caller to hold it.
    mutable std::mutex m;
    std::deque<Entry> queue;
    // True while a pump job waits on the main queue; pumping is true while a loop is delivering. A
    // new entry needs a job only when both are false.
    bool pumpScheduled = false;
    bool pumping = false;
    std::vector<std::weak_ptr<TapState>> hidTaps;
    std::vector<std::weak_ptr<TapState>> sessionTaps;
    std::vector<CallbackContext*> contexts;
    std::map<events::MonitorToken, Monitor> monitors;
    events::MonitorToken nextMonitor = 1;
    std::vector<DeliveredEvent> delivered;
    std::function<void(const EventRef&)> sink;

    std::uint64_t stampNow() const {
        switch (unit.load()) {
        case TimestampUnit::nanoseconds: return dispatch::Clock::uptimeNanos();
        case TimestampUnit::ticks: return events::machAbsoluteTime();
        case TimestampUnit::zero: return 0;
        }
        return 0;
    }

    // Puts the entry at the back of the queue; delivery happens later, never inside this call.
    void enqueue(Entry entry) {
        std::lock_guard lock(m);
        enqueueLocked(std::move(entry));
    }

    void enqueueLocked(Entry entry) {
        queue.push_back(std::move(entry));
        if (!pumpScheduled && !pumping) schedulePumpLocked();
    }

    // Needs the mutex held and a queue that is not empty, since it reads the front entry. Only the
    // front sets the wait: the order is strictly that of posting, so if the delay drops from 0.5
    // to 0, an event posted 0.1 later still waits behind the first until 0.5.
    void schedulePumpLocked() {
        pumpScheduled = true;
        double wait = queue.front().due - dispatch::Clock::uptime();
        std::weak_ptr<PipelineCore> weak = weak_from_this();
        auto job = [weak] {
            if (auto self = weak.lock()) self->pump(false);
        };
        if (wait > kDueSlack)
            dispatch::Queue::main().asyncAfter(wait, job);
        else
            dispatch::Queue::main().async(job);
    }

    // One pump at a time: a pump job that finds another running (a callback spinning the run loop)
    // leaves the queue to it.
    void pump(bool all) {
        {
            std::lock_guard lock(m);
            // A drain leaves the flag alone because the scheduled job is still on the main queue;
            // that job clears it when it runs.
            if (!all) pumpScheduled = false;
            if (pumping) return;
            pumping = true;
        }
        for (;;) {
            Entry entry;
            {
                std::lock_guard lock(m);
                // A drain takes entries whether or not they are due; a scheduled pump stops at the
                // first one that is not.
                if (queue.empty() || (!all && queue.front().due > dispatch::Clock::uptime() + kDueSlack)) {
                    // Cleared under the same lock that found nothing to do, so no entry gets
                    // stranded: one added before is seen by this loop, and one added after finds
                    // pumping false and schedules a job.
                    pumping = false;
                    if (!queue.empty() && !pumpScheduled) schedulePumpLocked();
                    return;
                }
                entry = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without the mutex, so callbacks can post; what they add to the queue is picked
            // up by a later turn of this loop.
            deliverEntry(entry);
        }
    }

    bool isPumping() const {
        std::lock_guard lock(m);
        return pumping;
    }

    // Needs the mutex held. Destroyed and invalidated taps are dropped here, when a route is next
    // built, rather than at the moment they die.
    static void prune(std::vector<std::weak_ptr<TapState>>& taps) {
        std::erase_if(taps, [](const std::weak_ptr<TapState>& w) {
            auto t = w.lock();
            return !t || !t->valid;
        });
    }

    Route route() {
        std::lock_guard lock(m);
        prune(hidTaps);
        prune(sessionTaps);
        Route r;
        r.taps = hidTaps;
        r.sessionStart = r.taps.size();
        r.taps.insert(r.taps.end(), sessionTaps.begin(), sessionTaps.end());
        return r;
    }

    void deliverEntry(Entry& entry) {
        Route r = route();
        // Starting past the last tap is the default, so an event posted at the annotated session
        // goes straight to the application. With two HID and three session taps, a HID post starts
        // at 0, a session post at 2, an annotated one at 5, and a late proxy post from tap 1 at 2.
        std::size_t start = r.taps.size();
        if (entry.hasAfter) {
            auto after = entry.after.lock();
            auto it = std::find_if(r.taps.begin(), r.taps.end(), [&](const std::weak_ptr<TapState>& w) {
                return after && w.lock() == after;
            });
            // Without its tap the event has no place in the stream, so it is dropped and not
            // recorded.
            if (it == r.taps.end()) return; // the posting tap is gone
            start = static_cast<std::size_t>(it - r.taps.begin()) + 1;
        } else if (entry.location == EventTapLocation::hid) {
            start = 0;
        } else if (entry.location == EventTapLocation::session) {
            start = r.sessionStart;
        }
        // The window server matches hot keys of what is pressed or posted at HID or the session.
        const bool matchHotKeys = entry.location != EventTapLocation::annotatedSession || entry.hasAfter;
        pass(entry.event, r, start, entry.postedAt, matchHotKeys);
    }

    // The knob is looked at first, so the source is not called while the knob is on.
    bool secureNow() const { return secure || (secureSource && secureSource()); }

    // Registers the context for exactly as long as the callback runs. The removal in the
    // destructor also happens when the callback throws, so no pointer to a dead stack object stays
    // in the list.
    struct ContextScope {
        PipelineCore& core;
        CallbackContext& ctx;
        ContextScope(PipelineCore& c, CallbackContext& x) : core(c), ctx(x) {
            std::lock_guard lock(core.m);
            core.contexts.push_back(&ctx);
        }
        ~ContextScope() {
            std::lock_guard lock(core.m);
            std::erase(core.contexts, &ctx);
        }
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;
    };

    // Runs the event through the taps from `start` on, then hands it to the application.
    void pass(EventRef event, const Route& r, std::size_t start, double postedAt, bool matchHotKeys) {
        // Hot keys are matched once, where the event reaches the session taps.
        bool hotKeyPending = matchHotKeys && start <= r.sessionStart && event->type() == EventType::keyDown;
        // Asked once, and only when there is a tap to hide the key from.
        bool secureAsked = !isKeyEvent(event->type());
        for (std::size_t i = start; i < r.taps.size(); ++i) {
            // The event is matched here as the HID taps left it: one of them may have changed its
            // key or flags, or swallowed it before this point.
            if (hotKeyPending && i >= r.sessionStart) {
                hotKeyPending = false;
                matchHotKey(*event);
            }
            if (!secureAsked) {
                secureAsked = true;
                if (secureNow()) {
                    // Blind from here on; a hot key is still matched where the session taps begin.
                    if (hotKeyPending) matchHotKey(*event);
                    hotKeyPending = false;
                    // Leaves the loop but not the method, so the application still receives the
                    // key that the taps did not see.
                    break;
                }
            }
            auto tap = r.taps[i].lock();
            // Locked and checked at each step because an earlier callback may have disabled or
            // released this tap.
            if (!tap || !listening(*tap)) continue;
            // Tests the event as it is now; an active tap before this one may have returned an
            // event of another type.
            if (!(tap->mask & events::eventMaskBit(event->type()))) continue;
            bool listenOnly = tap->options == events::EventTapOptions::listenOnly;
            CallbackContext ctx{tap.get(), {}};
            EventRef result;
            {
                ContextScope scope(*this, ctx);
                // A listener may scribble on what it gets; the stream keeps the original.
                EventRef given = listenOnly ? event->copy() : event;
                // Called without the mutex held, so the callback may post, create taps or drain; a
                // drain from here returns at once because a pump is already running.
                result = tap->callback(tap.get(), event->type(), given, tap->userInfo);
            }
            // Posted events go ahead of the event that caused them and start at the next tap, so
            // the poster does not see its own. With the session starting at index 2, a key down
            // posted by HID tap 1 starts at 2 and can still match a hot key; one posted by session
            // tap 2 starts at 3 and cannot.
            for (auto& posted : ctx.posted) pass(posted, r, i + 1, dispatch::Clock::uptime(), true);
            if (listenOnly) continue;
            // An active tap that returns null swallows the event: no later tap, record, sink or
            // monitor gets it. Events it posted have already gone through, which lets a tap
            // replace one event with others.
            if (!result) return;
            event = std::move(result);
        }
        // Still pending when the loop met no session tap, for example when only HID taps exist or
        // none at all.
        if (hotKeyPending) matchHotKey(*event);
        deliverToApplication(event, postedAt);
    }

    void matchHotKey(const events::Event& event) {
        hotKeys.keyDown(event.integerValueField(events::EventField::keyboardEventKeycode), event.flags());
    }

    void deliverToApplication(const EventRef& event, double postedAt) {
        // Built before the sink runs, so the record shows the event as it arrived even if the sink
        // alters it. The npos limit asks for the whole text.
        DeliveredEvent record{event->type(),
                              event->integerValueField(events::EventField::keyboardEventKeycode),
                              event->flags(),
                              event->integerValueField(events::EventField::eventSourceUserData),
                              event->keyboardUnicodeString(std::u16string::npos),
                              event->integerValueField(events::EventField::keyboardEventAutorepeat) != 0};
        std::function<void(const EventRef&)> appSink;
        std::vector<events::MonitorToken> hearing;
        {
            std::lock_guard lock(m);
            delivered.push_back(std::move(record));
            // The sink and the tokens are copied under the lock and called after it is released,
            // so they can post events or change the monitors.
            appSink = sink;
            if (isMouseDown(event->type()))
                for (auto& [token, monitor] : monitors)
                    if (monitor.mask & events::eventMaskBit(event->type())) hearing.push_back(token);
        }
        if (appSink) appSink(event);
        // Tokens rather than handlers are kept, so each handler is looked up just before its call
        // and a monitor removed a moment ago stays silent.
        for (auto token : hearing) {
            std::function<void(const events::MouseEvent&)> handler;
            {
                std::lock_guard lock(m);
                auto it = monitors.find(token);
                if (it == monitors.end()) continue; // removed by an earlier handler
                handler = it->second.handler;
            }
            // The monitor is told when the press was posted, not when it arrived: with a delay of
            // 0.2, a press posted at 10.0 is delivered at 10.2 and reports 10.0.
            handler(events::MouseEvent{event->type(), postedAt});
        }
    }

    // The proxy is only compared with known taps, never dereferenced. During the tap's callback
    // the copy is collected for pass() to send on at once; otherwise it is queued, and it is
    // dropped when no listed tap matches.
    void postFromTap(TapState* proxy, const EventRef& event) {
        auto copy = event->copy();
        std::lock_guard lock(m);
        for (auto it = contexts.rbegin(); it != contexts.rend(); ++it)
            if ((*it)->tap == proxy) {
                (*it)->posted.push_back(std::move(copy));
                return;
            }
        // Posted later through a kept proxy: it still enters right after that tap.
        for (auto* list : {&hidTaps, &sessionTaps})
            for (auto& w : *list)
                if (auto t = w.lock(); t && t.get() == proxy) {
                    double now = dispatch::Clock::uptime();
                    // The tap is stored with the entry and hasAfter set, so deliverEntry() looks
                    // for its position at delivery time, when other taps may have come or gone.
                    enqueueLocked(Entry{std::move(copy), t->location, t, true, now, now + delay.load()});
                    return;
                }
    }

    // Switches off all listening taps first and tells them afterwards, outside the lock, so a
    // callback can call back into the pipeline. Taps that were already off are not told.
    void disableTaps(bool byTimeout) {
        std::vector<std::weak_ptr<TapState>> hit;
        {
            std::lock_guard lock(m);
            for (auto* list : {&hidTaps, &sessionTaps})
                for (auto& w : *list)
                    if (auto t = w.lock(); t && listening(*t)) {
                        t->enabled = false;
                        hit.push_back(t);
                    }
        }
        if (hit.empty()) return;
        EventType type = byTimeout ? EventType::tapDisabledByTimeout : EventType::tapDisabledByUserInput;
        std::uint64_t stamp = stampNow();
        std::weak_ptr<PipelineCore> weak = weak_from_this();
        auto notify = [weak, hit, type, stamp] {
            if (!weak.lock()) return; // the desktop was replaced
            for (auto& w : hit) {
                auto t = w.lock();
                // The enabled flag is not tested, since it was just cleared and the tap must still
                // hear why. The callback's result is ignored because this notice is not part of
                // the event stream.
                if (!t || !t->valid || !t->callback) continue;
                auto note = std::make_shared<events::Event>();
                note->setType(type);
                note->setTimestamp(stamp);
                t->callback(t.get(), type, note, t->userInfo);
            }
        };
        // Told at once from the main thread; from inside a delivery (a callback) or another thread,
        // on the next turn of the main queue, so no callback is re-entered.
        if (dispatch::isMainThread() && !isPumping())
            notify();
        else
            dispatch::Queue::main().async(notify);
    }
};

} // namespace

// Shared rather than held by value because the core hands out weak references to itself.
struct EventPipeline::Impl {
    std::shared_ptr<PipelineCore> core = std::make_shared<PipelineCore>();
};

EventPipeline::EventPipeline() : impl_(std::make_unique<Impl>()) {}
EventPipeline::~EventPipeline() = default;

// Queues a copy, so the caller may change or reuse its event straight after. A null event is
// ignored.
void EventPipeline::post(EventTapLocation location, const EventRef& event) {
    if (!event) return;
    auto& core = *impl_->core;
    double now = dispatch::Clock::uptime();
    core.enqueue(Entry{event->copy(), location, {}, false, now, now + core.delay.load()});
}

void EventPipeline::postFromTap(events::TapProxy proxy, const EventRef& event) {
    if (!proxy || !event) return;
    impl_->core->postFromTap(proxy, event);
}

// The lists hold the tap only weakly, so the caller must keep the returned pointer; letting go of
// it removes the tap from the stream. Returns null while creation is refused.
std::shared_ptr<TapState> EventPipeline::createTap(EventTapLocation location,
                                                   events::EventTapPlacement placement,
                                                   events::EventTapOptions options, std::uint64_t mask,
                                                   events::TapCallback callback, void* userInfo) {
    auto& core = *impl_->core;
    if (core.refuse) return nullptr;
    auto tap = std::make_shared<TapState>();
    tap->location = location;
    tap->placement = placement;
    tap->options = options;
    tap->mask = mask;
    tap->callback = callback;
    tap->userInfo = userInfo;
    std::lock_guard lock(core.m);
    // No tap sits at the annotated session; treat one asked for there as a session tap.
    auto& list = location == EventTapLocation::hid ? core.hidTaps : core.sessionTaps;
    // Decides who sees an event first within the same list: inserting A and then B at the head and
    // appending C gives the order B, A, C.
    if (placement == events::EventTapPlacement::headInsert)
        list.insert(list.begin(), tap);
    else
        list.push_back(tap);
    return tap;
}

// Only mouse presses reach monitors, whatever else the mask holds. Tokens count up from 1 and are
// not reused, and the map is ordered by them, so handlers run in the order they were added.
events::MonitorToken EventPipeline::addMouseMonitor(std::uint64_t mask,
                                                    std::function<void(const events::MouseEvent&)> handler) {
    auto& core = *impl_->core;
    std::lock_guard lock(core.m);
    auto token = core.nextMonitor++;
    core.monitors.emplace(token, Monitor{mask, std::move(handler)});
    return token;
}

void EventPipeline::removeMouseMonitor(events::MonitorToken token) {
    auto& core = *impl_->core;
    std::lock_guard lock(core.m);
    core.monitors.erase(token);
}

std::uint64_t EventPipeline::stampNow() const { return impl_->core->stampNow(); }

void EventPipeline::setSecureInput(bool on) { impl_->core->secure = on; }
bool EventPipeline::secureInputKnob() const { return impl_->core->secure; }
bool EventPipeline::secureInput() const { return impl_->core->secureNow(); }
void EventPipeline::setSecureInputSource(std::function<bool()> source) {
    impl_->core->secureSource = std::move(source);
}
events::HotKeyCenter& EventPipeline::hotKeys() { return impl_->core->hotKeys; }
void EventPipeline::setTimestampUnit(TimestampUnit unit) { impl_->core->unit = unit; }
TimestampUnit EventPipeline::timestampUnit() const { return impl_->core->unit; }
// Negative values become zero. Entries already queued keep the due time they were given.
void EventPipeline::setDeliveryDelay(double seconds) { impl_->core->delay = std::max(0.0, seconds); }
void EventPipeline::setRefuseTapCreation(bool refuse) { impl_->core->refuse = refuse; }
// The flag is only kept here for others to read through failEventCreation(); post() does not
// consult it.
void EventPipeline::setFailEventCreation(bool fail) { impl_->core->failCreation = fail; }
bool EventPipeline::failEventCreation() const { return impl_->core->failCreation; }
void EventPipeline::disableTaps(bool byTimeout) { impl_->core->disableTaps(byTimeout); }

// Ends all taps without telling their callbacks, unlike disableTaps(). An event under way skips
// them from its next step on, and the lists are cleared of them when the next route is built.
void EventPipeline::invalidateTaps() {
    auto& core = *impl_->core;
    std::lock_guard lock(core.m);
    for (auto* list : {&core.hidTaps, &core.sessionTaps})
        for (auto& w : *list)
            if (auto t = w.lock()) {
                t->valid = false;
                t->enabled = false;
            }
}

std::vector<DeliveredEvent> EventPipeline::delivered() const {
    std::lock_guard lock(impl_->core->m);
    return impl_->core->delivered;
}

void EventPipeline::clearDelivered() {
    std::lock_guard lock(impl_->core->m);
    impl_->core->delivered.clear();
}

void EventPipeline::setApplicationSink(std::function<void(const EventRef&)> sink) {
    std::lock_guard lock(impl_->core->m);
    impl_->core->sink = std::move(sink);
}

// Building a route prunes first, so dead taps are not counted, while merely disabled ones are.
std::size_t EventPipeline::tapCount() const { return impl_->core->route().taps.size(); }

// Delivers on the calling thread until the queue is empty, ignoring due times. Called during a
// delivery it returns at once and leaves the rest to the running loop.
void EventPipeline::drain() { impl_->core->pump(true); }

// Carries the modifiers the keyboard holds at this moment, so a click with Command down arrives as
// a Command-click.
void EventPipeline::mouseDown(EventType type) {
    Desktop::current().noteUserInput();
    auto event = std::make_shared<events::Event>();
    event->setType(type);
    event->setFlags(Desktop::current().keyboard().heldFlags());
    event->setTimestamp(stampNow());
    post(EventTapLocation::hid, event);
}

// ---------------------------------------------------------------------------------------------
// The keyboard

namespace {

// The device bit tells the left key from the right one, while the flag is shared by both sides.
// The function key has no device bit.
struct ModifierKey {
    std::int64_t keyCode;
    events::EventFlags device;
    events::EventFlags flag;
};

// Caps Lock is left out on purpose of the held-key scheme: it is a toggle, and press() and
// release() treat it separately.
constexpr std::array<ModifierKey, 9> kModifiers{{
    {Keys::shift, Flags::deviceLeftShift, Flags::shift},
    {Keys::rightShift, Flags::deviceRightShift, Flags::shift},
    {Keys::control, Flags::deviceLeftControl, Flags::control},
    {Keys::rightControl, Flags::deviceRightControl, Flags::control},
    {Keys::option, Flags::deviceLeftAlternate, Flags::alternate},
    {Keys::rightOption, Flags::deviceRightAlternate, Flags::alternate},
    {Keys::command, Flags::deviceLeftCommand, Flags::command},
    {Keys::rightCommand, Flags::deviceRightCommand, Flags::command},
    {Keys::function, 0, Flags::secondaryFn},
}};

const ModifierKey* modifier(std::int64_t keyCode) {
    for (auto& m : kModifiers)
        if (m.keyCode == keyCode) return &m;
    return nullptr;
}

} // namespace

Keyboard::Keyboard(EventPipeline& pipeline) : pipeline_(pipeline) {}

bool Keyboard::isDown(std::int64_t keyCode) const {
    return std::find(down_.begin(), down_.end(), keyCode) != down_.end();
}

// The system's key mapping turns Caps Lock (usage 0x39 of page 7) into LANG1 (0x90).
static bool keyboardCapsMappedToLang1() {
    auto mapping = SystemState::shared().keyMapping().userKeyMapping;
    if (!mapping) return false;
    // The first entry for Caps Lock decides; later ones for the same source key are not looked at.
    for (const auto& e : *mapping)
        if (e.src == 0x700000039) return e.dst == 0x700000090;
    return false;
}

// Modifiers and Caps Lock send a flags event once per real press, and pressing them again while
// down does nothing. An ordinary key pressed again sends another key down but is listed only once.
void Keyboard::press(std::int64_t keyCode) {
    if (keyCode != Keys::function) globeAlone_ = false;
    if (keyCode == Keys::capsLock && !isDown(keyCode) && keyboardCapsMappedToLang1()) {
        // Remembered until the release, so the same key goes up that went down even if the mapping
        // changes in between.
        capsAsLang1_ = true;
        keyCode = Keys::lang1;
    }
    if (keyCode == Keys::capsLock) {
        if (isDown(keyCode)) return;
        down_.push_back(keyCode);
        // Has to come before sendFlags(), which carries the lock bit over from the old flags and
        // rebuilds only the others.
        held_ ^= Flags::alphaShift;
        // The system shows the new lock on every keyboard's light before anyone else hears of it.
        KeyboardLights::systemSetsCapsLockLights(capsLockLocked());
        sendFlags(keyCode);
        return;
    }
    if (modifier(keyCode)) {
        if (isDown(keyCode)) return;
        // Tested before the key joins the list: the Globe key counts as alone only if nothing else
        // was down. Any other key pressed before its release clears this again.
        if (keyCode == Keys::function) globeAlone_ = down_.empty();
        down_.push_back(keyCode);
        sendFlags(keyCode);
        return;
    }
    if (!isDown(keyCode)) down_.push_back(keyCode);
    sendKey(keyCode, true, false);
}

// A key that is not down is ignored, so an unmatched release sends nothing.
void Keyboard::release(std::int64_t keyCode) {
    if (keyCode == Keys::capsLock && std::exchange(capsAsLang1_, false)) keyCode = Keys::lang1;
    if (!isDown(keyCode)) return;
    // The key must leave the list before sendFlags(), which works out the new flags from what is
    // still held.
    std::erase(down_, keyCode);
    // Caps Lock toggles on the press; letting go of it changes nothing.
    if (keyCode == Keys::capsLock) {
        // No event is posted here, so the input is noted directly instead of through
        // postPhysical().
        Desktop::current().noteUserInput();
        return;
    }
    if (!modifier(keyCode)) {
        sendKey(keyCode, false, false);
        return;
    }
    sendFlags(keyCode);
    // Runs after the flags event has been posted. The exchange clears the mark even when no action
    // is set, so it cannot carry over to the next press.
    if (keyCode == Keys::function && std::exchange(globeAlone_, false) && globeAction_) globeAction_();
}

void Keyboard::tap(std::int64_t keyCode) {
    press(keyCode);
    release(keyCode);
}

// Sends a key down marked as a repeat and leaves the list of held keys as it is.
void Keyboard::repeat(std::int64_t keyCode) {
    globeAlone_ = false;
    sendKey(keyCode, true, true);
}

// Modifiers go down in the given order and come up in reverse: Command, Shift and C give Command
// down, Shift down, C down, C up, Shift up, Command up.
void Keyboard::chord(const std::vector<std::int64_t>& modifierKeys, std::int64_t keyCode) {
    for (auto k : modifierKeys) press(k);
    tap(keyCode);
    for (auto it = modifierKeys.rbegin(); it != modifierKeys.rend(); ++it) release(*it);
}

// Returns at once; each character becomes its own job on the main queue. A character the US layout
// lacks is skipped and takes no time: "a€b" at 0.1 seconds per key types a at 0 and b at 0.1.
void Keyboard::type(const std::string& text, double secondsPerKey) {
    std::weak_ptr<bool> alive = alive_;
    double at = 0;
    for (char32_t c : text::toUtf32(text)) {
        auto key = USLayout::keyFor(c);
        if (!key) continue;
        auto [keyCode, needsShift] = *key;
        // Copied by name: older compilers cannot capture structured bindings.
        dispatch::Queue::main().asyncAfter(at, [this, alive, keyCode = keyCode, needsShift = needsShift] {
            // The jobs hold a plain pointer to the keyboard, so this check has to come before any
            // member is used.
            if (!alive.lock()) return;
            // Looked up when the key is typed, not when it was scheduled. If Shift is already held
            // it is neither pressed nor released here, so the user's own hold survives.
            bool pressShift = needsShift && !(held_ & Flags::shift);
            if (pressShift) press(Keys::shift);
            tap(keyCode);
            if (pressShift) release(Keys::shift);
        });
        at += secondsPerKey;
    }
}

void Keyboard::pressMediaKey() {
    globeAlone_ = false;
    auto event = std::make_shared<events::Event>();
    event->setType(EventType::systemDefined);
    event->setFlags(held_);
    event->setTimestamp(pipeline_.stampNow());
    postPhysical(event);
}

void Keyboard::releaseAll() {
    // Works on a copy because release() removes keys from the list while this loop walks it.
    auto keys = down_;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) release(*it);
}

void Keyboard::sendKey(std::int64_t keyCode, bool down, bool autorepeat) {
    auto event = std::make_shared<events::Event>();
    event->setType(down ? EventType::keyDown : EventType::keyUp);
    event->setIntegerValueField(events::EventField::keyboardEventKeycode, keyCode);
    event->setIntegerValueField(events::EventField::keyboardEventAutorepeat, autorepeat ? 1 : 0);
    event->setFlags(held_);
    event->setTimestamp(pipeline_.stampNow());
    // The text comes from the characters_ function when one is set and from the US layout
    // otherwise, in both cases for the modifiers now held.
    event->keyboardSetUnicodeString(characters_ ? characters_(keyCode, held_)
                                                : USLayout::characters(keyCode, held_));
    postPhysical(event);
}

// Rebuilds the flags from all held keys instead of clearing one key's bits. With both Shift keys
// down, releasing the left one drops its device bit but keeps the Shift flag, because the right
// one still supplies it.
void Keyboard::sendFlags(std::int64_t keyCode) {
    events::EventFlags flags = held_ & Flags::alphaShift;
    for (auto k : down_)
        if (auto* m = modifier(k)) flags |= m->device | m->flag;
    held_ = flags;
    auto event = std::make_shared<events::Event>();
    event->setType(EventType::flagsChanged);
    event->setIntegerValueField(events::EventField::keyboardEventKeycode, keyCode);
    event->setFlags(held_);
    event->setTimestamp(pipeline_.stampNow());
    postPhysical(event);
}

// Marks the event as user input before posting it; events posted straight to the pipeline do not
// reset the idle time.
void Keyboard::postPhysical(const EventRef& event) {
    Desktop::current().noteUserInput();
    pipeline_.post(EventTapLocation::hid, event);
}

// ---------------------------------------------------------------------------------------------
// The US layout

namespace {

struct KeyCharacters {
    std::int64_t keyCode;
    char16_t plain;
    char16_t shifted;
};

constexpr std::array<KeyCharacters, 51> kUSKeys{{
    {Keys::a, u'a', u'A'},     {Keys::s, u's', u'S'},         {Keys::d, u'd', u'D'},
    {Keys::f, u'f', u'F'},     {Keys::h, u'h', u'H'},         {Keys::g, u'g', u'G'},
    {Keys::z, u'z', u'Z'},     {Keys::x, u'x', u'X'},         {Keys::c, u'c', u'C'},
    {Keys::v, u'v', u'V'},     {Keys::b, u'b', u'B'},         {Keys::q, u'q', u'Q'},
    {Keys::w, u'w', u'W'},     {Keys::e, u'e', u'E'},         {Keys::r, u'r', u'R'},
    {Keys::y, u'y', u'Y'},     {Keys::t, u't', u'T'},         {Keys::one, u'1', u'!'},
    {Keys::two, u'2', u'@'},   {Keys::three, u'3', u'#'},     {Keys::four, u'4', u'$'},
    {Keys::six, u'6', u'^'},   {Keys::five, u'5', u'%'},      {Keys::equal, u'=', u'+'},
    {Keys::nine, u'9', u'('},  {Keys::seven, u'7', u'&'},     {Keys::minus, u'-', u'_'},
    {Keys::eight, u'8', u'*'}, {Keys::zero, u'0', u')'},      {Keys::rightBracket, u']', u'}'},
    {Keys::o, u'o', u'O'},     {Keys::u, u'u', u'U'},         {Keys::leftBracket, u'[', u'{'},
    {Keys::i, u'i', u'I'},     {Keys::p, u'p', u'P'},         {Keys::returnKey, u'\r', u'\r'},
    {Keys::l, u'l', u'L'},     {Keys::j, u'j', u'J'},         {Keys::quote, u'\'', u'"'},
    {Keys::k, u'k', u'K'},     {Keys::semicolon, u';', u':'}, {Keys::backslash, u'\\', u'|'},
    {Keys::comma, u',', u'<'}, {Keys::slash, u'/', u'?'},     {Keys::n, u'n', u'N'},
    {Keys::m, u'm', u'M'},     {Keys::period, u'.', u'>'},    {Keys::tab, u'\t', u'\t'},
    {Keys::space, u' ', u' '}, {Keys::grave, u'`', u'~'},     {Keys::deleteKey, u'\b', u'\b'},
}};

constexpr KeyCharacters kEscapeKey{Keys::escape, u'\x1b', u'\x1b'};

// Null for a key that types no character in this table, such as an arrow or a modifier.
const KeyCharacters* usKey(std::int64_t keyCode) {
    if (keyCode == kEscapeKey.keyCode) return &kEscapeKey;
    for (auto& k : kUSKeys)
        if (k.keyCode == keyCode) return &k;
    return nullptr;
}

} // namespace

namespace USLayout {

// Command and Control leave the character alone; Caps Lock capitalises letters only.
std::u16string characters(std::int64_t keyCode, events::EventFlags flags) {
    const auto* key = usKey(keyCode);
    if (!key) return {};
    char16_t c = (flags & Flags::shift) ? key->shifted : key->plain;
    // Shift has already been applied, so Caps Lock with Shift still gives a capital. The range
    // test leaves other keys alone: with Caps Lock on, a becomes A but 1 stays 1.
    if ((flags & Flags::alphaShift) && c >= u'a' && c <= u'z') c = key->shifted;
    return std::u16string(1, c);
}

// Returns the key and whether it needs Shift: 'a' gives the A key without it, '!' the 1 key with
// it. Caps Lock is not considered. A line feed maps to Return, whose own character in the table is
// a carriage return.
std::optional<std::pair<std::int64_t, bool>> keyFor(char32_t c) {
    if (c == U'\n') return std::pair{Keys::returnKey, false};
    if (c == kEscapeKey.plain) return std::pair{Keys::escape, false};
    // Unshifted characters are searched first, so keys with the same character on both levels,
    // such as Space and Tab, are typed without Shift.
    for (auto& k : kUSKeys)
        if (k.plain == c) return std::pair{k.keyCode, false};
    for (auto& k : kUSKeys)
        if (k.shifted == c) return std::pair{k.keyCode, true};
    return std::nullopt;
}

} // namespace USLayout

} // namespace platform::sim
