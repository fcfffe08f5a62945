// The engine's live and inline fixes of a word still being typed, and the heal of a Latin tail
// typed before the input source had switched.

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineDetail.hpp"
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

using engine_detail::length;
using engine_detail::mixed;
using engine_detail::now;
using engine_detail::scriptTag;

using platform::dispatch::postWeak;
using platform::dispatch::postWeakAfter;
using platform::dispatch::Queue;

namespace {

// Rewrites a word in the other keyboard layout while it is still being typed; the inlineLiveFix
// setting picks the route. With it on, the text is replaced inside the event tap, on a key press
// or when a marker posted after a pause comes back; with it off, the pause check sends the
// replacement itself. A whole word goes from buffer_ through LayoutDetector, Keymap and
// antiResonance_ before it is written, while a Latin tail after a fixed Cyrillic head skips the
// detector. After a write buffer_ and liveFixLast_ must hold the new text at once, because the
// next check compares against them.
constexpr std::uint64_t kModifiers = platform::events::Flags::shortcutModifiers;

} // namespace

// Walks back byte by byte. Bytes of a Cyrillic letter in UTF-8 are outside the ASCII range, so the
// cut falls between whole characters: "приvet" gives "vet", and a word ending in a digit gives an
// empty string.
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
    return !(settings_.developerMode() && frontAppIsDev_) && frontAppMode_.empty() && !frontAppIsChromium_ &&
           !ownWindowIsQuiet();
}

// MARK: inline fix on a key press

bool Engine::tryInlineLiveFix(const std::string& pendingChar, std::int64_t pendingKeyCode,
                              std::uint64_t flags, const TapPostFunction& post) {
    // Every false return below comes before inlineSwallowedKeyCode_ is set, so a refused fix
    // leaves no record of a swallowed key.
    if (!settings_.inlineLiveFix() || inlineDisabled_ || !settings_.liveFixEnabled() ||
        !settings_.autoEnabled() || EngineServices::shared().isPaused() || !Warm::isReady() || muted_ ||
        wordEdited_)
        return false;
    if (!liveFixAllowedHere() || (flags & kModifiers) || secureInputWasOn_) return false;
    // Only short words are fixed inline. A key adds at most one character, so a word that is too
    // long already stays too long: it is neither copied nor counted through, whatever its length.
    if (platform::text::characterCountUpTo(buffer_.currentWord, 17) > 16) return false;
    // The buffer does not hold the pending key yet, so the word is judged as it will be with it:
    // three letters plus the key reach the minimum of 4, sixteen plus the key are refused.
    // Equality with liveFixLast_ keeps the engine from working on its own result again.
    std::string candidate = buffer_.currentWord + pendingChar;
    std::size_t n = length(candidate);
    if (n < 4 || n > 16 || candidate == liveFixLast_) return false;
    // A word in two scripts is left to the pause check, which can heal its Latin tail.
    if (mixed(candidate)) return false;
    auto verdict = LayoutDetector::liveDecide(candidate);
    if (!verdict.shouldConvert) return false;
    bool toCyr = verdict.toCyrillic;
    // No value means the last sign sits on a key that is a letter in the other layout, so the
    // decision waits for one more key.
    auto converted = Keymap::liveConvert(candidate, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (inline, len {})", length(candidate));
        return false;
    }
    if (*converted == candidate) return false;
    // On a refusal both the remembered result and the buffered word go, so the same pair is not
    // tried again on the next key.
    if (!antiResonance_.allow(candidate, *converted)) {
        liveFixLast_.clear();
        clearBuffer("tryInlineLiveFix", __LINE__);
        return false;
    }
    if (UndoLearner::shared().shouldSuppress(candidate) ||
        UndoLearner::shared().isSessionProtectedPrefix(candidate))
        return false;
    // Only letters already on the screen are erased; the pending one has not arrived there. With
    // "ghbdt" typed and "n" pending, five characters are erased and all six of "привет" are typed.
    // The count is in characters, not bytes.
    auto erase = static_cast<std::int64_t>(length(buffer_.currentWord));
    if (!TextReplacer::replaceInline(erase, *converted, post)) return false;
    // The pending letter is already part of the typed result, so its press is swallowed, and the
    // key and time are kept to recognise its release.
    inlineSwallowedKeyCode_ = pendingKeyCode;
    inlineSwallowedAt_ = now();
    // The pending key is added first, so that the buffered word equals the candidate when the
    // conversion is applied to it.
    buffer_.append(pendingChar);
    buffer_.applyConversion(*converted);
    liveFixLast_ = *converted;
    // Both words move into the job: no copies inside the tap.
    postWeak(Queue::main(), weak(), &Engine::afterAtomicFix, toCyr, std::move(candidate),
             std::move(*converted), "inline-fix: ", false);
    return true;
}

