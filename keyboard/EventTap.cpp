/*
 * Intercepts session-wide keyboard events on the main thread and decides whether each goes on to
 * the focused application, is swallowed as a shortcut, or is offered to the handler as typing. The
 * callback measures how late an event arrived and routes it by type: key-downs walk a fixed list
 * of gestures until one claims the key, while modifier changes drive small state machines. Those
 * machines share armed flags: a press arms, the release usually fires, and an ordinary key, system
 * key or click in between spoils the gesture. Most resulting actions are queued on the main queue
 * so the callback returns quickly, because the system disables a slow tap. Repeated timeouts make
 * the tap remove itself for a while, and finally for good.
 */
#include "keyboard/EventTap.hpp"

#include <algorithm>
#include <cstdio>

#include "keyboard/AppHealth.hpp"
#include "keyboard/HotkeyMatch.hpp"
#include "keyboard/InputEventOrigin.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/PlainPaste.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace ev = platform::events;
namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;

namespace {

namespace Keys = ev::Keys;
namespace Flags = ev::Flags;

// The two tap-disabled notices handled in dispatch need no bit here; the system delivers them to
// the callback whatever the mask says.
constexpr std::uint64_t kTapMask =
    ev::eventMaskBit(ev::EventType::keyDown) | ev::eventMaskBit(ev::EventType::keyUp) |
    ev::eventMaskBit(ev::EventType::flagsChanged) | ev::eventMaskBit(ev::EventType::systemDefined);
// Clicks come through a separate monitor that can only observe, so they are neither delayed nor
// swallowed by the tap.
constexpr std::uint64_t kMouseDownMask = ev::eventMaskBit(ev::EventType::leftMouseDown) |
                                         ev::eventMaskBit(ev::EventType::rightMouseDown) |
                                         ev::eventMaskBit(ev::EventType::otherMouseDown);
// extraMods and the "stored modifiers are empty" checks look at these bits alone; a stored mask
// with none of them counts as having no modifiers.
constexpr std::uint64_t kRelevant = Flags::shortcutModifiers;
// Codes near LANG1 that some keyboards send for a remapped Caps Lock instead.
constexpr std::int64_t kNearLang1First = 100, kNearLang1Last = 110;

// Process-wide, held by the context: whether event time stamps are nanoseconds (true) or mach
// ticks (false).
struct StampUnit {
    // Empty until lagMs sees the first event with a non-zero stamp; decided once and then kept.
    std::optional<bool> isNanos;
};
// Returns a reference because lagMs writes the answer through it.
std::optional<bool>& gStampIsNanos() { return platform::ProcessContext::current().get<StampUnit>().isNanos; }

// Relevant modifiers of the event beyond the gesture's mask.
std::uint64_t extraMods(std::uint64_t flags, std::uint64_t mask) { return flags & ~mask & kRelevant; }

// Equality, not containment: a shortcut stored with Command does not match Command+Shift.
bool modsMatch(std::uint64_t flags, std::uint64_t stored) {
    return EventTap::relevantMods(flags) == EventTap::relevantMods(stored);
}

bool recording() { return TapServices::shared().dictation && TapServices::shared().dictation->isRecording(); }

} // namespace

// The object must be owned by a shared_ptr: start, later and the snippet picker call
// weak_from_this, and without an owner their weak pointers would be empty and the queued actions
// would silently do nothing.
std::shared_ptr<EventTap> EventTap::make() { return std::make_shared<EventTap>(); }

// The tap holds a raw pointer to this object as its user data, so it has to be invalidated before
// the object goes away.
EventTap::~EventTap() { teardown(); }

// Zero-based row index: key one gives 0 and key nine gives 8. The zero key is left out on purpose,
// since snippetPicker gives it a meaning of its own.
std::optional<int> EventTap::digitIndex(std::int64_t keyCode) {
    switch (keyCode) {
    case Keys::one: return 0;
    case Keys::two: return 1;
    case Keys::three: return 2;
    case Keys::four: return 3;
    case Keys::five: return 4;
    case Keys::six: return 5;
    case Keys::seven: return 6;
    case Keys::eight: return 7;
    case Keys::nine: return 8;
    default: return std::nullopt;
    }
}

// Event time in seconds. Falls back to the current uptime when the event has no stamp or the stamp
// unit is not settled yet; handle runs lagMs before dispatch, so a stamped event normally finds
// the unit known.
double EventTap::eventUptime(const ev::Event& event) {
    std::uint64_t stamp = event.timestamp();
    if (stamp == 0 || !gStampIsNanos()) return Clock::uptime();
    if (*gStampIsNanos()) return static_cast<double>(stamp) / 1e9;
    // Ticks become nanoseconds through the timebase, then seconds. With a timebase of 125/3,
    // 24,000,000 ticks are 1,000,000,000 ns, which is 1 second.
    auto tb = ev::machTimebase();
    return static_cast<double>(stamp) * tb.numer / tb.denom / 1e9;
}

// Null both when the handler is gone and when it does not implement the inline hooks, so callers
// need just one check. The raw pointer does not own the handler: use it at once and do not store
// it.
InlineFixHooks* EventTap::engineHooks() const {
    auto h = handler.lock();
    return dynamic_cast<InlineFixHooks*>(h.get());
}

// Runs an action on the handler after the current callback has returned. Both the tap and the
// handler are held weakly, so if either is gone by then the action is dropped.
template <class F> void EventTap::later(F action) {
    std::weak_ptr<EventTap> weak = weak_from_this();
    Queue::main().async([weak, action] {
        auto self = weak.lock();
        if (!self) return;
        if (auto h = self->handler.lock()) action(*h);
    });
}

// ---------------------------------------------------------------------------------------------
// Start and tear-down

