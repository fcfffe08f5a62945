// The engine's live and inline fixes of a word still being typed, and the heal of a Latin tail
// typed before the input source had switched.

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/Keymap.hpp"
#include "layout/LayoutDetector.hpp"
#include "layout/UndoLearner.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

using platform::dispatch::postWeak;
using platform::dispatch::postWeakAfter;
using platform::dispatch::Queue;

namespace {

double now() { return platform::foundation::ProcessInfo::systemUptime(); }

std::size_t length(const std::string& s) { return platform::text::characterCount(s); }
std::string len(const std::string& s) { return std::to_string(length(s)); }

std::string label(const std::string& word) {
    bool cyr = hasCyrillic(word), lat = hasLatinLetter(word);
    return cyr && lat ? "MIX" : cyr ? "CYR" : lat ? "LAT" : "—";
}

bool mixed(const std::string& word) { return hasCyrillic(word) && hasLatinLetter(word); }

constexpr std::uint64_t kModifiers = platform::events::Flags::shortcutModifiers;

} // namespace

std::string Engine::trailingLatinRun(const std::string& word) {
    std::size_t start = word.size();
    while (start > 0) {
        char c = word[start - 1];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
        --start;
    }
    return word.substr(start);
}

bool Engine::liveFixAllowedHere() const {
    return !(settings.developerMode() && frontAppIsDev) && frontAppMode.empty() && !frontAppIsChromium;
}

// MARK: inline fix on a key press

bool Engine::tryInlineLiveFix(const std::string& pendingChar, std::int64_t pendingKeyCode,
                              std::uint64_t flags, const TapPostFunction& post) {
    if (!settings.inlineLiveFix() || inlineDisabled || !settings.liveFixEnabled() ||
        !settings.autoEnabled() || EngineServices::shared().isPaused() || !Warm::isReady() || muted ||
        wordEdited)
        return false;
    if (!liveFixAllowedHere() || (flags & kModifiers) || secureInputWasOn) return false;
    // Only short words are fixed inline. A key adds at most one character, so a word that is too
    // long already stays too long: it is neither copied nor counted through, whatever its length.
    if (platform::text::characterCountUpTo(buffer.currentWord, 17) > 16) return false;
    std::string candidate = buffer.currentWord + pendingChar;
    std::size_t n = length(candidate);
    if (n < 4 || n > 16 || candidate == liveFixLast) return false;
    if (mixed(candidate)) return false;
    auto verdict = LayoutDetector::liveDecide(candidate);
    if (!verdict.shouldConvert) return false;
    bool toCyr = verdict.toCyrillic;
    auto converted = Keymap::liveConvert(candidate, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (inline, len " + len(candidate) + ")");
        return false;
    }
    if (*converted == candidate) return false;
    if (!antiResonance.allow(candidate, *converted)) {
        liveFixLast.clear();
        clearBuffer("tryInlineLiveFix", __LINE__);
        return false;
    }
    if (UndoLearner::shared().shouldSuppress(candidate) ||
        UndoLearner::shared().isSessionProtectedPrefix(candidate))
        return false;
    auto erase = static_cast<std::int64_t>(length(buffer.currentWord));
    if (!TextReplacer::replaceInline(erase, *converted, post)) return false;
    inlineSwallowedKeyCode = pendingKeyCode;
    inlineSwallowedAt = now();
    buffer.append(pendingChar);
    buffer.applyConversion(*converted);
    liveFixLast = *converted;
    // Both words move into the job: no copies inside the tap.
    postWeak(Queue::main(), weak(), &Engine::afterAtomicFix, toCyr, std::move(candidate),
             std::move(*converted), "inline-fix: ", false);
    return true;
}

void Engine::afterAtomicFix(bool toCyr, const std::string& word, const std::string& result,
                            const std::string& prefix, bool repeatCounted) {
    layout->selectLayout(toCyr);
    UndoLearner::shared().noteLiveConversion(word, result);
    settings.setRescuedCount(settings.rescuedCount() + 1);
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    playSound();
    qvLog(prefix + len(word) + "→" + len(result) + " симв. " + label(word) + "→" + label(result));
    if (repeatCounted) noteConvRepeat(word, result, "live");
}

bool Engine::consumeInlineSwallowedKeyUp(std::int64_t keyCode) {
    QV_ASSERT_MAIN();
    if (keyCode != inlineSwallowedKeyCode || now() - inlineSwallowedAt >= 2.0) return false;
    inlineSwallowedKeyCode = -1;
    return true;
}

void Engine::forgetInlineSwallowedKey() { inlineSwallowedKeyCode = -1; }

