/*
 * Keeps the table of registered key combinations and installed event handlers, and turns a
 * matching key press into handler calls. The Carbon-style free functions check the target and the
 * pointers, then forward to the HotKeyCenter that backend() gives. A press is matched under the
 * table's lock, and a hit posts a job to the main queue; the job takes the lock again to copy the
 * handlers, then calls them with the lock released. Handler and hot key references come from one
 * counter that starts at 1, which leaves zero free to mean none.
 */
#include "platform/events/HotKeys.hpp"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventsBackend.hpp"

namespace platform::events {

namespace {
constexpr std::uint32_t kApplicationTarget = 1;
constexpr std::uint32_t kMaxKeyCode = 127;
} // namespace

// Dropping Caps Lock, Fn and the left/right device bits matters because keyDown compares the
// result for equality. Command+Shift, 0x120000, gives 0x100 | 0x200 = 0x300, with or without Caps
// Lock.
std::uint32_t carbonModifiers(EventFlags flags) {
    std::uint32_t mods = 0;
    if (flags & Flags::shift) mods |= shiftKey;
    if (flags & Flags::control) mods |= controlKey;
    if (flags & Flags::alternate) mods |= optionKey;
    if (flags & Flags::command) mods |= cmdKey;
    return mods;
}

// Held through a shared_ptr, so a job queued by keyDown can watch it weakly and notice that the
// center is gone.
struct HotKeyCenter::State {
    struct Handler {
        std::uint64_t id;
        EventHandlerProc proc;
        std::vector<EventTypeSpec> types;
    };
    struct HotKey {
        std::uint64_t id;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        EventHotKeyID hotKeyID;
    };
    mutable std::mutex m;
    std::vector<Handler> handlers;
    std::vector<HotKey> hotKeys;
    std::uint64_t nextId = 1;
    // Read without the lock on every key event: most have no hot key to look for.
    std::atomic<std::size_t> registered{0};
};

HotKeyCenter::HotKeyCenter() : state_(std::make_shared<State>()) {}

OSStatus HotKeyCenter::installHandler(EventHandlerProc handler, std::vector<EventTypeSpec> types,
                                      EventHandlerRef& out) {
    // An empty std::function would throw when the queued job calls it, so it is refused here.
    if (!handler || types.empty()) return paramErr;
    std::lock_guard lock(state_->m);
    out = EventHandlerRef{state_->nextId++};
    // Appending keeps install order, which the job in keyDown needs when it walks the list from
    // the back.
    state_->handlers.push_back({out.id, std::move(handler), std::move(types)});
    return noErr;
}

// References are not reused, so removing one twice gives paramErr the second time. A job that has
// already copied the handler still calls it.
OSStatus HotKeyCenter::removeHandler(EventHandlerRef ref) {
    std::lock_guard lock(state_->m);
    auto removed = std::erase_if(state_->handlers, [&](const State::Handler& h) { return h.id == ref.id; });
    return removed ? noErr : paramErr;
}

OSStatus HotKeyCenter::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                                      EventHotKeyRef& out) {
    // Zero modifiers pass, so a bare key can be registered. A bit outside the mask could not
    // match, since carbonModifiers doesn't produce it.
    if (keyCode > kMaxKeyCode || (modifiers & ~kHotKeyModifierMask)) return paramErr;
    std::lock_guard lock(state_->m);
    // A duplicate is judged by key and modifiers; two combinations may carry the same
    // EventHotKeyID.
    for (const auto& k : state_->hotKeys)
        if (k.keyCode == keyCode && k.modifiers == modifiers) return eventHotKeyExistsErr;
    out = EventHotKeyRef{state_->nextId++};
    state_->hotKeys.push_back({out.id, keyCode, modifiers, id});
    // Must follow the vector under the same lock: keyDown skips its search when this is zero.
    state_->registered = state_->hotKeys.size();
    return noErr;
}