bool EventTap::start() {
    QV_ASSERT_MAIN();
    // Calling start again is fine: an existing tap is simply re-enabled, and it is rebuilt from
    // scratch only if it refuses to stay enabled.
    if (tap_) {
        tap_->enable(true);
        if (tap_->isEnabled()) return true;
        teardown();
    }
    // An active tap at the head of the chain, so returning null from the callback really removes
    // the event. On failure start returns false with no tap installed.
    auto port =
        ev::MachPort::createTap(ev::EventTapLocation::session, ev::EventTapPlacement::headInsert,
                                ev::EventTapOptions::defaultTap, kTapMask, &EventTap::eventTapCallback, this);
    if (!port) return false;
    tap_ = port;
    runLoopSource_ = ev::RunLoopSource::forTap(port, 0);
    runLoopSource_->addToMainRunLoop();
    tap_->enable(true);

    std::weak_ptr<EventTap> weak = weak_from_this();
    // Asks the tap itself each time instead of caching a flag, so a tap disabled by the system is
    // reported as not live.
    AppHealth::flags().isEngineLive = [weak] {
        auto self = weak.lock();
        return self && self->tap_ && self->tap_->isEnabled();
    };
    // teardown leaves the monitor in place, so a restart after a suspension must not add a second
    // one and have each click reported twice.
    if (!mouseMonitor_) {
        mouseMonitor_ = ev::addGlobalMonitor(kMouseDownMask, [weak](const ev::MouseEvent& e) {
            if (auto self = weak.lock()) self->onMouseDown(e.timestamp);
        });
    }
    return true;
}

// Can be called repeatedly or with nothing started, because each part is checked first. It also
// runs from inside the tap's own callback when handleTapDisabled gives up the tap.
void EventTap::teardown() {
    // Once the tap is gone the matching key-ups will not be seen, and stale codes would swallow a
    // later, unrelated release.
    swallowedDownKeyCodes_.clear();
    if (runLoopSource_) runLoopSource_->removeFromMainRunLoop();
    runLoopSource_.reset();
    if (tap_) tap_->invalidate();
    tap_.reset();
}

// A click while a modifier is held makes it a modified click, not a gesture, so whatever was armed
// is cancelled. The handler is told directly rather than through later, with the click's own time
// stamp.
void EventTap::onMouseDown(double timestamp) {
    QV_ASSERT_MAIN();
    modkeyArmed_ = false;
    fnArmed_ = false;
    voiceModArmed_ = false;
    if (TapServices::shared().snippetPicker && TapServices::shared().snippetPicker->isOpen())
        Queue::main().async([] {
            // Looked up again inside the block, since the service may have been cleared before the
            // queue gets to it.
            if (TapServices::shared().snippetPicker) TapServices::shared().snippetPicker->hide();
        });
    otherKeyBetweenTaps_ = true;
    otherKeyDuringCombo_ = true;
    if (auto h = handler.lock()) h->handleContextReset(timestamp);
}

// ---------------------------------------------------------------------------------------------
// Intake

ev::EventRef EventTap::eventTapCallback(ev::TapProxy proxy, ev::EventType type, const ev::EventRef& event,
                                        void* userInfo) {
    // Returning the event lets it through unchanged; returning null drops it.
    if (!userInfo || !event) return event;
    return static_cast<EventTap*>(userInfo)->handle(type, event, proxy);
}

// Milliseconds the event waited before reaching the callback; 0 when it has no stamp or the stamp
// is not in the past. The first stamped event also settles the stamp unit for the whole process.
double EventTap::lagMs(const ev::Event& event) {
    std::uint64_t stamp = event.timestamp();
    if (stamp == 0) return 0;
    std::uint64_t mach = ev::machAbsoluteTime();
    auto tb = ev::machTimebase();
    if (!gStampIsNanos()) {
        // A stamp in ticks is close to the current tick count, giving a ratio near 1. With a 125/3
        // timebase a nanosecond stamp gives about 41.7, well over 2. With a 1/1 timebase the ratio
        // is near 1 and "ticks" is chosen, which converts to the same number anyway. The max
        // avoids dividing by zero.
        double ratio = static_cast<double>(stamp) / static_cast<double>(std::max<std::uint64_t>(mach, 1));
        gStampIsNanos() = ratio > 2.0;
        qvLog("tap: единицы event.timestamp определены — {} (отношение {:.1f})",
              *gStampIsNanos() ? "наносекунды" : "тики", ratio);
    }
    std::uint64_t now =
        *gStampIsNanos() ? static_cast<std::uint64_t>(static_cast<double>(mach) * tb.numer / tb.denom) : mach;
    // Both values are unsigned, so subtracting a later stamp would wrap around to a huge lag.
    if (now <= stamp) return 0;
    double diff = static_cast<double>(now - stamp);
    // With a 125/3 timebase, 600,000 ticks become 25,000,000 ns, that is 25 ms, enough for handle
    // to log it.
    double nanos = *gStampIsNanos() ? diff : diff * tb.numer / tb.denom;
    return nanos / 1e6;
}

ev::EventRef EventTap::handle(ev::EventType type, const ev::EventRef& event, ev::TapProxy proxy) {
    QV_ASSERT_MAIN();
    std::int64_t userData = event->integerValueField(ev::EventField::eventSourceUserData);
    auto origin = InputEventOrigins::classify(userData, qvSyntheticMarker(), qvPauseFixMarker());
    // Taken before dispatch, so the tap's own processing time is measured separately and not
    // counted as waiting.
    double lag = lagMs(*event);
    double start = Clock::mediaTime();
    ev::EventRef result = dispatch(type, event, proxy, userData);
    double processing = (Clock::mediaTime() - start) * 1000.0;
    if (lag > 20 || processing > 10)
        qvLog("ввод придержан: {} · событие пролежало {:.0f} мс, обработка {:.1f} мс", label(origin), lag,
              processing);
    return result;
}