void Engine::disableInlineAfterTapTimeout() {
    QV_ASSERT_MAIN();
    ++inlineTimeouts;
    if (inlineDisabled) return;
    inlineDisabled = true;
    std::string count = std::to_string(inlineTimeouts);
    if (inlineTimeouts >= inlineTimeoutCeiling) {
        qvLog("inline-fix ОТКЛЮЧЁН до конца сессии: таймаут тапа " + count + "-й раз подряд (страховка F5)");
        return;
    }
    qvLog("inline-fix отключён на " + std::to_string(static_cast<int>(inlineCooldown)) +
          "с: система вырубала тап (таймаут " + count + " из " + std::to_string(inlineTimeoutCeiling) + ")");
    std::weak_ptr<Engine> w = weak();
    Queue::main().asyncAfter(inlineCooldown, [w] {
        auto self = w.lock();
        if (!self || !self->inlineDisabled) return;
        self->inlineDisabled = false;
        qvLog("inline-fix включён обратно: кулдаун истёк, таймаутов подряд " +
              std::to_string(self->inlineTimeouts));
    });
}

// MARK: the check after a pause

void Engine::liveCheck() {
    QV_ASSERT_MAIN();
    if (EngineServices::shared().isPaused()) return;
    if (dropWordOfOtherApp()) return;
    if (settings.inlineLiveFix()) {
        liveCheckInline();
    } else {
        liveCheckDirect();
    }
}

void Engine::liveCheckInline() {
    if (inlineDisabled || !settings.liveFixEnabled() || !settings.autoEnabled() || !Warm::isReady() ||
        mutedStuckCheck() || wordEdited)
        return;
    if (now() - lastRealKeyAt < 0.14) return;
    const std::string word = buffer.currentWord;
    std::size_t n = length(word);
    if (n < 4 || n > 16 || word == liveFixLast || !liveFixAllowedHere() || secureInputWasOn) return;
    if (layout->withinOwnSelectGrace() && !mixed(word)) {
        auto verdict = LayoutDetector::liveDecide(word);
        if (verdict.shouldConvert) {
            auto converted = Keymap::liveConvert(word, verdict.toCyrillic, ruWordValidator);
            if (!converted) {
                qvLog("live: жду следующую букву, концевой знак = буква (pause-tick, len " + len(word) + ")");
                return;
            }
            if (*converted != word && AXScreenCheck::caretEndsWith(*converted).value_or(false)) {
                qvLog("фантом предотвращён (pause-fix): на экране уже итог (AX), len " + len(*converted));
                buffer.applyConversion(*converted);
                liveFixLast = *converted;
                return;
            }
        }
    }
    postPauseFixMarker();
}

void Engine::postPauseFixMarker() {
    double t = now();
    if (t - pauseFixMarkerPostedAt < 0.5 || !AppHealth::engineRunning()) return;
    auto marker = platform::events::Event::createKeyboardEvent(nullptr, 255, true);
    if (!marker) return;
    marker->setFlags(0);
    marker->setIntegerValueField(platform::events::EventField::eventSourceUserData, qvPauseFixMarker());
    pauseFixMarkerPostedAt = t;
    ++pauseFixSentCount;
    platform::events::post(platform::events::EventTapLocation::hid, marker);
}

void Engine::liveCheckDirect() {
    if (!Warm::isReady()) {
        silentLog("warm", "авто молчит: языковые данные ещё греются");
        return;
    }
    if (mutedStuckCheck() || wordEdited) return;
    if (now() - lastRealKeyAt < 0.14) return;
    const std::string word = buffer.currentWord;
    if (length(word) < 4 || word == liveFixLast || !liveFixAllowedHere()) return;
    if (UndoLearner::shared().shouldSuppress(word) || UndoLearner::shared().isSessionProtectedPrefix(word))
        return;
    if (mixed(word)) {
        healLatinTail(word, nullptr);
        return;
    }
    auto verdict = LayoutDetector::liveDecide(word);
    if (!verdict.shouldConvert) return;
    bool toCyr = verdict.toCyrillic;
    auto converted = Keymap::liveConvert(word, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (live-fix, len " + len(word) + ")");
        return;
    }
    if (*converted == word) return;
    if (!antiResonance.allow(word, *converted)) {
        liveFixLast.clear();
        clearBuffer("maybeLiveFix()", __LINE__);
        return;
    }
    if (layout->withinOwnSelectGrace() && AXScreenCheck::caretEndsWith(*converted).value_or(false)) {
        qvLog("фантом предотвращён (live-fix): на экране уже итог (AX), len " + len(*converted));
        buffer.applyConversion(*converted);
        liveFixLast = *converted;
        return;
    }
    beginSyntheticFlight();
    layout->selectLayout(toCyr);
    TextReplacer::replace(static_cast<std::int64_t>(length(word)), *converted, std::nullopt, false,
                          flightCompletion());
    buffer.applyConversion(*converted);
    UndoLearner::shared().noteLiveConversion(word, *converted);
    settings.setRescuedCount(settings.rescuedCount() + 1);
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    playSound();
    liveFixLast = *converted;
    qvLog("live-fix: " + len(word) + "→" + len(*converted) + " симв. " + label(word) + "→" +
          label(*converted));
    noteConvRepeat(word, *converted, "live");
}