// The rest of a fix whose text has already gone out through the tap. It runs as a main-queue job,
// so the layout switch, settings, sound and log do not lengthen the tap callback. It leaves
// buffer_ and liveFixLast_ alone: the caller has updated them, and more keys may have come since.
void Engine::afterAtomicFix(bool toCyr, const std::string& word, const std::string& result,
                            const std::string& prefix, bool repeatCounted) {
    layout_->selectLayout(toCyr);
    UndoLearner::shared().noteLiveConversion(word, result);
    settings_.setRescuedCount(settings_.rescuedCount() + 1);
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
    playSound();
    qvLog("{}{}→{} симв. {}→{}", prefix, length(word), length(result), scriptTag(word), scriptTag(result));
    if (repeatCounted) convert_.noteConvRepeat(word, result, "live");
}

// Pairs a key release with the press swallowed by the inline fix. A match is used up once by
// setting the code to -1, and after 2 seconds the record no longer counts, so it cannot take the
// release of a much later press.
bool Engine::consumeInlineSwallowedKeyUp(std::int64_t keyCode) {
    QV_ASSERT_MAIN();
    if (keyCode != inlineSwallowedKeyCode_ || now() - inlineSwallowedAt_ >= 2.0) return false;
    inlineSwallowedKeyCode_ = -1;
    return true;
}

void Engine::forgetInlineSwallowedKey() { inlineSwallowedKeyCode_ = -1; }

void Engine::disableInlineAfterTapTimeout() {
    QV_ASSERT_MAIN();
    // Counted before the early return, so a timeout during a cooldown still brings the ceiling
    // nearer for the next call that finds the inline fix on.
    ++inlineTimeouts_;
    if (inlineDisabled_) return;
    inlineDisabled_ = true;
    // At the ceiling the flag stays set and no timer is started.
    if (inlineTimeouts_ >= inlineTimeoutCeiling) {
        qvLog("inline-fix ОТКЛЮЧЁН до конца сессии: таймаут тапа {}-й раз подряд (страховка F5)",
              inlineTimeouts_);
        return;
    }
    qvLog("inline-fix отключён на {}с: система вырубала тап (таймаут {} из {})",
          static_cast<int>(inlineCooldown), inlineTimeouts_, inlineTimeoutCeiling);
    std::weak_ptr<Engine> w = weak();
    // The engine may be gone, or the flag already cleared, when the cooldown ends; in both cases
    // the job does nothing.
    Queue::main().asyncAfter(inlineCooldown, [w] {
        auto self = w.lock();
        if (!self || !self->inlineDisabled_) return;
        self->inlineDisabled_ = false;
        qvLog("inline-fix включён обратно: кулдаун истёк, таймаутов подряд {}", self->inlineTimeouts_);
    });
}

// MARK: the check after a pause

void Engine::liveCheck() {
    QV_ASSERT_MAIN();
    if (EngineServices::shared().isPaused()) return;
    // Done before either route reads buffer_, so a word typed in another app is not fixed in this
    // one.
    if (dropWordOfOtherApp()) return;
    if (settings_.inlineLiveFix()) {
        liveCheckInline();
    } else {
        liveCheckDirect();
    }
}

// Writes no text. It only decides whether to send a marker, and the tap handler does the
// replacement when that marker arrives, in order with real keys.
void Engine::liveCheckInline() {
    if (inlineDisabled_ || !settings_.liveFixEnabled() || !settings_.autoEnabled() || !Warm::isReady() ||
        mutedStuckCheck() || wordEdited_)
        return;
    // A real key less than 0.14 s ago means typing is still going on, so this tick is skipped.
    if (now() - lastRealKeyAt_ < 0.14) return;
    const std::string word = buffer_.currentWord;
    std::size_t n = length(word);
    if (n < 4 || n > 16 || word == liveFixLast_ || !liveFixAllowedHere() || secureInputWasOn_) return;
    // Just after the engine's own layout switch, the screen may already show the right letters
    // while the buffer holds the old ones. If the buffer has "ghbdtn" and the caret stands after
    // "привет", only the buffer is corrected; another replacement would be a second fix of correct
    // text. No answer from accessibility counts as no match.
    if (layout_->withinOwnSelectGrace() && !mixed(word)) {
        auto verdict = LayoutDetector::liveDecide(word);
        if (verdict.shouldConvert) {
            auto converted = Keymap::liveConvert(word, verdict.toCyrillic, ruWordValidator);
            if (!converted) {
                qvLog("live: жду следующую букву, концевой знак = буква (pause-tick, len {})", length(word));
                return;
            }
            if (*converted != word && AXScreenCheck::caretEndsWith(*converted).value_or(false)) {
                qvLog("фантом предотвращён (pause-fix): на экране уже итог (AX), len {}", length(*converted));
                buffer_.applyConversion(*converted);
                liveFixLast_ = *converted;
                return;
            }
        }
    }
    // Mixed words and words the detector keeps also get here; the handler judges them again.
    postPauseFixMarker();
}