OSStatus HotKeyCenter::unregisterHotKey(EventHotKeyRef ref) {
    std::lock_guard lock(state_->m);
    auto removed = std::erase_if(state_->hotKeys, [&](const State::HotKey& k) { return k.id == ref.id; });
    state_->registered = state_->hotKeys.size();
    return removed ? noErr : eventHotKeyInvalidErr;
}

bool HotKeyCenter::keyDown(std::int64_t keyCode, EventFlags flags) {
    // Relaxed order is enough, as the number is just a hint and the table itself is read under the
    // lock.
    if (state_->registered.load(std::memory_order_relaxed) == 0) return false;
    const std::uint32_t mods = carbonModifiers(flags);
    EventHotKeyID hit;
    {
        std::lock_guard lock(state_->m);
        auto it = std::find_if(state_->hotKeys.begin(), state_->hotKeys.end(), [&](const State::HotKey& k) {
            // The stored code is widened rather than the event's narrowed, so a negative or huge
            // key code can't wrap onto a registered one.
            return static_cast<std::int64_t>(k.keyCode) == keyCode && k.modifiers == mods;
        });
        if (it == state_->hotKeys.end()) return false;
        hit = it->hotKeyID;
    }
    std::weak_ptr<State> weak = state_;
    // The handlers installed when the event is dispatched get it, the latest installed first.
    dispatch::Queue::main().async([weak, hit] {
        auto state = weak.lock();
        if (!state) return;
        // The handlers are copied and called without the lock, so one may install, remove or
        // register without deadlocking on the mutex.
        std::vector<EventHandlerProc> procs;
        {
            std::lock_guard lock(state->m);
            for (auto it = state->handlers.rbegin(); it != state->handlers.rend(); ++it)
                if (std::any_of(it->types.begin(), it->types.end(), [](const EventTypeSpec& t) {
                        return t.eventClass == kEventClassKeyboard && t.eventKind == kEventHotKeyPressed;
                    }))
                    procs.push_back(it->proc);
        }
        const HotKeyEvent event{kEventClassKeyboard, kEventHotKeyPressed, hit};
        for (const auto& proc : procs)
            if (proc(event) == noErr) break; // handled: the ones below don't see it
    });
    // Reports the match, not the outcome: it is true even if no handler is installed or none
    // handles the event.
    return true;
}

std::size_t HotKeyCenter::hotKeyCount() const {
    std::lock_guard lock(state_->m);
    return state_->hotKeys.size();
}

std::size_t HotKeyCenter::handlerCount() const {
    std::lock_guard lock(state_->m);
    return state_->handlers.size();
}

EventTargetRef getApplicationEventTarget() { return EventTargetRef{kApplicationTarget}; }

OSStatus installEventHandler(EventTargetRef target, EventHandlerProc handler, std::uint32_t numTypes,
                             const EventTypeSpec* typeList, EventHandlerRef* outRef) {
    if (target.id != kApplicationTarget || !outRef || numTypes == 0 || !typeList) return paramErr;
    EventHandlerRef ref;
    OSStatus status =
        backend().hotKeys().installHandler(std::move(handler), {typeList, typeList + numTypes}, ref);
    // Written on success alone, so a failed call leaves the caller's reference as it was.
    if (status == noErr) *outRef = ref;
    return status;
}

OSStatus removeEventHandler(EventHandlerRef ref) {
    if (!ref) return paramErr;
    return backend().hotKeys().removeHandler(ref);
}

OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t, EventHotKeyRef* outRef) {
    if (target.id != kApplicationTarget || !outRef) return paramErr;
    EventHotKeyRef ref;
    OSStatus status = backend().hotKeys().registerHotKey(keyCode, modifiers, id, ref);
    if (status == noErr) *outRef = ref;
    return status;
}

OSStatus unregisterEventHotKey(EventHotKeyRef ref) {
    // A zero reference gives paramErr, while a nonzero one that isn't in the table gives
    // eventHotKeyInvalidErr.
    if (!ref) return paramErr;
    return backend().hotKeys().unregisterHotKey(ref);
}

} // namespace platform::events