// The engine fixed the head into Cyrillic, but letters typed before the switch took effect still
// came in Latin: only they are converted. With `post` the heal is done inside the tap.
bool Engine::healLatinTail(const std::string& word, const TapPostFunction* post) {
    std::string tail = trailingLatinRun(word);
    std::string head = word.substr(0, word.size() - tail.size());
    if (tail.empty() || hasLatinLetter(head) || head != liveFixLast) return false;
    std::string fixed = Keymap::convert(tail, true);
    if (fixed == tail || mixed(fixed)) return false;
    if (!antiResonance.allow(word, head + fixed)) {
        liveFixLast.clear();
        clearBuffer(post ? "handlePauseFixMarker" : "maybeLiveFix()", __LINE__);
        return false;
    }
    auto erase = static_cast<std::int64_t>(length(tail));
    std::string tailLength = len(tail);
    if (post) {
        if (!TextReplacer::replaceInline(erase, fixed, *post)) return false;
        buffer.applyConversion(head + fixed);
        liveFixLast = head + fixed;
        std::weak_ptr<Engine> w = weak();
        Queue::main().async([w, tailLength] {
            auto self = w.lock();
            if (!self) return;
            self->layout->selectLayout(true);
            if (self->onLayoutMaybeChanged) self->onLayoutMaybeChanged();
            self->playSound();
            qvLog("live-heal (атомарно): хвост " + tailLength + " симв.");
        });
        return true;
    }
    beginSyntheticFlight();
    layout->selectLayout(true);
    TextReplacer::replace(erase, fixed, std::nullopt, false, flightCompletion());
    buffer.applyConversion(head + fixed);
    liveFixLast = head + fixed;
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    playSound();
    qvLog("live-heal: хвост " + tailLength + " симв.");
    return true;
}

// MARK: the marker back through the tap

void Engine::handlePauseFixMarker(const TapPostFunction& post) {
    QV_ASSERT_MAIN();
    pauseFixMarkerPostedAt = 0;
    ++pauseFixGotCount;
    if (pauseFixGotCount % 10 == 1)
        qvLog("pause-fix: пустышек отправлено " + std::to_string(pauseFixSentCount) + ", дошло " +
              std::to_string(pauseFixGotCount));
    if (!settings.inlineLiveFix() || inlineDisabled || !settings.liveFixEnabled() ||
        !settings.autoEnabled() || EngineServices::shared().isPaused() || !Warm::isReady() || muted ||
        wordEdited || now() - lastRealKeyAt < 0.14)
        return;
    if (settings.developerMode() && frontAppIsDev) return;
    if (!frontAppMode.empty() || frontAppIsChromium || secureInputWasOn) return;
    if (platform::events::flagsState(platform::events::EventSourceStateID::combinedSessionState) & kModifiers)
        return;
    if (dropWordOfOtherApp()) return;
    const std::string word = buffer.currentWord;
    std::size_t n = length(word);
    if (n < 4 || n > 16 || word == liveFixLast) return;
    bool isMixed = mixed(word);
    auto verdict = isMixed ? SwapDecision::keep() : LayoutDetector::liveDecide(word);
    if (isMixed || !verdict.shouldConvert)
        qvLog("pause-fix: детектор не даёт конвертить (len " + len(word) + ", " + label(word) + ")");
    if (isMixed) {
        healLatinTail(word, &post);
        return;
    }
    if (!verdict.shouldConvert) return;
    bool toCyr = verdict.toCyrillic;
    auto converted = Keymap::liveConvert(word, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (pause-fix, len " + len(word) + ")");
        return;
    }
    if (*converted == word) return;
    if (!antiResonance.allow(word, *converted)) {
        liveFixLast.clear();
        clearBuffer("handlePauseFixMarker", __LINE__);
        return;
    }
    if (UndoLearner::shared().shouldSuppress(word) || UndoLearner::shared().isSessionProtectedPrefix(word))
        return;
    if (!TextReplacer::replaceInline(static_cast<std::int64_t>(n), *converted, post)) return;
    buffer.applyConversion(*converted);
    liveFixLast = *converted;
    postWeak(Queue::main(), weak(), &Engine::afterAtomicFix, toCyr, word, *converted,
             "pause-fix (атомарно): ", true);
}

} // namespace quorvel