void Engine::postPauseFixMarker() {
    double t = now();
    // At most one marker per half second. The handler resets the time to 0, so the wait ends as
    // soon as the marker arrives, and the limit only matters while it is on its way.
    if (t - pauseFixMarkerPostedAt_ < 0.5 || !AppHealth::engineRunning()) return;
    auto marker = platform::events::Event::createKeyboardEvent(nullptr, 255, true);
    if (!marker) return;
    // The marker carries no modifiers of its own, and the user-data value is its mark of identity.
    marker->setFlags(0);
    marker->setIntegerValueField(platform::events::EventField::eventSourceUserData, qvPauseFixMarker());
    pauseFixMarkerPostedAt_ = t;
    ++pauseFixSentCount_;
    platform::events::post(platform::events::EventTapLocation::hid, marker);
}

void Engine::liveCheckDirect() {
    if (!Warm::isReady()) {
        silentLog("warm", "авто молчит: языковые данные ещё греются");
        return;
    }
    if (mutedStuckCheck() || wordEdited_) return;
    if (now() - lastRealKeyAt_ < 0.14) return;
    const std::string word = buffer_.currentWord;
    if (length(word) < 4 || word == liveFixLast_ || !liveFixAllowedHere()) return;
    // Asked before the mixed-word branch, so a veto by the undo learner also stops the healing of
    // a tail.
    if (UndoLearner::shared().shouldSuppress(word) || UndoLearner::shared().isSessionProtectedPrefix(word))
        return;
    if (mixed(word)) {
        // A null post selects the healing outside the tap.
        healLatinTail(word, nullptr);
        return;
    }
    auto verdict = LayoutDetector::liveDecide(word);
    if (!verdict.shouldConvert) return;
    bool toCyr = verdict.toCyrillic;
    auto converted = Keymap::liveConvert(word, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (live-fix, len {})", length(word));
        return;
    }
    if (*converted == word) return;
    if (!antiResonance_.allow(word, *converted)) {
        liveFixLast_.clear();
        clearBuffer("maybeLiveFix()", __LINE__);
        return;
    }
    if (layout_->withinOwnSelectGrace() && AXScreenCheck::caretEndsWith(*converted).value_or(false)) {
        qvLog("фантом предотвращён (live-fix): на экране уже итог (AX), len {}", length(*converted));
        buffer_.applyConversion(*converted);
        liveFixLast_ = *converted;
        return;
    }
    // The flight opens before the layout switch and the typing, so the engine's own keys fall
    // inside it; flightCompletion() is handed to the replacer to close it.
    beginSyntheticFlight();
    layout_->selectLayout(toCyr);
    TextReplacer::replace(static_cast<std::int64_t>(length(word)), *converted, std::nullopt, false,
                          flightCompletion());
    // Updated without waiting for the completion, so the next check already sees the converted
    // word.
    buffer_.applyConversion(*converted);
    UndoLearner::shared().noteLiveConversion(word, *converted);
    settings_.setRescuedCount(settings_.rescuedCount() + 1);
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
    playSound();
    liveFixLast_ = *converted;
    qvLog("live-fix: {}→{} симв. {}→{}", length(word), length(*converted), scriptTag(word),
          scriptTag(*converted));
    convert_.noteConvRepeat(word, *converted, "live");
}