ev::EventRef EventTap::dispatch(ev::EventType type, const ev::EventRef& event, ev::TapProxy proxy,
                                std::int64_t userData) {
    // A key-down carrying this marker is a signal to the engine, not a keystroke. It is dropped
    // even when there are no hooks, so applications do not receive it. The hooks get a function
    // that posts events through this tap's proxy.
    if (type == ev::EventType::keyDown && userData == qvPauseFixMarker()) {
        if (auto* hooks = engineHooks())
            hooks->handlePauseFixMarker([proxy](const ev::EventRef& e) { ev::tapPostEvent(proxy, e); });
        return nullptr;
    }
    // Marked synthetic keys pass untouched; otherwise they would run through the gestures and the
    // handler as if typed. Modifier changes with the marker are not exempt and still reach
    // handleFlags.
    if ((type == ev::EventType::keyDown || type == ev::EventType::keyUp) && userData == qvSyntheticMarker())
        return event;
    switch (type) {
    case ev::EventType::tapDisabledByTimeout: return handleTapDisabled(true) ? nullptr : event;
    case ev::EventType::tapDisabledByUserInput: return handleTapDisabled(false) ? nullptr : event;
    case ev::EventType::keyDown: return handleKeyDownEvent(*event, proxy) ? nullptr : event;
    case ev::EventType::keyUp:
        return handleKeyUp(event->integerValueField(ev::EventField::keyboardEventKeycode)) ? nullptr : event;
    case ev::EventType::flagsChanged:
        return handleFlags(event->flags(), event->integerValueField(ev::EventField::keyboardEventKeycode))
                   ? nullptr
                   : event;
    // Observed only: the event goes on, but it spoils the gestures in progress.
    case ev::EventType::systemDefined: handleSystemDefined(); return event;
    default: return event;
    }
}

// ---------------------------------------------------------------------------------------------
// Key-up, system-defined events, the system disabling the tap

bool EventTap::handleKeyUp(std::int64_t keyCode) {
    if (auto* hooks = engineHooks(); hooks && hooks->consumeInlineSwallowedKeyUp(keyCode)) return true;
    auto& s = AppSettings::shared();
    if (s.voiceEnabled() && s.parsedVoiceHotkeyMode() == VoiceHotkeyMode::key &&
        HotkeyGuard::sameKey(keyCode, s.voiceHotkeyKeyCode())) {
        // Modifiers are deliberately not compared here: letting go of the shortcut's modifier
        // before its key must still end a held dictation.
        if (s.parsedVoiceHoldMode() == VoiceHoldMode::hold && voiceActive_) setVoice(false);
    }
    // The release is swallowed exactly when its press was recorded as swallowed, so the
    // application does not get a key-up without a key-down.
    return swallowedDownKeyCodes_.erase(keyCode) > 0;
}

void EventTap::handleSystemDefined() {
    if (modkeyArmed_ || fnArmed_ || voiceModArmed_)
        qvLog("жест по модификатору снят: при зажатом модификаторе нажата системная клавиша");
    spoilModifierGestures();
}

// Cancels gestures that fire on release. An armed chord stays armed but is marked as used, so
// switchOnChord disarms it without firing. voiceComboArmed_ is left alone because the dictation
// chord has already acted on press.
void EventTap::spoilModifierGestures() {
    if (comboArmed_) otherKeyDuringCombo_ = true;
    modkeyArmed_ = false;
    fnArmed_ = false;
    voiceModArmed_ = false;
    otherKeyBetweenTaps_ = true;
}

