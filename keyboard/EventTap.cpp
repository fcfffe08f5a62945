#include "keyboard/EventTap.hpp"

#include <algorithm>
#include <cstdio>

#include "keyboard/AppHealth.hpp"
#include "keyboard/HotkeyGuard.hpp"
#include "keyboard/InputEventOrigin.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/PlainPaste.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/VoiceGate.hpp"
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

constexpr std::uint64_t kTapMask = 0x5C00;       // key-down, key-up, flags-changed, system-defined
constexpr std::uint64_t kMouseDownMask = 0x200000A; // left, right and other mouse-button-down
constexpr std::uint64_t kRelevant = 0x1E0000;
constexpr std::uint64_t kCommandLike = 0x1C0000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kFn = 0x800000;
constexpr std::int64_t kEscape = 53;
constexpr std::int64_t kCapsLock = 57;
constexpr std::int64_t kZero = 29;
constexpr std::int64_t kGlobe = 63;

// Process-wide: whether event time stamps are nanoseconds (true) or mach ticks (false).
std::optional<bool> gStampIsNanos;

// Relevant modifiers of the event beyond the gesture's mask.
std::uint64_t extraMods(std::uint64_t flags, std::uint64_t mask) { return flags & ~mask & kRelevant; }

bool modsMatch(std::uint64_t flags, std::uint64_t stored) {
    return EventTap::relevantMods(flags) == EventTap::relevantMods(stored);
}

std::string formatted(const char* format, double a, double b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

bool recording() { return TapServices::dictation && TapServices::dictation->isRecording(); }

} // namespace

std::shared_ptr<EventTap> EventTap::make() { return std::make_shared<EventTap>(); }

EventTap::~EventTap() { teardown(); }

void EventTap::resetTypeStateForTests() { gStampIsNanos.reset(); }

std::optional<int> EventTap::digitIndex(std::int64_t keyCode) {
    switch (keyCode) {
    case 18: return 0;
    case 19: return 1;
    case 20: return 2;
    case 21: return 3;
    case 23: return 4;
    case 22: return 5;
    case 26: return 6;
    case 28: return 7;
    case 25: return 8;
    default: return std::nullopt;
    }
}

double EventTap::eventUptime(const ev::Event& event) {
    std::uint64_t stamp = event.timestamp();
    if (stamp == 0 || !gStampIsNanos) return Clock::uptime();
    if (*gStampIsNanos) return static_cast<double>(stamp) / 1e9;
    auto tb = ev::machTimebase();
    return static_cast<double>(stamp) * tb.numer / tb.denom / 1e9;
}

InlineFixHooks* EventTap::engineHooks() const {
    auto h = handler.lock();
    return dynamic_cast<InlineFixHooks*>(h.get());
}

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
    if (tap_) {
        tap_->enable(true);
        if (tap_->isEnabled()) return true;
        teardown();
    }
    auto port = ev::MachPort::createTap(ev::EventTapLocation::session, ev::EventTapPlacement::headInsert,
                                        ev::EventTapOptions::defaultTap, kTapMask, &EventTap::eventTapCallback, this);
    if (!port) return false;
    tap_ = port;
    runLoopSource_ = ev::RunLoopSource::forTap(port, 0);
    runLoopSource_->addToMainRunLoop();
    tap_->enable(true);

    std::weak_ptr<EventTap> weak = weak_from_this();
    AppHealth::isEngineLive = [weak] {
        auto self = weak.lock();
        return self && self->tap_ && self->tap_->isEnabled();
    };
    if (!mouseMonitor_) {
        mouseMonitor_ = ev::addGlobalMonitor(kMouseDownMask, [weak](const ev::MouseEvent& e) {
            if (auto self = weak.lock()) self->onMouseDown(e.timestamp);
        });
    }
    return true;
}

void EventTap::teardown() {
    swallowedDownKeyCodes_.clear();
    if (runLoopSource_) runLoopSource_->removeFromMainRunLoop();
    runLoopSource_.reset();
    if (tap_) tap_->invalidate();
    tap_.reset();
}