// The engine fixed the head into Cyrillic, but letters typed before the switch took effect still
// came in Latin: only they are converted. With `post` the heal is done inside the tap.
bool Engine::healLatinTail(const std::string& word, const TapPostFunction* post) {
    // If the engine has just made "привет" and "rf" follows in Latin, the word is "приветrf": the
    // tail "rf" becomes "ка" and the head stays as it is.
    std::string tail = trailingLatinRun(word);
    std::string head = word.substr(0, word.size() - tail.size());
    // The head must be exactly the engine's last result. A word the user mixed on purpose fails
    // this test and stays.
    if (tail.empty() || hasLatinLetter(head) || head != liveFixLast_) return false;
    std::string fixed = Keymap::convert(tail, true);
    if (fixed == tail || mixed(fixed)) return false;
    // The gate is asked about the whole word, although only the tail will be erased and retyped.
    if (!antiResonance_.allow(word, head + fixed)) {
        liveFixLast_.clear();
        clearBuffer(post ? "handlePauseFixMarker" : "maybeLiveFix()", __LINE__);
        return false;
    }
    auto erase = static_cast<std::int64_t>(length(tail));
    std::size_t tailLength = length(tail);
    if (post) {
        // A failed inline replacement returns before buffer_ and liveFixLast_ change, so they
        // still describe the screen.
        if (!TextReplacer::replaceInline(erase, fixed, *post)) return false;
        buffer_.applyConversion(head + fixed);
        liveFixLast_ = head + fixed;
        std::weak_ptr<Engine> w = weak();
        Queue::main().async([w, tailLength] {
            auto self = w.lock();
            if (!self) return;
            // Cyrillic is selected again, since the Latin tail shows that the earlier switch had
            // not taken effect for those letters.
            self->layout_->selectLayout(true);
            if (self->onLayoutMaybeChanged_) self->onLayoutMaybeChanged_();
            self->playSound();
            qvLog("live-heal (атомарно): хвост {} симв.", tailLength);
        });
        return true;
    }
    beginSyntheticFlight();
    layout_->selectLayout(true);
    TextReplacer::replace(erase, fixed, std::nullopt, false, flightCompletion());
    buffer_.applyConversion(head + fixed);
    liveFixLast_ = head + fixed;
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
    playSound();
    qvLog("live-heal: хвост {} симв.", tailLength);
    return true;
}

// MARK: the marker back through the tap

void Engine::handlePauseFixMarker(const TapPostFunction& post) {
    QV_ASSERT_MAIN();
    pauseFixMarkerPostedAt_ = 0;
    ++pauseFixGotCount_;
    // Logs the 1st, 11th, 21st marker and so on; a growing gap between the two counts shows
    // markers that did not arrive.
    if (pauseFixGotCount_ % 10 == 1)
        qvLog("pause-fix: пустышек отправлено {}, дошло {}", pauseFixSentCount_, pauseFixGotCount_);
    // All conditions are tested again because settings and state can change between posting and
    // arrival. A key pressed in between makes lastRealKeyAt_ recent and cancels the fix.
    if (!settings_.inlineLiveFix() || inlineDisabled_ || !settings_.liveFixEnabled() ||
        !settings_.autoEnabled() || EngineServices::shared().isPaused() || !Warm::isReady() || muted_ ||
        wordEdited_ || now() - lastRealKeyAt_ < 0.14)
        return;
    if (settings_.developerMode() && frontAppIsDev_) return;
    if (!frontAppMode_.empty() || frontAppIsChromium_ || secureInputWasOn_ || ownWindowIsQuiet()) return;
    // The marker's own flags were cleared, so held modifiers have to be read from the session
    // state.
    if (platform::events::flagsState(platform::events::EventSourceStateID::combinedSessionState) & kModifiers)
        return;
    if (dropWordOfOtherApp()) return;
    const std::string word = buffer_.currentWord;
    std::size_t n = length(word);
    if (n < 4 || n > 16 || word == liveFixLast_) return;
    bool isMixed = mixed(word);
    // A mixed word skips the detector and gets a keep verdict, which also sends it to the log line
    // below.
    auto verdict = isMixed ? SwapDecision::keep() : LayoutDetector::liveDecide(word);
    if (isMixed || !verdict.shouldConvert)
        qvLog("pause-fix: детектор не даёт конвертить (len {}, {})", length(word), scriptTag(word));
    if (isMixed) {
        healLatinTail(word, &post);
        return;
    }
    if (!verdict.shouldConvert) return;
    bool toCyr = verdict.toCyrillic;
    auto converted = Keymap::liveConvert(word, toCyr, ruWordValidator);
    if (!converted) {
        qvLog("live: жду следующую букву, концевой знак = буква (pause-fix, len {})", length(word));
        return;
    }
    if (*converted == word) return;
    if (!antiResonance_.allow(word, *converted)) {
        liveFixLast_.clear();
        clearBuffer("handlePauseFixMarker", __LINE__);
        return;
    }
    if (UndoLearner::shared().shouldSuppress(word) || UndoLearner::shared().isSessionProtectedPrefix(word))
        return;
    // No key is pending here, unlike in the fix on a key press, so the whole word of n characters
    // is erased.
    if (!TextReplacer::replaceInline(static_cast<std::int64_t>(n), *converted, post)) return;
    buffer_.applyConversion(*converted);
    liveFixLast_ = *converted;
    postWeak(Queue::main(), weak(), &Engine::afterAtomicFix, toCyr, word, *converted,
             "pause-fix (атомарно): ", true);
}

} // namespace quorvel