// Returns true when the tap was given up and the notice should be dropped, false when the tap was
// switched back on.
bool EventTap::handleTapDisabled(bool byTimeout) {
    qvLog("tap ОТКЛЮЧЁН системой ({}) — включаю обратно; нажатия за этот промежуток потеряны",
          byTimeout ? "таймаут колбэка" : "ввод пользователя");
    // Releases may have been missed while the tap was off, so remembered presses can no longer be
    // trusted to have a matching key-up.
    swallowedDownKeyCodes_.clear();
    if (auto* hooks = engineHooks()) hooks->forgetInlineSwallowedKey();
    double now = Clock::uptime();
    tapTimeouts_.push_back(now);
    // Keeps a sliding window: entries older than tapStormWindow_ drop out, so only closely spaced
    // failures add up.
    std::erase_if(tapTimeouts_, [&](double t) { return now - t > tapStormWindow_; });

    // Disabling by user input is counted in the window too, but only a timeout can trigger the
    // suspension.
    if (!byTimeout || static_cast<int>(tapTimeouts_.size()) < tapStormLimit_) {
        if (tap_) tap_->enable(true);
        if (byTimeout)
            if (auto* hooks = engineHooks()) hooks->disableInlineAfterTapTimeout();
        return false;
    }

    // A storm: step aside for a while rather than keep freezing the user's input.
    tapTimeouts_.clear();
    // Counted for the lifetime of the object and not reset after a successful return. With a
    // maximum of 3, the first two suspensions would schedule a restart and the third would be
    // final.
    ++suspensions_;
    teardown();
    AppHealth::flags().tapSuspended = true;
    if (auto cb = AppHealth::flags().onTapSuspended) Queue::main().async(cb);
    if (suspensions_ < maxSuspensions_) {
        qvLog("tap: {} срыва за {}с — снимаю перехват на {}с, чтобы не морозить ввод (снятие {} из {})",
              tapStormLimit_, int(tapStormWindow_), int(suspendCooldown_), suspensions_, maxSuspensions_);
        std::weak_ptr<EventTap> weak = weak_from_this();
        Queue::main().asyncAfter(suspendCooldown_, [weak] {
            auto self = weak.lock();
            // If the suspended flag was cleared during the pause, someone else has already dealt
            // with it and this timer must not restart the tap.
            if (!self || !AppHealth::flags().tapSuspended) return;
            AppHealth::flags().tapSuspended = false;
            qvLog("tap: пауза истекла — пробую вернуть перехват");
            self->start();
            // The same callback announces both the suspension and its end, so it has to read
            // tapSuspended to tell them apart. It runs whether or not start succeeded.
            if (AppHealth::flags().onTapSuspended) AppHealth::flags().onTapSuspended();
        });
    } else {
        qvLog("tap: снимаю перехват НАСОВСЕМ — {} снятий за сессию, система глушит нас постоянно. Лечится "
              "перезапуском приложения",
              suspensions_);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dictation toggles

void EventTap::toggleVoice() {
    // flip yields the state before the change, so the shared gate decides the direction and
    // voiceActive_ is brought into line with it, even if the two had drifted apart.
    bool wasActive = VoiceGate::flip();
    announceVoice(!wasActive);
    voiceActive_ = !wasActive;
}

// Does not check whether the state really changes, so callers test voiceActive_ first; otherwise
// the handler would get a second begin or end.
void EventTap::setVoice(bool active) {
    voiceActive_ = active;
    VoiceGate::set(active);
    announceVoice(active);
}

// The handler is called from the queue, by which time both the gate and voiceActive_ already hold
// the new state.
void EventTap::announceVoice(bool begins) {
    if (begins)
        later([](EventTapHandler& h) { h.handleVoiceBegin(); });
    else
        later([](EventTapHandler& h) { h.handleVoiceEnd(); });
}

void EventTap::toggleVoiceExternally() {
    QV_ASSERT_MAIN();
    // A dictation still running when the setting is switched off can be stopped this way, but a
    // new one cannot be started.
    if (AppSettings::shared().voiceEnabled() || VoiceGate::isActive()) toggleVoice();
}

// ---------------------------------------------------------------------------------------------
// Key-down gestures, in the order they claim a key

struct EventTap::KeyPress {
    // A snapshot of one key-down, built once so that the gestures judge the same values. It lives
    // only for the duration of the call, so queued blocks must not capture it.
    AppSettings& s;
    std::int64_t keyCode;
    std::uint64_t flags;
    std::uint64_t mods; // the relevant ones
    bool autorepeat;
    bool holdMode;
    std::optional<InstantSwitchMode> instantMode; // none while the instant switch is off
    std::optional<HotkeyMode> hotkeyMode;
};

// True swallows the key. The order of the steps matters: chatter, spoiling, shortcut recording,
// the gesture list, and last the handler.
bool EventTap::handleKeyDownEvent(const ev::Event& event, ev::TapProxy proxy) {
    auto& s = AppSettings::shared();
    const std::uint64_t flags = event.flags();
    const KeyPress k{s,
                     event.integerValueField(ev::EventField::keyboardEventKeycode),
                     flags,
                     relevantMods(flags),
                     event.integerValueField(ev::EventField::keyboardEventAutorepeat) != 0,
                     s.parsedVoiceHoldMode() == VoiceHoldMode::hold,
                     s.instantSwitchEnabled() ? s.parsedInstantSwitchMode() : std::nullopt,
                     s.parsedHotkeyMode()};

    // Comes first so that a bounced key neither spoils a gesture nor triggers a shortcut a second
    // time.
    if (isChatter(k)) return swallowAndRemember(k.keyCode);
    // Any ordinary key spoils a modifier gesture in progress.
    SpotlightWatch::poke();
    spoilModifierGestures();
    // The settings window records a shortcut: it must see the key, nobody else.
    if (HotkeyRecording::active()) return false;

    // The order is the priority. Escape during a recording, for example, is considered before the
    // snippet picker can take Escape to close itself.
    static constexpr KeyGesture gestures[] = {
        &EventTap::escapeDuringRecording, &EventTap::instantSwitchByKey, &EventTap::capsLockAsLang1,
        &EventTap::dictationByKey,        &EventTap::snippetPicker,      &EventTap::storedShortcut,
    };
    for (KeyGesture gesture : gestures) {
        switch ((this->*gesture)(k)) {
        case Verdict::next: continue;
        // Ends the walk without asking the handler either: the application gets the key as it is.
        case Verdict::pass: return false;
        case Verdict::swallow: return swallowAndRemember(k.keyCode);
        }
    }
    return passToHandler(event, proxy, k);
}

// Detects a key that bounces: the same key pressed again within chatterWindow_. Autorepeat and
// command-like combinations are exempt and do not touch the stored key or time.
bool EventTap::isChatter(const KeyPress& k) {
    if (!k.s.dedupeChatter() || k.autorepeat || (k.flags & Flags::commandLike) != 0) return false;
    double t = Clock::mediaTime();
    if (k.keyCode != lastDownKey_) {
        lastDownKey_ = k.keyCode;
        lastDownAt_ = t;
        return false;
    }
    double d = t - lastDownAt_;
    // Updated for swallowed presses as well, so a series of bounces is caught as a whole. With a
    // 50 ms window, presses at 0, 40 and 80 ms lose both the second and the third, since each
    // comes 40 ms after the one before.
    lastDownAt_ = t;
    if (d >= chatterWindow_) return false;
    qvLog("дребезг: повтор клавиши {} быстрее {} мс — проглочен", k.keyCode,
          int(chatterWindow_ * 1000 + 0.5));
    return true;
}

EventTap::Verdict EventTap::escapeDuringRecording(const KeyPress& k) {
    if (k.keyCode != Keys::escape || !recording()) return Verdict::next;
    // For example, with hold-to-talk on Command, Command+Escape leaves no slip modifiers and may
    // cancel, while adding Control leaves Control and the key is passed on.
    std::uint64_t slipMods = k.flags & Flags::commandLike;
    // The hand still holding the hold-to-talk shortcut is no slip: only modifiers beyond it are.
    if (k.holdMode && voiceActive_) slipMods &= ~relevantMods(k.s.voiceHotkeyModifiers());
    if (slipMods != 0) {
        qvLog("voice: Escape с модификатором — считаю промахом мимо хоткея, диктовку НЕ отменяю");
        return Verdict::pass;
    }
    // With cancelling turned off, Escape is still offered to the later gestures and the handler.
    if (!k.s.escCancelsDictation()) return Verdict::next;
    Queue::main().async([] {
        if (TapServices::shared().dictation) TapServices::shared().dictation->cancel();
    });
    // Cleared at once, so releasing the held shortcut afterwards does not send a voice end for a
    // dictation that was already cancelled.
    if (k.holdMode) voiceActive_ = false;
    return Verdict::swallow;
}

EventTap::Verdict EventTap::instantSwitchByKey(const KeyPress& k) {
    if (k.instantMode != InstantSwitchMode::key || k.keyCode != k.s.instantSwitchKeyCode())
        return Verdict::next;
    std::uint64_t stored = k.s.instantSwitchMods();
    // A key stored without modifiers would be taken away from ordinary typing, so it is ignored,
    // with a single log line instead of one per press.
    if ((stored & kRelevant) == 0) {
        if (!warnedBareInstantSwitch_) {
            warnedBareInstantSwitch_ = true;
            qvLog(
                "мгновенное переключение: сохранена клавиша без модификаторов (keyCode {}) — не перехватываю, "
                "назначь комбинацию заново",
                k.keyCode);
        }
        return Verdict::next;
    }
    if (!modsMatch(k.flags, stored)) return Verdict::next;
    // Repeats are swallowed without acting; otherwise holding the key would keep flipping the
    // layout.
    if (!k.autorepeat) later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
    return Verdict::swallow;
}

// When a switch is set to Caps Lock, the key is expected to arrive as LANG1. Shift toggles the
// real Caps Lock; without it the key performs the instant switch, or the main switch if only that
// one is set to Caps Lock.
EventTap::Verdict EventTap::capsLockAsLang1(const KeyPress& k) {
    const bool instantCaps =
        k.instantMode == InstantSwitchMode::modkey && k.s.instantSwitchKeyCode() == Keys::capsLock;
    const bool mainCaps = k.hotkeyMode == HotkeyMode::modkey && k.s.hotkeyKeyCode() == Keys::capsLock;
    if ((instantCaps || mainCaps) && k.keyCode == CapsRemap::lang1KeyCode) {
        if (!k.autorepeat) {
            if (k.flags & Flags::shift) {
                Queue::main().async([] {
                    if (TapServices::shared().capsLock) TapServices::shared().capsLock->toggleRealCapsLock();
                });
            } else if (instantCaps) {
                later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
            } else {
                later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
            }
        }
        return Verdict::swallow;
    }
    // A hint for keyboards whose remapped Caps Lock sends a neighbouring code.
    if (instantCaps && k.keyCode >= kNearLang1First && k.keyCode <= kNearLang1Last && !loggedLang1Neighbor_) {
        loggedLang1Neighbor_ = true;
        qvLog("caps-режим: keyDown keyCode={}, ожидаем LANG1={} — если Caps «молчит», настоящий код таков",
              k.keyCode, CapsRemap::lang1KeyCode);
    }
    return Verdict::next;
}

// Starts or toggles dictation by a key with modifiers. In hold mode the end comes from
// handleKeyUp, not from here.
EventTap::Verdict EventTap::dictationByKey(const KeyPress& k) {
    auto& s = k.s;
    if (!s.voiceEnabled() || s.parsedVoiceHotkeyMode() != VoiceHotkeyMode::key ||
        !HotkeyGuard::sameKey(k.keyCode, s.voiceHotkeyKeyCode()))
        return Verdict::next;
    std::uint64_t stored = s.voiceHotkeyModifiers();
    if ((stored & kRelevant) == 0 || !modsMatch(k.flags, stored)) return Verdict::next;
    // Swallowed so the held key does not type, but without acting, so holding it does not toggle
    // repeatedly.
    if (k.autorepeat) return Verdict::swallow;
    if (!k.holdMode) {
        double t = Clock::mediaTime();
        // Measured from the last accepted toggle. After a toggle at 10.0 s, a press at 10.2 is
        // swallowed without effect and one at 10.35 toggles again.
        if (t - lastVoiceToggle_ > 0.3) {
            lastVoiceToggle_ = t;
            toggleVoice();
        }
    } else if (!voiceActive_) {
        setVoice(true);
    }
    return Verdict::swallow;
}

// Has two roles: while the picker is closed only its shortcut counts; while it is open, Escape,
// zero and the digits control it.
EventTap::Verdict EventTap::snippetPicker(const KeyPress& k) {
    auto* picker = TapServices::shared().snippetPicker;
    if (!picker || !picker->isOpen()) {
        auto& s = k.s;
        if (!s.snippetPickEnabled() || !HotkeyGuard::sameKey(k.keyCode, s.snippetPickKeyCode()) ||
            !modsMatch(k.flags, s.snippetPickModifiers()))
            return Verdict::next;
        Queue::main().async([] {
            if (TapServices::shared().snippetPicker) TapServices::shared().snippetPicker->show();
        });
        return Verdict::swallow;
    }
    if (k.keyCode == Keys::escape) {
        Queue::main().async([] {
            if (TapServices::shared().snippetPicker) TapServices::shared().snippetPicker->hide();
        });
        return Verdict::swallow;
    }
    if (k.keyCode == Keys::zero && k.mods == 0 && picker->showsLastDictation()) {
        std::weak_ptr<EventTap> weak = weak_from_this();
        Queue::main().async([weak] {
            auto* p = TapServices::shared().snippetPicker;
            // Nothing is pasted if the picker has gone or no longer offers the last dictation by
            // the time the block runs.
            if (!p || !p->pickLastDictation()) return;
            if (auto self = weak.lock())
                if (auto h = self->handler.lock()) h->handlePasteDictationHotkey();
        });
        return Verdict::swallow;
    }
    // Digits pick the first nine rows, with Shift the next nine, with Command the nine after.
    auto digit = digitIndex(k.keyCode);
    if (digit && (k.mods == 0 || k.mods == Flags::shift || k.mods == Flags::command)) {
        // For example, Shift+1 gives 0 + 9 = 9 and Command+3 gives 2 + 18 = 20.
        int index = *digit + (k.mods == Flags::shift ? 9 : k.mods == Flags::command ? 18 : 0);
        std::weak_ptr<EventTap> weak = weak_from_this();
        Queue::main().async([weak, index] {
            auto* p = TapServices::shared().snippetPicker;
            if (!p) return;
            auto text = p->pick(index);
            // A row that yields no text inserts nothing, though the digit has already been
            // swallowed.
            if (!text) return;
            if (auto self = weak.lock())
                if (auto h = self->handler.lock()) h->handleSnippetPicked(*text);
        });
        return Verdict::swallow;
    }
    // Any other key closes the picker and still goes on, so the user can simply continue typing.
    Queue::main().async([] {
        if (TapServices::shared().snippetPicker) TapServices::shared().snippetPicker->hide();
    });
    return Verdict::next;
}

// The checks run in order, so when two features are stored with the same combination the earlier
// one wins.
EventTap::Verdict EventTap::storedShortcut(const KeyPress& k) {
    auto& s = k.s;
    // Same key, stored modifiers not empty and matching.
    auto matches = [&](std::int64_t storedKey, std::uint64_t storedMods) {
        // Requiring a modifier keeps a bare key in the settings from blocking that key in normal
        // typing.
        return HotkeyGuard::sameKey(k.keyCode, storedKey) && (storedMods & kRelevant) != 0 &&
               modsMatch(k.flags, storedMods);
    };
    // Plain paste (fires again on autorepeat).
    if (s.plainPaste() && matches(s.plainPasteKeyCode(), s.plainPasteModifiers())) {
        Queue::main().async([] { PlainPaste::paste(); });
        return Verdict::swallow;
    }
    // Change case (once per press).
    if (s.caseChangeEnabled() && matches(s.caseChangeKeyCode(), s.caseChangeModifiers())) {
        if (!k.autorepeat) later([](EventTapHandler& h) { h.handleCaseHotkey(); });
        return Verdict::swallow;
    }
    // Paste the last dictation (once per press).
    if (s.pasteDictationEnabled() && matches(s.pasteDictationKeyCode(), s.pasteDictationModifiers())) {
        if (!k.autorepeat) later([](EventTapHandler& h) { h.handlePasteDictationHotkey(); });
        return Verdict::swallow;
    }
    // Translate (the system's translation needs version 15; fires again on autorepeat).
    if (platform::foundation::ProcessInfo::operatingSystemVersion().major >= 15 && s.translateEnabled() &&
        matches(s.translateHotkeyKeyCode(), s.translateHotkeyModifiers())) {
        later([](EventTapHandler& h) { h.handleTranslateHotkey(); });
        return Verdict::swallow;
    }
    // Main switch by key (fires again on autorepeat).
    if (k.hotkeyMode == HotkeyMode::key && s.hotkeyKeyCode() >= 0 &&
        matches(s.hotkeyKeyCode(), s.hotkeyModifiers())) {
        later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
        return Verdict::swallow;
    }
    return Verdict::next;
}

// Turns the key into text and offers it to the handler; true means the handler took it. That press
// is not added to swallowedDownKeyCodes_ here, so its release is withheld only if the inline hooks
// claim it.
bool EventTap::passToHandler(const ev::Event& event, ev::TapProxy proxy, const KeyPress& k) {
    // deadState_ carries over from press to press, so a dead key can combine with the letter after
    // it.
    std::string characters = KeyboardLayoutCache::characters(k.keyCode, k.flags, deadState_);
    if (characters.empty()) {
        characters = platform::text::fromUtf16(event.keyboardUnicodeString(8));
        ++cacheFallbackCount_;
        // Logs the 1st, 200th, 400th fallback and so on, to keep the log readable.
        if (cacheFallbackCount_ == 1 || cacheFallbackCount_ % 200 == 0)
            qvLog("chars: кэш пуст → CG-строка события (всего {})", cacheFallbackCount_);
    }
    if (auto h = handler.lock()) {
        TapPostFunction post = [proxy](const ev::EventRef& e) { ev::tapPostEvent(proxy, e); };
        if (h->handleKeyDown(k.keyCode, characters, k.flags, eventUptime(event), post)) return true;
    }
    // This press reaches the application, so a leftover entry for the same key must not swallow
    // its release.
    swallowedDownKeyCodes_.erase(k.keyCode);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Modifier gestures

struct EventTap::FlagsChange {
    // A snapshot of one modifier change together with the settings it is judged by; like KeyPress,
    // it is valid only during the call.
    AppSettings& s;
    std::uint64_t flags;
    std::int64_t keyCode;
    std::optional<HotkeyMode> hotkeyMode;
    std::int64_t hotkeyKey;
    std::uint64_t hotkeyMods;
    std::optional<VoiceHotkeyMode> voiceMode; // none while dictation is off
    std::int64_t voiceKey;
    std::uint64_t voiceMods;
    bool holdMode;
};

// True keeps the change from the system. The steps depend on their order: the shared key is
// yielded first, and the instant switch ends the processing when it claims the key.
bool EventTap::handleFlags(std::uint64_t flags, std::int64_t keyCode) {
    // The settings window records a shortcut.
    if (HotkeyRecording::active()) return false;
    auto& s = AppSettings::shared();
    const FlagsChange c{s,
                        flags,
                        keyCode,
                        s.parsedHotkeyMode(),
                        s.hotkeyKeyCode(),
                        s.hotkeyModifiers(),
                        s.voiceEnabled() ? s.parsedVoiceHotkeyMode() : std::nullopt,
                        s.voiceHotkeyKeyCode(),
                        s.voiceHotkeyModifiers(),
                        s.parsedVoiceHoldMode() == VoiceHoldMode::hold};

    const bool sharedKey = yieldSharedModifier(c);
    if (keyCode == Keys::capsLock && s.capsLEDIndicator() && TapServices::shared().capsLock)
        TapServices::shared().capsLock->reassertLight();
    // Under secure input ordinary keys no longer reach us and can't break a gesture: disarm.
    if (AppHealth::flags().secureInputOn) {
        if (fnArmed_ || modkeyArmed_)
            qvLog(
                "жест по модификатору снят со взвода: держится Secure Input, обычные клавиши от нас скрыты");
        // Runs on each modifier change under secure input, ahead of the gesture checks, so the
        // release or second tap that would fire a switch finds its gesture spoiled. Dictation by
        // modifier is not disarmed here.
        fnArmed_ = false;
        modkeyArmed_ = false;
        otherKeyBetweenTaps_ = true;
        otherKeyDuringCombo_ = true;
    }
    // A change of any other modifier breaks a press of the main switch key.
    if (keyCode != c.hotkeyKey) modkeyArmed_ = false;
    // The Globe key as the main switch key keeps its modifier changes from the system.
    const bool keepFromSystem =
        keyCode == Keys::function && c.hotkeyMode == HotkeyMode::modkey && c.hotkeyKey == Keys::function;

    if (instantSwitchOnModifier(c)) return true;
    disarmOnOtherModifiers(c);
    dictationOnModifierKey(c);
    dictationOnChord(c);
    // The gesture call must stay on the left: it does the work, and with the operands swapped it
    // would be skipped whenever keepFromSystem is false.
    return mainSwitchGesture(c, sharedKey) && keepFromSystem;
}

// When the main switch shares its modifier key with the instant switch or dictation, the other
// feature wins. Any half-finished main gesture is reset, so it cannot be completed by a later
// press.
bool EventTap::yieldSharedModifier(const FlagsChange& c) {
    const bool doubleTap = c.hotkeyMode == HotkeyMode::doubletap;
    if (!doubleTap && c.hotkeyMode != HotkeyMode::modkey) return false;
    bool belongs =
        doubleTap ? HotkeyGuard::maskCovers(c.keyCode, c.hotkeyMods & kRelevant) : c.keyCode == c.hotkeyKey;
    if (!belongs) return false;
    std::int64_t instantKey = c.s.instantSwitchKeyCode();
    bool instantClaims = c.s.instantSwitchEnabled() &&
                         c.s.parsedInstantSwitchMode() == InstantSwitchMode::modkey &&
                         instantKey != Keys::capsLock && instantKey == c.keyCode &&
                         HotkeyGuard::maskCovers(instantKey, c.s.instantSwitchMods() & kRelevant);
    bool voiceClaims = c.voiceMode == VoiceHotkeyMode::modkey && c.keyCode == c.voiceKey &&
                       HotkeyGuard::maskCovers(c.voiceKey, c.voiceMods & kRelevant);
    if (!instantClaims && !voiceClaims) return false;
    if (doubleTap) {
        // With the last tap at zero, the next tap counts as the first of a pair.
        lastModTap_ = 0;
        otherKeyBetweenTaps_ = false;
    } else {
        modkeyArmed_ = false;
    }
    return true;
}

// True whenever the key belongs to the instant switch, on press and release, armed or not, so the
// later gestures do not see it. Caps Lock is excluded because capsLockAsLang1 handles it as a
// key-down.
bool EventTap::instantSwitchOnModifier(const FlagsChange& c) {
    if (!c.s.instantSwitchEnabled()) return false;
    auto mode = c.s.parsedInstantSwitchMode();
    std::int64_t instantKey = c.s.instantSwitchKeyCode();
    const bool globe = mode == InstantSwitchMode::globe;
    if (!(globe || (mode == InstantSwitchMode::modkey && instantKey != Keys::capsLock)) ||
        c.keyCode != instantKey)
        return false;
    std::uint64_t mask = globe ? Flags::secondaryFn : c.s.instantSwitchMods();
    // The mask bit is still set on a press and gone on the release, which is how the two are told
    // apart.
    if ((c.flags & mask) != 0) {
        // Armed only when the key goes down alone: with another modifier already held it is a
        // different chord, not the switch.
        fnArmed_ = extraMods(c.flags, mask) == 0;
    } else if (fnArmed_) {
        fnArmed_ = false;
        later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
    }
    return true;
}

void EventTap::disarmOnOtherModifiers(const FlagsChange& c) {
    // Despite the Globe flag it tests, fnArmed_ also serves the modifier-key variant of the
    // instant switch, so another modifier changing meanwhile disarms that too.
    if (!((c.flags & Flags::secondaryFn) && relevantMods(c.flags) == 0)) fnArmed_ = false;
    if (voiceModArmed_ && extraMods(c.flags, c.voiceMods)) voiceModArmed_ = false;
    // With hold-to-talk on Option, for instance, adding Shift ends the recording, as the user is
    // then typing a chord.
    if (voiceActive_ && c.holdMode && c.voiceMode == VoiceHotkeyMode::modkey &&
        extraMods(c.flags, c.voiceMods)) {
        qvLog("voice: к удерживаемому модификатору добавили другой — это аккорд, запись обрываю");
        setVoice(false);
    }
}

// In toggle mode the press arms and the release toggles, leaving time for another key to spoil it.
// In hold mode dictation starts on the press itself and ends on release.
void EventTap::dictationOnModifierKey(const FlagsChange& c) {
    if (c.voiceMode != VoiceHotkeyMode::modkey || c.keyCode != c.voiceKey) return;
    const bool press = (c.flags & c.voiceMods) != 0;
    const bool alone = extraMods(c.flags, c.voiceMods) == 0;
    if (!c.holdMode) {
        if (press) {
            voiceModArmed_ = alone;
        } else if (voiceModArmed_) {
            voiceModArmed_ = false;
            toggleVoice();
        }
    } else if (press) {
        // Pressed together with other modifiers, the key belongs to some other chord and starts
        // nothing.
        if (!voiceActive_ && alone) setVoice(true);
    } else if (voiceActive_) {
        setVoice(false);
    }
}

void EventTap::dictationOnChord(const FlagsChange& c) {
    const std::uint64_t chord = c.voiceMods & kRelevant;
    if (c.voiceMode != VoiceHotkeyMode::combo || chord == 0) return;
    // The held modifiers must equal the chord exactly. This gesture acts as soon as the chord is
    // complete, unlike switchOnChord, which waits for the release.
    if ((c.flags & kRelevant) == chord) {
        // Another event with the same modifiers must not act twice; the chord has to be left and
        // completed again.
        if (voiceComboArmed_) return;
        voiceComboArmed_ = true;
        if (!c.holdMode)
            toggleVoice();
        else if (!voiceActive_)
            setVoice(true);
    } else if (voiceComboArmed_) {
        // Either a released or an added modifier leaves the chord, and in hold mode both end the
        // dictation.
        voiceComboArmed_ = false;
        if (c.holdMode && voiceActive_) setVoice(false);
    }
}

// The result matters only for the Globe key, since handleFlags combines it with keepFromSystem; in
// the other modes true has no effect.
bool EventTap::mainSwitchGesture(const FlagsChange& c, bool sharedKey) {
    if (!c.hotkeyMode) return true;
    switch (*c.hotkeyMode) {
    case HotkeyMode::modkey:
        // The key was yielded to another feature, but the Globe key is still kept from the system.
        if (sharedKey) return true;
        if (c.hotkeyMods == 0) return false;
        switchOnModifierKey(c);
        return true;
    case HotkeyMode::doubletap:
        if (c.hotkeyMods == 0) return false;
        if (!sharedKey) switchOnDoubleTap(c);
        return true;
    case HotkeyMode::combo:
        if ((c.hotkeyMods & kRelevant) == 0) return false;
        switchOnChord(c);
        return true;
    case HotkeyMode::key: return true;
    }
    return true;
}

void EventTap::switchOnModifierKey(const FlagsChange& c) {
    if (c.keyCode != c.hotkeyKey) {
        modkeyArmed_ = false;
        return;
    }
    if ((c.hotkeyMods & c.flags) != 0) {
        // Armed only if no modifier outside the stored mask is held as well.
        modkeyArmed_ = (relevantMods(c.flags) & ~relevantMods(c.hotkeyMods)) == 0;
        return;
    }
    // Fires on release, because only then is it known that no other key was pressed in between.
    if (modkeyArmed_) later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
    modkeyArmed_ = false;
}

// Counts presses only; releases and keys outside the mask return early and leave the state as it
// is.
void EventTap::switchOnDoubleTap(const FlagsChange& c) {
    const bool covers = HotkeyGuard::maskCovers(c.keyCode, c.hotkeyMods);
    const bool press = (c.hotkeyMods & c.flags) != 0;
    if (!covers || !press) return;
    if (extraMods(c.flags, relevantMods(c.hotkeyMods))) {
        lastModTap_ = 0;
        otherKeyBetweenTaps_ = false;
        return;
    }
    double t = Clock::mediaTime();
    // Taps at 10.0 and 10.2 s fire. Storing 0 afterwards makes a third tap at 10.3 s the start of
    // a new pair instead of a second switch.
    if (t - lastModTap_ < 0.3 && !otherKeyBetweenTaps_) {
        later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
        t = 0;
    }
    lastModTap_ = t;
    // A key typed between taps spoils only the pair in progress; this tap becomes the first of the
    // next one.
    otherKeyBetweenTaps_ = false;
}

void EventTap::switchOnChord(const FlagsChange& c) {
    const std::uint64_t chord = c.hotkeyMods & kRelevant;
    const std::uint64_t cur = relevantMods(c.flags);
    if (cur == chord) {
        comboArmed_ = true;
        // Completing the chord starts afresh, so keys typed before it do not count against it.
        otherKeyDuringCombo_ = false;
        return;
    }
    if (!comboArmed_) return;
    // Waits until all modifiers are up. For Control+Shift, releasing Shift leaves Control, which
    // changes nothing; releasing Control then fires, unless a key or click came in between.
    if (cur == 0) {
        if (!otherKeyDuringCombo_) later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
        comboArmed_ = false;
    } else if ((cur & ~chord) != 0) {
        // A modifier outside the chord means a larger shortcut, so releasing it all must not
        // switch.
        comboArmed_ = false;
    }
}

} // namespace quorvel