void EventTap::onMouseDown(double timestamp) {
    QV_ASSERT_MAIN();
    modkeyArmed_ = false;
    fnArmed_ = false;
    voiceModArmed_ = false;
    if (TapServices::snippetPicker && TapServices::snippetPicker->isOpen())
        Queue::main().async([] {
            if (TapServices::snippetPicker) TapServices::snippetPicker->hide();
        });
    otherKeyBetweenTaps_ = true;
    otherKeyDuringCombo_ = true;
    if (auto h = handler.lock()) h->handleContextReset(timestamp);
}

// ---------------------------------------------------------------------------------------------
// Intake

ev::EventRef EventTap::eventTapCallback(ev::TapProxy proxy, ev::EventType type, const ev::EventRef& event,
                                        void* userInfo) {
    if (!userInfo || !event) return event;
    return static_cast<EventTap*>(userInfo)->handle(type, event, proxy);
}

double EventTap::lagMs(const ev::Event& event) {
    std::uint64_t stamp = event.timestamp();
    if (stamp == 0) return 0;
    std::uint64_t mach = ev::machAbsoluteTime();
    auto tb = ev::machTimebase();
    if (!gStampIsNanos) {
        double ratio = static_cast<double>(stamp) / static_cast<double>(std::max<std::uint64_t>(mach, 1));
        gStampIsNanos = ratio > 2.0;
        char r[32];
        std::snprintf(r, sizeof r, "%.1f", ratio);
        qvLog(std::string("tap: единицы event.timestamp определены — ") + (*gStampIsNanos ? "наносекунды" : "тики") +
              " (отношение " + r + ")");
    }
    std::uint64_t now = *gStampIsNanos ? static_cast<std::uint64_t>(static_cast<double>(mach) * tb.numer / tb.denom) : mach;
    if (now <= stamp) return 0;
    double diff = static_cast<double>(now - stamp);
    double nanos = *gStampIsNanos ? diff : diff * tb.numer / tb.denom;
    return nanos / 1e6;
}

ev::EventRef EventTap::handle(ev::EventType type, const ev::EventRef& event, ev::TapProxy proxy) {
    QV_ASSERT_MAIN();
    std::int64_t userData = event->integerValueField(ev::EventField::eventSourceUserData);
    auto origin = InputEventOrigins::classify(userData, qvSyntheticMarker(), qvPauseFixMarker());
    double lag = lagMs(*event);
    double start = Clock::mediaTime();
    ev::EventRef result = dispatch(type, event, proxy, userData);
    double processing = (Clock::mediaTime() - start) * 1000.0;
    if (lag > 20 || processing > 10)
        qvLog("ввод придержан: " + std::string(label(origin)) + " · " +
              formatted("событие пролежало %.0f мс, обработка %.1f мс", lag, processing));
    return result;
}

ev::EventRef EventTap::dispatch(ev::EventType type, const ev::EventRef& event, ev::TapProxy proxy,
                                std::int64_t userData) {
    if (type == ev::EventType::keyDown && userData == qvPauseFixMarker()) {
        if (auto* hooks = engineHooks()) hooks->handlePauseFixMarker([proxy](const ev::EventRef& e) { ev::tapPostEvent(proxy, e); });
        return nullptr;
    }
    if ((type == ev::EventType::keyDown || type == ev::EventType::keyUp) && userData == qvSyntheticMarker()) return event;
    switch (type) {
    case ev::EventType::tapDisabledByTimeout: return handleTapDisabled(true) ? nullptr : event;
    case ev::EventType::tapDisabledByUserInput: return handleTapDisabled(false) ? nullptr : event;
    case ev::EventType::keyDown: return handleKeyDownEvent(*event, proxy) ? nullptr : event;
    case ev::EventType::keyUp:
        return handleKeyUp(event->integerValueField(ev::EventField::keyboardEventKeycode)) ? nullptr : event;
    case ev::EventType::flagsChanged:
        return handleFlags(event->flags(), event->integerValueField(ev::EventField::keyboardEventKeycode)) ? nullptr
                                                                                                           : event;
    case ev::EventType::systemDefined: handleSystemDefined(); return event;
    default: return event;
    }
}

// ---------------------------------------------------------------------------------------------
// Key-up, system-defined events, the system disabling the tap

bool EventTap::handleKeyUp(std::int64_t keyCode) {
    if (auto* hooks = engineHooks(); hooks && hooks->consumeInlineSwallowedKeyUp(keyCode)) return true;
    auto& s = AppSettings::shared();
    if (s.voiceEnabled() && s.voiceHotkeyMode() == "key" && HotkeyGuard::sameKey(keyCode, s.voiceHotkeyKeyCode())) {
        if (s.voiceHoldMode() != "toggle" && voiceActive_) {
            voiceActive_ = false;
            VoiceGate::set(false);
            later([](EventTapHandler& h) { h.handleVoiceEnd(); });
        }
    }
    return swallowedDownKeyCodes_.erase(keyCode) > 0;
}

void EventTap::handleSystemDefined() {
    if (modkeyArmed_ || fnArmed_ || voiceModArmed_)
        qvLog("жест по модификатору снят: при зажатом модификаторе нажата системная клавиша");
    if (comboArmed_) otherKeyDuringCombo_ = true;
    modkeyArmed_ = false;
    fnArmed_ = false;
    voiceModArmed_ = false;
    otherKeyBetweenTaps_ = true;
}

bool EventTap::handleTapDisabled(bool byTimeout) {
    qvLog(std::string("tap ОТКЛЮЧЁН системой (") + (byTimeout ? "таймаут колбэка" : "ввод пользователя") +
          ") — включаю обратно; нажатия за этот промежуток потеряны");
    swallowedDownKeyCodes_.clear();
    if (auto* hooks = engineHooks()) hooks->forgetInlineSwallowedKey();
    double now = Clock::uptime();
    tapTimeouts_.push_back(now);
    std::erase_if(tapTimeouts_, [&](double t) { return now - t > tapStormWindow_; });

    if (!byTimeout || static_cast<int>(tapTimeouts_.size()) < tapStormLimit_) {
        if (tap_) tap_->enable(true);
        if (byTimeout)
            if (auto* hooks = engineHooks()) hooks->disableInlineAfterTapTimeout();
        return false;
    }

    // A storm: step aside for a while rather than keep freezing the user's input.
    tapTimeouts_.clear();
    ++suspensions_;
    teardown();
    AppHealth::tapSuspended = true;
    if (auto cb = AppHealth::onTapSuspended) Queue::main().async(cb);
    if (suspensions_ < maxSuspensions_) {
        qvLog("tap: " + std::to_string(tapStormLimit_) + " срыва за " + std::to_string(int(tapStormWindow_)) +
              "с — снимаю перехват на " + std::to_string(int(suspendCooldown_)) +
              "с, чтобы не морозить ввод (снятие " + std::to_string(suspensions_) + " из " +
              std::to_string(maxSuspensions_) + ")");
        std::weak_ptr<EventTap> weak = weak_from_this();
        Queue::main().asyncAfter(suspendCooldown_, [weak] {
            auto self = weak.lock();
            if (!self || !AppHealth::tapSuspended) return;
            AppHealth::tapSuspended = false;
            qvLog("tap: пауза истекла — пробую вернуть перехват");
            self->start();
            if (AppHealth::onTapSuspended) AppHealth::onTapSuspended();
        });
    } else {
        qvLog("tap: снимаю перехват НАСОВСЕМ — " + std::to_string(suspensions_) +
              " снятий за сессию, система глушит нас постоянно. Лечится перезапуском приложения");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dictation toggles

void EventTap::toggleVoice() {
    bool wasActive = VoiceGate::flip();
    if (wasActive)
        later([](EventTapHandler& h) { h.handleVoiceEnd(); });
    else
        later([](EventTapHandler& h) { h.handleVoiceBegin(); });
    voiceActive_ = !wasActive;
}

void EventTap::toggleVoiceExternally() {
    QV_ASSERT_MAIN();
    if (AppSettings::shared().voiceEnabled() || VoiceGate::isActive()) toggleVoice();
}

// ---------------------------------------------------------------------------------------------
// Key-down dispatch

bool EventTap::handleKeyDownEvent(const ev::Event& event, ev::TapProxy proxy) {
    auto& s = AppSettings::shared();
    const std::int64_t keyCode = event.integerValueField(ev::EventField::keyboardEventKeycode);
    const std::uint64_t flags = event.flags();
    const bool autorepeat = event.integerValueField(ev::EventField::keyboardEventAutorepeat) != 0;
    const std::uint64_t mods = relevantMods(flags);

    // 1. De-chattering.
    if (s.dedupeChatter() && !autorepeat && (flags & kCommandLike) == 0) {
        double t = Clock::mediaTime();
        if (keyCode != lastDownKey_) {
            lastDownKey_ = keyCode;
            lastDownAt_ = t;
        } else {
            double d = t - lastDownAt_;
            lastDownAt_ = t;
            if (d < chatterWindow_) {
                qvLog("дребезг: повтор клавиши " + std::to_string(keyCode) + " быстрее " +
                      std::to_string(int(chatterWindow_ * 1000 + 0.5)) + " мс — проглочен");
                return swallowAndRemember(keyCode);
            }
        }
    }

    // 2. Any ordinary key spoils a modifier gesture in progress.
    SpotlightWatch::poke();
    if (comboArmed_) otherKeyDuringCombo_ = true;
    modkeyArmed_ = false;
    fnArmed_ = false;
    voiceModArmed_ = false;
    otherKeyBetweenTaps_ = true;

    // 3. The settings window records a shortcut: it must see the key, nobody else.
    if (HotkeyRecording::active) return false;

    const bool holdMode = s.voiceHoldMode() != "toggle";

    // 4. Escape during a recording.
    if (keyCode == kEscape && recording()) {
        if ((flags & kCommandLike) != 0) {
            qvLog("voice: Escape с модификатором — считаю промахом мимо хоткея, диктовку НЕ отменяю");
            return false;
        }
        if (s.escCancelsDictation()) {
            Queue::main().async([] {
                if (TapServices::dictation) TapServices::dictation->cancel();
            });
            if (holdMode) voiceActive_ = false;
            return swallowAndRemember(keyCode);
        }
    }

    const bool instantOn = s.instantSwitchEnabled();
    const std::string instantMode = instantOn ? s.instantSwitchMode() : std::string();

    // 5. Instant switch by key.
    if (instantOn && instantMode == "key" && keyCode == s.instantSwitchKeyCode()) {
        std::uint64_t stored = s.instantSwitchMods();
        if ((stored & kRelevant) == 0) {
            if (!warnedBareInstantSwitch_) {
                warnedBareInstantSwitch_ = true;
                qvLog("мгновенное переключение: сохранена клавиша без модификаторов (keyCode " + std::to_string(keyCode) +
                      ") — не перехватываю, назначь комбинацию заново");
            }
        } else if (modsMatch(flags, stored)) {
            if (!autorepeat) later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
            return swallowAndRemember(keyCode);
        }
    }

    // 6, 7. Caps Lock remapped to LANG1 as the instant or the main switch.
    const bool instantCaps = instantOn && instantMode == "modkey" && s.instantSwitchKeyCode() == kCapsLock;
    const std::string hotkeyMode = s.hotkeyMode();
    const bool mainCaps = hotkeyMode == "modkey" && s.hotkeyKeyCode() == kCapsLock;
    if ((instantCaps || mainCaps) && keyCode == CapsRemap::lang1KeyCode) {
        if (!autorepeat) {
            if (flags & kShift) {
                Queue::main().async([] {
                    if (TapServices::capsLock) TapServices::capsLock->toggleRealCapsLock();
                });
            } else if (instantCaps) {
                later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
            } else {
                later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
            }
        }
        return swallowAndRemember(keyCode);
    }

    // 8. A hint for keyboards whose remapped Caps Lock sends a neighbouring code.
    if (instantCaps && keyCode >= 100 && keyCode <= 110 && !loggedLang1Neighbor_) {
        loggedLang1Neighbor_ = true;
        qvLog("caps-режим: keyDown keyCode=" + std::to_string(keyCode) + ", ожидаем LANG1=" +
              std::to_string(CapsRemap::lang1KeyCode) + " — если Caps «молчит», настоящий код таков");
    }

    // 9. Dictation by key.
    if (s.voiceEnabled() && s.voiceHotkeyMode() == "key" && HotkeyGuard::sameKey(keyCode, s.voiceHotkeyKeyCode())) {
        std::uint64_t stored = s.voiceHotkeyModifiers();
        if ((stored & kRelevant) != 0 && modsMatch(flags, stored)) {
            if (autorepeat) return swallowAndRemember(keyCode);
            if (!holdMode) {
                double t = Clock::mediaTime();
                if (t - lastVoiceToggle_ > 0.3) {
                    lastVoiceToggle_ = t;
                    toggleVoice();
                }
                return swallowAndRemember(keyCode);
            }
            if (!voiceActive_) {
                voiceActive_ = true;
                VoiceGate::set(true);
                later([](EventTapHandler& h) { h.handleVoiceBegin(); });
            }
            return swallowAndRemember(keyCode);
        }
    }

    // 10. The snippet picker.
    auto* picker = TapServices::snippetPicker;
    if (picker && picker->isOpen()) {
        if (keyCode == kEscape) {
            Queue::main().async([] {
                if (TapServices::snippetPicker) TapServices::snippetPicker->hide();
            });
            return swallowAndRemember(keyCode);
        }
        if (keyCode == kZero && mods == 0 && picker->showsLastDictation()) {
            std::weak_ptr<EventTap> weak = weak_from_this();
            Queue::main().async([weak] {
                auto* p = TapServices::snippetPicker;
                if (!p || !p->pickLastDictation()) return;
                if (auto self = weak.lock())
                    if (auto h = self->handler.lock()) h->handlePasteDictationHotkey();
            });
            return swallowAndRemember(keyCode);
        }
        auto digit = digitIndex(keyCode);
        if (digit && (mods == 0 || mods == kShift || mods == kCommand)) {
            int index = *digit + (mods == kShift ? 9 : mods == kCommand ? 18 : 0);
            std::weak_ptr<EventTap> weak = weak_from_this();
            Queue::main().async([weak, index] {
                auto* p = TapServices::snippetPicker;
                if (!p) return;
                auto text = p->pick(index);
                if (!text) return;
                if (auto self = weak.lock())
                    if (auto h = self->handler.lock()) h->handleSnippetPicked(*text);
            });
            return swallowAndRemember(keyCode);
        }
        Queue::main().async([] {
            if (TapServices::snippetPicker) TapServices::snippetPicker->hide();
        });
    } else if (s.snippetPickEnabled() && HotkeyGuard::sameKey(keyCode, s.snippetPickKeyCode()) &&
               modsMatch(flags, s.snippetPickModifiers())) {
        Queue::main().async([] {
            if (TapServices::snippetPicker) TapServices::snippetPicker->show();
        });
        return swallowAndRemember(keyCode);
    }

    // A shortcut of steps 11-15: same key, stored modifiers not empty and matching.
    auto matches = [&](std::int64_t storedKey, std::uint64_t storedMods) {
        return HotkeyGuard::sameKey(keyCode, storedKey) && (storedMods & kRelevant) != 0 && modsMatch(flags, storedMods);
    };

    // 11. Plain paste (fires again on autorepeat).
    if (s.plainPaste() && matches(s.plainPasteKeyCode(), s.plainPasteModifiers())) {
        Queue::main().async([] { PlainPaste::paste(); });
        return swallowAndRemember(keyCode);
    }
    // 12. Change case (once per press).
    if (s.caseChangeEnabled() && matches(s.caseChangeKeyCode(), s.caseChangeModifiers())) {
        if (!autorepeat) later([](EventTapHandler& h) { h.handleCaseHotkey(); });
        return swallowAndRemember(keyCode);
    }
    // 13. Paste the last dictation (once per press).
    if (s.pasteDictationEnabled() && matches(s.pasteDictationKeyCode(), s.pasteDictationModifiers())) {
        if (!autorepeat) later([](EventTapHandler& h) { h.handlePasteDictationHotkey(); });
        return swallowAndRemember(keyCode);
    }
    // 14. Translate (the system's translation needs version 15; fires again on autorepeat).
    if (platform::foundation::ProcessInfo::operatingSystemVersion().major >= 15 && s.translateEnabled() &&
        matches(s.translateHotkeyKeyCode(), s.translateHotkeyModifiers())) {
        later([](EventTapHandler& h) { h.handleTranslateHotkey(); });
        return swallowAndRemember(keyCode);
    }
    // 15. Main switch by key (fires again on autorepeat).
    if (hotkeyMode == "key" && s.hotkeyKeyCode() >= 0 && matches(s.hotkeyKeyCode(), s.hotkeyModifiers())) {
        later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
        return swallowAndRemember(keyCode);
    }

    // 16. An ordinary key goes to the handler with its characters.
    std::string characters = KeyboardLayoutCache::characters(keyCode, flags, deadState_);
    if (characters.empty()) {
        characters = platform::text::fromUtf16(event.keyboardUnicodeString(8));
        ++cacheFallbackCount_;
        if (cacheFallbackCount_ == 1 || cacheFallbackCount_ % 200 == 0)
            qvLog("chars: кэш пуст → CG-строка события (всего " + std::to_string(cacheFallbackCount_) + ")");
    }
    if (auto h = handler.lock()) {
        TapPostFunction post = [proxy](const ev::EventRef& e) { ev::tapPostEvent(proxy, e); };
        if (h->handleKeyDown(keyCode, characters, flags, eventUptime(event), post)) return true;
    }
    swallowedDownKeyCodes_.erase(keyCode);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Modifier gestures

bool EventTap::handleFlags(std::uint64_t flags, std::int64_t keyCode) {
    // 1. The settings window records a shortcut.
    if (HotkeyRecording::active) return false;
    auto& s = AppSettings::shared();
    const std::string hotkeyMode = s.hotkeyMode();
    const std::int64_t hotkeyKey = s.hotkeyKeyCode();
    const std::uint64_t hotkeyMods = s.hotkeyModifiers();
    const bool voiceOn = s.voiceEnabled();
    const std::string voiceMode = voiceOn ? s.voiceHotkeyMode() : std::string();
    const std::int64_t voiceKey = s.voiceHotkeyKeyCode();
    const std::uint64_t voiceMods = s.voiceHotkeyModifiers();
    const bool holdMode = s.voiceHoldMode() != "toggle";

    // 2. A modifier key claimed by the instant switch or dictation is not the main switch's.
    bool sharedKey = false;
    if (hotkeyMode == "doubletap" || hotkeyMode == "modkey") {
        bool belongs = hotkeyMode == "doubletap" ? HotkeyGuard::maskCovers(keyCode, hotkeyMods & kRelevant)
                                                 : keyCode == hotkeyKey;
        if (belongs) {
            std::int64_t instantKey = s.instantSwitchKeyCode();
            bool instantClaims = s.instantSwitchEnabled() && s.instantSwitchMode() == "modkey" &&
                                 instantKey != kCapsLock && instantKey == keyCode &&
                                 HotkeyGuard::maskCovers(instantKey, s.instantSwitchMods() & kRelevant);
            bool voiceClaims = voiceMode == "modkey" && keyCode == voiceKey &&
                               HotkeyGuard::maskCovers(voiceKey, voiceMods & kRelevant);
            if (instantClaims || voiceClaims) {
                if (hotkeyMode == "doubletap") {
                    lastModTap_ = 0;
                    otherKeyBetweenTaps_ = false;
                } else {
                    modkeyArmed_ = false;
                }
                sharedKey = true;
            }
        }
    }

    // 3. Caps Lock light.
    if (keyCode == kCapsLock && s.capsLEDIndicator() && TapServices::capsLock) TapServices::capsLock->reassertLight();

    // 4. Under secure input ordinary keys no longer reach us and can't break a gesture: disarm.
    if (AppHealth::secureInputOn) {
        if (fnArmed_ || modkeyArmed_)
            qvLog("жест по модификатору снят со взвода: держится Secure Input, обычные клавиши от нас скрыты");
        fnArmed_ = false;
        modkeyArmed_ = false;
        otherKeyBetweenTaps_ = true;
        otherKeyDuringCombo_ = true;
    }

    // 5.
    if (keyCode != hotkeyKey) modkeyArmed_ = false;

    // 6. The Globe key as the main switch key keeps its modifier changes from the system.
    const bool r = keyCode == kGlobe && hotkeyMode == "modkey" && hotkeyKey == kGlobe;

    // 7. Instant switch on Globe or a modifier key.
    if (s.instantSwitchEnabled()) {
        std::string mode = s.instantSwitchMode();
        std::int64_t instantKey = s.instantSwitchKeyCode();
        if ((mode == "globe" || (mode == "modkey" && instantKey != kCapsLock)) && keyCode == instantKey) {
            std::uint64_t mask = mode == "globe" ? kFn : s.instantSwitchMods();
            if ((flags & mask) != 0) {
                // Armed only when the key goes down alone: with another modifier already held it is a
                // different chord, not the switch.
                fnArmed_ = extraMods(flags, mask) == 0;
            } else if (fnArmed_) {
                fnArmed_ = false;
                later([](EventTapHandler& h) { h.handleLayoutSwitchOnly(); });
            }
            return true;
        }
    }

    // 8. Other modifiers disarm.
    if (!((flags & kFn) && relevantMods(flags) == 0)) fnArmed_ = false;
    if (voiceModArmed_ && extraMods(flags, voiceMods)) voiceModArmed_ = false;
    if (voiceActive_ && holdMode && voiceMode == "modkey" && extraMods(flags, voiceMods)) {
        voiceActive_ = false;
        VoiceGate::set(false);
        qvLog("voice: к удерживаемому модификатору добавили другой — это аккорд, запись обрываю");
        later([](EventTapHandler& h) { h.handleVoiceEnd(); });
    }

    // 9. Dictation on a modifier key.
    if (voiceMode == "modkey" && keyCode == voiceKey) {
        bool press = (flags & voiceMods) != 0;
        if (!holdMode) {
            if (press) {
                voiceModArmed_ = extraMods(flags, voiceMods) == 0;
            } else if (voiceModArmed_) {
                voiceModArmed_ = false;
                toggleVoice();
            }
        } else if (press) {
            if (!voiceActive_ && extraMods(flags, voiceMods) == 0) {
                voiceActive_ = true;
                VoiceGate::set(true);
                later([](EventTapHandler& h) { h.handleVoiceBegin(); });
            }
        } else if (voiceActive_) {
            voiceActive_ = false;
            VoiceGate::set(false);
            later([](EventTapHandler& h) { h.handleVoiceEnd(); });
        }
    }

    // 10. Dictation on a chord.
    if (voiceMode == "combo" && (voiceMods & kRelevant) != 0) {
        std::uint64_t chord = voiceMods & kRelevant;
        if ((flags & kRelevant) == chord) {
            if (!voiceComboArmed_) {
                voiceComboArmed_ = true;
                if (!holdMode) {
                    toggleVoice();
                } else if (!voiceActive_) {
                    voiceActive_ = true;
                    VoiceGate::set(true);
                    later([](EventTapHandler& h) { h.handleVoiceBegin(); });
                }
            }
        } else if (voiceComboArmed_) {
            voiceComboArmed_ = false;
            if (holdMode && voiceActive_) {
                voiceActive_ = false;
                VoiceGate::set(false);
                later([](EventTapHandler& h) { h.handleVoiceEnd(); });
            }
        }
    }

    // 11. The main switch gesture.
    if (hotkeyMode == "modkey") {
        if (sharedKey) return r;
        if (hotkeyMods == 0) return false;
        if (keyCode != hotkeyKey) {
            modkeyArmed_ = false;
            return r;
        }
        if ((hotkeyMods & flags) != 0) {
            modkeyArmed_ = (relevantMods(flags) & ~relevantMods(hotkeyMods)) == 0;
            return r;
        }
        if (modkeyArmed_) later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
        modkeyArmed_ = false;
        return r;
    }
    if (hotkeyMode == "doubletap") {
        if (hotkeyMods == 0) return false;
        if (sharedKey) return r;
        bool covers = HotkeyGuard::maskCovers(keyCode, hotkeyMods);
        bool press = (hotkeyMods & flags) != 0;
        if (covers && press && extraMods(flags, relevantMods(hotkeyMods))) {
            lastModTap_ = 0;
            otherKeyBetweenTaps_ = false;
            return r;
        }
        if (covers && press) {
            double t = Clock::mediaTime();
            if (t - lastModTap_ < 0.3 && !otherKeyBetweenTaps_) {
                later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
                t = 0;
            }
            lastModTap_ = t;
            otherKeyBetweenTaps_ = false;
        }
        return r;
    }
    if (hotkeyMode == "combo") {
        std::uint64_t chord = hotkeyMods & kRelevant;
        if (chord == 0) return false;
        std::uint64_t cur = relevantMods(flags);
        if (cur == chord) {
            comboArmed_ = true;
            otherKeyDuringCombo_ = false;
            return r;
        }
        if (comboArmed_) {
            if (cur == 0) {
                if (!otherKeyDuringCombo_) later([](EventTapHandler& h) { h.handleSwitchHotkey(); });
                comboArmed_ = false;
            } else if ((cur & ~chord) != 0) {
                comboArmed_ = false;
            }
        }
        return r;
    }
    return r;
}

} // namespace quorvel
